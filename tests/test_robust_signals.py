"""Signals in the middle of a large copy, the program running on a terminal
of its own: SIGTERM, SIGHUP and SIGQUIT end it with exit code 0, the
terminal as it was, the archive in place, an older file of the target's
name as it was and no temporary file left; SIGINT (Ctrl+C, with Ctrl+C
checking off) does not cut the copy."""

import os
import signal
import time

import pytest

from zsift_harness import TerminalRun, drives

SIZE = 256 * 1024 * 1024  # a sparse file: read fast, written in full
OLD_TIME = 1573564456


def big_archive(d_root):
    """BIG.ZIP: no archive at all (so it has no FILE_ID.DIZ and is moved),
    with a few bytes that show if it is changed."""
    path = d_root / "BIG.ZIP"
    with open(path, "wb") as out:
        out.write(b"not an archive")
        out.truncate(SIZE)
        out.seek(SIZE - 5)
        out.write(b"THEND")
    os.utime(path, (OLD_TIME, OLD_TIME))
    return path


def unchanged(path):
    info = os.stat(path)
    with open(path, "rb") as source:
        head = source.read(14)
        source.seek(SIZE - 5)
        tail = source.read()
    return (info.st_size, info.st_mtime, head, tail) == (SIZE, OLD_TIME, b"not an archive",
                                                         b"THEND")


def start_and_wait_for_the_copy(tmp_path):
    """Starts the move of BIG.ZIP on a terminal and answers once the copy
    is being written under its temporary name."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    big_archive(d_root)
    (e_root / "BIG.ZIP").write_bytes(b"an older file of that name")
    run = TerminalRun(["d:\\", "e:\\"], env=drives(d=d_root, e=e_root))
    end = time.monotonic() + 30
    while time.monotonic() < end:
        if "BIG.$00" in os.listdir(e_root):
            return run, d_root, e_root
        run.pump(0.001)
    run.finish()
    pytest.fail("the copy under its temporary name was never seen; the screen shows:\n"
                + run.text())


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT],
                         ids=["SIGTERM", "SIGHUP", "SIGQUIT"])
def test_a_signal_in_the_middle_of_a_copy_loses_nothing(tmp_path, number):
    run, d_root, e_root = start_and_wait_for_the_copy(tmp_path)
    os.kill(run.pid, number)
    assert run.finish() == 0
    assert run.terminal_restored()
    assert unchanged(d_root / "BIG.ZIP"), "the archive is in place as it was"
    assert os.listdir(e_root) == ["BIG.ZIP"], "no temporary file is left"
    assert (e_root / "BIG.ZIP").read_bytes() == b"an older file of that name"
    assert "D:\\BIG.ZIP has no FILE_ID.DIZ" in run.text()
    assert "Copied" not in run.text()


@pytest.mark.parametrize("how", ["kill", "typed"])
def test_ctrl_c_does_not_cut_the_copy(tmp_path, how):
    run, d_root, e_root = start_and_wait_for_the_copy(tmp_path)
    if how == "kill":
        os.kill(run.pid, signal.SIGINT)
    else:
        run.type(b"\x03")  # the terminal makes it SIGINT
    assert run.finish(timeout=120) == 0
    assert run.terminal_restored()
    assert "Copied D:\\BIG.ZIP to E:\\BIG.ZIP" in run.text()
    assert os.listdir(d_root) == []
    assert os.listdir(e_root) == ["BIG.ZIP"]
    info = os.stat(e_root / "BIG.ZIP")
    assert (info.st_size, info.st_mtime) == (SIZE, OLD_TIME)
    with open(e_root / "BIG.ZIP", "rb") as copy:
        assert copy.read(14) == b"not an archive"
        copy.seek(SIZE - 5)
        assert copy.read() == b"THEND"


def test_even_sigkill_leaves_the_archive_and_the_older_file(tmp_path):
    """No handler runs for SIGKILL, so the half-written copy stays under its
    temporary name; it never takes the target's name, and a later run
    passes it by and moves the archive."""
    run, d_root, e_root = start_and_wait_for_the_copy(tmp_path)
    os.kill(run.pid, signal.SIGKILL)
    run.finish()
    assert unchanged(d_root / "BIG.ZIP")
    assert (e_root / "BIG.ZIP").read_bytes() == b"an older file of that name"
    assert sorted(os.listdir(e_root)) == ["BIG.$00", "BIG.ZIP"]

    again = TerminalRun(["d:\\", "e:\\"], env=drives(d=d_root, e=e_root))
    assert again.finish(timeout=120) == 0
    assert "Copied D:\\BIG.ZIP to E:\\BIG.ZIP" in again.text()
    assert os.listdir(d_root) == []
    assert os.stat(e_root / "BIG.ZIP").st_size == SIZE
    assert sorted(os.listdir(e_root)) == ["BIG.$00", "BIG.ZIP"]
