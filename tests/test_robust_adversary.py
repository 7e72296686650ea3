"""Another program, another user or the host itself at one exact moment,
as an adversary would be, on the real host: a file of the second directory
that another program writes or has just made, a symbolic link in the first
directory, the leftovers of a killed run met by a /T run, a read that
answers no bytes before the end of the file (a FUSE file system), a
temporary copy swapped before its rename, a host that stamps a rename, host
names that would drive a terminal, a rename or unlink that did its work and
then reported an error, a read held up while output waits, and a copy cut
short by SIGKILL.

Each moment is a point of the pause library (or a fault it injects), chosen
from a trace run of the same scene by call, path and ordinal; the other
programs are real processes. The tests of faults the product has today are
strict xfails naming the fault (open_faults.py)."""

import contextlib
import os
import re
import signal
import stat
import subprocess
import sys
import time

import pytest

import open_faults
import pause_harness as ph
from open_faults import expect
from pause_harness import Scene, files, hidden, put
from zsift_harness import drives, make_in_listing_order, stored_zip_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
AS_ROOT = os.geteuid() == 0

LACKING = stored_zip_bytes([("README.TXT", b"Read me.\r\n" * 40),
                            ("PROG.EXE", bytes(range(256)) * 300)])
DESCRIBED = stored_zip_bytes([("FILE_ID.DIZ", b"An archive with its description.\r\n"),
                              ("README.TXT", b"Another archive.\r\n" * 30)])
PRIVATE = stored_zip_bytes([("SECRET.TXT", b"Nobody else may read this.\r\n" * 20)])
OLDER = b"an older file of the archive's name"
NEW = b"an upload that has just begun"
FOREIGN = b"another program's"
MARKER = b"bytes another program added\r\n"
TIME = 1600000000
ARGS = {"move": ["d:\\", "e:\\"], "delete": ["d:\\", "/d"], "test": ["d:\\", "e:\\", "/t"]}
COPIED = "Copied D:\\B.ZIP to E:\\B.ZIP\r\n"
COPY_FAILED = "Copy command failed - source file will not be deleted!  %d \r\n"
DELETE_FAILED = "Delete command failed - file was not deleted!  "
TEMPORARY = re.compile(r"\.\$\d\d$")


def call_index(calls, func, path, nth=1, since=0):
    """The index of the nth call of one of `func` (a name or a set of names)
    on `path` (or a path ending so), from `since` on."""
    names = {func} if isinstance(func, str) else func
    found = [i for i in range(since, len(calls)) if calls[i].func in names
             and (calls[i].path == path or calls[i].path.endswith(path))]
    return found[nth - 1]


def point(calls, func, path, when, nth=1):
    return ph.point_at(calls, call_index(calls, func, path, nth), when)


def lines(result):
    return [line for line in result.out.split("\r\n") if "ZIP" in line or "failed" in line]


def temporaries(*directories):
    return [str(d / n) for d in directories for n in os.listdir(d) if TEMPORARY.search(n)]


# ---- A file of the second directory under the archive's name.

@expect(open_faults.REPLACED_IN_DIRECTORY2)
@pytest.mark.parametrize("how", ["an older file that a writer opens",
                                 "an upload that starts after the copy looked"])
def test_a_file_of_directory2_that_another_program_writes_is_never_replaced(scratch, how):
    """Just before the copy takes its name, another program opens the older
    file of that name for writing, or starts an upload under the name that
    was free when the copy looked; it writes on after the run. The copy
    fails with 32 and the file stays as it was, with the writer's bytes."""
    older = how.startswith("an older")

    def build(d, e):
        put(d / "b.zip", LACKING)
        if older:
            put(e / "B.ZIP", OLDER)

    scene = Scene(scratch, build)
    trace_base, calls = ph.traced(scene, ARGS["move"], scratch)
    at = point(calls, ph.RENAMES, "/e/B.$00", "before")
    base, run = ph.paused_at(scene, ARGS["move"], at, trace_base, scratch)
    target = base / "e" / "B.ZIP"
    if older:
        writer = ph.open_for_writing(target, os.O_RDWR | os.O_APPEND)
        assert writer is not None, "zsift kept its read lease"
        first = OLDER
    else:
        writer = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(writer, NEW)
        first = NEW
    result = run.finish()
    os.write(writer, MARKER)
    os.close(writer)

    assert COPIED not in result.out, lines(result)
    assert COPY_FAILED % 32 in result.out, lines(result)
    assert target.read_bytes() == first + MARKER, "the writer's file was replaced under it"
    assert files(base / "d") == {"b.zip": LACKING}
    assert not hidden(base / "d", base / "e") and not temporaries(base / "e")


