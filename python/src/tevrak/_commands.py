"""The functions, one per command of tevrak-host, their keyword arguments named like the
command's options."""

import builtins
import csv
import json
import os
import subprocess
import tempfile
import warnings
from pathlib import Path

import numpy as np

from ._host import TevrakError, TevrakWarning, find_host, number_text, run
from ._tables import Table, read_csv

_help_cache = {}


def _supports(host, command, option):
    """Whether this host's `command` has `option` (asked of its --help once per host)."""
    executable = find_host(host)
    key = (executable, command)
    if key not in _help_cache:
        done = subprocess.run([executable, command, "--help"], stdin=subprocess.DEVNULL, capture_output=True,
                              encoding="utf-8", errors="replace", check=False)
        _help_cache[key] = done.stdout
    return option in _help_cache[key]


def _settings(values, option="--set"):
    """{"gear.C": 5e6} as ["--set", "gear.C=5e6"]; the names and texts as given."""
    args = []
    for name, value in (values or {}).items():
        text = number_text(value)
        if "\n" in text or "\r" in text:
            raise ValueError(f"{name}: a value holds no line break")
        args += [option, f"{name}={text}"]
    return args


def _names(value):
    """A name or a sequence of names as one comma-separated text."""
    if isinstance(value, str):
        return value
    return ",".join(builtins.list(value))


def simulate(scenario=None, *, set=None, output=None, interval=None, end_time=None, host=None):
    """Runs `tevrak-host simulate` on the scenario file (None: the built-in drivetrain) and
    returns its rows: a numpy structured array whose fields are "time" and the recorded
    quantities by name ("motor.v", "gear.DF"), with `.units` (field -> unit) and
    `.summary` (the run's summary, a dict, where the host writes one).

    set       {"gear.C": 5e6, "solver.max_step": 1e-4}: values by name, as --set
    output    the quantities to record, as --record (default: the scenario's)
    interval  a row at every multiple of so many seconds and at every event, as --interval
    end_time  the end time [s] (solver.end_time)

    A run that fails raises TevrakError; its rows so far are in the error's `.result`."""
    with tempfile.TemporaryDirectory(prefix="tevrak-") as folder:
        args = ["simulate"]
        if scenario is not None:
            args.append(os.fspath(scenario))
        args += ["--out", folder, "--name", "run", "--no-plot"]
        args += _settings(set)
        if end_time is not None:
            args += ["--set", "solver.end_time=" + number_text(end_time)]
        if interval is not None:
            args += ["--interval", number_text(interval)]
        if output is not None:
            args += ["--record", _names(output)]
        summary_path = Path(folder) / "summary.json"
        if _supports(host, "simulate", "--summary"):
            args += ["--summary", str(summary_path)]
        csv_path = Path(folder) / "run.csv"
        try:
            run(args, host=host)
        except TevrakError as error:
            error.result = _run_table(csv_path, summary_path)
            raise
        return _run_table(csv_path, summary_path)


def _run_table(csv_path, summary_path):
    if not csv_path.is_file():
        return None
    summary = None
    if summary_path.is_file():
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
    return read_csv(csv_path, summary)


def _span(value):
    """(low, high) as "low:high"; a text as given."""
    if isinstance(value, str):
        return value
    low, high = value
    return number_text(low) + ":" + number_text(high)


def sweep(list=None, *, set=None, ds=None, dv=None, points=None, at_ds=None, host=None):
    """Runs `tevrak-host sweep` on a parameter list (as a host passes it) or on parameters by
    name (`set`, {"C": 1e5, "DSBKLU": "1m"}) and returns (rigidity, friction): the tables
    FSTF over DS at DV = 0 and FFRC over DV, as structured arrays with their units.

    ds, dv    the spans, (low, high) in m and m/s
    points    increments per branch
    at_ds     the DS [m] the friction curve is taken at"""
    if list is not None and set:
        raise ValueError("sweep takes a list or set, not both: put the values into the list, or give them all by name")
    with tempfile.TemporaryDirectory(prefix="tevrak-") as folder:
        args = ["sweep"]
        if list is not None:
            args += ["--list", list]
        args += _settings(set)
        if ds is not None:
            args.append("--ds=" + _span(ds))
        if dv is not None:
            args.append("--dv=" + _span(dv))
        if points is not None:
            args += ["--points", str(int(points))]
        if at_ds is not None:
            args.append("--at-ds=" + number_text(at_ds))
        args += ["--out", folder, "--name", "sweep", "--no-plot"]
        run(args, host=host)
        return read_csv(Path(folder) / "sweep_rigidity.csv"), read_csv(Path(folder) / "sweep_friction.csv")


def _masses(mass):
    if isinstance(mass, str):
        return mass
    if np.ndim(mass) == 0:
        return number_text(mass)
    return ",".join(number_text(m) for m in mass)


def explain(list, *, mass=None, host=None):
    """Runs `tevrak-host explain --json` and returns its dict: "slots" (each given item with
    its name, value as read, unit, kind, value in force, ...), "laws" in force, "warnings"
    (each with its check, parameter and text), "dynamics" (with `mass`, M or (M1, M2) in kg:
    the figures of each range of DS and the step bound; None without) and "by_name".
    The warnings are also given as Python warnings."""
    args = ["explain", list, "--json"]
    if mass is not None:
        args += ["--mass", _masses(mass)]
    stdout, _ = run(args, host=host)
    result = json.loads(stdout)
    for w in result["warnings"]:
        warnings.warn(w["text"], TevrakWarning, stacklevel=2)
    return result


