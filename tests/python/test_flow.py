"""The Python module: the sphere's law through NumPy arrays, the same meshes as
the program writes, refusals of bad arrays and settings, flows side by side,
and the interpreter released while a flow works."""

import csv
import os
import re
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import mcflow


def icosphere(passes, radius=1.0):
    """The icosahedron with `passes` 1-to-4 subdivisions, every vertex on the
    sphere: 20 * 4**passes triangles, oriented outwards."""
    t = (1 + 5 ** 0.5) / 2
    V = np.array([(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
                  (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)], float)
    F = np.array([(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
                  (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
                  (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)], np.int64)
    V /= np.linalg.norm(V, axis=1)[:, None]
    for _ in range(passes):
        m = len(F)
        edges = np.sort(np.concatenate([F[:, [0, 1]], F[:, [1, 2]], F[:, [2, 0]]]), axis=1)
        unique, inverse = np.unique(edges, axis=0, return_inverse=True)
        middle = V[unique].mean(axis=1)
        middle /= np.linalg.norm(middle, axis=1)[:, None]
        a, b, c = (len(V) + inverse[k * m:(k + 1) * m] for k in range(3))
        F = np.concatenate([np.stack(rows, axis=1) for rows in
                            ((F[:, 0], a, c), (a, F[:, 1], b), (c, b, F[:, 2]), (a, b, c))])
        V = np.vstack([V, middle])
    return radius * V, F.astype(np.int32)


def mean_radius(P):
    return np.linalg.norm(P - P.mean(axis=0), axis=1).mean()


@pytest.fixture(scope="module")
def sphere():
    return icosphere(3)  # 1280 triangles


def test_the_fixture_sphere_is_closed_and_oriented_outwards():
    V, F = icosphere(2)
    edges = np.concatenate([F[:, [0, 1]], F[:, [1, 2]], F[:, [2, 0]]])
    # Each directed edge once, and its reverse once: closed and consistently oriented.
    assert len({tuple(e) for e in edges}) == len(edges)
    assert {tuple(e) for e in edges} == {tuple(e[::-1]) for e in edges}
    p, q, r = V[F[:, 0]], V[F[:, 1]], V[F[:, 2]]
    assert np.einsum("ij,ij->i", np.cross(q - p, r - p), p + q + r).min() > 0


# R(t)^2 = R0^2 - 4 t for a sphere, t in the input's units when the step is
# given in them (a negative step_size).
def test_a_sphere_follows_the_law_in_the_inputs_units():
    V, F = icosphere(4)  # 5120 triangles
    tau = 4e-4
    flow = mcflow.Flow(V, F, depth=6, step_size=-tau, threads=2)
    R0 = mean_radius(flow.positions)
    assert abs(R0 - 1) < 1e-3
    for _ in range(6):
        flow.step(25)
        k = flow.step_count
        law = np.sqrt(R0 ** 2 - 4 * tau * k)
        assert mean_radius(flow.positions) == pytest.approx(law, rel=5e-3), f"step {k}"
    assert law < 0.9 * R0

    # The input is step 0, at time 0; step k's time is k times the step in double.
    stats = flow.stats
    steps = np.arange(0, 151)
    np.testing.assert_array_equal(stats["step"], steps)
    np.testing.assert_array_equal(stats["time"], steps * flow.normalized_step_size)
    assert flow.normalized_step_size == tau / 4  # the sphere's diameter 2 squared
    squared = R0 ** 2 - 4 * tau * steps
    # The radius within 0.5 %: the area within 1 %, the volume within 1.5 %.
    np.testing.assert_allclose(stats["area"], 4 * np.pi * squared, rtol=1e-2)
    np.testing.assert_allclose(stats["volume"], 4 / 3 * np.pi * squared ** 1.5, rtol=1.5e-2)
    assert (stats["set_seconds"] >= 0).all() and (stats["solve_seconds"] >= 0).all()
    # Every solve's residual is measured, far within the bound, and no step is
    # flagged; the input had no solve.
    assert ((stats["relative_residual"][1:] > 0) & (stats["relative_residual"][1:] < 1e-3)).all()
    assert stats["converged"].all() and not stats["area_grew"].any()
    assert [stats[c][0] for c in ("set_seconds", "solve_seconds", "relative_residual")] == [0, 0, 0]


# The program reads the file into the configuration's precision (float for
# the primal, double for the dual) and writes the positions it evaluates in
# that precision; the module starts from the same values and evaluates the
# same way, so the figures are identical, not merely close.
@pytest.mark.parametrize("dual", [False, True], ids=["primal", "dual"])
def test_the_same_meshes_as_the_program(tmp_path, sphere, dual):
    V, F = sphere
    mesh = tmp_path / "m.ply"
    mcflow.write_ply(mesh, V, F)
    if "MCFLOW_EXE" not in os.environ:
        pytest.fail("MCFLOW_EXE must name the mcflow program (ctest sets it)")
    command = [os.environ["MCFLOW_EXE"], "--in", str(mesh), "--out", str(tmp_path / "base"), "10", "10",
               "--depth", "5", "--threads", "2"] + (["--dual"] if dual else [])
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    run = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=120)
    assert run.returncode == 0, run.stderr

    V_read, F_read = mcflow.read_ply(mesh)
    flow = mcflow.Flow(V_read, F_read, depth=5, threads=2, dual=dual)
    for steps in (0, 10):
        flow.step(steps - flow.step_count)
        written, triangles = mcflow.read_ply(tmp_path / f"base.{steps}.ply")
        np.testing.assert_array_equal(triangles, F)
        np.testing.assert_array_equal(flow.positions, written, err_msg=f"after {steps} steps")
    assert mean_radius(written) < mean_radius(V) - 1e-3


# The program's --stats file read with Python's own CSV reader: one row per
# step under the header, and the same figures as the module's statistics.
def test_the_programs_statistics_file_is_csv_with_the_modules_figures(tmp_path, sphere):
    V, F = sphere
    mesh = tmp_path / "m.ply"
    mcflow.write_ply(mesh, V, F)
    command = [os.environ["MCFLOW_EXE"], "--in", str(mesh), "--out", str(tmp_path / "base"), "10", "20",
               "--depth", "5", "--threads", "2", "--stats", str(tmp_path / "s.csv")]
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    run = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=120)
    assert run.returncode == 0, run.stderr
    with open(tmp_path / "s.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    assert len(rows) == 12  # the input, then 11 steps
    assert list(rows[0]) == ["step", "time", "area", "volume", "set_seconds", "solve_seconds", "relative_residual",
                             "converged", "area_grew"]

    flow = mcflow.Flow(*mcflow.read_ply(mesh), depth=5, threads=2)
    flow.step(11)
    stats = flow.stats
    for column in ("step", "time", "area", "volume", "relative_residual", "converged", "area_grew"):
        np.testing.assert_array_equal([float(row[column]) for row in rows], stats[column], err_msg=column)
    assert (stats["relative_residual"][1:] > 0).all()


def flow_error(message):
    return mcflow.FlowError, message


def with_entry(row, column, value):
    def change(array):
        array = array.copy()
        array[row, column] = value
        return array
    return change


def same(array):
    return array


# (name, change of V, change of F, settings, exception, the start of its message)
refusals = [
    ("V of two columns", lambda V: V[:5, :2], same, {}, ValueError,
     "V must be a (n, 3) array of float64 or float32, got shape (5, 2)"),
    ("V flat", lambda V: V.ravel(), same, {}, ValueError,
     "V must be a (n, 3) array of float64 or float32, got shape ("),
    ("V of integers", lambda V: V.astype(np.int64), same, {}, TypeError,
     "V must be a (n, 3) array of float64 or float32, got dtype int64"),
    ("V as lists of integers", lambda V: [[0, 0, 0], [1, 0, 0], [0, 1, 0]], same, {}, TypeError,
     "V must be a (n, 3) array of float64 or float32, got dtype int64"),
    ("V in half precision", lambda V: V.astype(np.float16), same, {}, TypeError,
     "V must be a (n, 3) array of float64 or float32, got dtype float16"),
    ("V not an array", lambda V: None, same, {}, TypeError,
     "V must be a (n, 3) array of float64 or float32, got dtype object"),
    ("F of four columns", same, lambda F: np.hstack([F, F[:, :1]]), {}, ValueError,
     "F must be a (m, 3) array of int32 or int64, got shape (1280, 4)"),
    ("F of floats", same, lambda F: F.astype(np.float64), {}, TypeError,
     "F must be a (m, 3) array of int32 or int64, got dtype float64"),
    ("F unsigned", same, lambda F: F.astype(np.uint32), {}, TypeError,
     "F must be a (m, 3) array of int32 or int64, got dtype uint32"),
    ("unknown keyword", same, same, {"stepsize": 1e-3}, TypeError, "unknown setting 'stepsize'; the settings are"),
    ("unknown keywords", same, same, {"iters": 3, "depht": 5}, TypeError, "unknown settings 'iters', 'depht'"),
    ("depth a float", same, same, {"depth": 6.0}, TypeError, "depth must be an integer, got 6.0 (float)"),
    ("depth a bool", same, same, {"depth": True}, TypeError, "depth must be an integer, got True (bool)"),
    ("depth beyond int", same, same, {"depth": 2 ** 40}, ValueError, "depth 1099511627776 is beyond the range of int"),
    ("dual a string", same, same, {"dual": "yes"}, TypeError, "dual must be True or False, got 'yes' (str)"),
    ("step size a string", same, same, {"step_size": "1e-3"}, TypeError, "step_size must be a number, got '1e-3'"),
    ("unknown mode", same, same, {"mode": "sideways"}, ValueError,
     "mode must be one of 'plain', 'conformal', 'authalic', got 'sideways'"),
    ("unknown rescaling", same, same, {"rescale": "length"}, ValueError,
     "rescale must be one of 'none', 'area', 'volume' or None, got 'length'"),
    ("no sweeps", same, same, {"iterations": 0},
     *flow_error("[Error] iterations=0: the solver would run no relaxation sweep")),
    ("zero step", same, same, {"step_size": 0.0},
     *flow_error("[Error] The step size must be a finite number other than 0 (step_size=0)")),
    ("step beyond float", same, same, {"step_size": 1e300},
     *flow_error("[Error] The step size must be a finite number other than 0 in single precision, in which the flow "
                 "takes its step (from 1.4e-45 to 3.4e+38 in size) (step_size=1e+300)")),
    ("large cut-off", same, same, {"cut_off": 0.5}, *flow_error("[Error] cut_off=0.5: cells with less mesh area")),
    ("rescaled held boundary", same, same, {"rescale": "area", "lock_boundary": True},
     *flow_error("[Error] rescale='area' with lock_boundary=True: rescaling would move the held boundary")),
    ("depth beyond the octree", same, same, {"depth": 40},
     *flow_error("[Error] depth=40: the octree depth must lie from 1 to 13 in the primal configuration")),
    ("depth 0", same, same, {"depth": 0},
     *flow_error("[Error] depth=0: the octree depth must lie from 1 to 13 in the primal configuration")),
    ("negative threads", same, same, {"threads": -1}, *flow_error("[Error] threads=-1: a thread count cannot be negative")),
    ("threads beyond the bound", same, same, {"threads": 100000},
     *flow_error("[Error] threads=100000: at most ")),
    ("no block sweeps", same, same, {"block_size": 0},
     *flow_error("[Error] block_size=0: the solver would run no Gauss-Seidel sweep")),
    ("negative subdivisions", same, same, {"subdivisions": -1},
     *flow_error("[Error] subdivisions=-1: a count of subdivision passes cannot be negative")),
    ("partition depth beyond the octree", same, same, {"parallel_depth": 99},
     *flow_error("[Error] parallel_depth=99: the depth from which the relaxation is split")),
    ("no memory", same, same, {"available_memory_mb": 0},
     *flow_error("[Error] available_memory_mb=0: the memory a run may take must be a number of MB above 0")),
    ("memory of a dual run", same, same, {"depth": 9, "dual": True, "available_memory_mb": 1},
     *flow_error("[Error] Not enough memory: the run at depth 9")),
    ("index beyond the vertices", same, with_entry(7, 1, 100000), {},
     *flow_error("[Error] Triangle 7 refers to vertex 100000, outside [0, 642)")),
    ("index beyond int", same, lambda F: with_entry(7, 1, 2 ** 40)(F.astype(np.int64)), {},
     *flow_error("[Error] Triangle 7 refers to vertex 1099511627776, outside [0, 642)")),
    ("negative index", same, with_entry(0, 0, -1), {}, *flow_error("[Error] Triangle 0 refers to vertex -1")),
    ("not a number", with_entry(3, 2, np.nan), same, {},
     *flow_error("[Error] Vertex 3 has a coordinate that is not finite")),
    ("beyond float", with_entry(3, 2, 1e300), same, {}, *flow_error("[Error] Vertex 3 has a coordinate (1e+300) beyond")),
    ("no triangles", same, lambda F: F[:0], {}, *flow_error("[Error] The mesh in \"the given arrays\" has no triangles")),
    ("only triangles without area", lambda V: np.stack([V[:, 0], 2 * V[:, 0], np.full(len(V), 0.5)], axis=1), same,
     {}, *flow_error("[Error] The mesh in \"the given arrays\" has no triangle of nonzero area: its 1280 triangles")),
    ("memory", same, same, {"depth": 10, "available_memory_mb": 1},
     *flow_error("[Error] Not enough memory: the run at depth 10")),
]


@pytest.mark.parametrize("name, change_V, change_F, settings, error, message", refusals,
                         ids=[r[0] for r in refusals])
def test_refusals_name_the_cause(sphere, name, change_V, change_F, settings, error, message):
    V, F = sphere
    V_bad, F_bad = change_V(V), change_F(F)
    settings = dict({"depth": 5, "threads": 2}, **settings)
    for build in (lambda: mcflow.Flow(V_bad, F_bad, **settings), lambda: mcflow.flow(V_bad, F_bad, **settings)):
        with pytest.raises(error) as refused:
            build()
        assert type(refused.value) is error
        assert str(refused.value).startswith(message), str(refused.value)


@pytest.mark.parametrize("steps, error, message", [
    (-1, ValueError, "steps must be 0 or more, got -1"),
    (2.0, TypeError, "steps must be an integer, got 2.0 (float)"),
])
def test_step_counts_refused(sphere, steps, error, message):
    V, F = sphere
    with pytest.raises(error, match=re.escape(message)):
        mcflow.flow(V, F, steps=steps, depth=5, threads=2)
    flow = mcflow.Flow(V, F, depth=5, threads=2)
    with pytest.raises(error, match=re.escape(message.replace("steps", "n"))):
        flow.step(steps)
    assert flow.step_count == 0


def test_the_exception_classes():
    assert issubclass(mcflow.FlowError, RuntimeError)
    assert issubclass(mcflow.NonFiniteStepError, mcflow.FlowError)


# A step of 1e-39 in single precision weighs the mass by infinity.
def test_a_non_finite_step_keeps_the_shape_and_raises(sphere):
    V, F = sphere
    flow = mcflow.Flow(V, F, depth=5, threads=2, step_size=1e-39)
    before = flow.positions
    with pytest.raises(mcflow.NonFiniteStepError, match=r"^\[Error\]"):
        flow.step(3)
    np.testing.assert_array_equal(flow.positions, before)
    assert flow.step_count == 0


# Strided, transposed-order and narrower arrays give the same flow as the
# contiguous float64 / int32 pair; the result has V's dtype, is new, and the
# inputs are left as they were.
def test_arrays_in_any_layout_and_both_dtypes_give_the_same_flow(sphere):
    V, F = sphere
    reference = mcflow.flow(V, F, steps=3, depth=5, threads=2)
    assert reference.dtype == np.float64 and reference.shape == V.shape
    wide_V = np.zeros((len(V), 6))
    wide_V[:, ::2] = V
    wide_F = np.zeros((len(F), 6), np.int64)
    wide_F[:, 1::2] = F
    layouts = {
        "V strided": (wide_V[:, ::2], F),
        "V in Fortran order": (np.asfortranarray(V), F),
        "F strided int64": (V, wide_F[:, 1::2]),
        "F in Fortran order": (V, np.asfortranarray(F)),
        "F of long longs": (V, F.astype(np.longlong)),
        "V as lists": (V.tolist(), F),
    }
    for name, (V_given, F_given) in layouts.items():
        kept = np.array(V_given, copy=True)
        np.testing.assert_array_equal(mcflow.flow(V_given, F_given, steps=3, depth=5, threads=2), reference,
                                      err_msg=name)
        np.testing.assert_array_equal(np.asarray(V_given), kept, err_msg=name)

    # float32 input is the same input as its numbers in float64, and float32
    # output the same positions rounded to float32.
    single = mcflow.flow(V.astype(np.float32), F, steps=3, depth=5, threads=2)
    assert single.dtype == np.float32
    widened = mcflow.flow(V.astype(np.float32).astype(np.float64), F, steps=3, depth=5, threads=2)
    np.testing.assert_array_equal(single, widened.astype(np.float32))
    # The primal configuration computes in float: the float64 input flows as
    # its float32 rounding does, and hands its own digits back moved.
    np.testing.assert_allclose(single, reference, rtol=0, atol=1e-6)
    flow = mcflow.Flow(V.astype(np.float32), F, depth=5, threads=2)
    positions = flow.positions
    assert positions.dtype == np.float32
    positions[:] = 0
    assert np.abs(flow.positions).max() > 0.5


def test_a_flow_object_steps_resets_and_reports(sphere):
    V, F = sphere
    flow = mcflow.Flow(V, F, depth=5, threads=2, residuals=True)
    start = flow.positions
    # Before any step the positions are the mesh as given.
    assert start.tobytes() == V.tobytes()
    np.testing.assert_array_equal(flow.triangles, F)
    assert flow.triangles.dtype == np.int32
    flow.step(4)
    after = flow.positions
    assert flow.step_count == 4
    stats = flow.stats
    assert set(stats) == {"step", "time", "area", "volume", "set_seconds", "solve_seconds", "relative_residual",
                          "converged", "area_grew"}
    assert all(len(column) == 5 for column in stats.values())
    np.testing.assert_array_equal(stats["step"], np.arange(5))
    assert ((stats["relative_residual"][1:] > 0) & (stats["relative_residual"][1:] < 1e-2)).all()
    assert (np.diff(stats["area"]) < 0).all()

    # After a reset the statistics hold the input's row alone, as after the set-up.
    flow.reset()
    assert flow.step_count == 0
    assert all(len(column) == 1 for column in flow.stats.values())
    for column, values in flow.stats.items():
        np.testing.assert_array_equal(values, stats[column][:1], err_msg=column)
    np.testing.assert_array_equal(flow.positions, start)
    flow.step(4)
    np.testing.assert_array_equal(flow.positions, after)

    # The settings as keywords build the same flow.
    again = mcflow.Flow(V, F, **flow.settings)
    assert again.settings == flow.settings
    assert flow.settings["depth"] == 5 and flow.settings["mode"] == "plain" and flow.settings["residuals"]
    again.step(4)
    np.testing.assert_array_equal(again.positions, after)


# The second-order scheme by its keyword: its first step is a backward Euler
# step, later ones are its own and keep the sphere on the law (to the coarse
# discretization's error), and the settings name it.
def test_the_second_order_scheme_is_chosen_by_its_keyword():
    V, F = icosphere(3)
    tau = 1e-3
    euler = mcflow.Flow(V, F, depth=5, step_size=-tau, threads=2)
    bdf2 = mcflow.Flow(V, F, depth=5, step_size=-tau, threads=2, scheme="bdf2")
    assert euler.settings["scheme"] == "euler" and bdf2.settings["scheme"] == "bdf2"
    euler.step()
    bdf2.step()
    np.testing.assert_array_equal(bdf2.positions, euler.positions)
    euler.step(99)
    bdf2.step(99)
    assert not np.array_equal(bdf2.positions, euler.positions)
    law = np.sqrt(mean_radius(V) ** 2 - 4 * tau * 100)
    assert mean_radius(bdf2.positions) == pytest.approx(law, rel=1e-2)
    assert mcflow.Flow(V, F, **bdf2.settings).settings == bdf2.settings
    with pytest.raises(ValueError, match="scheme must be one of 'euler', 'bdf2', got 'rk4'"):
        mcflow.Flow(V, F, scheme="rk4")


def test_subdivision_appends_vertices_and_quadruples_the_triangles():
    V, F = icosphere(1)
    flow = mcflow.Flow(V, F, depth=5, threads=2, subdivisions=1)
    assert flow.triangles.shape == (4 * len(F), 3)
    positions = flow.positions
    assert positions.shape[0] > len(V)
    np.testing.assert_allclose(positions[:len(V)], V, atol=1e-5)
    assert mcflow.flow(V, F, steps=1, depth=5, threads=2, subdivisions=1).shape == positions.shape


def bumpy_patch(cells, centre):
    """An open height field over a square of side 1: its rim is the grid's border."""
    u = np.linspace(-0.5, 0.5, cells + 1)
    x, y = np.meshgrid(u, u)
    z = 0.1 * np.sin(3 * x + 1) * np.cos(2 * y - 0.5)
    V = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) + np.asarray(centre)
    index = np.arange((cells + 1) ** 2).reshape(cells + 1, cells + 1)
    a, b, c, d = index[:-1, :-1], index[:-1, 1:], index[1:, :-1], index[1:, 1:]
    F = np.concatenate([np.stack([a, b, d], -1).reshape(-1, 3), np.stack([a, d, c], -1).reshape(-1, 3)])
    rim = np.unique(np.concatenate([index[0], index[-1], index[:, 0], index[:, -1]]))
    return V, F.astype(np.int32), rim


# A held rim comes back bit for bit as given, in the array's own dtype, far
# from the origin too, where the evaluation's rounding shows: before the first
# step, after it and after the hundredth.
@pytest.mark.parametrize("dtype, dual", [(np.float32, False), (np.float64, False), (np.float64, True)])
def test_a_held_rim_comes_back_as_given(dtype, dual):
    V, F, rim = bumpy_patch(8, (0.1, -0.2, -1000.3))
    V = V.astype(dtype)
    flow = mcflow.Flow(V, F, depth=5, threads=2, lock_boundary=True, step_size=1e-3, dual=dual)
    for steps in (0, 1, 99):
        flow.step(steps)
        positions = flow.positions
        assert positions.dtype == dtype
        assert positions[rim].tobytes() == V[rim].tobytes(), f"after step {flow.step_count}"
    interior = np.setdiff1d(np.arange(len(V)), rim)
    assert np.abs(positions[interior, 2] - V[interior, 2]).max() > 1e-2


# Before any step and after a reset the positions are V bit for bit, far from
# the origin too; a vertex no triangle uses comes back as given at every step
# and the rest flows as without it.
@pytest.mark.parametrize("dtype, dual", [(np.float32, False), (np.float64, False), (np.float64, True)])
def test_positions_are_the_given_vertices_plus_their_motion(sphere, dtype, dual):
    V, F = sphere
    far = (V + np.array([0.25, -0.5, -1000.0])).astype(dtype)
    unused = np.array([[1000.0, 1000.0, 1000.0]], dtype=dtype)
    with_unused = np.concatenate([far, unused])
    flow = mcflow.Flow(with_unused, F, depth=5, threads=2, dual=dual)
    plain = mcflow.Flow(far, F, depth=5, threads=2, dual=dual)
    assert flow.positions.tobytes() == with_unused.tobytes()
    for steps in (1, 9):
        flow.step(steps)
        plain.step(steps)
        assert flow.positions[-1:].tobytes() == unused.tobytes()
        assert flow.positions[:-1].tobytes() == plain.positions.tobytes()
    assert np.abs(flow.positions[:-1] - far).max() > 1e-3
    flow.reset()
    assert flow.positions.tobytes() == with_unused.tobytes()


def test_without_statistics_the_area_and_volume_are_nan(sphere):
    V, F = sphere
    flow = mcflow.Flow(V, F, depth=5, threads=2, statistics=False)
    flow.step(2)
    assert np.isnan(flow.stats["area"]).all() and np.isnan(flow.stats["volume"]).all()


# Each flow owns everything it steps with: stepping another in between, of the
# other configuration, changes nothing, and deleting one leaves the other whole.
def test_two_flows_alive_at_once(sphere):
    V, F = sphere
    alone = mcflow.Flow(V, F, depth=5, threads=2)
    alone.step(5)
    first = mcflow.Flow(V, F, depth=5, threads=2)
    other = mcflow.Flow(*icosphere(2, radius=3.0), depth=5, threads=2, dual=True)
    for _ in range(5):
        first.step()
        other.step()
    assert other.step_count == 5
    del other
    np.testing.assert_array_equal(first.positions, alone.positions)
    first.step()
    alone.step()
    np.testing.assert_array_equal(first.positions, alone.positions)


# With the interpreter released, two flows step at the same time in two
# threads, and each ends where it ends stepped alone.
def test_flows_step_side_by_side_in_threads(sphere):
    V, F = sphere
    settings = [dict(depth=5, threads=1), dict(depth=5, threads=1, dual=True, mode="conformal")]
    alone = [mcflow.flow(V, F, steps=8, **s) for s in settings]
    flows = [mcflow.Flow(V, F, **s) for s in settings]
    workers = [threading.Thread(target=flow.step, args=(8,)) for flow in flows]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for flow, expected in zip(flows, alone):
        np.testing.assert_array_equal(flow.positions, expected)


# While a call of several hundred milliseconds runs, a Python thread keeps
# stamping the time. Between its own Python lines the calling thread may hand
# the interpreter to the stamping one (just before the call and just after
# it), but a stamp in the middle of the call can only be made with the
# interpreter released.
def test_the_interpreter_is_released_while_a_flow_steps():
    V, F = icosphere(4)
    flow = mcflow.Flow(V, F, depth=6, threads=1)
    started = time.perf_counter()
    flow.step(2)
    steps = int(np.ceil(0.4 / max((time.perf_counter() - started) / 2, 1e-4)))
    stamps = []
    done = threading.Event()

    def stamp():
        while not done.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.001)

    stamper = threading.Thread(target=stamp)
    stamper.start()
    try:
        time.sleep(0.01)
        begin = time.perf_counter()
        flow.step(steps)
        end = time.perf_counter()
    finally:
        done.set()
        stamper.join()
    quarter = (end - begin) / 4
    assert any(begin + quarter < s < end - quarter for s in stamps), (steps, end - begin, len(stamps))