# ---- Symbolic links.

def private_archive(base):
    """Another user's archive, readable in itself (0644) but in a directory
    only that user may enter (0700), as a file of root's would be."""
    private = base / "private"
    private.mkdir()
    secret = private / "secret.zip"
    put(secret, PRIVATE, mode=0o644)
    if AS_ROOT:
        os.chown(secret, 1001, 1001)
        os.chown(private, 1001, 1001)
    os.chmod(private, 0o700)
    return secret


def assert_not_followed(result, base, secret, link):
    assert secret.read_bytes() == PRIVATE, "the file the link points to was changed"
    copies = [str(p) for p in (base / "e").iterdir() if p.is_file() and p.read_bytes() == PRIVATE]
    assert not copies, "the file the link points to was copied: %s" % copies
    assert link.is_symlink(), "the link was moved or deleted"
    assert result.status == 0, result


@expect(open_faults.LINKS_FOLLOWED)
@pytest.mark.parametrize("mode", ["move", "delete"])
def test_a_link_in_directory1_is_neither_shown_nor_followed(scratch, mode):
    """In a directory that every user may write, one puts LEAK.ZIP, a link
    to a file in a directory of another user's that they may not enter:
    the search does not show it (standard error counts it among the names
    passed over), and the run reads, copies and deletes nothing."""
    base = Scene(scratch, lambda d, e: None, public=True).make()
    secret = private_archive(base)
    link = base / "d" / "LEAK.ZIP"
    os.symlink(secret, link)
    result = ph.plain_run(ARGS[mode], Scene.env(base), base, binary=scratch.binary)
    assert "LEAK.ZIP" not in result.out, lines(result)
    assert "LEAK.ZIP" in result.err, "the passed-over line does not name the link"
    assert_not_followed(result, base, secret, link)


@expect(open_faults.LINKS_FOLLOWED)
@pytest.mark.parametrize("mode", ["move", "delete"])
def test_a_link_put_in_place_of_a_shown_archive_is_not_followed(scratch, mode):
    """Between the search's listing and its look at the entry, another user
    renames a link over the archive it listed."""
    scene = Scene(scratch, lambda d, e: put(d / "b.zip", LACKING), public=True)
    trace_base, calls = ph.traced(scene, ARGS[mode], scratch)
    at = ph.point_at(calls, next(i for i, c in enumerate(calls)
                                 if c.path == str(trace_base / "d" / "b.zip")), "before")
    base, run = ph.paused_at(scene, ARGS[mode], at, trace_base, scratch)
    secret = private_archive(base)
    link = base / "d" / "b.zip"
    os.symlink(secret, base / "d" / "link.tmp")
    os.rename(base / "d" / "link.tmp", link)
    result = run.finish()
    assert_not_followed(result, base, secret, link)
    assert COPIED not in result.out and "Deleted" not in result.out, lines(result)


def test_a_directory_given_through_a_link_is_used(scratch):
    """The user may name a directory through a link: it is the directory
    the user chose."""
    base = Scene(scratch, lambda d, e: put(d / "b.zip", LACKING)).make()
    os.symlink(base / "d", base / "d-link")
    os.symlink(base / "e", base / "e-link")
    env = dict(os.environ, **drives(d=base / "d-link", e=base / "e-link"))
    result = ph.plain_run(ARGS["move"], env, base, binary=scratch.binary)
    assert COPIED in result.out, lines(result)
    assert files(base / "e") == {"B.ZIP": LACKING} and files(base / "d") == {}


