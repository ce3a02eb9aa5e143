"""Mean-curvature flow of triangle meshes on an octree finite-element
discretization with a multigrid solver.

    import mcflow
    V, F = mcflow.read_ply("bunny.ply")
    W = mcflow.flow(V, F, steps=20, depth=7)
    mcflow.write_ply("smooth.ply", W, F)

V is a (n, 3) float64 or float32 array of vertices, F a (m, 3) int32 or
int64 array of triangles. Results come back as new arrays in V's dtype and
coordinates. Errors of the flow raise mcflow.FlowError (a RuntimeError)
with the messages the mcflow program prints; a step whose solution is not
finite raises mcflow.NonFiniteStepError (a FlowError). A step that is taken
but cannot be trusted (its solve did not converge, or it grew an area the
flow only shrinks) issues a mcflow.ConvergenceWarning (a UserWarning), which
warnings filters can ignore or turn into an error.

Flow.step(n, progress=True) draws a bar over the steps on sys.stderr, and
Flow.step(n, callback=f) calls f(flow) after each step: f returning False
ends the call early.
"""

# The annotations stay text: the signatures show them as written, and the
# package imports nothing for them.
from __future__ import annotations

import functools
import inspect
from typing import TYPE_CHECKING, Any, Callable, Literal, Optional

try:
    import numpy as _numpy  # noqa: F401  (the extension needs it loaded)
except ImportError as missing:
    raise ImportError("mcflow needs NumPy: install Debian's python3-numpy (or pip install numpy)") from missing

from . import _mcflow
from ._version import __version__

if TYPE_CHECKING:
    import numpy
    import numpy.typing

__all__ = ["flow", "Flow", "read_mesh", "write_mesh", "read_ply", "write_ply", "FlowError", "NonFiniteStepError", "ConvergenceWarning",
           "__version__"]

FlowError = _mcflow.FlowError
NonFiniteStepError = _mcflow.NonFiniteStepError
ConvergenceWarning = _mcflow.ConvergenceWarning
# Shown, raised and pickled as what the package calls them.
for _name in ("FlowError", "NonFiniteStepError", "ConvergenceWarning"):
    globals()[_name].__module__ = __name__
del _name

read_mesh = _mcflow.read_mesh
write_mesh = _mcflow.write_mesh
read_ply = _mcflow.read_ply
write_ply = _mcflow.write_ply

# Every setting's keyword, in the extension's order; the extension checks
# their values, and names them in its messages.
_SETTINGS = tuple(_mcflow.default_settings())

_SETTINGS_DOCUMENTATION = """
Settings (keyword-only; the extension checks them, and a keyword that is not
a setting is a TypeError naming it and listing the settings):

    step_size       the time step in the units of the mesh fitted into the unit
                    cube; a negative value is a step of -step_size in the
                    input's own units
    depth           octree depth: the flow is solved on a 2^depth grid
    dual            the dual configuration (degree-2 B-splines in double)
    mode            'plain', 'conformal' or 'authalic'
    lock_boundary   hold the mesh boundary where it is
    locked          vertices to hold where they are: None (none), a boolean
                    mask of the n vertices or an integer array (or sequence)
                    of their indices; each comes back as given at every step,
                    and so does every vertex subdivision adds between two
                    held ones (with lock_boundary the union is held)
    threads         threads of the parallel passes; 0: one per processor
                    other work leaves free (the results are the same on any
                    number)
    iterations      Gauss-Seidel sweeps per level; cycles: solver cycles per step
    v_cycles        V-cycles instead of the nested schedule
    clear_solution  start every solve from zero
    cut_off         cell area (in cell faces) below which a cell has no element
    subdivisions    1-to-4 subdivision passes before the set-up
    parallel_depth  coarsest depth relaxed in blocks by the team of threads
    block_size      sweeps a finest-level relaxation block runs in one turn
    rescale         'none' (or None), 'area' or 'volume': keep that measure
                    of the input after every step
    scheme          'euler' (first order) or 'bdf2' (second order in time)
    statistics      per-step area and volume in the stats
    residuals       residual norms around every solve
    verbose         the set-up's report lines on the standard output
    progress        the set-up's progress bar on the standard output
    available_memory_mb
                    the memory the run may take, in MB (-1: ask the system)
"""