def test_ply_files_round_trip_and_refusals(tmp_path, sphere):
    V, F = sphere
    path = tmp_path / "sphere.ply"
    mcflow.write_ply(path, V, F.astype(np.int64))
    V_read, F_read = mcflow.read_ply(str(path))
    assert V_read.dtype == np.float64 and F_read.dtype == np.int32
    np.testing.assert_array_equal(V_read, V)
    np.testing.assert_array_equal(F_read, F)
    mcflow.write_ply(os.fsencode(path), V.astype(np.float32), F)
    np.testing.assert_array_equal(mcflow.read_ply(path)[0], V.astype(np.float32))

    with pytest.raises(mcflow.FlowError, match="missing.ply"):
        mcflow.read_ply(tmp_path / "missing.ply")
    with pytest.raises(mcflow.FlowError, match="refers to vertex 5000, outside"):
        mcflow.write_ply(tmp_path / "bad.ply", V, with_entry(2, 1, 5000)(F))
    assert not (tmp_path / "bad.ply").exists()
    with pytest.raises(TypeError, match="F must be a"):
        mcflow.write_ply(tmp_path / "bad.ply", V, F.astype(float))


# Quiet unless asked: verbose prints the set-up's report lines, and the
# library's warnings become Python warnings.
def test_report_lines_only_when_asked_and_warnings_as_python_warnings(capfd, sphere):
    V, F = sphere
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mcflow.flow(V, F, steps=1, depth=5, threads=2)
    quiet = capfd.readouterr()
    assert quiet.out == "" and quiet.err == ""
    mcflow.flow(V, F, steps=1, depth=5, threads=2, verbose=True)
    assert "Chopped up triangle mesh" in capfd.readouterr().out
    with pytest.warns(UserWarning, match="^lock_boundary=True: the mesh .* has no boundary edges"):
        mcflow.Flow(V, F, depth=5, threads=2, lock_boundary=True)


