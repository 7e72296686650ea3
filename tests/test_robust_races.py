"""Another program at one exact moment of a run: a writer that had the
archive open at its verdict and closes it, a mode changed after a verdict
that could not read the archive, a name taken by another case of it, an
archive replaced before its copy, a writer and a new file of its name while
it is deleted, a signal in the middle of a deletion or of a copy, a leftover
of an earlier run with the same process id, a copy into a directory with a
default ACL, a writer that holds only a lock, a stop by Ctrl+Z, and a
FIFO or a device under the archive's name in the second directory.

Each moment is a point of the pause library: a trace run of the same scene
lists zsift's calls, the test chooses one by its name, path and ordinal,
and the real run stops there while the test acts, so that nothing depends
on timing. The other programs are real processes (the test itself, or a
child it starts, as another user where that matters)."""

import ctypes
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

import pause_harness as ph
from zsift_harness import stored_zip_bytes

AS_ROOT = os.geteuid() == 0
needs_root = pytest.mark.skipif(not AS_ROOT, reason="another user's files and runs as another "
                                "user need root")


LACKING = stored_zip_bytes([("README.TXT", b"Read me.\r\n" * 40),
                            ("PROG.EXE", bytes(range(256)) * 300)])
OTHER_LACKING = stored_zip_bytes([("NOTES.TXT", b"Notes.\r\n" * 60)])
DESCRIBED = stored_zip_bytes([("FILE_ID.DIZ", b"An archive with its description.\r\n"),
                              ("README.TXT", b"Another archive.\r\n" * 30)])
MARKER = b"bytes another program added\r\n"
TIME = 1600000000
ARGS = {"move": ["d:\\", "e:\\"], "delete": ["d:\\", "/d"]}
COPY_FAILED = "Copy command failed - source file will not be deleted! "
DELETE_FAILED = "Delete command failed - file was not deleted! "
# A run that a signal ended ends by that signal (as a shell shows it) or
# with 128 + N (SIGQUIT, whose own end would write a core file).
def signal_ends(number):
    return (-number, 128 + number)


Scene, put = ph.Scene, ph.put


traced = ph.traced
first_open = ph.first_open
verdict_end = ph.verdict_end


def after_verdict(calls, path):
    return ph.point_at(calls, verdict_end(calls, path), "after")


worth_a_point = ph.worth_a_point


def deletion_indexes(calls, path, e_dir):
    """The calls of the archive's deletion: those after its verdict and
    after the last call of its copy (one in the second directory), to the
    end of the run."""
    begin = verdict_end(calls, path)
    for i, call in enumerate(calls):
        if call.under(e_dir):
            begin = max(begin, i)
    return [i for i in range(begin + 1, len(calls)) if worth_a_point(calls[i])]


def copy_indexes(calls, path, e_dir):
    """The calls of the archive's copy: from the open of its source (the
    archive's first open after the verdict) to its last call in the second
    directory."""
    begin = next(i for i in range(verdict_end(calls, path) + 1, len(calls))
                 if calls[i].func in ph.OPENS and calls[i].path == path)
    end = max(i for i, c in enumerate(calls) if c.under(e_dir))
    return [i for i in range(begin, end + 1) if worth_a_point(calls[i])]


def both_sides(calls, indexes):
    return [ph.point_at(calls, i, when) for i in indexes for when in ("before", "after")]


paused_at, files, hidden = ph.paused_at, ph.files, ph.hidden


def assert_refused_and_kept(result, base, name, original, mode, error):
    """The run told that the copy or the deletion of `name` failed with DOS
    error `error`, and left it as `original` in D:, with nothing in E:."""
    assert result.status == 0, result
    failed = COPY_FAILED if mode == "move" else DELETE_FAILED
    assert "%s %d \r\n" % (failed, error) in result.out, result.out
    assert (base / "d" / name).read_bytes() == original
    assert files(base / "e") == {}


# ---- A verdict that could not read the archive binds what is done.

HOLD_OPEN = """
import sys
out = open(sys.argv[1], "r+b")
print("open", flush=True)
sys.stdin.readline()
out.close()
"""


