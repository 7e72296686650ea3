"""The record of a run on the real host: what zsift printed has reached
standard output before it starts to change a disk, so that a reader at the
other end of a pipe follows the run as it goes, and a log of a run killed
by SIGKILL names every archive it moved but at most the one under way."""

import os
import select
import signal
import subprocess
import time

import pytest

from zsift_harness import BINARY, drives, zip_with

SIZE = 256 * 1024 * 1024  # a sparse file: read fast, written in full
OLD_TIME = 1573564456  # 2019-11-12 13:14:16 UTC, an even second


def start(args, env, stdout):
    """zsift without a terminal (a session of its own), standard output as
    given."""
    return subprocess.Popen([BINARY] + args, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, **env),
                            start_new_session=True)


def test_a_pipe_shows_each_archive_before_its_copy_is_done(tmp_path):
    """Small archives and BIG.ZIP (256 MB, no archive at all) are moved
    with standard output into a pipe that this test reads: the verdict line
    of BIG.ZIP, and with it the lines of every archive before it, arrives
    while BIG.ZIP is still being copied, not after the run."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    for i in range(5):
        zip_with(d_root / ("SMALL%d.ZIP" % i), {"A.TXT": b"a" * i}, OLD_TIME)
    with open(d_root / "BIG.ZIP", "wb") as out:
        out.write(b"not an archive")
        out.truncate(SIZE)
    run = start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), subprocess.PIPE)
    received = b""
    seen_at = None  # what the disks showed when the verdict of BIG.ZIP arrived
    end = time.monotonic() + 120
    try:
        while time.monotonic() < end:
            ready, _, _ = select.select([run.stdout], [], [], 1.0)
            if not ready:
                continue
            data = os.read(run.stdout.fileno(), 65536)
            if not data:
                break
            received += data
            if seen_at is None and b"D:\\BIG.ZIP has no FILE_ID.DIZ\r\n" in received:
                seen_at = (sorted(os.listdir(d_root)), sorted(os.listdir(e_root)))
    finally:
        if run.poll() is None and time.monotonic() >= end:
            run.kill()
        assert run.wait(timeout=120) == 0
    assert seen_at is not None, received.decode(errors="replace")
    in_d, in_e = seen_at
    assert "BIG.ZIP" in in_d and "BIG.ZIP" not in in_e, (
        "the line came only after the copy: " + repr(seen_at))
    # Every archive listed before BIG.ZIP was reported by then: the lines
    # came in order, the Copied line of each one before BIG.ZIP's verdict.
    before = received.split(b"D:\\BIG.ZIP has no FILE_ID.DIZ")[0].decode()
    for name in sorted(set(os.listdir(e_root)) - set(in_d)):
        assert "Copied D:\\%s to E:\\%s\r\n" % (name, name) in before
    assert os.listdir(d_root) == []
    assert sorted(os.listdir(e_root)) == ["BIG.ZIP"] + ["SMALL%d.ZIP" % i for i in range(5)]


def test_a_log_of_a_run_killed_by_sigkill_names_every_archive_moved_but_one(tmp_path):
    """3000 archives are being moved with standard output into a file when
    SIGKILL ends zsift, which no handler can answer. Each archive gone from
    the first directory is whole in the second, and every one of them but
    at most the one under way has its Copied line in the file."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(tmp_path / "model.zip", {"README.TXT": b"read me\r\n"}, OLD_TIME)
    archive = (tmp_path / "model.zip").read_bytes()
    names = ["A%04d.ZIP" % i for i in range(3000)]
    for name in names:
        (d_root / name).write_bytes(archive)
    log_path = tmp_path / "log"
    with open(log_path, "wb") as log:
        run = start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), log)
    end = time.monotonic() + 60
    while run.poll() is None and time.monotonic() < end:
        if len(os.listdir(d_root)) <= len(names) - 300:
            break
        time.sleep(0.005)
    if run.poll() is not None:
        pytest.fail("the run ended before it could be killed in the middle")
    os.kill(run.pid, signal.SIGKILL)
    run.wait(timeout=30)
    assert run.returncode == -signal.SIGKILL

    left = set(os.listdir(d_root))
    gone = set(names) - left
    assert 300 <= len(gone) < len(names)
    for name in gone:
        assert (e_root / name).read_bytes() == archive, name
    logged = set()
    # Whole lines only: a write may have been cut off by the kill.
    for line in log_path.read_bytes().decode().split("\r\n")[:-1]:
        if line.startswith("Copied "):
            source, target = line[len("Copied "):].split(" to ")
            assert source.startswith("D:\\") and target == "E:\\" + source[3:]
            logged.add(source[3:])
    assert logged <= gone
    assert len(gone - logged) <= 1, sorted(gone - logged)[:10]