# A step of a million square units on a unit sphere, millions of times its
# life, is one the multigrid cannot solve: the step is kept and issues a
# ConvergenceWarning (a UserWarning) naming it, its residual and what to try;
# the stats flag it. A filter can turn the warning into an error.
def test_a_step_whose_solve_does_not_converge_issues_a_convergence_warning(sphere):
    V, F = sphere
    assert issubclass(mcflow.ConvergenceWarning, UserWarning)
    flow = mcflow.Flow(V, F, depth=5, threads=2, step_size=-1e6)
    with pytest.warns(mcflow.ConvergenceWarning,
                      match=r"^Step 1 did not converge: the relative residual of its solve is .*"
                            r"try a smaller step_size or more cycles$"):
        flow.step()
    assert flow.step_count == 1
    stats = flow.stats
    assert stats["relative_residual"][1] > 0.2
    assert not stats["converged"][1] and not stats["area_grew"][1]
    assert stats["converged"].dtype == bool

    with warnings.catch_warnings():
        warnings.simplefilter("error", mcflow.ConvergenceWarning)
        with pytest.raises(mcflow.ConvergenceWarning):
            mcflow.Flow(V, F, depth=5, threads=2, step_size=-1e6).step()
    # A healthy flow issues none.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mcflow.Flow(V, F, depth=5, threads=2).step(5)


