"""cmake --install puts the package where the interpreter finds it with the
prefix's site directory on its path, and it works from there."""

import os
import subprocess
import sys

import pytest


def test_the_installed_package_imports_and_runs(table55, tmp_path):
    build = os.environ.get("TARVOLIN_BUILD_DIR")
    site = os.environ.get("TARVOLIN_PYTHON_INSTALL_DIR")
    if not build or not site:
        pytest.fail("TARVOLIN_BUILD_DIR and TARVOLIN_PYTHON_INSTALL_DIR must be set (ctest sets them)")
    prefix = tmp_path / "prefix"
    # cmake itself runs without the sanitizer runtimes a sanitized build
    # preloads into the interpreter.
    plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    r = subprocess.run([os.environ.get("TARVOLIN_CMAKE", "cmake"), "--install", build, "--prefix", str(prefix)],
                       capture_output=True, text=True, env=plain)
    assert r.returncode == 0, r.stdout + r.stderr
    package = prefix / site / "tarvolin"
    assert (package / "__init__.py").is_file()
    assert any(f.startswith("_tarvolin") and f.endswith(".so") for f in os.listdir(package))

    # A fresh interpreter that sees the installation and not the build tree.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / site)
    env["MPLBACKEND"] = "Agg"
    env["MPLCONFIGDIR"] = str(tmp_path)
    script = ("import tarvolin, sys; t = tarvolin.load(sys.argv[1]); "
              "print(tarvolin.__file__); print(t.kappa[0, 0] == t.kappa(t.x[0], t.alpha[0])); "
              "print(tarvolin.kappa(1.0, 1.0))")
    r = subprocess.run([sys.executable, "-c", script, table55], capture_output=True, text=True, env=env,
                       cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == str(package / "__init__.py")
    assert lines[1] == "True"
    assert abs(float(lines[2]) - 1 / 3) < 1e-15
    r = subprocess.run([sys.executable, "-m", "tarvolin", "plot", table55, "-o", str(tmp_path / "t.png")],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "t.png").stat().st_size > 20000
