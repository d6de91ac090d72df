"""The drivetrain from Python: a run plotted with matplotlib, the backlash varied in a
study, and a gear mesh fitted to rig data and drawn over it.

    python3 examples/python/drivetrain.py [OUT_FOLDER]

Writes drivetrain_run.png, drivetrain_study.png and mesh_fit.png into OUT_FOLDER (default:
the current folder). tevrak-host is found as tevrak.find_host says (TEVRAK_HOST, PATH, or
the build of this clone).
"""

import csv
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import tevrak  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[1]


def plot_run(out):
    run = tevrak.simulate(EXAMPLES / "drivetrain.toml")
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(8, 6))
    for name in ("motor.v", "load.v"):
        top.plot(run["time"], run[name], label=f"{name} [{run.units[name]}]")
    top.set_ylabel("velocity [m/s]")
    top.legend()
    bottom.plot(run["time"], run["gear.DF"], color="C3", label="gear.DF [N]")
    bottom.set_xlabel("time [s]")
    bottom.set_ylabel("force [N]")
    bottom.legend()
    fig.suptitle(f"The drivetrain: {len(run)} rows")
    fig.savefig(out / "drivetrain_run.png", dpi=100)
    plt.close(fig)
    print(f"drivetrain: {len(run)} rows, largest |gear.DF| {np.abs(run['gear.DF']).max():.4g} N")


def plot_study(out):
    # The upper flank's play DSBKLU from 0.25 mm to 2 mm in 8 levels, the lower one kept.
    table = tevrak.study(EXAMPLES / "drivetrain.toml", vary={"gear.DSBKLU": (0.25e-3, 2e-3, 8)})
    table = table[table["status"] == "completed"]
    play = np.asarray(table["gear.DSBKLU"], dtype=float) * 1e3
    fig, axis = plt.subplots(figsize=(8, 5))
    axis.plot(play, np.asarray(table["gear.DF_max_abs"], dtype=float), "o-", label="largest |gear.DF| [N]")
    axis.plot(play, np.asarray(table["gear.pull_max"], dtype=float), "s-", label="largest pull in contact [N]")
    # Past DSSTPU = 1.5 mm the second step no longer encloses the backlash range, and the
    # element switches it off: the stiff second step is gone from the contact.
    axis.axvline(1.5, color="grey", linestyle="--")
    axis.text(1.55, axis.get_ylim()[1] * 0.3, "DSSTPU = 1.5 mm:\nbeyond it no\nsecond step", color="grey")
    axis.set_xlabel("DSBKLU [mm]")
    axis.set_ylabel("force [N]")
    axis.set_title("The drivetrain's mesh over its upper play")
    axis.legend()
    fig.savefig(out / "drivetrain_study.png", dpi=100)
    plt.close(fig)
    print(f"study: {len(table)} cases, largest |gear.DF| from {table['gear.DF_max_abs'].min():.4g} "
          f"to {table['gear.DF_max_abs'].max():.4g} N")


def plot_fit(out):
    data_file = EXAMPLES / "fit" / "mesh_quasistatic.csv"
    result = tevrak.fit(data_file, fit="C,CPGR,DSBKLU,DSBKLL", noise=3)
    print(f"fitted list {result.list}, residual RMS {result.rms:.4g} N")
    for name, value in result.values.items():
        print(f"  {name:8} {value:.5g} +- {result.stderr[name]:.2g} {result.units[name]}")
    with open(data_file, newline="", encoding="utf-8") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].startswith("#")]
    ds = np.array([float(row[0]) for row in rows[1:]])  # DS [m]
    force = np.array([float(row[1]) for row in rows[1:]])  # FSTF [N]
    rigidity, _ = tevrak.sweep(result.list, ds=(ds.min(), ds.max()), points=400)
    rising = rigidity[rigidity["branch"] > 0]
    fig, axis = plt.subplots(figsize=(8, 5))
    axis.plot(ds * 1e3, force, ".", markersize=3, label="measured")
    axis.plot(rising["DS"] * 1e3, rising["FSTF"], label="fitted, as the element gives it")
    axis.set_xlabel("DS [mm]")
    axis.set_ylabel("FSTF [N]")
    axis.set_title(result.list)
    axis.legend()
    fig.savefig(out / "mesh_fit.png", dpi=100)
    plt.close(fig)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(".")
    out.mkdir(parents=True, exist_ok=True)
    plot_run(out)
    plot_study(out)
    plot_fit(out)


if __name__ == "__main__":
    main()
