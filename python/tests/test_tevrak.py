"""The package against the command line: every result is what the host writes, read back
to the same doubles; errors and warnings as the host says them."""

import csv
import os
import shutil
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import tevrak


def cli_table(path):
    """A CSV the host wrote, read independently of the package: names and float() of every cell."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].startswith("#")]
    return rows[0], np.array([[float(c) for c in row] for row in rows[1:]])


def assert_same(table, header, values):
    assert list(table.dtype.names) == [h.rsplit(" [", 1)[0] for h in header]
    for i, name in enumerate(table.dtype.names):
        # Bit for bit: the same doubles, NaN where the host wrote nan.
        np.testing.assert_array_equal(table[name], values[:, i], strict=True)


EXAMPLES = sorted(p.name for p in (Path(__file__).resolve().parents[2] / "examples").glob("*.toml"))


@pytest.mark.parametrize("example", EXAMPLES)
def test_simulate_equals_the_cli_csv_of_every_example(example, root, cli, tmp_path):
    scenario = root / "examples" / example
    status, _, err = cli("simulate", scenario, "--out", tmp_path, "--name", "cli", "--no-plot")
    assert status == 0, err
    header, values = cli_table(tmp_path / "cli.csv")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tevrak.TevrakWarning)
        run = tevrak.simulate(scenario)
    assert_same(run, header, values)
    assert run.dtype.names[0] == "time"
    assert run.units["time"] == "s"


def test_simulate_default_records_and_units():
    run = tevrak.simulate(output=["motor.v", "gear.DF"], interval=1e-3)
    assert run.dtype.names == ("time", "motor.v", "gear.DF")
    assert run.units == {"time": "s", "motor.v": "m/s", "gear.DF": "N"}
    assert run["time"][-1] == 0.6


def test_pandas_takes_the_result_as_it_is():
    pandas = pytest.importorskip("pandas")
    run = tevrak.simulate(output=["motor.v"], interval=0.01)
    frame = pandas.DataFrame(run)
    assert list(frame.columns) == ["time", "motor.v"]
    np.testing.assert_array_equal(frame["motor.v"].to_numpy(), run["motor.v"])


def test_a_bad_scenario_raises_with_the_hosts_message_and_exit_1(tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text('[solver]\nend_time = 0.1\n[[node]]\nname = "m"\n[[element]]\nkind = "mass"\nnode = "lod"\n'
                   'mass = 1.0\n', encoding="utf-8")
    with pytest.raises(tevrak.TevrakError) as caught:
        tevrak.simulate(bad)
    assert caught.value.exit_code == 1
    assert "bad.toml:5:" in caught.value.message
    assert "lod" in caught.value.message
    assert caught.value.message in caught.value.stderr.replace("tevrak-host: ", "")


def test_a_wrong_option_value_is_exit_64():
    with pytest.raises(tevrak.TevrakError) as caught:
        tevrak.simulate(interval=-1)
    assert caught.value.exit_code == 64


def test_sweep_equals_the_cli_csvs(cli, tmp_path):
    lst = "2e5,50,,,,,,,,,,,1m,-1m,,2,,,1.5m,-1.5m,1e6,50"
    status, _, err = cli("sweep", "--list", lst, "--ds=-2e-3:2e-3", "--points", "50", "--out", tmp_path, "--no-plot")
    assert status == 0, err
    rigidity, friction = tevrak.sweep(lst, ds=(-2e-3, 2e-3), points=50)
    assert_same(rigidity, *cli_table(tmp_path / "sweep_rigidity.csv"))
    assert_same(friction, *cli_table(tmp_path / "sweep_friction.csv"))
    assert rigidity.units["FSTF"] == "N"
    by_name, _ = tevrak.sweep(set={"C": 2e5, "KVSC": 50, "DSBKLU": "1m", "DSBKLL": "-1m", "KBKL": 2,
                                   "DSSTPU": "1.5m", "DSSTPL": "-1.5m", "CSTP": 1e6, "KSTP": 50},
                              ds=(-2e-3, 2e-3), points=50)
    np.testing.assert_array_equal(by_name["FSTF"], rigidity["FSTF"])


def test_explain_agrees_with_the_text(cli):
    lst = "5M,270,,,,,,,,,,,0.15m,0.15m,,,2"
    status, text, _ = cli("explain", lst, "--mass", "2,6")
    assert status == 0
    with pytest.warns(tevrak.TevrakWarning) as said:
        explained = tevrak.explain(lst, mass=(2, 6))
    slots = {s["name"]: s for s in explained["slots"]}
    assert list(slots) == ["C", "KVSC", "DSBKLU", "DSBKLL", "KBKLEXP"]
    assert slots["C"]["value"] == 0.005 and slots["C"]["unit"] == "N/m" and slots["C"]["kind"] == "number"
    assert slots["DSBKLL"]["in_force"] == 0 and slots["DSBKLL"]["clamped"]
    flat = " ".join(text.split())
    for w in explained["warnings"]:
        assert " ".join(w["text"].split()) in flat
    assert [str(w.message) for w in said] == [w["text"] for w in explained["warnings"]]
    assert "In force: " + ", ".join(explained["laws"]) in text
    bound = explained["dynamics"]["step_bound"]
    assert f"Set max_step <= {bound:.3g} s" in flat
    assert explained["by_name"] in text
    for r in explained["dynamics"]["ranges"]:
        assert r["range"] in text
    assert tevrak.explain("1e4")["dynamics"] is None


def test_fit_agrees_with_the_text(cli, root, tmp_path):
    data = root / "examples" / "fit" / "mesh_quasistatic.csv"
    status, out, report = cli("fit", data, "--fit", "C,CPGR,DSBKLU,DSBKLL", "--noise", "3", "--out", tmp_path,
                              "--no-plot")
    assert status == 0, report
    result = tevrak.fit(data, fit=["C", "CPGR", "DSBKLU", "DSBKLL"], noise=3)
    assert result.list == out.strip()
    assert list(result.values) == ["C", "CPGR", "DSBKLU", "DSBKLL"]
    assert f"residual RMS {result.rms:.5g} N" in report
    for name, p in zip(result.values, result.raw["parameters"]):
        assert f"  {name:<10} {p['text']}" in report
        assert result.stderr[name] > 0
        low, high = result.interval[name]
        assert low < result.values[name] < high
        assert high - low == pytest.approx(2 * result.raw["interval_factor"] * result.stderr[name])
    assert f"fitted +- {result.raw['interval_factor']:.4g} standard errors, normal" in report
    assert result.warnings == []


def test_fit_takes_arrays_and_frames(root):
    header, values = cli_table(root / "examples" / "fit" / "damper.csv")
    names = [h.rsplit(" [", 1)[0] for h in header]
    array = np.array([tuple(row) for row in values], dtype=[(n, "f8") for n in names])
    from_file = tevrak.fit(root / "examples" / "fit" / "damper.csv", fit="KVSC,KDGR", noise=5)
    from_array = tevrak.fit(array, fit="KVSC,KDGR", noise=5)
    assert from_array.list == from_file.list
    pandas = pytest.importorskip("pandas")
    assert tevrak.fit(pandas.DataFrame(array), fit="KVSC,KDGR", noise=5).list == from_file.list


def test_fit_warnings_are_python_warnings(root):
    with pytest.warns(tevrak.TevrakWarning, match="more than noise remains"):
        result = tevrak.fit(root / "examples" / "fit" / "mesh_quasistatic.csv", fit="C,DSBKLU,DSBKLL", noise=3)
    assert any("more than noise remains" in w for w in result.warnings)


def test_the_host_is_found_by_argument_environment_path_and_clone(host, tmp_path, monkeypatch):
    assert tevrak.find_host(host) == host
    monkeypatch.setenv("TEVRAK_HOST", host)
    assert tevrak.find_host() == host
    monkeypatch.setenv("TEVRAK_HOST", str(tmp_path / "none"))
    with pytest.raises(tevrak.TevrakError, match="TEVRAK_HOST"):
        tevrak.find_host()
    monkeypatch.delenv("TEVRAK_HOST")
    link = tmp_path / "bin" / Path(host).name
    link.parent.mkdir()
    link.symlink_to(host)
    monkeypatch.setenv("PATH", str(link.parent))
    assert tevrak.find_host() == str(link)
    with pytest.raises(tevrak.TevrakError, match="host="):
        tevrak.find_host(tmp_path / "missing")


def test_without_any_host_the_message_says_how_to_point_at_one(tmp_path):
    # A copy of the package outside any clone, with no host on PATH.
    package = Path(tevrak.__file__).parent
    shutil.copytree(package, tmp_path / "tevrak", ignore=shutil.ignore_patterns("__pycache__"))
    env = {"PATH": str(tmp_path), "PYTHONPATH": str(tmp_path)}
    done = subprocess.run([sys.executable, "-c", "import tevrak; tevrak.find_host()"], cwd=tmp_path, env=env,
                          capture_output=True, encoding="utf-8", check=False)
    assert done.returncode != 0
    assert "pass host=" in done.stderr and "TEVRAK_HOST" in done.stderr and "PATH" in done.stderr


def test_values_reach_the_host_as_single_arguments(tmp_path):
    # A value with blanks and shell characters is one argument: no shell runs it.
    marker = tmp_path / "ran"
    with pytest.warns(tevrak.TevrakWarning, match="no plausible name"), pytest.raises(tevrak.TevrakError) as caught:
        tevrak.sweep(set={"FEXT": f"x; touch {marker}", "C": 1e5}, points=8)
    assert f"refers to 'x; touch {marker}'" in caught.value.message
    assert not marker.exists()


def test_the_example_script_runs(root, host, tmp_path):
    env = dict(os.environ, TEVRAK_HOST=host, PYTHONPATH=str(Path(tevrak.__file__).parents[1]))
    done = subprocess.run([sys.executable, str(root / "examples" / "python" / "drivetrain.py"), str(tmp_path)],
                          cwd=tmp_path, env=env, capture_output=True, encoding="utf-8", check=False)
    assert done.returncode == 0, done.stderr
    assert "fitted list 1.9974e5,,,,,,,,402.7,,,,0.0008991,-0.0010975" in done.stdout
    assert "study: 8 cases" in done.stdout
    for picture in ("drivetrain_run.png", "drivetrain_study.png", "mesh_fit.png"):
        assert (tmp_path / picture).stat().st_size > 10000


def test_set_equals_an_edited_scenario(root, host, tmp_path):
    text = (root / "examples" / "gear_mesh.toml").read_text(encoding="utf-8")
    original = 'parameters = "5e6,270,,,,,,,,,,,0.15m,-0.15m"'
    assert original in text
    edited = tmp_path / "gear_mesh.toml"
    edited.write_text(text.replace(original, 'parameters = "5e6,100,,,,,,,,,,,0.2m,-0.15m"'), encoding="utf-8")
    by_file = tevrak.simulate(edited)
    by_set = tevrak.simulate(root / "examples" / "gear_mesh.toml", set={"mesh.KVSC": 100, "mesh.DSBKLU": "0.2m"})
    assert by_set.dtype.names == by_file.dtype.names
    for name in by_file.dtype.names:
        np.testing.assert_array_equal(by_set[name], by_file[name], strict=True)
    short = tevrak.simulate(root / "examples" / "gear_mesh.toml", end_time=0.01)
    assert short["time"][-1] == 0.01


def test_the_summary_is_the_hosts(root, host, tmp_path):
    run = tevrak.simulate(root / "examples" / "drivetrain.toml")
    assert run.summary["status"] == "completed"
    assert run.summary["end_time"] == run["time"][-1]
    assert "gear" in run.summary["instances"]


def test_study_equals_the_cli_table(root, cli, tmp_path):
    scenario = root / "examples" / "gear_mesh.toml"
    status, _, err = cli("study", scenario, "--vary", "mesh.DSBKLU=0.1m:0.3m:3", "--jobs", "2", "--out", tmp_path,
                         "--no-plot")
    assert status == 0, err
    header, rows = tmp_path / "study.csv", None
    with open(header, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    table = tevrak.study(scenario, vary={"mesh.DSBKLU": (0.1e-3, 0.3e-3, 3)}, jobs=2)
    assert list(table.columns) == rows[0]
    assert len(table) == 3
    for i, row in enumerate(rows[1:]):
        for name, cell in zip(rows[0], row):
            value = table[name].iloc[i]
            if name in ("status", "message"):
                assert value == cell
            else:
                assert value == float(cell), name
    assert list(table["status"]) == ["completed"] * 3


def test_a_study_without_pandas_is_a_structured_array(root, monkeypatch):
    import builtins
    real_import = builtins.__import__

    def no_pandas(name, *args, **kwargs):
        if name == "pandas":
            raise ImportError("no pandas here")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_pandas)
    table = tevrak.study(root / "examples" / "gear_mesh.toml", vary={"mesh.KVSC": (100, 300, 2)}, jobs=2)
    assert isinstance(table, np.ndarray)
    assert table["mesh.KVSC"].tolist() == [100.0, 300.0]
    assert table["status"].tolist() == ["completed", "completed"]
