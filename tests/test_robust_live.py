"""A directory that other programs use while zsift runs: uploads still being
written, archives replaced or appended to while they are copied, a second
directory whose path is re-pointed, archives zsift may not read, a
file-size limit; and the access a moved archive keeps.

A change "in the middle of a copy" is made while zsift is stopped (SIGSTOP)
with the copy's temporary file in place, so that it falls where it is meant
to; zsift then goes on (SIGCONT)."""

import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

import pytest

from zsift_harness import BINARY, drives

BIG = 256 * 1024 * 1024  # sparse: read fast, written in full
BIG_TIME = 1573564456


def big_archive(path):
    """No archive at all (so it has no FILE_ID.DIZ and is moved or deleted),
    with bytes at both ends that show if it is changed or cut."""
    with open(path, "wb") as out:
        out.write(b"not an archive")
        out.truncate(BIG)
        out.seek(BIG - 5)
        out.write(b"THEND")
    os.utime(path, (BIG_TIME, BIG_TIME))
    return path


def is_the_big_archive(path, size=BIG):
    info = os.stat(path)
    with open(path, "rb") as source:
        head = source.read(14)
        source.seek(BIG - 5)
        tail = source.read(5)
    return (info.st_size, head, tail) == (size, b"not an archive", b"THEND")


def start(args, env, out_path, binary=BINARY, **popen):
    """zsift with no terminal, its output going to a file."""
    out = open(out_path, "wb")
    try:
        return subprocess.Popen([binary] + list(args), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.PIPE, env=dict(os.environ, **env),
                                start_new_session=True, **popen)
    finally:
        out.close()


def finish(process, out_path, timeout=120):
    try:
        _, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError("zsift did not end")
    with open(out_path, "rb") as source:
        output = source.read().decode("latin-1")
    assert process.returncode == 0, output
    assert err == b"", err
    return output


def stopped_in_the_copy(process, temporary, timeout=60):
    """Stops zsift once the copy's temporary file exists; fails if the run
    ends first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(temporary):
            os.kill(process.pid, signal.SIGSTOP)
            if os.path.exists(temporary):
                return
            os.kill(process.pid, signal.SIGCONT)
        if process.poll() is not None:
            break
        time.sleep(0.0005)
    pytest.fail("the copy under its temporary name %s was never caught" % temporary)


def no_temporary_under(*roots):
    for root in roots:
        for _, _, names in os.walk(root):
            assert not [n for n in names if "$" in n], "a temporary file is left: %s" % names


def test_an_upload_in_progress_is_neither_moved_nor_deleted(tmp_path):
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    # A stored 3 MB archive whose FILE_ID.DIZ comes last, written as an
    # upload writes it: 1 MB at first, then 100 KB every 50 ms.
    built = tmp_path / "built.zip"
    with zipfile.ZipFile(built, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("GAME.EXE", os.urandom(3 * 1024 * 1024))
        archive.writestr("FILE_ID.DIZ", b"A game")
    upload = d_root / "GAME.ZIP"
    writer = subprocess.Popen(
        [sys.executable, "-c", """
import sys, time
whole = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    out.write(whole[:1000000]); out.flush()
    sys.stdout.write("started\\n"); sys.stdout.flush()
    for at in range(1000000, len(whole), 100000):
        time.sleep(0.05)
        out.write(whole[at:at + 100000]); out.flush()