class FitResult:
    """What `tevrak-host fit --json` gives: `.list` the fitted parameter list (the text to
    paste), `.values`, `.stderr` and `.interval` (the 95 % interval as the report prints it) by
    parameter name, `.rms` [N], `.warnings`, and `.raw`
    the whole JSON object (starts, bounds, coupled pairs, the files written)."""

    def __init__(self, raw):
        self.raw = raw
        self.list = raw["list"]
        self.values = {p["name"]: p["value"] for p in raw["parameters"]}
        self.stderr = {p["name"]: p["stderr"] for p in raw["parameters"]}
        self.interval = {p["name"]: tuple(p["interval"]) for p in raw["parameters"]}
        self.units = {p["name"]: p["unit"] for p in raw["parameters"]}
        self.rms = raw["rms"]
        self.warnings = builtins.list(raw["warnings"])

    def __repr__(self):
        return f"FitResult(list={self.list!r}, rms={self.rms!r})"


def _write_data(data, path):
    """A structured array or a DataFrame as a CSV table with a header line."""
    if hasattr(data, "to_csv") and hasattr(data, "columns"):
        names = [str(c) for c in data.columns]
        columns = [np.asarray(data[c], dtype=float) for c in data.columns]
    else:
        array = np.asarray(data)
        if array.dtype.names is None:
            raise TypeError("data is a CSV path, a numpy structured array or a pandas DataFrame")
        names = builtins.list(array.dtype.names)
        columns = [np.asarray(array[n], dtype=float) for n in names]
    for name in names:
        if any(c in name for c in "\r\n\"") or not name:
            raise ValueError(f"column name {name!r}: no quotes or line breaks")
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(names)
        for row in zip(*columns):
            writer.writerow([repr(float(v)) for v in row])


def fit(data, *, fit, set=None, columns=None, force=None, noise=None, host=None):
    """Runs `tevrak-host fit --json` and returns a FitResult.

    data     a CSV path, a numpy structured array or a pandas DataFrame (written to a
             temporary CSV, its field or column names as the header)
    fit      the free parameters, "C,KVSC" or ["C", "KVSC"]
    set      parameters held (or, for a free one, its start), {"FEXT": 1}
    columns  {"ds": "Weg", "force": "Kraft"}, as --columns
    force    what the force column measures: "DF", "FSTF" or "FFRC"
    noise    the noise level of the force [N]

    The fit's warnings are also given as Python warnings."""
    with tempfile.TemporaryDirectory(prefix="tevrak-") as folder:
        if isinstance(data, (str, os.PathLike)):
            path = os.fspath(data)
        else:
            path = os.path.join(folder, "data.csv")
            _write_data(data, path)
        args = ["fit", path, "--fit", _names(fit), "--json", "--out", folder, "--name", "fit", "--no-plot"]
        args += _settings(set)
        if columns is not None:
            args += ["--columns", columns if isinstance(columns, str)
                     else ",".join(f"{k}={v}" for k, v in columns.items())]
        if force is not None:
            args += ["--force", force]
        if noise is not None:
            args += ["--noise", number_text(noise)]
        stdout, _ = run(args, host=host)
        result = FitResult(json.loads(stdout))
        for text in result.warnings:
            warnings.warn(text, TevrakWarning, stacklevel=2)
        return result


def _vary_spec(values):
    """A value's spread as --vary takes it: a text as given; (low, high) for the sampling
    designs; (low, high, levels) or (low, high, levels, "log") for a grid."""
    if isinstance(values, str):
        return values
    parts = builtins.list(values)
    if len(parts) not in (2, 3, 4):
        raise ValueError("vary takes 'SPEC', (low, high), (low, high, levels) or (low, high, levels, 'log')")
    texts = [number_text(p) for p in parts[:2]]
    if len(parts) >= 3:
        texts.append(str(int(parts[2])))
    if len(parts) == 4:
        texts.append(str(parts[3]))
    return ":".join(texts)


def study(scenario=None, *, vary, design="grid", cases=None, seed=None, jobs=None, host=None):
    """Runs `tevrak-host study` on the scenario (None: the built-in drivetrain): a child run
    of simulate for each case of the values in `vary`, laid out by `design` ("grid", "lhs",
    "sobol" or "mc"), and returns the study's table, a row per case: "case", the varied
    values, "status", each instance's and the run's quantities, "message". A pandas
    DataFrame when pandas is there, else a numpy structured array.

    vary   {"gear.DSBKLU": (0.5e-3, 2e-3, 4)}: for a grid (low, high, levels), with "log"
           as a fourth item for levels spaced by factors; for the other designs (low,
           high); or the text --vary takes ("normal(1e5,1e4)")
    cases  the number of cases of lhs, sobol and mc;  seed  their seed
    jobs   runs at once (default: one per processor)"""
    with tempfile.TemporaryDirectory(prefix="tevrak-") as folder:
        args = ["study"]
        if scenario is not None:
            args.append(os.fspath(scenario))
        args += ["--design", design, "--out", folder, "--no-plot"]
        for name, values in vary.items():
            args += ["--vary", f"{name}={_vary_spec(values)}"]
        if cases is not None:
            args += ["--cases", str(int(cases))]
        if seed is not None:
            args += ["--seed", str(int(seed))]
        if jobs is not None:
            args += ["--jobs", str(int(jobs))]
        run(args, host=host)
        table = read_csv(Path(folder) / "study.csv")
        try:
            import pandas
        except ImportError:
            return table
        return pandas.DataFrame(table)
