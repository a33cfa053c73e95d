"""Builds the extension `mirl._mirl` through the project's own CMake build (see pyproject.toml).

The extension links a static libmirl with the shipped curves compiled in, so the installed
package needs no files beyond itself. Set MIRL_BUILD_JOBS to choose the build's parallelism.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    header = (ROOT / "include" / "mirl" / "version.hpp").read_text()
    parts = [re.search(rf"#define MIRL_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class CMakeBuild(build_ext):
    """Configures and builds only the extension target with CMake, then puts it in place."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("building mirl needs cmake (Debian: cmake ninja-build; see scripts/setup)")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run([
            cmake, "-S", str(ROOT), "-B", str(build), *generator,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DMIRL_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DMIRL_BUILD_TESTS=OFF",
            "-DMIRL_BUILD_BENCHMARKS=OFF",
            "-DMIRL_BUILD_TOOLS=OFF",
            "-DMIRL_INSTALL=OFF",
        ], check=True)
        jobs = os.environ.get("MIRL_BUILD_JOBS") or str(min(4, os.cpu_count() or 1))
        subprocess.run([cmake, "--build", str(build), "--target", "mirl_python_ext",
                        "--parallel", jobs], check=True)
        built = next((build / "python" / "mirl").glob("_mirl*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=version(),
    packages=["mirl"],
    package_dir={"mirl": "python/mirl"},
    package_data={"mirl": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("mirl._mirl", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