""", str(built), str(upload)], stdout=subprocess.PIPE)
    try:
        assert writer.stdout.readline() == b"started\n"
        time.sleep(0.5)
        env = drives(d=d_root, e=e_root)
        moved = finish(start(["d:\\", "e:\\"], env, tmp_path / "move.log"), tmp_path / "move.log")
        deleted = finish(start(["d:\\", "/d"], env, tmp_path / "delete.log"),
                         tmp_path / "delete.log")
        assert writer.poll() is None, "the upload was still being written during both runs"
    finally:
        assert writer.wait(timeout=60) == 0
    assert "D:\\GAME.ZIP has no FILE_ID.DIZ\r\n" in moved
    assert "Copy command failed - source file will not be deleted!  32 \r\n" in moved
    assert "Delete command failed - file was not deleted!  32 \r\n" in deleted
    assert upload.read_bytes() == built.read_bytes(), "the upload is whole"
    assert os.listdir(e_root) == []


def test_an_archive_replaced_during_its_copy_is_not_deleted(tmp_path):
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    big_archive(d_root / "BIG.ZIP")
    process = start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), tmp_path / "log")
    stopped_in_the_copy(process, e_root / "BIG.$00")
    # How rsync, zip and 7z finish writing a file.
    (d_root / "new.tmp").write_bytes(b"the new archive")
    os.rename(d_root / "new.tmp", d_root / "BIG.ZIP")
    os.kill(process.pid, signal.SIGCONT)
    output = finish(process, tmp_path / "log")
    assert "Copied D:\\BIG.ZIP to E:\\BIG.ZIP\r\n" in output
    assert "Delete command failed - file was not deleted!  32 \r\n" in output
    assert (d_root / "BIG.ZIP").read_bytes() == b"the new archive"
    assert is_the_big_archive(e_root / "BIG.ZIP"), "the copy is of what was read"
    no_temporary_under(d_root, e_root)


def test_a_writer_during_a_copy_fails_the_copy_and_is_not_held_up(tmp_path):
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    big_archive(d_root / "BIG.ZIP")
    (e_root / "BIG.ZIP").write_bytes(b"an older file of that name")
    process = start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), tmp_path / "log")
    stopped_in_the_copy(process, e_root / "BIG.$00")
    # The writer's open waits for zsift to give its lease up, which it can
    # only do once it runs again.
    writer = subprocess.Popen([sys.executable, "-c", """
import sys, time
sys.stdin.readline()
start = time.monotonic()
with open(sys.argv[1], "ab") as out:
    waited = time.monotonic() - start
    out.write(b"MORE")
print(waited)
""", str(d_root / "BIG.ZIP")], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    writer.stdin.write(b"go\n")
    writer.stdin.flush()
    time.sleep(0.2)  # the writer is waiting in its open
    os.kill(process.pid, signal.SIGCONT)
    waited = float(writer.communicate(timeout=60)[0])
    output = finish(process, tmp_path / "log")
    # The kernel would hold it for the lease-break time (45 s by default)
    # if the lease were not given up.
    assert waited < 5, "the writer waited %.1f s" % waited
    assert "Copy command failed - source file will not be deleted!  32 \r\n" in output
    assert "Copied" not in output
    assert is_the_big_archive(d_root / "BIG.ZIP", BIG + 4)
    assert (e_root / "BIG.ZIP").read_bytes() == b"an older file of that name"
    no_temporary_under(d_root, e_root)


def test_a_second_directory_re_pointed_during_a_copy_keeps_the_copy_where_it_began(tmp_path):
    d_root, first, second = tmp_path / "d", tmp_path / "first", tmp_path / "second"
    for directory in (d_root, first, second):
        directory.mkdir()
    link = tmp_path / "e"
    os.symlink(first, link)
    big_archive(d_root / "BIG.ZIP")
    process = start(["d:\\", "e:\\"], drives(d=d_root, e=link), tmp_path / "log")
    stopped_in_the_copy(process, first / "BIG.$00")
    os.symlink(second, tmp_path / "e.new")
    os.rename(tmp_path / "e.new", link)
    os.kill(process.pid, signal.SIGCONT)
    output = finish(process, tmp_path / "log")
    assert "Copied D:\\BIG.ZIP to E:\\BIG.ZIP\r\n" in output
    assert "failed" not in output
    assert is_the_big_archive(first / "BIG.ZIP")
    assert os.listdir(second) == []
    assert not (d_root / "BIG.ZIP").exists()
    no_temporary_under(d_root, first, second)


@pytest.mark.skipif(os.geteuid() != 0, reason="files of another owner need root to make")
def test_a_moved_archive_keeps_its_owner_and_is_never_readable_by_others(tmp_path):
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    big_archive(d_root / "BIG.ZIP")
    os.chown(d_root / "BIG.ZIP", 1001, 1002)
    os.chmod(d_root / "BIG.ZIP", 0o600)
    os.utime(d_root / "BIG.ZIP", (BIG_TIME, BIG_TIME))
    process = start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), tmp_path / "log")
    stopped_in_the_copy(process, e_root / "BIG.$00")
    during = os.stat(e_root / "BIG.$00")
    os.kill(process.pid, signal.SIGCONT)
    output = finish(process, tmp_path / "log")
    assert during.st_mode & 0o077 == 0, "the copy was open to others: %o" % during.st_mode
    assert "Copied D:\\BIG.ZIP to E:\\BIG.ZIP\r\n" in output
    moved = os.stat(e_root / "BIG.ZIP")
    assert (moved.st_mode & 0o7777, moved.st_uid, moved.st_gid) == (0o600, 1001, 1002)


def as_nobody():
    """Runs the child as the user nobody, in no other group."""
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


@pytest.fixture
def public_tmp():
    """A scratch directory that every user can reach (pytest's own is
    root's alone), holding a copy of the program that every user may run."""
    path = tempfile.mkdtemp(prefix="zsift-live-", dir="/tmp")
    os.chmod(path, 0o755)
    shutil.copy(BINARY, os.path.join(path, "zsift"))
    os.chmod(os.path.join(path, "zsift"), 0o755)
    try:
        yield pathlib.Path(path)
    finally:
        shutil.rmtree(path, ignore_errors=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="running zsift as another user needs root")
def test_an_archive_zsift_may_not_read_is_never_deleted(public_tmp):
    tmp_path = public_tmp
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    os.chmod(d_root, 0o777)  # others may delete here, so the host would let zsift
    os.chmod(e_root, 0o777)
    theirs = d_root / "THEIRS.ZIP"
    with zipfile.ZipFile(theirs, "w") as archive:
        archive.writestr("FILE_ID.DIZ", b"described")
    os.chown(theirs, 1001, 1001)
    os.chmod(theirs, 0o600)
    before = theirs.read_bytes()
    env = drives(d=d_root, e=e_root)
    binary = str(tmp_path / "zsift")
    deleted = finish(start(["d:\\", "/d"], env, tmp_path / "delete.log", binary=binary,
                           preexec_fn=as_nobody), tmp_path / "delete.log")
    moved = finish(start(["d:\\", "e:\\"], env, tmp_path / "move.log", binary=binary,
                         preexec_fn=as_nobody), tmp_path / "move.log")
    assert "D:\\THEIRS.ZIP has no FILE_ID.DIZ\r\n" in deleted
    assert "Delete command failed - file was not deleted!  5 \r\n" in deleted
    assert "Copy command failed - source file will not be deleted!  5 \r\n" in moved
    assert theirs.read_bytes() == before
    assert os.listdir(e_root) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="running zsift as another user needs root")
