"""PLY files from Python: the path written as named (a device too), NUL bytes
refused as Python refuses them, failures named with the system's reason, and
signals while a FIFO is read: a handled one is no failure, Ctrl-C raises
KeyboardInterrupt."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import mcflow

V = np.array([(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], float)
F = np.array([(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)], np.int32)

HEADER_START = b"ply\nformat ascii 1.0\nelement vertex 4\n"
HEADER_REST = (b"property float x\nproperty float y\nproperty float z\nelement face 4\n"
               b"property list uchar int vertex_indices\nend_header\n")
DATA = b"0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"


def test_the_path_is_written_as_named(tmp_path):
    for name in ["plain", "mesh.ply", "mesh.PLY"]:
        mcflow.write_ply(tmp_path / name, V, F)
        np.testing.assert_array_equal(mcflow.read_ply(tmp_path / name)[1], F)
    assert sorted(os.listdir(tmp_path)) == ["mesh.PLY", "mesh.ply", "plain"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_a_full_device_is_a_failure_and_no_file_is_made_beside_it():
    with pytest.raises(mcflow.FlowError, match=r'Could not write "/dev/full": .*No space left on device'):
        mcflow.write_ply("/dev/full", V, F)
    assert not os.path.exists("/dev/full.ply")


def test_a_failure_names_the_systems_reason(tmp_path):
    with pytest.raises(mcflow.FlowError, match="No such file or directory"):
        mcflow.write_ply(tmp_path / "missing" / "x.ply", V, F)
    (tmp_path / "folder.ply").mkdir()
    with pytest.raises(mcflow.FlowError, match="Is a directory"):
        mcflow.write_ply(tmp_path / "folder.ply", V, F)
    assert os.listdir(tmp_path) == ["folder.ply"]


def test_a_path_with_a_nul_byte_is_refused(tmp_path):
    cut = tmp_path / "cut"
    for path in [str(cut) + "\0.ply", os.fsencode(str(cut)) + b"\0.ply"]:
        with pytest.raises(ValueError, match="null byte"):
            mcflow.write_ply(path, V, F)
        with pytest.raises(ValueError, match="null byte"):
            mcflow.read_ply(path)
    assert not cut.exists()


def blocked_in(thread_id, call, read_at_least=0, base=0):
    """Whether the thread sleeps in the system call (0 read, 257 openat)
    after reading `read_at_least` bytes since `base`."""
    with open(f"/proc/self/task/{thread_id}/syscall") as file:
        words = file.read().split()
    return words[:1] == [str(call)] and bytes_read(thread_id) - base >= read_at_least


def bytes_read(thread_id):
    with open(f"/proc/self/task/{thread_id}/io") as file:
        for line in file:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def signal_pending(thread_id, signal_number):
    with open(f"/proc/self/task/{thread_id}/status") as file:
        for line in file:
            if line.startswith("SigPnd:"):
                return bool(int(line.split()[1], 16) >> (signal_number - 1) & 1)
    return False


def interrupt(thread_id, signal_number):
    """Sends the signal to the main thread and waits until it is delivered,
    so that the call it waits in ends by it and not by data written after."""
    signal.pthread_kill(threading.main_thread().ident, signal_number)
    while signal_pending(thread_id, signal_number):
        time.sleep(0.0001)


def wait_for(condition, done):
    while not done.is_set():
        if condition():
            return True
        time.sleep(0.0001)
    return False


def read_fifo_with_signals(tmp_path, parts, signal_number):
    """read_ply of a FIFO into which a thread writes `parts`; before the
    writer opens the FIFO and before every part, the main thread gets the
    signal while it waits in its open or read. Returns read_ply's result or
    the exception it raised."""
    fifo = tmp_path / "mesh.fifo"
    os.mkfifo(fifo)
    main = threading.main_thread().native_id
    done = threading.Event()
    base = bytes_read(main)

    def writer():
        if not wait_for(lambda: blocked_in(main, 257), done):
            return
        interrupt(main, signal_number)
        descriptor = None
        while descriptor is None and not done.is_set():
            try:
                descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.001)
        if descriptor is None:
            return
        os.set_blocking(descriptor, True)
        sent = 0
        try:
            for part in parts:
                if not wait_for(lambda: blocked_in(main, 0, sent, base), done):
                    break
                interrupt(main, signal_number)
                os.write(descriptor, part)
                sent += len(part)
        except BrokenPipeError:
            pass
        finally:
            os.close(descriptor)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        return mcflow.read_ply(fifo)
    except BaseException as error:  # KeyboardInterrupt among them
        return error
    finally:
        done.set()
        thread.join()


def test_a_handled_signal_while_a_fifo_is_read_is_no_failure(tmp_path):
    handled = []
    previous = signal.signal(signal.SIGUSR1, lambda number, frame: handled.append(number))
    try:
        result = read_fifo_with_signals(tmp_path, [HEADER_START, HEADER_REST, DATA[:13], DATA[13:]],
                                        signal.SIGUSR1)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert not isinstance(result, BaseException), result
    np.testing.assert_array_equal(result[0], V)
    np.testing.assert_array_equal(result[1], F)
    assert len(handled) == 5


def test_ctrl_c_while_a_fifo_is_read_raises_keyboard_interrupt(tmp_path):
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        # The open waits for a writer; Ctrl-C ends the wait.
        result = read_fifo_with_signals(tmp_path, [HEADER_START], signal.SIGINT)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert isinstance(result, KeyboardInterrupt), repr(result)


def awkward_vertices():
    """A sphere-ish cloud whose coordinates need all 17 digits."""
    rng = np.random.default_rng(7)
    return rng.standard_normal((40, 3)) * np.array([1e-3, 1.0, 1e5]) + 1.0 / 3.0


def test_every_format_reads_back_what_it_wrote(tmp_path):
    vertices = awkward_vertices()
    # Corners first met in vertex order, so that STL's merged vertices keep it.
    faces = np.array([(i, i + 1 + i % 2, i + 2 - i % 2) for i in range(38)], np.int32)
    for name in ["m.obj", "m.OFF", "m.ply", "m.stl"]:
        mcflow.write_mesh(tmp_path / name, vertices, faces)
        V2, F2 = mcflow.read_mesh(tmp_path / name)
        assert V2.dtype == np.float64 and F2.dtype == np.int32
        np.testing.assert_array_equal(F2, faces)
        expected = vertices.astype(np.float32).astype(np.float64) if name.endswith("stl") else vertices
        # Bit for bit: the text formats write the shortest digits that read back as the same double.
        assert V2.tobytes() == expected.tobytes(), name
    assert sorted(os.listdir(tmp_path)) == ["m.OFF", "m.obj", "m.ply", "m.stl"]


def test_read_mesh_triangulates_polygons_as_read_ply_does(tmp_path):
    (tmp_path / "q.obj").write_text("v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0.5\nf 1 2 3 4\n")
    ply = (b"ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\nproperty double z\n"
           b"element face 1\nproperty list uchar int vertex_indices\nend_header\n"
           b"0 0 0\n2 0 0\n2 1 0\n0 1 0.5\n4 0 1 2 3\n")
    (tmp_path / "q.ply").write_bytes(ply)
    V_obj, F_obj = mcflow.read_mesh(tmp_path / "q.obj")
    V_ply, F_ply = mcflow.read_ply(tmp_path / "q.ply")
    np.testing.assert_array_equal(F_obj, F_ply)
    np.testing.assert_array_equal(V_obj, V_ply)


def test_read_mesh_names_the_file_and_the_reason(tmp_path):
    cases = [("bad.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 5\n", "face 0 refers to vertex 5"),
             ("bad.off", b"OFF\n3 1 0\n0 0 0\n1 0 0\n", "stopped at line"),
             ("bad.stl", b"\0" * 80 + b"\x05\0\0\0", "declares 5 triangles"),
             ("empty.obj", b"", "no vertices and no faces")]
    for name, data, reason in cases:
        (tmp_path / name).write_bytes(data)
        with pytest.raises(mcflow.FlowError, match=f'Could not read "{tmp_path / name}": .*{reason}'):
            mcflow.read_mesh(tmp_path / name)


def test_write_mesh_refuses_an_unknown_extension_and_writes_nothing(tmp_path):
    for name in ["m.txt", "m"]:
        with pytest.raises(mcflow.FlowError, match="written as .ply, .obj, .off or .stl"):
            mcflow.write_mesh(tmp_path / name, V, F)
    assert os.listdir(tmp_path) == []
