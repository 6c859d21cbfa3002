"""cmake --install puts the package where the interpreter finds it with the
prefix's site directory on its path, and pip install builds it into a virtual
environment; it works from either place."""

import os
import re
import subprocess
import sys

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project_version():
    """The version the project's CMakeLists.txt declares."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(tarvolin VERSION ([0-9.]+)", f.read()).group(1)


def test_the_build_trees_package_has_the_projects_version_and_its_type_marker():
    import tarvolin

    assert tarvolin.__version__ == project_version()
    assert os.path.isfile(os.path.join(os.path.dirname(tarvolin.__file__), "py.typed"))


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
    assert (package / "py.typed").is_file()
    assert any(f.startswith("_tarvolin") and f.endswith(".so") for f in os.listdir(package))

    # A fresh interpreter that sees the installation and not the build tree.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / site)
    script = ("import tarvolin, sys; t = tarvolin.load(sys.argv[1]); "
              "print(tarvolin.__file__); print(t.kappa[0, 0] == t.kappa(t.x[0], t.alpha[0])); "
              "print(tarvolin.kappa(1.0, 1.0)); print(tarvolin.__version__)")
    r = subprocess.run([sys.executable, "-c", script, table55], capture_output=True, text=True, env=env,
                       cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == str(package / "__init__.py")
    assert lines[1] == "True"
    assert abs(float(lines[2]) - 1 / 3) < 1e-15
    assert lines[3] == project_version()
    r = subprocess.run([sys.executable, "-m", "tarvolin", "plot", table55, "-o", str(tmp_path / "t.png")],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "t.png").stat().st_size > 20000


def test_pip_install_builds_into_a_virtual_environment(table55, tmp_path):
    # Offline, as on a machine with Debian's pip and setuptools only: no index,
    # the environment's own setuptools, the extension built by CMake.
    if os.environ.get("TARVOLIN_PIP_TEST") != "1":
        pytest.skip("run by the ctest test python_pip_install of the optimised build (TARVOLIN_PIP_TEST=1)")
    import numpy as np

    import tarvolin

    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sources_before = sorted(os.listdir(source))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    venv = tmp_path / "venv"
    r = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    python = str(venv / "bin" / "python")
    pip_env = dict(env, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                   TARVOLIN_PIP_BUILD_DIR=str(tmp_path / "build"))
    r = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", source],
                       capture_output=True, text=True, env=pip_env, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert sorted(os.listdir(source)) == sources_before, "the build wrote into the checkout"

    script = ("import sys, tarvolin; t = tarvolin.load(sys.argv[1]); print(tarvolin.__file__); "
              "print(t.kappa(0.37, 0.61).hex()); print(tarvolin.mass(2.5, 1.5).hex()); print(tarvolin.__version__)")
    r = subprocess.run([python, "-c", script, table55], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    where, kappa, mass, version = r.stdout.splitlines()
    assert where.startswith(str(venv / "lib")) and where.endswith(os.path.join("tarvolin", "__init__.py"))
    assert version == project_version()
    assert os.path.isfile(os.path.join(os.path.dirname(where), "py.typed"))
    assert float.fromhex(kappa) == tarvolin.load(table55).kappa(0.37, 0.61)
    assert float.fromhex(mass) == tarvolin.mass(2.5, 1.5) and np.isfinite(float.fromhex(mass))
    r = subprocess.run([python, "-m", "tarvolin", "info", table55], capture_output=True, text=True, env=env,
                       cwd=tmp_path)
    assert r.returncode == 0 and r.stdout.startswith(f"Table: {table55}\n"), r.stderr
    # The console script is the same command under its own name.
    console = str(venv / "bin" / "tarvolin")
    s = subprocess.run([console, "info", table55], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert (s.returncode, s.stdout, s.stderr) == (0, r.stdout, r.stderr)
    s = subprocess.run([console, "info"], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert s.returncode == 2 and s.stderr.startswith("usage: tarvolin info "), s.stderr