@pytest.mark.parametrize("mode", ["move", "delete"])
def test_an_archive_a_writer_had_open_at_its_verdict_stays_once_the_writer_has_gone(scratch, mode):
    def build(d, e):
        put(d / "GAME.ZIP", DESCRIBED)

    scene = Scene(scratch, build)

    def writer(base):
        """A program that has the archive open for writing until told."""
        process = subprocess.Popen([sys.executable, "-c", HOLD_OPEN, str(base / "d" / "GAME.ZIP")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert process.stdout.readline() == "open\n"
        return process

    trace_base = scene.make()
    holding = writer(trace_base)
    result, calls = ph.trace_run(ARGS[mode], Scene.env(trace_base), trace_base,
                                 binary=scratch.binary, library=scratch.library)
    holding.communicate("close\n", timeout=60)
    assert result.status == 0, result
    point = after_verdict(calls, str(trace_base / "d" / "GAME.ZIP"))

    base = scene.make()
    holding = writer(base)
    run = ph.PausedRun(ARGS[mode], Scene.env(base), [point.moved(trace_base, base)], base,
                       binary=scratch.binary, library=scratch.library)
    assert run.wait_pause() is not None, run.finish()
    holding.communicate("close\n", timeout=60)  # the writer goes, the archive unchanged
    result = run.finish()

    assert "D:\\GAME.ZIP has no FILE_ID.DIZ\r\n" in result.out
    assert_refused_and_kept(result, base, "GAME.ZIP", DESCRIBED, mode, 32)


@needs_root
@pytest.mark.parametrize("mode", ["move", "delete"])
def test_an_archive_zsift_could_not_read_at_its_verdict_stays_once_it_is_readable(scratch, mode):
    def build(d, e):
        put(d / "THEIRS.ZIP", DESCRIBED, owner=(1001, 1001), mode=0o600)

    scene = Scene(scratch, build, public=True)
    trace_base, calls = traced(scene, ARGS[mode], scratch, **ph.AS_NOBODY)
    point = after_verdict(calls, str(trace_base / "d" / "THEIRS.ZIP"))
    base, run = paused_at(scene, ARGS[mode], point, trace_base, scratch, **ph.AS_NOBODY)
    os.chmod(base / "d" / "THEIRS.ZIP", 0o644)
    result = run.finish()

    assert "D:\\THEIRS.ZIP has no FILE_ID.DIZ\r\n" in result.out
    assert_refused_and_kept(result, base, "THEIRS.ZIP", DESCRIBED, mode, 5)


# ---- Another file under the archive's name.

@pytest.mark.parametrize("mode", ["move", "delete"])
def test_a_file_under_another_case_of_the_name_is_not_deleted(scratch, mode):
    def build(d, e):
        put(d / "b.zip", LACKING)

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS[mode], scratch)
    archive, e_dir = str(trace_base / "d" / "b.zip"), str(trace_base / "e")
    # Between the verdict (and in move mode the copy) and the deletion.
    point = ph.point_at(calls, deletion_indexes(calls, archive, e_dir)[0], "before")
    base, run = paused_at(scene, ARGS[mode], point, trace_base, scratch)
    os.unlink(base / "d" / "b.zip")
    put(base / "d" / "B.ZIP", DESCRIBED)
    result = run.finish()

    assert result.status == 0, result
    assert DELETE_FAILED + " 32 \r\n" in result.out, result.out
    assert files(base / "d") == {"B.ZIP": DESCRIBED}
    if mode == "move":
        assert "Copied D:\\B.ZIP to E:\\B.ZIP\r\n" in result.out
        assert files(base / "e") == {"B.ZIP": LACKING}
        assert int((base / "e" / "B.ZIP").stat().st_mtime) == TIME


@pytest.mark.parametrize("how", ["mv", "cp"])
def test_an_archive_replaced_between_its_verdict_and_its_copy_is_not_copied(scratch, how):
    def build(d, e):
        put(d / "b.zip", LACKING)

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS["move"], scratch)
    point = after_verdict(calls, str(trace_base / "d" / "b.zip"))
    base, run = paused_at(scene, ARGS["move"], point, trace_base, scratch)
    archive = base / "d" / "b.zip"
    if how == "mv":
        put(base / "d" / "new.tmp", DESCRIBED)
        os.rename(base / "d" / "new.tmp", archive)
    else:  # written over in place, as cp does
        with open(archive, "r+b") as out:
            out.truncate(0)
            out.write(DESCRIBED)
    result = run.finish()

    assert result.status == 0, result
    assert COPY_FAILED + " 32 \r\n" in result.out, result.out
    assert files(base / "d") == {"b.zip": DESCRIBED}
    assert files(base / "e") == {}