def test_messages_name_the_keywords_not_the_options(sphere):
    V, F = sphere
    with pytest.raises(mcflow.FlowError) as refused:
        mcflow.Flow(V, F, depth=9, dual=True, subdivisions=1, threads=2, available_memory_mb=1)
    message = str(refused.value)
    assert "lower subdivisions (one pass less" in message or "lower depth (one level less" in message, message
    assert "or leave out dual=True" in message, message
    assert "--" not in message, message
# While Flow() builds, another Python thread keeps writing into the arrays it
# was given: an index outside the vertices into F, a NaN into V, each put back
# at once. Whatever the builder reads, a flow is built from the values it
# checked: every build succeeds or raises FlowError naming the bad entry, and
# the interpreter lives on. In a process of its own, so that a crash is this
# test's failure, not the end of the whole run.
concurrent_writer = r"""
import sys, threading
import numpy as np
import mcflow

V, F = mcflow.read_ply(sys.argv[1])
target, builds = sys.argv[2], int(sys.argv[3])
array = F if target == "F" else V
bad = 1 << 30 if target == "F" else np.nan
done = threading.Event()

# One entry at a time is bad, so that most checks pass and a read after the
# check can still meet it.
def write():
    row = 0
    while not done.is_set():
        row = (row + 7919) % len(array)
        good = array[row, 1]
        array[row, 1] = bad
        array[row, 1] = good

writer = threading.Thread(target=write)
writer.start()
outcomes = {"built": 0, "refused": 0}
try:
    for _ in range(builds):
        try:
            flow = mcflow.Flow(V, F, depth=4, threads=1, statistics=False)
            assert np.isfinite(flow.positions).all()
            outcomes["built"] += 1
        except mcflow.FlowError as error:
            expected = "refers to vertex" if target == "F" else "not finite"
            assert expected in str(error), str(error)
            outcomes["refused"] += 1
finally:
    done.set()
    writer.join()
print(outcomes["built"], outcomes["refused"])
"""


