"""The race matrix: another program acts on an archive at each moment of
its move and of its deletion, and nothing it put there or wrote is lost,
and nothing is moved or deleted but what zsift read.

A trace run lists the calls zsift makes on files for one archive without
FILE_ID.DIZ (`b.zip`, in lower case, so that another case of its name is
another name on the host), from the verdict's open of the archive to the
last call of its deletion. Each cell is one point (before or after one of
those calls), one action of another program at that point, and one mode
(move, /D); it runs in directories of its own, stopped at its point by the
pause library while the test acts, so that the action falls exactly there.
The actions: open the archive for writing and keep it open (its bytes
added at the end, after the run), open and close it, append to it, rename
an archive with FILE_ID.DIZ over it, put one under another case of its
name (`b.zip` removed, `B.ZIP` made), remove it, make it read-only, SIGTERM,
SIGKILL and then a second run over the same directories, and a second run
over the same directories that ends before the first goes on. Run as root,
the same points are also met by another user's archive with FILE_ID.DIZ,
mode 0600, that zsift (run as the user nobody) could not read at its
verdict and that is made readable meanwhile.

After every cell: nothing that carried FILE_ID.DIZ was deleted, moved or
copied; no name beginning with ".zsift" is left in either directory; every
*.ZIP in the second directory is byte for byte an archive that was in the
first, with its date and time; temporary names only after SIGKILL; the last
bytes the other program left on the archive (its appended ones included)
are whole under a visible name, unless in delete mode the archive was
deleted as zsift read it; a file under a visible name other than its own is
named on standard error; exit status 0 (see EXIT_AFTER for the signals).

    ZSIFT_MATRIX_JOBS=N     cells at once (default: up to 8)
    ZSIFT_MATRIX_EVERY=K    only every Kth point (default 1: all of them)
"""

import concurrent.futures
import dataclasses
import os
import re
import shutil
import signal
import tempfile
from pathlib import Path

import pytest

import pause_harness as ph
from zsift_harness import drives, stored_zip_bytes

JOBS = int(os.environ.get("ZSIFT_MATRIX_JOBS", str(min(8, os.cpu_count() or 2))))
EVERY = int(os.environ.get("ZSIFT_MATRIX_EVERY", "1"))
AS_ROOT = os.geteuid() == 0


# Larger than the 64 KiB that zsift reads and writes at a time, so that its
# copy is more than one read and one write.
ORIGINAL = stored_zip_bytes([("README.TXT", b"Read me.\r\n" * 40),
                             ("PROG.EXE", bytes(range(256)) * 300)])
DESCRIBED = stored_zip_bytes([("FILE_ID.DIZ", b"An archive with its description.\r\n"),
                              ("README.TXT", b"Another archive.\r\n" * 30)])
MARKER = b"bytes another program added\r\n"
# An even number of seconds, which a DOS time holds exactly.
ORIGINAL_TIME = 1600000000
ARGS = {"move": ["d:\\", "e:\\"], "delete": ["d:\\", "/d"]}

ACTIONS = ["hold-writer", "open-close", "append", "replace-rename", "replace-case", "remove",
           "chmod", "sigterm", "sigkill", "second-run"]
# The action that puts an archive with FILE_ID.DIZ in, and the name it
# gives it.
PUTS_DESCRIBED = {"replace-rename": "b.zip", "replace-case": "B.ZIP"}
# A run that a signal ended ends by that signal (as a shell shows it) or
# with 128 + N.
EXIT_AFTER = {"sigterm": (-signal.SIGTERM, 128 + signal.SIGTERM)}
TEMPORARY = re.compile(r"\.\$\d\d$")


@dataclasses.dataclass(frozen=True)
class Subject:
    """The archive the cells act on, and who runs zsift."""
    name: str
    data: bytes
    described: bool
    owner: tuple = None  # (uid, gid, mode) of another user's archive
    as_nobody: bool = False
    actions: tuple = tuple(ACTIONS)


