"""The package around the compiled module: its version, its signatures and
type stubs against the keywords the extension takes, and the steps' callback
and progress bar."""

import ast
import inspect
import os
import pty
import re
import subprocess
import sys

import numpy as np
import pytest

import mcflow
from mcflow import _mcflow
from test_flow import icosphere

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)


@pytest.fixture(scope="module")
def sphere():
    return icosphere(2)  # 320 triangles


def test_the_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as cmake_lists:
        declared = re.search(r"project\(mcflow VERSION ([0-9.]+)", cmake_lists.read()).group(1)
    assert mcflow.__version__ == declared
    # The package sits beside its compiled module.
    assert os.path.dirname(_mcflow.__file__) == os.path.dirname(mcflow.__file__)


# --- The stubs, the wrappers and the extension name the same keywords -------

def stub_tree():
    with open(os.path.join(os.path.dirname(mcflow.__file__), "__init__.pyi")) as stubs:
        return ast.parse(stubs.read())


def stub_function(tree, name, in_class=None):
    body = tree.body
    if in_class:
        body = next(node for node in body if isinstance(node, ast.ClassDef) and node.name == in_class).body
    return next(node for node in body if isinstance(node, ast.FunctionDef) and node.name == name)


def stub_parameters(function):
    """(name, kind, default or inspect.Parameter.empty, annotation text) of
    every parameter of a stub, in order."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(arguments.defaults)) + \
               [ast.literal_eval(d) for d in arguments.defaults]
    parameters = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, d, a.annotation)
                  for a, d in zip(positional, defaults)]
    parameters += [(a.arg, inspect.Parameter.KEYWORD_ONLY,
                    inspect.Parameter.empty if d is None else ast.literal_eval(d), a.annotation)
                   for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return [(name, kind, default, None if annotation is None else ast.unparse(annotation))
            for name, kind, default, annotation in parameters]


def real_parameters(function):
    """The same of the package's function, its annotations (kept as text)
    read as the stubs' are."""
    def text(annotation):
        return None if annotation is inspect.Parameter.empty else ast.unparse(ast.parse(annotation, mode="eval"))
    return [(p.name, p.kind, p.default, text(p.annotation)) for p in inspect.signature(function).parameters.values()]


@pytest.mark.parametrize("name, in_class, function", [
    ("flow", None, mcflow.flow),
    ("__init__", "Flow", mcflow.Flow.__init__),
    ("step", "Flow", mcflow.Flow.step),
])
def test_the_stubs_are_the_signatures(name, in_class, function):
    stub = stub_function(stub_tree(), name, in_class)
    assert stub_parameters(stub) == real_parameters(function)
    returns = inspect.signature(function).return_annotation
    assert ast.unparse(stub.returns) == ast.unparse(ast.parse(returns, mode="eval"))


# Every setting the extension takes is a keyword-only parameter of flow() and
# of Flow() with the extension's own default, and nothing else is a setting.
@pytest.mark.parametrize("function, own", [(mcflow.flow, {"callback"}), (mcflow.Flow, set())])
def test_the_signatures_have_the_extensions_settings_and_defaults(function, own):
    defaults = _mcflow.default_settings()
    keywords = {p.name: p.default for p in inspect.signature(function).parameters.values()
                if p.kind is inspect.Parameter.KEYWORD_ONLY}
    assert list(keywords) == list(defaults) + sorted(own)
    for name, default in defaults.items():
        assert keywords[name] == default and type(keywords[name]) is type(default), name
    # The defaults build the flow the extension builds without keywords.
    V, F = icosphere(1)
    assert mcflow.Flow(V, F, depth=3).settings == dict(_mcflow.Flow(V, F, depth=3).settings)


def test_the_stubs_name_every_public_name_and_flow_member():
    tree = stub_tree()
    names = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    names |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert {name for name in names if not name.startswith("_")} | {"__version__"} == set(mcflow.__all__)
    for name in mcflow.__all__:
        assert hasattr(mcflow, name), name
    flow_class = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Flow")
    stubbed = {node.name for node in flow_class.body if isinstance(node, ast.FunctionDef)}
    members = {name for name in dir(mcflow.Flow) if not name.startswith("_")} | {"__init__"}
    assert stubbed == members
    properties = {node.name for node in flow_class.body if isinstance(node, ast.FunctionDef)
                  and any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)}
    assert properties == {name for name in members if isinstance(getattr(mcflow.Flow, name, None), property)}


def test_the_errors_are_the_packages():
    for error in (mcflow.FlowError, mcflow.NonFiniteStepError, mcflow.ConvergenceWarning):
        assert error.__module__ == "mcflow" and getattr(_mcflow, error.__name__) is error
    with pytest.raises(TypeError, match="^unknown setting 'n'; the settings are step_size, depth"):
        mcflow.flow(*icosphere(1), n=3, callback=print)


# --- The callback after each step -------------------------------------------

def positions_after(V, F, steps):
    flow = mcflow.Flow(V, F, depth=5, threads=2)
    flow.step(steps)
    return flow.positions