def test_a_copy_that_cannot_keep_the_group_gives_no_group_access(public_tmp):
    tmp_path = public_tmp
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    for directory in (d_root, e_root):
        os.chmod(directory, 0o777)
    archive = d_root / "MINE.ZIP"
    archive.write_bytes(b"not an archive")
    os.chown(archive, 65534, 1234)  # nobody's, in a group nobody is not in
    os.chmod(archive, 0o664)
    output = finish(start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), tmp_path / "log",
                          binary=str(tmp_path / "zsift"), preexec_fn=as_nobody), tmp_path / "log")
    assert "Copied D:\\MINE.ZIP to E:\\MINE.ZIP\r\n" in output
    moved = os.stat(e_root / "MINE.ZIP")
    assert moved.st_uid == 65534
    assert moved.st_gid != 1234
    assert moved.st_mode & 0o7777 == 0o604


def test_a_file_size_limit_fails_the_copy_and_leaves_nothing_half_written(tmp_path):
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    (d_root / "BIG.ZIP").write_bytes(b"x" * (3 * 1024 * 1024))
    (d_root / "SMALL.ZIP").write_bytes(b"y" * 5000)
    limit = 1000 * 1024

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    # The signal a write past the limit raises is back at its default in the
    # child (subprocess restores it), as a shell would give it.
    output = finish(start(["d:\\", "e:\\"], drives(d=d_root, e=e_root), tmp_path / "log",
                          preexec_fn=limited), tmp_path / "log")
    assert "Copy command failed - source file will not be deleted! -1 \r\n" in output
    assert "Copied D:\\SMALL.ZIP to E:\\SMALL.ZIP\r\n" in output
    assert (d_root / "BIG.ZIP").stat().st_size == 3 * 1024 * 1024
    assert not (e_root / "BIG.ZIP").exists()
    assert (e_root / "SMALL.ZIP").read_bytes() == b"y" * 5000
    no_temporary_under(d_root, e_root)