# ---- A deletion sets nothing aside for good.

def holder_of(directory, inode):
    """The name, hidden or not, under which the file `inode` is in
    `directory` now."""
    for name in os.listdir(directory):
        if os.lstat(directory / name).st_ino == inode:
            return name
    return None


@pytest.mark.parametrize("mode", ["move", "delete"])
def test_a_deletion_met_by_a_writer_and_a_new_file_of_its_name_hides_nothing(scratch, mode):
    """At each call of the deletion a program opens the archive for
    writing, by whatever name it has now, and another puts a new archive
    under its name when that is free."""

    def build(d, e):
        put(d / "b.zip", LACKING)

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS[mode], scratch)
    indexes = deletion_indexes(calls, str(trace_base / "d" / "b.zip"), str(trace_base / "e"))
    failures = []
    for point in both_sides(calls, indexes):
        # Left out: the moment just before the removal itself, after the
        # last check. The host has no call that removes a name only while
        # no writer has the file open, so a program that opens the file in
        # that moment (here by the name only this run gives it; in life, one
        # that looked the archive's name up just before it was set aside)
        # writes into a file that is then gone. README says so.
        if point.when == "before" and point.func == "unlinkat" and ".zsift-deleting-" in point.text:
            continue
        base = scene.make()
        d = base / "d"
        inode = os.stat(d / "b.zip").st_ino
        base, run = paused_at(scene, ARGS[mode], point, trace_base, scratch, base)
        name = holder_of(d, inode)
        writer = None
        if name is not None:
            writer = ph.open_for_writing(d / name, os.O_RDWR | os.O_APPEND)
            if writer is None:
                failures.append("%s: zsift kept its read lease" % point.moved(trace_base, ""))
        new = not (d / "b.zip").exists()
        if new:
            put(d / "b.zip", DESCRIBED)
        result = run.finish()
        kept = None
        if writer is not None:
            kept = os.pread(writer, 1 << 24, 0) + MARKER
            os.write(writer, MARKER)
            os.close(writer)
        what = "%s: " % point.moved(trace_base, "")
        if hidden(d, base / "e"):
            failures.append(what + "hidden: %s" % hidden(d, base / "e"))
        in_d = files(d)
        if new and in_d.get("b.zip") != DESCRIBED:
            failures.append(what + "the new archive of its name is not in d/b.zip")
        if kept is not None:
            holders = [n for n, data in in_d.items() if data == kept and not n.startswith(".")]
            if not holders:
                failures.append(what + "the archive with the writer's bytes is not in d under a "
                                "visible name")
            elif "b.zip" not in holders and not any(n in result.err for n in holders):
                failures.append(what + "kept as %s, which standard error does not name" % holders)
        if result.status != 0:
            failures.append(what + "exit status %d" % result.status)
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("mode", ["move", "delete"])
@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT,
                                    signal.SIGKILL], ids=lambda n: signal.Signals(n).name)
