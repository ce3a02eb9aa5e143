"""Held vertices from Python: locked= as a boolean mask or as indices, in
NumPy arrays or Python sequences, holds the same vertices bit for bit, and
the forms that name no vertices are refused with the cause."""

import numpy as np
import pytest

import mcflow
from test_flow import bumpy_patch, icosphere


@pytest.fixture(scope="module")
def sphere():
    return icosphere(3)  # 642 vertices


def cap_of(V):
    return V[:, 2] > 0.6


def positions_after(V, F, steps, **settings):
    flow = mcflow.Flow(V, F, depth=5, threads=2, step_size=1e-3, **settings)
    flow.step(steps)
    return flow.positions


# Every form of the same set gives the same flow, byte for byte, with the held
# vertices as given; and none of them is a flow without it.
def test_masks_and_indices_hold_the_same_vertices_as_given(sphere):
    V, F = sphere
    mask = cap_of(V)
    indices = np.flatnonzero(mask)
    forms = {
        "mask": mask,
        "mask as a list": [bool(b) for b in mask],
        "int64 indices": indices,
        "int32 indices": indices.astype(np.int32),
        "uint16 indices": indices.astype(np.uint16),
        "indices as a list": [int(i) for i in indices],
        "indices reversed, twice": np.concatenate([indices[::-1], indices]),
        "indices of a strided array": np.repeat(indices, 2)[::2],
    }
    expected = positions_after(V, F, 5, locked=mask)
    assert expected[mask].tobytes() == V[mask].tobytes()
    assert np.abs(expected[~mask] - V[~mask]).max() > 1e-3
    for name, form in forms.items():
        assert positions_after(V, F, 5, locked=form).tobytes() == expected.tobytes(), name
    assert positions_after(V, F, 5).tobytes() != expected.tobytes()
    # Nothing held is the flow without the keyword.
    free = positions_after(V, F, 5).tobytes()
    for nothing in (None, [], np.zeros(0, np.int64), np.zeros(len(V), bool)):
        assert positions_after(V, F, 5, locked=nothing).tobytes() == free


def test_flow_holds_as_flow_objects_do_and_settings_give_the_indices(sphere):
    V, F = sphere
    mask = cap_of(V)
    flow = mcflow.Flow(V, F, depth=5, threads=2, step_size=1e-3, locked=mask)
    flow.step(3)
    assert mcflow.flow(V, F, 3, depth=5, threads=2, step_size=1e-3, locked=mask).tobytes() == flow.positions.tobytes()
    held = flow.settings["locked"]
    assert held.dtype == np.int64 and held.tolist() == np.flatnonzero(mask).tolist()
    again = mcflow.Flow(V, F, **flow.settings)
    again.step(3)
    assert again.positions.tobytes() == flow.positions.tobytes()
    assert mcflow.Flow(V, F, depth=5).settings["locked"] is None


# Over a hundred steps, in the array's own dtype, far from the origin, with a
# held rim besides: the union comes back as given, and the rest flows.
@pytest.mark.parametrize("dtype, dual", [(np.float32, False), (np.float64, True)])
def test_held_middle_and_rim_of_a_patch_come_back_as_given(dtype, dual):
    V, F, rim = bumpy_patch(10, (0.1, -0.2, -1000.3))
    V = V.astype(dtype)
    middle = np.flatnonzero((np.abs(V[:, 0] - 0.1) < 0.25) & (np.abs(V[:, 1] + 0.2) < 0.25))
    flow = mcflow.Flow(V, F, depth=5, threads=2, step_size=1e-3, dual=dual, lock_boundary=True, locked=middle)
    for steps in (0, 1, 99):
        flow.step(steps)
        positions = flow.positions
        held = np.union1d(middle, rim)
        assert positions[held].tobytes() == V[held].tobytes(), f"after step {flow.step_count}"
    free = np.setdiff1d(np.arange(len(V)), np.union1d(middle, rim))
    assert np.abs(positions[free, 2] - V[free, 2]).max() > 1e-2


def flow_error(message):
    return mcflow.FlowError, message


expected = "locked must be None, a boolean mask of the vertices or an array of vertex indices"

# (name, locked, other settings, exception, the start of its message)
refusals = [
    ("a mask too short", lambda n: np.ones(n - 1, bool), {}, ValueError,
     "locked: a boolean mask needs one entry per vertex (642), got 641 entries"),
    ("a mask too long", lambda n: [True] * (n + 1), {}, ValueError,
     "locked: a boolean mask needs one entry per vertex (642), got 643 entries"),
    ("a mask of rows", lambda n: np.ones((n, 1), bool), {}, ValueError, expected + " (one-dimensional), got shape (642, 1)"),
    ("a single index", lambda n: 5, {}, ValueError, expected + " (one-dimensional), got shape ()"),
    ("floats", lambda n: np.array([1.0, 2.0]), {}, TypeError, expected + ", got dtype float64"),
    ("a list of floats", lambda n: [0.5], {}, TypeError, expected + ", got dtype float64"),
    ("words", lambda n: ["a", "b"], {}, TypeError, expected + ", got dtype <U1"),
    ("an unsigned index beyond int64", lambda n: np.array([2 ** 63], np.uint64), {}, ValueError,
     "locked: vertex 9223372036854775808 is beyond any vertex index"),
    ("an index past the vertices", lambda n: [3, n], {},
     *flow_error('[Error] locked: vertex 642 is not one of the 642 vertices of the mesh in "the given arrays" (0 to 641)')),
    ("a negative index", lambda n: np.array([-1]), {},
     *flow_error('[Error] locked: vertex -1 is not one of the 642 vertices')),
    ("an index beyond int", lambda n: np.array([2 ** 40]), {},
     *flow_error("[Error] locked: vertex 1099511627776 is not one of the 642 vertices")),
    ("a rescaling", lambda n: [1], {"rescale": "area"},
     *flow_error("[Error] rescale='area' with locked: rescaling would move the held vertices; give one of them")),
]


@pytest.mark.parametrize("name, locked, settings, error, message", refusals, ids=[r[0] for r in refusals])
def test_forms_that_name_no_vertices_are_refused(sphere, name, locked, settings, error, message):
    V, F = sphere
    held = locked(len(V))
    for build in (lambda: mcflow.Flow(V, F, depth=5, threads=2, locked=held, **settings),
                  lambda: mcflow.flow(V, F, depth=5, threads=2, locked=held, **settings)):
        with pytest.raises(error) as refused:
            build()
        assert type(refused.value) is error
        assert str(refused.value).startswith(message), str(refused.value)