# ---- A /T run and the leftovers of a killed run.

def snapshot(*directories):
    """Every entry of the directories, hidden ones included: its bytes (or
    its kind) and its time of last change in nanoseconds."""
    found = {}
    for directory in directories:
        for name in os.listdir(directory):
            info = os.lstat(directory / name)
            data = (directory / name).read_bytes() if stat.S_ISREG(info.st_mode) else info.st_mode
            found[str(directory / name)] = (data, info.st_mtime_ns)
    return found


@expect(open_faults.TEST_RUN_RENAMES)
@pytest.mark.parametrize("leftover", ["planted, its name free", "planted, its name taken",
                                      "left by a deletion killed with SIGKILL"])
def test_a_test_run_changes_nothing_of_a_killed_runs_leftovers(scratch, leftover):
    """A /T run meets a file set aside by a run that no longer runs: it puts
    nothing back and keeps nothing under another name (a run without /T
    does that); it says on standard error what it found."""
    aside_name = ".zsift-deleting-999999-1-b.zip"

    def build(d, e):
        if leftover.startswith("planted"):
            put(d / aside_name, LACKING)
        else:
            put(d / "b.zip", LACKING)
        if leftover.endswith("taken"):
            put(d / "b.zip", DESCRIBED)

    scene = Scene(scratch, build)
    if leftover.startswith("planted"):
        base = scene.make()
    else:
        trace_base, calls = ph.traced(scene, ARGS["delete"], scratch)
        at = point(calls, ph.RENAMES, "/d/b.zip", "after")
        base, run = ph.paused_at(scene, ARGS["delete"], at, trace_base, scratch)
        os.kill(run.pid, signal.SIGKILL)
        run.killed()
        aside_name = next(n for n in os.listdir(base / "d") if n.startswith(".zsift-deleting-"))
    before = snapshot(base / "d", base / "e")
    result = ph.plain_run(ARGS["test"], Scene.env(base), base, binary=scratch.binary)
    assert snapshot(base / "d", base / "e") == before, "the /T run changed the disk"
    assert aside_name in result.err, "standard error does not say what was found"
    assert result.status == 0, result


# ---- A read that answers no bytes before the end of the file.

@contextlib.contextmanager
def passthrough(back, mnt, *options):
    """A FUSE passthrough of `back` mounted at `mnt` (fuse_passthrough.py),
    with its options."""
    try:
        import fusepy  # noqa: F401
    except ImportError:
        pytest.skip("python3-fusepy is not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("no /dev/fuse on this machine")
    back.mkdir(parents=True, exist_ok=True)
    mnt.mkdir(parents=True, exist_ok=True)
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "fuse_passthrough.py")]
                              + list(options) + [str(back), str(mnt)], stderr=subprocess.PIPE)
    for _ in range(200):
        if os.path.ismount(mnt) or server.poll() is not None:
            break
        time.sleep(0.02)
    if not os.path.ismount(mnt):
        server.kill()
        pytest.skip("cannot mount a FUSE file system here: %s"
                    % server.communicate()[1].decode(errors="replace").strip())
    try:
        yield mnt
    finally:
        subprocess.run(["fusermount", "-u", str(mnt)], capture_output=True, check=False)
        subprocess.run(["umount", "-l", str(mnt)], capture_output=True, check=False)
        server.wait(timeout=10)


# 200,247 bytes, as the archive of the report: more than three reads of the
# copy's 64 KiB.
BIG = stored_zip_bytes([("DATA.BIN", bytes(range(251)) * 797)])


@pytest.mark.parametrize("empty_at", [None, 65536], ids=["every read answered",
                                                         "one read answers no bytes"])
