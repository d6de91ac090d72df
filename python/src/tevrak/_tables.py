"""The host's CSV tables as numpy structured arrays: a field per column, named as the
header names it without its unit; the units beside."""

import csv

import numpy as np


class Table(np.ndarray):
    """A numpy structured array with the unit of each field in `.units` and, for a run, its
    summary in `.summary` (None where there is none)."""

    def __new__(cls, array, units=None, summary=None):
        obj = np.asarray(array).view(cls)
        obj.units = dict(units or {})
        obj.summary = summary
        return obj

    def __array_finalize__(self, obj):
        if obj is None:
            return
        self.units = getattr(obj, "units", {})
        self.summary = getattr(obj, "summary", None)


def split_header(cell):
    """'m.v [m/s]' gives ('m.v', 'm/s'); a cell without a unit gives (cell, '')."""
    cell = cell.strip()
    if cell.endswith("]") and " [" in cell:
        name, unit = cell[:-1].rsplit(" [", 1)
        return name, unit
    return cell, ""


def _number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def read_csv(path, summary=None):
    """The table of a CSV the host wrote. Every number is read with float(), which gives
    the double the host wrote, since it writes the shortest text that reads back to it; a
    column that holds a text anywhere (a study's status and message) is a column of texts."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].startswith("#")]
    if not rows:
        raise ValueError(f"{path} is empty")
    names, units = [], {}
    for cell in rows[0]:
        name, unit = split_header(cell)
        names.append(name)
        units[name] = unit
    body = rows[1:]
    columns = []
    for j in range(len(names)):
        cells = [row[j] if j < len(row) else "" for row in body]
        numbers = [_number(c) for c in cells]
        if all(n is not None for n in numbers):
            columns.append((np.dtype("f8"), numbers))
        else:
            columns.append((np.dtype("O"), cells))
    data = np.empty(len(body), dtype=[(name, dtype) for name, (dtype, _) in zip(names, columns)])
    for name, (_, values) in zip(names, columns):
        data[name] = values
    return Table(data, units, summary)
