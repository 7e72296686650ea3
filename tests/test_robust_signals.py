"""Signals in the middle of a run, the program running on a terminal of its
own: SIGINT (kill, or Ctrl+C typed on the terminal), SIGTERM, SIGHUP and
SIGQUIT end it within about a second with exit status 128 + N, the terminal
as it was, the archive under way in place, an older file of the target's
name as it was and no temporary file left; in a move of thousands of
archives, every archive is in one of the two directories, whole. SIGKILL,
which no program can answer, still loses nothing."""

import os
import signal
import time

import pytest

from zsift_harness import TerminalRun, drives, shell_status, zip_with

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


# (what, how the signal comes, its number)
ENDINGS = [
    ("SIGTERM", "kill", signal.SIGTERM),
    ("SIGHUP", "kill", signal.SIGHUP),
    ("SIGQUIT", "kill", signal.SIGQUIT),
    ("SIGINT", "kill", signal.SIGINT),
    ("Ctrl+C typed", "typed", signal.SIGINT),
]


@pytest.mark.parametrize("what,how,number", ENDINGS, ids=[e[0] for e in ENDINGS])
def test_a_signal_in_the_middle_of_a_copy_loses_nothing(tmp_path, what, how, number):
    run, d_root, e_root = start_and_wait_for_the_copy(tmp_path)
    if how == "kill":
        os.kill(run.pid, number)
    else:
        run.type(b"\x03")  # the terminal makes it SIGINT
    assert shell_status(run.finish()) == 128 + number
    assert run.terminal_restored()
    assert unchanged(d_root / "BIG.ZIP"), "the archive is in place as it was"
    assert os.listdir(e_root) == ["BIG.ZIP"], "no temporary file is left"
    assert (e_root / "BIG.ZIP").read_bytes() == b"an older file of that name"
    assert "D:\\BIG.ZIP has no FILE_ID.DIZ" in run.text()
    assert "Copied" not in run.text()


MANY = 3000


def test_ctrl_c_stops_a_move_of_thousands_of_archives(tmp_path):
    """Ctrl+C typed while thousands of archives are being moved: the run
    stops at once; each archive is in the first directory as it was, or in
    the second whole with its time (the one under way possibly in both),
    no temporary file is left, and the terminal is as it was."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    originals = {}
    for number in range(MANY):
        name = "A%04d.ZIP" % number
        zip_with(d_root / name, {"N%d.TXT" % number: b"archive %d" % number}, mtime=OLD_TIME)
        originals[name] = (d_root / name).read_bytes()
    run = TerminalRun(["d:\\", "e:\\"], env=drives(d=d_root, e=e_root))
    end = time.monotonic() + 60
    while (sum(name.endswith(".ZIP") for name in os.listdir(e_root)) < 20
           and time.monotonic() < end):
        run.pump(0.001)
    run.type(b"\x03")
    assert shell_status(run.finish()) == 130
    assert run.terminal_restored()
    moved, left = set(os.listdir(e_root)), set(os.listdir(d_root))
    assert 20 <= len(moved) < MANY / 2, "stopped in the middle, not at the end"
    assert moved | left == set(originals), "no archive is lost, no other file is left"
    assert len(moved & left) <= 1, "only the archive under way may be in both"
    for name in moved:
        assert (e_root / name).read_bytes() == originals[name], name
        assert os.stat(e_root / name).st_mtime == OLD_TIME, name
    for name in left:
        assert (d_root / name).read_bytes() == originals[name], name


def test_sigint_at_the_question_ends_the_run(tmp_path):
    """At the question Ctrl+C typed is a key (*Break*, tests/test_linux_user.py);
    SIGINT sent by kill ends the run as while it works."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"A.TXT": b"a"})
    run = TerminalRun(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root))
    assert run.wait_for("Create it (y/N)")
    assert run.wait_until_raw()
    run.type(b"y")
    os.kill(run.pid, signal.SIGINT)
    assert shell_status(run.finish()) == 130
    assert run.terminal_restored()
    assert "*Break*" not in run.text()
    assert os.listdir(e_root) == [] and os.listdir(d_root) == ["OLD.ZIP"]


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