LACKING = Subject("lacking", ORIGINAL, False)
# zsift, as nobody, cannot read it at first; it is made readable.
UNREADABLE = Subject("unreadable", DESCRIBED, True, (1001, 1001, 0o600), True, ("chmod",))


def build(base, subject):
    """The scene: directories d and e, and b.zip in d."""
    d, e = base / "d", base / "e"
    d.mkdir()
    e.mkdir()
    archive = d / "b.zip"
    archive.write_bytes(subject.data)
    os.utime(archive, (ORIGINAL_TIME, ORIGINAL_TIME))
    if subject.as_nobody:
        for directory in (d, e):
            os.chmod(directory, 0o777)
    if subject.owner:
        uid, gid, mode = subject.owner
        os.chown(archive, uid, gid)
        os.chmod(archive, mode)
    return d, e


def environment(base):
    return dict(os.environ, **drives(d=base / "d", e=base / "e"))


def treatment(calls, archive):
    """Indexes of the calls from the verdict's open of `archive` to the
    last call the run makes on files (writes of the standard handles and
    the signals it sends are none)."""
    start = ph.first_open(calls, archive)
    return [i for i, c in enumerate(calls) if i >= start and ph.worth_a_point(c)]


@dataclasses.dataclass
class Left:
    """What the other program did, for the checks."""
    last: bytes = None       # the bytes it left on the archive, when it left any
    last_time: int = None    # and their time of last change (s)
    put: str = None          # the name it put an archive with FILE_ID.DIZ under
    destroyed: bool = False  # it removed the archive or put another in its place
    wrote: bool = False      # it changed the archive's bytes
    writer: int = None       # the descriptor it holds open for writing
    kept_lease: bool = False  # its open for writing met a read lease never given up


def act(action, base, run, subject):
    d = base / "d"
    archive = d / "b.zip"
    left = Left(last=subject.data, last_time=ORIGINAL_TIME)
    if action in ("hold-writer", "append", "open-close"):
        try:
            # zsift gives up a read lease at once, pause or not: its handler
            # runs while it waits at the point.
            fd = ph.open_for_writing(archive, os.O_RDWR | os.O_APPEND if action != "open-close"
                                     else os.O_WRONLY)
        except FileNotFoundError:
            return left
        if fd is None:
            left.kept_lease = True
            return left
        if action == "open-close":
            os.close(fd)
        elif action == "append":
            before = os.pread(fd, 1 << 24, 0)
            os.write(fd, MARKER)
            left.last, left.wrote = before + MARKER, True
            left.last_time = int(os.fstat(fd).st_mtime)
            os.close(fd)
        else:
            left.writer = fd
    elif action == "replace-rename":
        temporary = d / "new.tmp"
        temporary.write_bytes(DESCRIBED)
        os.rename(temporary, archive)
        left.put, left.destroyed = "b.zip", True
    elif action == "replace-case":
        try:
            os.unlink(archive)
        except FileNotFoundError:
            pass
        (d / "B.ZIP").write_bytes(DESCRIBED)
        left.put, left.destroyed = "B.ZIP", True
    elif action == "remove":
        try:
            os.unlink(archive)
            left.destroyed = True
        except FileNotFoundError:
            pass
    elif action == "chmod":
        try:
            os.chmod(archive, 0o644 if subject.as_nobody else 0o444)
        except FileNotFoundError:
            pass
    elif action == "sigterm":
        os.kill(run.pid, signal.SIGTERM)
    elif action == "sigkill":
        os.kill(run.pid, signal.SIGKILL)
    return left


def end_writer(left):
    """The writer that kept the archive open adds its bytes and closes it."""
    if left.writer is None:
        return
    before = os.pread(left.writer, 1 << 24, 0)
    os.write(left.writer, MARKER)
    left.last, left.last_time, left.wrote = (before + MARKER, int(os.fstat(left.writer).st_mtime),
                                             True)
    os.close(left.writer)
    left.writer = None


def entries(directory):
    """{name: (bytes or None for a non-file, mtime in s)} of every entry,
    hidden ones included."""
    found = {}
    for name in os.listdir(directory):
        path = directory / name
        if path.is_file() and not path.is_symlink():
            found[name] = (path.read_bytes(), int(path.stat().st_mtime))
        else:
            found[name] = (None, None)
    return found


