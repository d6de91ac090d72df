"""The package's tests run against a built tevrak-host: $TEVRAK_HOST, else the build of
this clone. Without an installed package they import it from python/src."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

try:
    import tevrak  # noqa: F401
except ImportError:
    sys.path.insert(0, str(ROOT / "python" / "src"))
    import tevrak  # noqa: F401


@pytest.fixture(scope="session")
def host():
    return tevrak.find_host(os.environ.get("TEVRAK_HOST") or None)


@pytest.fixture(scope="session")
def root():
    return ROOT


@pytest.fixture
def cli(host, tmp_path):
    """Runs the host as a user would: (exit code, stdout, stderr)."""

    def run(*args, cwd=None):
        done = subprocess.run([host, *[str(a) for a in args]], cwd=cwd or tmp_path, capture_output=True,
                              encoding="utf-8", stdin=subprocess.DEVNULL, check=False)
        return done.returncode, done.stdout, done.stderr

    return run
