# Type stubs of the package mcflow: the signatures of mcflow/__init__.py and
# the members of the compiled Flow. A test compares them with the package.
from typing import Callable, Literal, Optional, Union
import os

import numpy
import numpy.typing

__version__: str

class FlowError(RuntimeError): ...
class NonFiniteStepError(FlowError): ...
class ConvergenceWarning(UserWarning): ...

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

def read_mesh(path: _Path) -> tuple[numpy.ndarray, numpy.ndarray]: ...
def write_mesh(path: _Path, V: numpy.typing.ArrayLike, F: numpy.typing.ArrayLike) -> None: ...
def read_ply(path: _Path) -> tuple[numpy.ndarray, numpy.ndarray]: ...
def write_ply(path: _Path, V: numpy.typing.ArrayLike, F: numpy.typing.ArrayLike) -> None: ...

class Flow:
    def __init__(self, V: numpy.typing.ArrayLike, F: numpy.typing.ArrayLike, *,
                 step_size: float = 1e-4,
                 depth: int = 8,
                 dual: bool = False,
                 mode: Literal["plain", "conformal", "authalic"] = "plain",
                 lock_boundary: bool = False,
                 locked: Optional[numpy.typing.ArrayLike] = None,
                 threads: int = 0,
                 iterations: int = 2,
                 cycles: int = 1,
                 v_cycles: bool = False,
                 clear_solution: bool = False,
                 cut_off: float = 1e-8,
                 subdivisions: int = 0,
                 parallel_depth: int = 5,
                 block_size: int = 2,
                 rescale: Optional[Literal["none", "area", "volume"]] = "none",
                 scheme: Literal["euler", "bdf2"] = "euler",
                 statistics: bool = True,
                 residuals: bool = False,
                 verbose: bool = False,
                 progress: bool = False,
                 available_memory_mb: float = -1.0) -> None: ...
    def step(self, n: int = 1, *, progress: bool = False,
             callback: Optional[Callable[[Flow], object]] = None) -> None: ...
    def reset(self) -> None: ...
    @property
    def positions(self) -> numpy.ndarray: ...
    @property
    def triangles(self) -> numpy.ndarray: ...
    @property
    def mean_curvature(self) -> numpy.ndarray: ...
    @property
    def mean_curvature_normal(self) -> numpy.ndarray: ...
    @property
    def stats(self) -> dict[str, numpy.ndarray]: ...
    @property
    def step_count(self) -> int: ...
    @property
    def settings(self) -> dict[str, object]: ...
    @property
    def normalized_step_size(self) -> float: ...

def flow(V: numpy.typing.ArrayLike, F: numpy.typing.ArrayLike, steps: int = 1, *,
         step_size: float = 1e-4,
         depth: int = 8,
         dual: bool = False,
         mode: Literal["plain", "conformal", "authalic"] = "plain",
         lock_boundary: bool = False,
         locked: Optional[numpy.typing.ArrayLike] = None,
         threads: int = 0,
         iterations: int = 2,
         cycles: int = 1,
         v_cycles: bool = False,
         clear_solution: bool = False,
         cut_off: float = 1e-8,
         subdivisions: int = 0,
         parallel_depth: int = 5,
         block_size: int = 2,
         rescale: Optional[Literal["none", "area", "volume"]] = "none",
         scheme: Literal["euler", "bdf2"] = "euler",
         statistics: bool = True,
         residuals: bool = False,
         verbose: bool = False,
         progress: bool = False,
         available_memory_mb: float = -1.0,
         callback: Optional[Callable[[Flow], object]] = None) -> numpy.ndarray: ...