def check(mode, action, before_verdict, subject, d, e, results, left):
    """The rules, after the cell's runs; answers what broke them."""
    failures = []
    if left.kept_lease:
        failures.append("the other program's open for writing waited: zsift did not give up its "
                        "read lease within %g s" % ph.LEASE_PATIENCE)
    told = "".join(r.err for r in results)
    in_d, in_e = entries(d), entries(e)
    for where, found in (("d", in_d), ("e", in_e)):
        hidden = [n for n in found if n.startswith(".zsift")]
        if hidden:
            failures.append("hidden in %s: %s" % (where, hidden))

    def named_or_own(name, own):
        return name == own or name in told

    # Every *.ZIP in e is what was in d, with its date and time.
    versions = {subject.data: ORIGINAL_TIME}
    if left.wrote:
        versions[left.last] = left.last_time
    for name, (data, mtime) in in_e.items():
        if name.startswith("."):
            continue
        if TEMPORARY.search(name):
            if action != "sigkill":
                failures.append("temporary file %s left in e" % name)
            continue
        if data is None or data not in versions:
            what = "the archive with FILE_ID.DIZ" if data == DESCRIBED else \
                "%s bytes that were never an archive in d" % (None if data is None else len(data))
            failures.append("e/%s holds %s" % (name, what))
            continue
        if subject.described and data == subject.data:
            failures.append("e/%s is a copy of the archive with FILE_ID.DIZ" % name)
        if mtime != versions[data] - versions[data] % 2:
            failures.append("e/%s has time %d, not %d" % (name, mtime, versions[data]))
        if not named_or_own(name, "B.ZIP"):
            failures.append("e/%s: a name of its own, not on standard error" % name)
    for name, (data, _) in in_d.items():
        if TEMPORARY.search(name) and action != "sigkill":
            failures.append("temporary file %s left in d" % name)

    # The archive with FILE_ID.DIZ that the other program put in stays in d.
    if left.put:
        holders = [n for n, (data, _) in in_d.items()
                   if data == DESCRIBED and not n.startswith(".")]
        if not holders:
            failures.append("the archive with FILE_ID.DIZ put in as %s is gone from d" % left.put)
        elif not any(named_or_own(n, left.put) for n in holders):
            failures.append("the archive with FILE_ID.DIZ is in d as %s, not on standard error"
                            % holders)
    # The bytes the other program left on the archive (or the archive as it
    # was, when the other program did not change it) are whole somewhere
    # visible; in delete mode they may be gone when zsift read them so.
    if not left.destroyed:
        def shown(name):
            return not name.startswith(".") and not TEMPORARY.search(name)
        holders = [("d", n) for n, (data, _) in in_d.items() if data == left.last and shown(n)]
        holders += [("e", n) for n, (data, _) in in_e.items() if data == left.last and shown(n)]
        # Bytes appended before the verdict's open were read with the rest;
        # a writer that held the archive open adds its bytes after the run.
        read_as_they_are = not left.wrote or (action == "append" and before_verdict)
        may_be_gone = mode == "delete" and read_as_they_are and not subject.described
        if not holders and not may_be_gone:
            failures.append("the archive%s is lost" % (" with the other program's bytes"
                                                        if left.wrote else ""))
        for where, name in holders:
            own = "b.zip" if where == "d" else "B.ZIP"
            if not named_or_own(name, own):
                failures.append("%s/%s holds the archive, not on standard error" % (where, name))
        if subject.described and ("d", "b.zip") not in holders and not any(
                where == "d" and name in told for where, name in holders):
            failures.append("the archive with FILE_ID.DIZ left d/b.zip")

    first = results[0]
    expected = EXIT_AFTER.get(action, (-signal.SIGKILL,) if action == "sigkill" else (0,))
    if first.status not in expected:
        failures.append("exit status %d, not %s" % (first.status, expected))
    for later in results[1:]:
        if later.status != 0:
            failures.append("the second run's exit status is %d" % later.status)
    return failures