@pytest.mark.parametrize("target", ["F", "V"])
def test_a_thread_writing_into_the_arrays_while_a_flow_is_built(tmp_path, target):
    mesh = tmp_path / "m.ply"
    mcflow.write_ply(mesh, *icosphere(5))  # 20480 triangles
    builds = 40
    run = subprocess.run([sys.executable, "-c", concurrent_writer, str(mesh), target, str(builds)],
                         capture_output=True, text=True, env=dict(os.environ), timeout=600)
    assert run.returncode == 0, (run.returncode, run.stderr[-2000:])
    built, refused = map(int, run.stdout.split())
    assert built + refused == builds


@pytest.mark.parametrize("dual", [False, True])
def test_the_mean_curvature_of_a_sphere_and_its_normal(dual):
    V, F = icosphere(5, radius=2.0)  # 20,480 triangles
    flow = mcflow.Flow(V, F, depth=6, threads=2, dual=dual)
    H, Hn = flow.mean_curvature, flow.mean_curvature_normal
    assert H.shape == (len(V),) and H.dtype == np.float64
    assert Hn.shape == (len(V), 3) and Hn.dtype == np.float64
    np.testing.assert_allclose(H, 1.0, rtol=0.01)  # 2 / R in the input's units
    # H n: along the outward normal, of length |H|.
    np.testing.assert_allclose(Hn, H[:, None] * V / np.linalg.norm(V, axis=1)[:, None], atol=0.02)
    flow.step(2)
    assert flow.mean_curvature.mean() > H.mean()
    # The same bytes on another thread count.
    np.testing.assert_array_equal(flow.mean_curvature, _curvature_after(V, F, 2, dual))


def _curvature_after(V, F, steps, dual):
    flow = mcflow.Flow(V, F, depth=6, threads=3, dual=dual)
    flow.step(steps)
    return flow.mean_curvature
