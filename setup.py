"""The Python package mcflow, built with the project's own CMake build.

setuptools drives CMake itself, so that the build makes only what the
package needs: it configures the project without tests and viewer, builds the
one target of the module (and so the library layers it links), and installs
the CMake component "python" (the package folder: the compiled module, the
Python files, the stubs and py.typed) at the root of the wheel. Nothing
outside Debian's python3-setuptools and python3-wheel is needed.

Environment:
    MCFLOW_BUILD_DIR            the CMake build folder (default: setuptools'
                                temporary folder, build/temp.* beside this file)
    CMAKE_BUILD_PARALLEL_LEVEL  build jobs (default: the processors this
                                process may run on)
    MCFLOW_CMAKE_ARGS           more arguments for the configure step
"""

import os
import re
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of project(mcflow VERSION ...) in CMakeLists.txt, the one
    place it is written; CMake writes it into mcflow/_version.py."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        found = re.search(r"project\s*\(\s*mcflow\s+VERSION\s+([0-9][0-9.]*)", cmake_lists.read())
    if not found:
        raise RuntimeError("CMakeLists.txt declares no project(mcflow VERSION ...)")
    return found.group(1)


def processor_count():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class CMakeBuild(build_ext):
    """Builds the extension mcflow._mcflow with CMake and installs the whole
    package into the folder setuptools makes the wheel from."""

    def build_extension(self, extension):
        build = os.path.abspath(os.environ.get("MCFLOW_BUILD_DIR") or os.path.join(self.build_temp, "cmake"))
        # The package goes where setuptools wants the extension: the folder
        # above mcflow/ (build/lib.*, or the source folder for an in-place build).
        destination = os.path.dirname(os.path.dirname(os.path.abspath(self.get_ext_fullpath(extension.name))))
        configure = [
            "cmake", "-S", SOURCE, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMCFLOW_BUILD_TESTS=OFF",
            "-DMCFLOW_BUILD_VIEWER=OFF",
            "-DMCFLOW_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DMCFLOW_PYTHON_INSTALL_DIR=.",
        ] + shlex.split(os.environ.get("MCFLOW_CMAKE_ARGS", ""))
        environment = dict(os.environ)
        environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(processor_count()))
        commands = [
            configure,
            ["cmake", "--build", build, "--target", "mcflow_python"],
            ["cmake", "--install", build, "--component", "python", "--prefix", destination, "--strip"],
        ]
        for command in commands:
            print(" ".join(shlex.quote(word) for word in command), flush=True)
            subprocess.run(command, check=True, env=environment)


setup(
    name="mcflow",
    version=project_version(),
    description="Mean-curvature flow of triangle meshes on an octree finite-element discretization "
                "with a parallel multigrid solver",
    python_requires=">=3.9",
    # NumPy is not declared: pip would then fetch it to make a wheel (pip
    # wheel makes one for every requirement, installed or not), which fails
    # offline; Debian's python3-numpy provides it, and the package says so
    # when it is missing.
    # The package's files are installed by CMake with the extension.
    packages=[],
    ext_modules=[Extension("mcflow._mcflow", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