def _settings_in(arguments: dict[str, Any]) -> dict[str, Any]:
    """The settings among a wrapper's arguments (its locals() at entry)."""
    return {name: arguments[name] for name in _SETTINGS}


def _refusing_unknown_keywords(refuse: Callable[..., Any]):
    """Hands a call with a keyword the wrapper does not take to `refuse`, a call
    of the extension that raises as the module always has: it checks the
    arguments in their order and names every unknown setting, where Python
    would name only the first and list nothing. The wrapper's signature is
    the one inspect and help() show."""

    def decorate(function):
        taken = inspect.signature(function).parameters
        own = {name for name, parameter in taken.items()
               if parameter.kind is inspect.Parameter.KEYWORD_ONLY and name not in _SETTINGS}

        @functools.wraps(function)
        def checked(*arguments, **keywords):
            if any(name not in taken for name in keywords):
                refuse(*arguments, **{name: value for name, value in keywords.items() if name not in own})
                raise TypeError(f"{function.__name__}() got an unexpected keyword argument")
            return function(*arguments, **keywords)

        return checked

    return decorate


def _refuse_flow_object(self, V, F, **settings):
    _mcflow.Flow(V, F, **settings)


class Flow(_mcflow.Flow):
    __doc__ = """Flow(V, F, **settings): a flow of the mesh (V, F), built at once;
step() moves it, reset() takes it back to the start, and positions,
triangles, mean_curvature, mean_curvature_normal, stats, step_count,
settings and normalized_step_size read it.
""" + _SETTINGS_DOCUMENTATION

    @_refusing_unknown_keywords(_refuse_flow_object)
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
                 available_memory_mb: float = -1.0) -> None:
        super().__init__(V, F, **_settings_in(locals()))

    def step(self, n: int = 1, *, progress: bool = False,
             callback: Optional[Callable[[Flow], object]] = None) -> None:
        """Takes n implicit steps, one at a time (Ctrl-C ends the call between
        two; the steps taken stay).

        A step whose solution is not finite raises NonFiniteStepError with the
        shape before it kept; the steps before it stay. A step whose solve did
        not converge, or that grew an area the flow only shrinks, is kept and
        issues a ConvergenceWarning.

        progress=True draws a bar over the n steps on sys.stderr (steps done,
        time since the call began, time left): redrawn in place on a terminal,
        otherwise a line after each tenth of the steps.

        callback(flow) is called after each step (after its warnings): False
        (Python's or NumPy's) ends the call with the steps taken so far, any
        other return goes on, and an exception it raises propagates with the
        steps taken kept.
        """
        super().step(n, progress, callback)


def flow(V: numpy.typing.ArrayLike, F: numpy.typing.ArrayLike, steps: int = 1, *,
         callback: Optional[Callable[[Flow], object]] = None, **settings: Any) -> numpy.ndarray:
    # Flow() refuses a keyword that is no setting, naming it.
    count = _mcflow.step_count(steps, "steps")
    run = Flow(V, F, **settings)
    run.step(count, progress=settings.get("progress", False), callback=callback)
    return run.positions


def _signature_with_the_settings_of_flow_objects(function):
    """The function's signature with its **settings replaced by the settings
    Flow() takes, keyword-only with their types and defaults, so that inspect
    and help() show them as they show Flow's."""
    own = list(inspect.signature(function).parameters.values())
    settings = [parameter for parameter in inspect.signature(Flow.__init__).parameters.values()
                if parameter.kind is inspect.Parameter.KEYWORD_ONLY]
    positional = [parameter for parameter in own if parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD]
    keywords = [parameter for parameter in own if parameter.kind is inspect.Parameter.KEYWORD_ONLY]
    function.__signature__ = inspect.signature(function).replace(parameters=positional + settings + keywords)


_signature_with_the_settings_of_flow_objects(flow)

flow.__doc__ = """The vertices after `steps` steps of the flow of (V, F), as a new (n', 3)
array in V's dtype and coordinates (n' = n unless subdivisions add
vertices): Flow(V, F, **settings).step(steps) and its positions.

progress=True shows the set-up's bar on the standard output and the bar over
the steps on sys.stderr; callback(flow) is called with the Flow after each
step, as Flow.step calls it (False ends the run early: the vertices after
the steps taken come back).
""" + _SETTINGS_DOCUMENTATION