def test_the_callback_sees_each_step_of_the_flow(sphere):
    V, F = sphere
    flow = mcflow.Flow(V, F, depth=5, threads=2)
    seen = []
    flow.step(6, callback=lambda f: seen.append((f, f.step_count, f.positions)))
    assert [count for _, count, _ in seen] == [1, 2, 3, 4, 5, 6]
    assert all(f is flow for f, _, _ in seen)
    assert seen[2][2].tobytes() == positions_after(V, F, 3).tobytes()
    # Only False stops: None, 0, an empty string and True go on.
    for result in (None, 0, "", True, np.True_):
        flow.reset()
        flow.step(3, callback=lambda f: result)
        assert flow.step_count == 3, repr(result)


# The run ends after the step whose callback says False, Python's or NumPy's
# (a comparison of NumPy figures gives the latter); the flow then is the flow
# after that many steps, byte for byte, and goes on as it would.
@pytest.mark.parametrize("false", [False, np.False_], ids=["False", "numpy.False_"])
def test_false_ends_the_steps_early(sphere, false):
    V, F = sphere
    flow = mcflow.Flow(V, F, depth=5, threads=2)
    flow.step(50, callback=lambda f: false if f.step_count == 4 else None)
    assert flow.step_count == 4
    assert flow.positions.tobytes() == positions_after(V, F, 4).tobytes()
    assert len(flow.stats["step"]) == 5
    flow.step(2)
    assert flow.positions.tobytes() == positions_after(V, F, 6).tobytes()

    # flow() hands back the vertices after the steps taken.
    area_below = 0.97 * mcflow.Flow(V, F, depth=5, threads=2).stats["area"][0]
    early = mcflow.flow(V, F, steps=1000, depth=5, threads=2,
                        callback=lambda f: f.stats["area"][-1] > area_below)
    shrunk = mcflow.Flow(V, F, depth=5, threads=2)
    shrunk.step(1000, callback=lambda f: f.stats["area"][-1] > area_below)
    assert 1 < shrunk.step_count < 1000
    assert early.tobytes() == shrunk.positions.tobytes()


def test_an_exception_in_the_callback_propagates_with_the_steps_kept(sphere):
    V, F = sphere
    flow = mcflow.Flow(V, F, depth=5, threads=2)

    def fail_at_third(f):
        if f.step_count == 3:
            raise KeyError("third")

    with pytest.raises(KeyError, match="third"):
        flow.step(10, callback=fail_at_third)
    assert flow.step_count == 3
    assert flow.positions.tobytes() == positions_after(V, F, 3).tobytes()


@pytest.mark.parametrize("keywords, error, message", [
    ({"callback": 3}, TypeError, "callback must be callable or None, got 3 (int)"),
    ({"progress": 1}, TypeError, "progress must be True or False, got 1 (int)"),
    ({"progress": "yes"}, TypeError, "progress must be True or False, got 'yes' (str)"),
])
def test_step_arguments_refused(sphere, keywords, error, message):
    flow = mcflow.Flow(*sphere, depth=5, threads=2)
    with pytest.raises(error, match=re.escape(message)):
        flow.step(2, **keywords)
    assert flow.step_count == 0


# --- The bar over the steps on stderr ----------------------------------------

stepping = r"""
import sys
import mcflow
from test_flow import icosphere
flow = mcflow.Flow(*icosphere(2), depth=5, threads=2)
flow.step(int(sys.argv[1]), progress=True)
flow.step(0, progress=True)
print(flow.step_count)
"""

BAR = r"\[[. ]{20}\] "


def run_stepping(steps, **streams):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(__file__)), os.environ.get("PYTHONPATH", "")]))
    return subprocess.run([sys.executable, "-c", stepping, str(steps)], env=environment, timeout=120, **streams)


# Into a pipe the bar is a line after each tenth of the steps: a log holds
# lines, no carriage returns; the standard output only what the script prints.
@pytest.mark.parametrize("steps, shown", [(20, list(range(2, 21, 2))), (7, list(range(1, 8))),
                                          (25, [3, 5, 8, 10, 13, 15, 18, 20, 23, 25])])
def test_the_bar_into_a_pipe_is_a_line_a_tenth(steps, shown):
    run = run_stepping(steps, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"{steps}\n"
    assert "\r" not in run.stderr
    lines = run.stderr.splitlines()
    assert [int(re.match(BAR + r"(\d+)/", line).group(1)) for line in lines] == shown, run.stderr
    for line in lines[:-1]:
        assert re.fullmatch(BAR + rf"\d+/{steps} steps, \d+\.\d s, \d+\.\d s left", line), line
    assert re.fullmatch(r"\[\.{20}\] " + rf"{steps}/{steps} steps, \d+\.\d s", lines[-1]), lines[-1]


# On a terminal it is redrawn in place (the text ends in a carriage return)
# and its line is ended after the last step.
def test_the_bar_on_a_terminal_is_redrawn_in_place():
    main, terminal = pty.openpty()
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(__file__)), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.Popen([sys.executable, "-c", stepping, "12"], env=environment,
                             stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    shown = b""
    try:
        # Read while it runs, so that it never waits for room in the terminal.
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the child's end is closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(main)
    out, _ = child.communicate(timeout=120)
    assert child.returncode == 0 and out == b"12\n"
    text = shown.decode()
    # The terminal turns the line end into "\r\n".
    assert text.endswith("\r\r\n"), repr(text)
    drawings = text[:-3].split("\r")
    assert re.fullmatch(r"\[\.{20}\] 12/12 steps, \d+\.\d s", drawings[-1]), repr(text)
    assert all(re.fullmatch(BAR + r"\d+/12 steps, .*", d) for d in drawings), repr(text)