def test_a_read_with_no_bytes_before_the_end_fails_the_copy(tmp_path, empty_at):
    """A FUSE file system with direct I/O that answers one read of the copy
    (its second, at 64 KiB) with no bytes: the copy fails with a read fault
    (30) and the original stays; the same file system answering every read
    gives the whole copy."""
    assert len(BIG) > 3 * 65536
    options = ["--direct-io"] + (["--empty-read-at", str(empty_at)] if empty_at else [])
    with passthrough(tmp_path / "back", tmp_path / "mnt", *options) as mnt:
        (mnt / "d").mkdir()
        put(mnt / "d" / "B.ZIP", BIG)
        e = tmp_path / "e"
        e.mkdir()
        result = ph.plain_run(ARGS["move"], dict(os.environ, **drives(d=mnt / "d", e=e)),
                              tmp_path)
        # (What FUSE keeps of a removed file still open, .fuse_hidden*,
        # until its release is no name of the archive's.)
        kept = os.listdir(tmp_path / "back" / "d")
    assert result.status == 0, result
    if empty_at is None:
        assert COPIED in result.out, lines(result)
        assert (e / "B.ZIP").read_bytes() == BIG and "B.ZIP" not in kept
    else:
        assert COPIED not in result.out and COPY_FAILED % 30 in result.out, lines(result)
        assert (tmp_path / "back" / "d" / "B.ZIP").read_bytes() == BIG
        assert os.listdir(e) == []


# ---- The temporary copy swapped before its rename.

@expect(open_faults.COPY_NOT_CHECKED)
def test_a_temporary_copy_swapped_before_its_rename_is_not_taken_for_the_copy(scratch):
    """A program that may write the second directory renames a file of its
    own over B.$00 between the copy's close and its rename: the copy fails
    with 32 and the original stays."""
    scene = Scene(scratch, lambda d, e: put(d / "b.zip", LACKING))
    trace_base, calls = ph.traced(scene, ARGS["move"], scratch)
    at = point(calls, ph.RENAMES, "/e/B.$00", "before")
    base, run = ph.paused_at(scene, ARGS["move"], at, trace_base, scratch)
    e = base / "e"
    temporary = next(n for n in os.listdir(e) if TEMPORARY.search(n))
    (e / "swap.tmp").write_bytes(FOREIGN)
    os.rename(e / "swap.tmp", e / temporary)
    result = run.finish()
    assert COPIED not in result.out, lines(result)
    assert COPY_FAILED % 32 in result.out, lines(result)
    assert files(base / "d") == {"b.zip": LACKING}


# ---- The copy's time.

@expect(open_faults.TIME_LOST)
def test_a_copy_keeps_its_time_where_the_host_stamps_its_rename(tmp_path):
    """A FUSE file system that gives a file the time of its rename, as a
    FAT file system through FUSE does."""
    with passthrough(tmp_path / "back", tmp_path / "mnt", "--stamp-renames") as mnt:
        d = tmp_path / "d"
        d.mkdir()
        put(d / "b.zip", LACKING)
        result = ph.plain_run(ARGS["move"], dict(os.environ, **drives(d=d, e=mnt)), tmp_path)
        assert COPIED in result.out, lines(result)
        moved = os.stat(mnt / "B.ZIP")
    assert (tmp_path / "back" / "B.ZIP").read_bytes() == LACKING
    assert int(moved.st_mtime) == TIME, "the copy has the time of the move"


@expect(open_faults.TIME_LOST)
@pytest.mark.parametrize("mtime_ns", [1600000001123456789, 100000000987654321],
                         ids=["an odd second and nanoseconds", "before 1980"])
def test_a_copy_keeps_the_originals_time_to_the_nanosecond(scratch, mtime_ns):
    """The time DOS is given is the original's own (to two seconds, 1980 at
    the earliest): the copy gets the original's time as the host has it."""
    base = Scene(scratch, lambda d, e: put(d / "b.zip", LACKING)).make()
    os.utime(base / "d" / "b.zip", ns=(mtime_ns, mtime_ns))
    result = ph.plain_run(ARGS["move"], Scene.env(base), base, binary=scratch.binary)
    assert COPIED in result.out, lines(result)
    assert os.stat(base / "e" / "B.ZIP").st_mtime_ns == mtime_ns