def test_a_signal_in_the_middle_of_a_deletion_hides_nothing(scratch, mode, number):
    """At each call of the deletion; after SIGKILL a second run over the
    same directories puts the archive back."""

    def build(d, e):
        put(d / "b.zip", LACKING)

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS[mode], scratch)
    indexes = deletion_indexes(calls, str(trace_base / "d" / "b.zip"), str(trace_base / "e"))
    failures = []
    for point in both_sides(calls, indexes):
        base, run = paused_at(scene, ARGS[mode], point, trace_base, scratch)
        d, e = base / "d", base / "e"
        os.kill(run.pid, number)
        results = [run.killed() if number == signal.SIGKILL else run.finish()]
        if number == signal.SIGKILL:
            results.append(ph.plain_run(ARGS[mode], Scene.env(base), base, "second",
                                        binary=scratch.binary))
        what = "%s: " % point.moved(trace_base, "")
        if hidden(d, e):
            failures.append(what + "hidden: %s" % hidden(d, e))
        in_d, in_e = files(d), files(e)
        visible = [n for n, data in in_d.items() if data == LACKING and not n.startswith(".")]
        moved = in_e.get("B.ZIP") == LACKING and int((e / "B.ZIP").stat().st_mtime) == TIME
        if not visible and not (mode == "delete" or moved):
            failures.append(what + "the archive is neither in d nor moved whole")
        for name in visible:
            if name != "b.zip" and not any(name in r.err for r in results):
                failures.append(what + "kept as %s, which standard error does not name" % name)
        expected = (-signal.SIGKILL,) if number == signal.SIGKILL else signal_ends(number)
        if results[0].status not in expected:
            failures.append(what + "exit status %d" % results[0].status)
        if len(results) > 1 and results[1].status != 0:
            failures.append(what + "the second run's exit status is %d" % results[1].status)
    assert not failures, "\n".join(failures)


def pid_namespaces_work():
    if not AS_ROOT or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--pid", "--fork", "true"], capture_output=True)
    return probe.returncode == 0


@pytest.mark.skipif(not pid_namespaces_work(),
                    reason="a process id namespace of its own (unshare --pid) needs root")
def test_a_leftover_of_an_earlier_run_with_the_same_process_id_fails_no_deletion(scratch):
    """Each run is the first process of a process id namespace of its own,
    so both have the id 1. The first is killed at each call of its first
    deletion; the second deletes the other archive, and leaves nothing
    hidden."""

    def build(d, e):
        put(d / "a.zip", LACKING)
        put(d / "c.zip", OTHER_LACKING)

    scene = Scene(scratch, build)
    in_namespace = dict(wrapper=["unshare", "--pid", "--fork", "--kill-child"])
    trace_base, calls = traced(scene, ARGS["delete"], scratch, pid=1, **in_namespace)
    # The archive deleted first, in the order the directory lists them.
    first = min(("a.zip", "c.zip"), key=lambda n: first_open(calls, str(trace_base / "d" / n)))
    other = "c.zip" if first == "a.zip" else "a.zip"
    archive = str(trace_base / "d" / first)
    begin = verdict_end(calls, archive) + 1
    end = first_open(calls, str(trace_base / "d" / other))
    failures = []
    for point in both_sides(calls, [i for i in range(begin, end) if worth_a_point(calls[i])]):
        base, run = paused_at(scene, ARGS["delete"], point, trace_base, scratch, **in_namespace)
        os.kill(run.pid, signal.SIGKILL)
        run.killed()
        second = ph.plain_run(ARGS["delete"], Scene.env(base), base, "second",
                              binary=scratch.binary, **in_namespace)
        what = "%s: " % point.moved(trace_base, "")
        d = base / "d"
        if DELETE_FAILED in second.out:
            failures.append(what + "the second run failed a deletion: %r"
                            % [line for line in second.out.split("\r\n") if "ZIP" in line])
        if (d / other).exists():
            failures.append(what + "%s was not deleted by the second run" % other)
        if hidden(d):
            failures.append(what + "hidden after the second run: %s" % hidden(d))
        if second.status != 0:
            failures.append(what + "the second run's exit status is %d" % second.status)
    assert not failures, "\n".join(failures)


# ---- Copies.

@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT],
                         ids=lambda n: signal.Signals(n).name)
def test_a_signal_at_any_call_of_a_copy_leaves_no_temporary_file(scratch, number):
    def build(d, e):
        put(d / "b.zip", LACKING)
        put(e / "B.ZIP", b"an older file of that name", mtime=TIME + 100)

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS["move"], scratch)
    indexes = copy_indexes(calls, str(trace_base / "d" / "b.zip"), str(trace_base / "e"))
    failures = []
    for point in both_sides(calls, indexes):
        base, run = paused_at(scene, ARGS["move"], point, trace_base, scratch)
        os.kill(run.pid, number)
        result = run.finish()
        what = "%s: " % point.moved(trace_base, "")
        in_e = files(base / "e")
        if set(in_e) != {"B.ZIP"}:
            failures.append(what + "the second directory holds %s" % sorted(in_e))
        if in_e.get("B.ZIP") not in (LACKING, b"an older file of that name"):
            failures.append(what + "e/B.ZIP is half a copy")
        if not (base / "d" / "b.zip").exists() and in_e.get("B.ZIP") != LACKING:
            failures.append(what + "the archive is lost")
        if result.status not in signal_ends(number):
            failures.append(what + "exit status %d" % result.status)
    assert not failures, "\n".join(failures)


