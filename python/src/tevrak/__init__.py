"""tevrak from Python: each function runs one command of the reference host tevrak-host
and returns what it writes as numpy arrays and dicts.

    import tevrak
    run = tevrak.simulate("examples/drivetrain.toml", set={"gear.C": 5e6})
    run["time"], run["gear.DF"], run.units["gear.DF"], run.summary

The host is found as find_host says: the `host` argument, $TEVRAK_HOST, tevrak-host on
PATH, or the build of the clone this package sits in.
"""

from ._commands import explain, fit, simulate, study, sweep, FitResult
from ._host import TevrakError, TevrakWarning, find_host
from ._tables import Table

__all__ = ["simulate", "sweep", "explain", "fit", "study", "FitResult", "Table", "TevrakError", "TevrakWarning",
           "find_host"]
__version__ = "0.1.0"