# ---- Host names on standard error.

FORGING = b"x\x1b[2J\rDeleted D:\\IMPORTANT.ZIP\n.zip"
# A blank makes it no DOS name, and the search passes it over.
LATIN1 = b"r\xe9sum\xe9 of.zip"
TITLE = b"\x1b]0;owned\x07A.ZIP"


def test_host_names_on_standard_error_are_escaped(scratch):
    """Names that a search passes over and a leftover put back, with an
    escape sequence, a carriage return, a line feed, a backslash and a byte
    that is no UTF-8: no line of standard error but the program's own, no
    control byte, every name's bytes as escapes."""
    base = Scene(scratch, lambda d, e: None).make()
    d = bytes(base / "d")
    for name in (FORGING, LATIN1):
        with open(d + b"/" + name, "wb") as out:
            out.write(LACKING)
    with open(d + b"/.zsift-deleting-999999-1-" + TITLE, "wb") as out:
        out.write(LACKING)
    result = ph.plain_run(ARGS["move"], Scene.env(base), base, binary=scratch.binary)
    err = result.err.encode("latin-1")
    assert result.status == 0, result
    assert all(line.startswith(b"zsift: ") for line in err.split(b"\n")[:-1]), err
    assert not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", err), err
    err.decode("utf-8")  # every byte that is not UTF-8 is escaped
    assert b"x\\x1B[2J\\x0DDeleted D:\\\\IMPORTANT.ZIP\\x0A.zip" in err, err
    assert b"r\\xE9sum\\xE9 of.zip" in err, err
    assert b"\\x1B]0;owned\\x07A.ZIP" in err, err
    # The leftover went back under its name, which the search passes over.
    assert os.path.exists(d + b"/" + TITLE)


# ---- A rename or unlink that did its work and then reported an error.

AFTER_WORK = [
    ("delete", ph.RENAMES, "/d/b.zip", "done-EIO"),
    ("delete", ph.RENAMES, "/d/b.zip", "done-ESTALE"),
    ("delete", ph.REMOVALS, "/d/.zsift-deleting-", "done-EIO"),
    ("delete", ph.REMOVALS, "/d/.zsift-deleting-", "done-ESTALE"),
    ("move", ph.RENAMES, "/e/B.$00", "done-EIO"),
    ("move", ph.RENAMES, "/d/b.zip", "done-ESTALE"),
]


@expect(open_faults.ERROR_AFTER_WORK)
@pytest.mark.parametrize("mode,funcs,path,kind", AFTER_WORK,
                         ids=["%s: %s at %s" % (m, k, p) for m, _, p, k in AFTER_WORK])
def test_a_host_call_that_did_its_work_and_reported_an_error_is_done(scratch, mode, funcs, path,
                                                                     kind):
    """As a lost reply of a network file system gives: the setting aside,
    the removal or the copy's rename happened, and the host answered EIO
    or ESTALE. What happened is answered as done, nothing is left set
    aside, and the output says so."""
    scene = Scene(scratch, lambda d, e: put(d / "b.zip", LACKING))
    trace_base, calls = ph.traced(scene, ARGS[mode], scratch)
    fault = ph.fault_at(calls, call_index(calls, funcs, path), kind)
    base = scene.make()
    result, _ = ph.trace_run(ARGS[mode], Scene.env(base), base, binary=scratch.binary,
                             library=scratch.library, faults=[fault.moved(trace_base, base)])
    assert "failed" not in result.out, lines(result)
    assert ("Deleted D:\\B.ZIP\r\n" if mode == "delete" else COPIED) in result.out, lines(result)
    assert os.listdir(base / "d") == []
    if mode == "move":
        assert files(base / "e") == {"B.ZIP": LACKING}


# ---- Output while a host call is held up.

