"""pip builds the package from a copy of the source in a scratch folder,
installs it into a virtual environment and makes a wheel of it; the package
imports from any folder and flows as the build tree's module does, byte for
byte. Offline, with Debian's setuptools and wheel (no build isolation)."""

import os
import shutil
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import mcflow
from test_flow import icosphere

pytestmark = pytest.mark.package

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))

flowing = r"""
import sys
import numpy as np
import mcflow
assert mcflow.__file__.startswith(sys.argv[1]), mcflow.__file__
V, F = mcflow.read_ply("sphere.ply")
np.save("moved.npy", mcflow.flow(V, F, steps=10, depth=5, threads=2))
print(mcflow.__version__)
"""


def run(command, **keywords):
    done = subprocess.run([str(word) for word in command], capture_output=True, text=True, **keywords)
    assert done.returncode == 0, (command, done.stdout[-3000:], done.stderr[-3000:])
    return done


def new_environment(folder):
    """A virtual environment that sees Debian's NumPy, setuptools and wheel."""
    run([sys.executable, "-m", "venv", "--system-site-packages", folder])
    return folder / "bin" / "python"


def flows_from_elsewhere(python, environment, folder, prefix, V, F):
    folder.mkdir()
    mcflow.write_ply(folder / "sphere.ply", V, F)
    done = run([python, "-c", flowing, prefix], cwd=folder, env=environment, timeout=300)
    assert done.stdout.strip() == mcflow.__version__
    return np.load(folder / "moved.npy")


def test_pip_installs_the_package_and_makes_a_wheel(tmp_path):
    # The build folders of the copy (setuptools' build/ and CMake's in it) are
    # in the scratch folder too.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns(".git", "build", "build-*", "out", "__pycache__",
                                                                  "*.egg-info"))
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    environment["PIP_NO_CACHE_DIR"] = "1"
    venv = tmp_path / "venv"
    python = new_environment(venv)
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", source], env=environment,
        timeout=3000)

    V, F = icosphere(3)
    expected = mcflow.flow(V, F, steps=10, depth=5, threads=2)
    moved = flows_from_elsewhere(python, environment, tmp_path / "elsewhere", venv, V, F)
    assert moved.tobytes() == expected.tobytes()
    installed = run([python, "-c", "import mcflow, os; print(os.path.dirname(mcflow.__file__))"],
                    cwd=tmp_path, env=environment).stdout.strip()
    for name in ("__init__.pyi", "py.typed", "_version.py"):
        assert os.path.isfile(os.path.join(installed, name)), name

    # The wheel (from the same build folder: no second build) holds the
    # package at its root and installs into an environment of its own.
    wheels = tmp_path / "wheels"
    run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps", "-w", wheels, source],
        env=environment, timeout=3000)
    (wheel,) = wheels.glob("mcflow-*.whl")
    assert wheel.name.startswith(f"mcflow-{mcflow.__version__}-cp{sys.version_info.major}{sys.version_info.minor}-")
    names = zipfile.ZipFile(wheel).namelist()
    package = sorted(name for name in names if name.startswith("mcflow/"))
    assert package[:2] == ["mcflow/__init__.py", "mcflow/__init__.pyi"], names
    assert package[2].startswith("mcflow/_mcflow.cpython-") and package[2].endswith(".so"), names
    assert package[3:] == ["mcflow/_version.py", "mcflow/py.typed"], names
    assert all(name.startswith(("mcflow/", f"mcflow-{mcflow.__version__}.dist-info/")) for name in names), names

    other = tmp_path / "other"
    python = new_environment(other)
    run([python, "-m", "pip", "install", "--no-index", wheel], env=environment, timeout=300)
    shutil.rmtree(source)
    assert flows_from_elsewhere(python, environment, tmp_path / "again", other, V, F).tobytes() == expected.tobytes()
