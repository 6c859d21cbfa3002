"""Builds the package with the project's own CMake build, for pip:

    pip install --no-build-isolation ./python

The extension _tarvolin is compiled by CMake from the checkout that holds this
directory, for the interpreter running pip (so that it matches the active
environment). The build goes to build/pip/ of the checkout (CMake's in cmake/,
setuptools' in setuptools/), or to the directory TARVOLIN_PIP_BUILD_DIR names;
a second install reuses what is built there. Only what the extension needs
is built, with the project's floating-point flags.
CMAKE_BUILD_PARALLEL_LEVEL sets the number of compiler jobs (default: the
cores this process may use)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Everything the build makes goes here, none of it into the checkout's sources.
BUILD = os.path.abspath(os.environ.get("TARVOLIN_PIP_BUILD_DIR") or os.path.join(ROOT, "build", "pip"))


def version():
    """The project's version, from its CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"project\(tarvolin VERSION ([0-9.]+)", f.read())
    if not found:
        sys.exit(f"setup.py: no project version in {os.path.join(ROOT, 'CMakeLists.txt')}")
    return found.group(1)


class cmake_build(build_ext):
    """Builds the extension through CMake and puts it where setuptools
    expects it."""

    def build_extension(self, ext):
        build = os.path.join(BUILD, "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        self._run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTARVOLIN_PYTHON=ON",
                   "-DTARVOLIN_TESTS=OFF", "-DTARVOLIN_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"])
        self._run(["cmake", "--build", build, "--target", "_tarvolin", "-j", jobs])
        package = os.path.join(build, "python", "tarvolin")
        built = [f for f in os.listdir(package) if f.startswith("_tarvolin") and f.endswith(".so")]
        if len(built) != 1:
            sys.exit(f"setup.py: expected one _tarvolin module in {package}, found {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(package, built[0]), target)

    @staticmethod
    def _run(command):
        print(" ".join(command), flush=True)
        if subprocess.call(command) != 0:
            sys.exit(f"setup.py: {command[0]} failed: {' '.join(command)}")


os.makedirs(os.path.join(BUILD, "setuptools"), exist_ok=True)
setup(
    version=version(),
    packages=["tarvolin"],
    package_data={"tarvolin": ["py.typed"]},
    ext_modules=[Extension("tarvolin._tarvolin", sources=[])],
    cmdclass={"build_ext": cmake_build},
    zip_safe=False,
    options={"build": {"build_base": os.path.join(BUILD, "setuptools")},
             "egg_info": {"egg_base": os.path.join(BUILD, "setuptools")}},
)