def test_output_is_written_while_a_read_is_held_up(scratch):
    """The run stops in the read of its second archive (as on a stalled
    FUSE or network read) and is not let go: the banner and the first
    archive's verdict reach standard output all the same."""
    def build(d, e):
        make_in_listing_order(d, [("A.ZIP", DESCRIBED, TIME), ("B.ZIP", LACKING, TIME)])

    scene = Scene(scratch, build)
    trace_base, calls = ph.traced(scene, ARGS["move"], scratch)
    if call_index(calls, ph.OPENS, "/d/A.ZIP") > call_index(calls, ph.OPENS, "/d/B.ZIP"):
        pytest.skip("the directory does not list A.ZIP first")
    at = point(calls, "read", "/d/B.ZIP", "before")
    base, run = ph.paused_at(scene, ARGS["move"], at, trace_base, scratch)
    shown = b""
    try:
        # However long the machine takes: what counts is that the lines come
        # while the read is held up.
        end = time.monotonic() + 60
        while b"D:\\A.ZIP has a FILE_ID.DIZ\r\n" not in shown and time.monotonic() < end:
            time.sleep(0.05)
            shown = run.out_path.read_bytes()
    finally:
        result = run.finish()
    assert b"ZSIFT" in shown and b"D:\\A.ZIP has a FILE_ID.DIZ\r\n" in shown, \
        "nothing reached standard output while the read was held up: %r" % shown
    assert b"B.ZIP" not in shown
    assert result.out.encode("latin-1").startswith(shown)
    assert COPIED in result.out, lines(result)


# ---- A copy cut short by SIGKILL.

@expect(open_faults.KILLED_COPY_LEFT)
@pytest.mark.parametrize("next_run", ["the same move again", "a deletion in directory2"])
def test_the_next_run_removes_a_temporary_copy_that_sigkill_left(scratch, next_run):
    """SIGKILL in the middle of the copy leaves B.$00; the next run whose
    directory1 or directory2 is that directory removes it."""
    scene = Scene(scratch, lambda d, e: put(d / "b.zip", LACKING))
    trace_base, calls = ph.traced(scene, ARGS["move"], scratch)
    at = point(calls, "write", "/e/B.$00", "after")
    base, run = ph.paused_at(scene, ARGS["move"], at, trace_base, scratch)
    os.kill(run.pid, signal.SIGKILL)
    run.killed()
    assert temporaries(base / "e"), "the kill left no temporary copy"
    args = ARGS["move"] if next_run == "the same move again" else ["e:\\", "/d"]
    second = ph.plain_run(args, Scene.env(base), base, binary=scratch.binary)
    assert second.status == 0, second
    assert not temporaries(base / "d", base / "e"), "the temporary copy is still there"
    in_d, in_e = files(base / "d"), files(base / "e")
    assert in_d.get("b.zip") == LACKING or in_e.get("B.ZIP") == LACKING


def test_a_temporary_copy_of_a_live_run_is_left_alone(scratch):
    """While a run copies into the second directory, another run moves
    another archive into it: the live run's temporary copy stays, and its
    copy ends whole."""
    def build(d, e):
        put(d / "b.zip", LACKING)
        (d.parent / "d2").mkdir()
        put(d.parent / "d2" / "C.ZIP", stored_zip_bytes([("NOTES.TXT", b"Notes.\r\n" * 60)]))

    scene = Scene(scratch, build)
    trace_base, calls = ph.traced(scene, ARGS["move"], scratch)
    at = point(calls, "write", "/e/B.$00", "after")
    base, run = ph.paused_at(scene, ARGS["move"], at, trace_base, scratch)
    env = dict(os.environ, **drives(d=base / "d2", e=base / "e"))
    second = ph.plain_run(ARGS["move"], env, base, binary=scratch.binary)
    assert temporaries(base / "e"), "the live run's temporary copy was removed"
    result = run.finish()
    assert second.status == 0 and "Copied D:\\C.ZIP to E:\\C.ZIP\r\n" in second.out, second
    assert COPIED in result.out, lines(result)
    assert files(base / "e")["B.ZIP"] == LACKING and not temporaries(base / "e")