def readable_by_nobody(paths):
    """The paths that a real second process, run as the user nobody, can
    open for reading."""
    probe = subprocess.run([sys.executable, "-c", """
import sys
for path in sys.argv[1:]:
    try:
        open(path, "rb").close()
        print(path)
    except OSError:
        pass
"""] + [str(p) for p in paths], capture_output=True, text=True, check=True, **ph.AS_NOBODY)
    return probe.stdout.split()


@needs_root
def test_a_copy_into_a_directory_with_a_default_acl_is_readable_by_no_one_the_original_kept_out(
        scratch):
    if shutil.which("setfacl") is None:
        pytest.skip("setfacl is not installed (Debian package acl)")

    def build(d, e):
        # Root's, in a group nobody is not in, not readable by others.
        put(d / "B.ZIP", LACKING, owner=(0, 1234), mode=0o640)
        subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", str(e)], check=True,
                       capture_output=True)

    control = scratch / "control"
    (control / "e").mkdir(parents=True)
    os.chmod(control, 0o755)
    applied = subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", str(control / "e")],
                             capture_output=True, text=True)
    if applied.returncode != 0:
        pytest.skip("the file system takes no default ACL: " + applied.stderr.strip())
    # What cp -p makes there: the original's access alone.
    put(control / "ORIGINAL.ZIP", LACKING, owner=(0, 1234), mode=0o640)
    subprocess.run(["cp", "-p", str(control / "ORIGINAL.ZIP"), str(control / "e" / "CP.ZIP")],
                   check=True)
    assert readable_by_nobody([control / "e" / "CP.ZIP"]) == []

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS["move"], scratch)
    indexes = copy_indexes(calls, str(trace_base / "d" / "B.ZIP"), str(trace_base / "e"))
    made = next(i for i in indexes if calls[i].func in ph.OPENS and calls[i].a & os.O_CREAT)
    failures = []
    after_the_run = set()
    # From the first byte of the copy, and after the run.
    for point in both_sides(calls, [i for i in indexes if i >= made]):
        base, run = paused_at(scene, ARGS["move"], point, trace_base, scratch)
        e = base / "e"
        exposed = readable_by_nobody([e / name for name in os.listdir(e)])
        result = run.finish()
        if exposed:
            failures.append("%s: nobody can read %s" % (point.moved(trace_base, ""),
                                                        [Path(p).name for p in exposed]))
        assert "Copied D:\\B.ZIP to E:\\B.ZIP\r\n" in result.out, result.out
        if readable_by_nobody([e / "B.ZIP"]):
            after_the_run.add("nobody can read the copy after the run")
    assert not failures and not after_the_run, "\n".join(failures + sorted(after_the_run))


# ---- In use, as zsift sees it.