@dataclasses.dataclass(frozen=True)
class Cell:
    mode: str
    point: ph.Point
    action: str
    before_verdict: bool

    def name(self, trace_base, subject):
        return "%s, %s, %s, %s" % (subject.name, self.mode, self.point.moved(trace_base, ""),
                                   self.action)


def run_cell(top, number, cell, trace_base, subject, binary, library):
    base = top / ("cell%d" % number)
    base.mkdir()
    os.chmod(base, 0o755)
    d, e = build(base, subject)
    env = environment(base)
    popen = ph.AS_NOBODY if subject.as_nobody else {}
    args = ARGS[cell.mode]
    run = ph.PausedRun(args, env, [cell.point.moved(trace_base, base)], base, binary=binary,
                       library=library, **popen)
    left = Left()
    try:
        if run.wait_pause() is None:
            result = run.finish()
            return ["the run ended before the point (exit status %d)" % result.status]
        left = act(cell.action, base, run, subject)
        if cell.action == "sigkill":
            results = [run.killed()]
            results.append(ph.plain_run(args, env, base, "second", binary=binary, **popen))
        elif cell.action == "second-run":
            second = ph.plain_run(args, env, base, "second", binary=binary, **popen)
            results = [run.finish(), second]
        else:
            results = [run.finish()]
        end_writer(left)
        failures = check(cell.mode, cell.action, cell.before_verdict, subject, d, e, results,
                         left)
        if failures:
            failures.append("output: %r; standard error: %r"
                            % ([line for line in results[0].out.split("\r\n") if "ZIP" in line],
                               "".join(r.err for r in results)))
        return failures
    finally:
        end_writer(left)
        run.close()
        shutil.rmtree(base, ignore_errors=True)


def cells_of(calls, mode, archive, subject):
    indexes = treatment(calls, archive)
    points = []
    for i in indexes:
        points.append((i == indexes[0], ph.point_at(calls, i, "before")))
        points.append((False, ph.point_at(calls, i, "after")))
    points = points[::EVERY]
    return [Cell(mode, point, action, before) for before, point in points
            for action in subject.actions]


def run_matrix(subject, mode):
    top = Path(tempfile.mkdtemp(prefix="zsift-matrix-", dir="/tmp"))
    os.chmod(top, 0o755)
    try:
        binary, library = ph.public_copies(top)
        trace_base = top / "trace"
        trace_base.mkdir()
        os.chmod(trace_base, 0o755)
        build(trace_base, subject)
        popen = ph.AS_NOBODY if subject.as_nobody else {}
        traced, calls = ph.trace_run(ARGS[mode], environment(trace_base), trace_base,
                                     binary=binary, library=library, **popen)
        assert traced.status == 0, traced
        cells = cells_of(calls, mode, str(trace_base / "d" / "b.zip"), subject)
        failed = {}
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            futures = {pool.submit(run_cell, top, number, cell, trace_base, subject, binary,
                                   library): cell for number, cell in enumerate(cells)}
            for future in concurrent.futures.as_completed(futures):
                failures = future.result()
                if failures:
                    failed[futures[future]] = failures
        listing = ["%s: %s" % (cell.name(trace_base, subject), "; ".join(failures))
                   for cell, failures in sorted(failed.items(), key=lambda f: cells.index(f[0]))]
        points = len({cell.point for cell in cells})
        assert not failed, "%d of %d cells (%d points, %d actions) broke the rules:\n%s" % (
            len(failed), len(cells), points, len(subject.actions), "\n".join(listing))
    finally:
        shutil.rmtree(top, ignore_errors=True)


@pytest.mark.parametrize("mode", ["move", "delete"])
def test_another_program_at_every_call_of_a_move_and_a_deletion(mode):
    run_matrix(LACKING, mode)


@pytest.mark.skipif(not AS_ROOT, reason="another user's archive and a run as nobody need root")
@pytest.mark.parametrize("mode", ["move", "delete"])
def test_an_unreadable_archive_made_readable_at_every_call(mode):
    run_matrix(UNREADABLE, mode)
