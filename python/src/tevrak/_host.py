"""Finding tevrak-host and running it: without a shell, with a list of arguments."""

import os
import shutil
import subprocess
import sys
import warnings
from pathlib import Path

_EXE = "tevrak-host.exe" if os.name == "nt" else "tevrak-host"
_PREFIX = "tevrak-host: "
_WARNING = "tevrak-host: warning: "


class TevrakError(Exception):
    """A command of tevrak-host failed: `message` is what the host said, `exit_code` its
    exit code (1 bad input or a failed run, 2 a plug-in that does not load, 64 a wrong
    command line), `stderr` all it printed there and `command` the arguments it was run with."""

    def __init__(self, message, exit_code=None, stderr="", command=None):
        super().__init__(message)
        self.message = message
        self.exit_code = exit_code
        self.stderr = stderr
        self.command = command

    def __str__(self):
        if self.exit_code is None:
            return self.message
        return f"{self.message} (exit code {self.exit_code})"


class TevrakWarning(UserWarning):
    """A warning tevrak-host printed: about a parameter list, a run or a fit."""


def _clone_build():
    """tevrak-host in the build folders of the clone this package sits in, if any."""
    here = Path(__file__).resolve()
    for folder in here.parents:
        if (folder / "host").is_dir() and (folder / "CMakeLists.txt").is_file():
            candidates = [folder / "build" / "host" / _EXE]
            candidates += sorted(folder.glob("build*/host/" + _EXE))
            for candidate in candidates:
                if candidate.is_file() and os.access(candidate, os.X_OK):
                    return str(candidate)
            return None
    return None


def find_host(host=None):
    """The tevrak-host to run: `host`, else $TEVRAK_HOST, else tevrak-host on PATH, else the
    build of the clone the package sits in. Raises TevrakError when there is none."""
    if host is not None:
        path = Path(host)
        if not path.is_file():
            raise TevrakError(f"host={str(host)!r} is no file: give the path of {_EXE}")
        return str(path)
    env = os.environ.get("TEVRAK_HOST")
    if env:
        if not Path(env).is_file():
            raise TevrakError(f"TEVRAK_HOST={env!r} is no file: set it to the path of {_EXE}")
        return env
    found = shutil.which(_EXE)
    if found:
        return found
    found = _clone_build()
    if found:
        return found
    raise TevrakError(
        f"{_EXE} was not found: pass host='PATH/{_EXE}', set TEVRAK_HOST to its path, put its folder on PATH, "
        "or build the clone this package sits in (./scripts/run builds build/host/tevrak-host)"
    )


def _message(stderr):
    """What the host said about its failure: its own lines, the prefix taken off."""
    lines = [line[len(_PREFIX):] for line in stderr.splitlines()
             if line.startswith(_PREFIX) and not line.startswith(_WARNING)]
    if lines:
        return "\n".join(lines)
    return stderr.strip() or "tevrak-host failed without a message"


def run(arguments, host=None, cwd=None, stacklevel=3):
    """Runs tevrak-host with `arguments` (a list of texts) in `cwd`; its warnings become
    Python warnings. Returns (stdout, stderr); raises TevrakError on a non-zero exit."""
    executable = find_host(host)
    command = [executable] + [str(a) for a in arguments]
    try:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                              encoding="utf-8", errors="replace", check=False)
    except OSError as error:
        raise TevrakError(f"{executable} could not be started: {error}", command=command) from error
    for line in done.stderr.splitlines():
        if line.startswith(_WARNING):
            warnings.warn(line[len(_WARNING):], TevrakWarning, stacklevel=stacklevel)
    if done.returncode != 0:
        raise TevrakError(_message(done.stderr), done.returncode, done.stderr, command)
    return done.stdout, done.stderr


def number_text(value):
    """A value for the command line: a number as the shortest text that reads back to it."""
    if isinstance(value, bool):
        raise TypeError("a parameter value is a number or a text, not a bool")
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if hasattr(value, "dtype"):  # a numpy scalar
        return repr(float(value))
    return str(value)


def platform_note():
    return sys.platform