@needs_root
@pytest.mark.parametrize("mode", ["move", "delete"])
@pytest.mark.parametrize("lock", ["flock", "fcntl"])
def test_a_writer_holding_a_lock_is_seen_by_zsift_run_as_another_user(scratch, mode, lock):
    """zsift, as nobody, can get no lease on another user's file; the
    writer's exclusive lock, of either kind, is what it sees."""
    base = Scene(scratch, lambda d, e: put(d / "UP.ZIP", LACKING, owner=(1001, 1001), mode=0o666),
                 public=True).make()
    take = "fcntl.flock(out, fcntl.LOCK_EX)" if lock == "flock" else \
        "fcntl.lockf(out, fcntl.LOCK_EX)"
    writer = subprocess.Popen([sys.executable, "-c", """
import fcntl, sys
out = open(sys.argv[1], "r+b")
%s
print("locked", flush=True)
sys.stdin.readline()
""" % take, str(base / "d" / "UP.ZIP")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, user=1001, group=1001, extra_groups=[])
    try:
        assert writer.stdout.readline() == "locked\n"
        result = ph.plain_run(ARGS[mode], Scene.env(base), base, binary=scratch.binary,
                              **ph.AS_NOBODY)
    finally:
        writer.communicate("done\n", timeout=60)
    assert_refused_and_kept(result, base, "UP.ZIP", LACKING, mode, 32)


def test_zsift_stopped_by_ctrl_z_holds_no_read_lease(scratch):
    """A writer that comes while zsift is stopped must not wait for it (the
    kernel would hold its open for the lease-break time, 45 s by default):
    its open without waiting succeeds at once."""

    def build(d, e):
        put(d / "b.zip", LACKING)

    scene = Scene(scratch, build)
    trace_base, calls = traced(scene, ARGS["move"], scratch)
    archive = str(trace_base / "d" / "b.zip")
    start = first_open(calls, archive)
    # While the verdict reads the archive, with its lease.
    read = next(i for i in range(start, len(calls)) if calls[i].func == "read"
                and calls[i].path == archive)
    # A process group of its own in the test's session, where SIGTSTP stops
    # (in a session of its own the kernel would discard it).
    base, run = paused_at(scene, ARGS["move"], ph.point_at(calls, read, "before"), trace_base,
                          scratch, process_group=0)
    os.kill(run.pid, signal.SIGTSTP)
    end = time.monotonic() + 60
    stopped = None
    while stopped is None and time.monotonic() < end:
        stopped = os.waitid(os.P_PID, run.pid, os.WSTOPPED | os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if stopped is None:
            time.sleep(0.001)
    assert stopped is not None and stopped.si_code == os.CLD_STOPPED, "zsift did not stop"
    try:
        fd = os.open(base / "d" / "b.zip", os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
        lease_kept = False
    except BlockingIOError:
        lease_kept = True
    os.kill(run.pid, signal.SIGCONT)
    result = run.finish()
    assert not lease_kept, "zsift, stopped, kept its read lease: a writer would wait for it"
    assert result.status == 0, result
    # The writer came while the archive was open: it is in use.
    assert (base / "d" / "b.zip").read_bytes() == LACKING
    assert files(base / "e") == {}


# ---- Things in the second directory that are no files.

IN_OPEN = 0x20


class Inotify:
    """Opens of one path, as the kernel reports them (inotify)."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, str(path).encode(), IN_OPEN) < 0:
            pytest.skip("inotify refuses to watch %s" % path)

    def opened(self):
        try:
            return len(os.read(self.fd, 65536)) > 0
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_link_to_a_fifo_or_a_device_under_the_archive_name_is_never_opened(scratch, kind):
    target = scratch / ("thing-" + kind)
    if kind == "fifo":
        os.mkfifo(target)
    else:
        try:
            os.mknod(target, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as /dev/null
            os.close(os.open(target, os.O_RDONLY))
        except OSError as refused:
            pytest.skip("cannot make and open a device node here: %s" % refused)
    watch = Inotify(target)
    try:
        def build(d, e):
            put(d / "b.zip", LACKING)
            os.symlink(target, e / "B.ZIP")

        base = Scene(scratch, build).make()
        result, calls = ph.trace_run(ARGS["move"], Scene.env(base), base, binary=scratch.binary,
                                     library=scratch.library)
        opened = watch.opened()
    finally:
        watch.close()
    link = str(base / "e" / "B.ZIP")
    opens = ["%s(%s) = %d" % (c.func, c.path, c.ret) for c in calls
             if c.func in ph.OPENS and c.path == link]
    assert result.status == 0, result
    assert not opened, "zsift opened the %s under E:\\B.ZIP: %s" % (kind, opens)
    assert stat.S_ISFIFO(os.stat(target).st_mode) or stat.S_ISCHR(os.stat(target).st_mode)
    # The archive is not lost: moved whole, or where it was.
    in_e = files(base / "e")
    assert in_e.get("B.ZIP") == LACKING or (base / "d" / "b.zip").read_bytes() == LACKING
