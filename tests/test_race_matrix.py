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

The copy's last steps and the second directory: at every call of a move
from the copy's first look into the second directory to its last directory
sync, another program creates the file of the archive's name there
(`B.ZIP`, an upload that starts); and, where an older `B.ZIP` is there
before the run, opens it for writing and keeps it open (its bytes added at
the end), or renames a new file over it. While the temporary copy exists,
another program renames a file of its own over it. And at every call of a
move and of a deletion, from the search's look at `b.zip` on, `b.zip` is
replaced by a symbolic link to another user's file in a directory of its
own (mode 0700; the file 0644), as an uploader could in a directory that
everyone may write.

After every cell: nothing that carried FILE_ID.DIZ was deleted, moved or
copied; no name beginning with ".zsift" is left in either directory; every
*.ZIP in the second directory is byte for byte an archive that was in the
first, with its date and time; temporary names only after SIGKILL; the last
bytes the other program left on the archive (its appended ones included)
are whole under a visible name, unless in delete mode the archive was
deleted as zsift read it; a file under a visible name other than its own is
named on standard error; exit status 0 (see EXIT_AFTER for the signals);
a file that another program put in the second directory under the
archive's name after the copy looked there, and one it held open for
writing, is whole under a visible name; the older file is as it was unless
"Copied" says it was replaced; no other program's bytes are reported
"Copied"; and the file a link points to is as it was, and never copied.

Each cell is a test of its own (all cells of a scene run at once, up to
eight at a time, the first time one of them is asked for); the cells that
show a fault of the product today are strict xfails naming it
(open_faults.py).

    ZSIFT_MATRIX_JOBS=N     cells at once (default: up to 8)
    ZSIFT_MATRIX_EVERY=K    only every Kth point (default 1: all of them)
"""

import atexit
import dataclasses
import functools
import os
import re
import shutil
import signal
import tempfile
from pathlib import Path

import pytest

import open_faults
import pause_harness as ph
from open_faults import expect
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
# The older file of the archive's name in the second directory, a file
# another program puts there, one it swaps in for the temporary copy, and
# another user's private archive that a link points to.
OLDER = b"an older file of the archive's name"
NEW = stored_zip_bytes([("UPLOAD.TXT", b"An upload that has just begun.\r\n" * 20)])
FOREIGN = b"another program's"
PRIVATE = stored_zip_bytes([("SECRET.TXT", b"Nobody else may read this.\r\n" * 20)])
# Even numbers of seconds, which a DOS time holds exactly.
ORIGINAL_TIME = 1600000000
OLDER_TIME = 1400000000
ARGS = {"move": ["d:\\", "e:\\"], "delete": ["d:\\", "/d"]}

ACTIONS = ("hold-writer", "open-close", "append", "replace-rename", "replace-case", "remove",
           "chmod", "sigterm", "sigkill", "second-run")
# Actions on the second directory's file of the archive's name, at the
# copy's last steps.
AT_THE_TARGET = ("create-target", "hold-target-writer", "replace-target")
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
    actions: tuple = ACTIONS
    older: bool = False  # an older B.ZIP in the second directory
    modes: tuple = ("move", "delete")


LACKING = Subject("lacking", ORIGINAL, False,
                  actions=ACTIONS + ("create-target", "swap-temporary", "link-source"))
OVER_OLDER = Subject("over an older file", ORIGINAL, False,
                     actions=("hold-target-writer", "replace-target", "swap-temporary"),
                     older=True, modes=("move",))
# zsift, as nobody, cannot read it at first; it is made readable.
UNREADABLE = Subject("unreadable", DESCRIBED, True, (1001, 1001, 0o600), True, ("chmod",))
SUBJECTS = (LACKING, OVER_OLDER, UNREADABLE)


def build(base, subject):
    """The scene: directories d and e, b.zip in d (and the older B.ZIP in
    e), and another user's private archive in a directory of its own."""
    d, e = base / "d", base / "e"
    d.mkdir()
    e.mkdir()
    archive = d / "b.zip"
    archive.write_bytes(subject.data)
    os.utime(archive, (ORIGINAL_TIME, ORIGINAL_TIME))
    if subject.older:
        (e / "B.ZIP").write_bytes(OLDER)
        os.utime(e / "B.ZIP", (OLDER_TIME, OLDER_TIME))
    private = base / "private"
    private.mkdir()
    (private / "secret.zip").write_bytes(PRIVATE)
    if AS_ROOT:
        os.chown(private / "secret.zip", 1001, 1001)
        os.chown(private, 1001, 1001)
    os.chmod(private, 0o700)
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


@dataclasses.dataclass(frozen=True)
class Steps:
    """Where the copy's last steps lie in a trace of a move."""
    look: int       # its first look at the archive's name in the second directory
    made: int       # the creation of the temporary copy
    probed: int     # the last close of a file of that name before the rename (or -1)
    renamed: int    # the temporary copy's rename onto the archive's name
    last_sync: int  # the last sync of the second directory


def steps_of(calls, e_dir, archive):
    """The Steps of the move in `calls`; None where it made no copy."""
    after_verdict = ph.verdict_end(calls, archive) + 1
    target = e_dir + "/B.ZIP"
    made = [i for i, c in enumerate(calls) if c.func in ph.OPENS and c.a & os.O_CREAT
            and TEMPORARY.search(c.path) and c.ret >= 0]
    renamed = [i for i, c in enumerate(calls) if c.func in ph.RENAMES
               and TEMPORARY.search(c.path) and c.path2 == target]
    syncs = [i for i, c in enumerate(calls) if c.func in ph.SYNCS and c.path == e_dir]
    if not (made and renamed and syncs):
        return None
    # The look: the copy's first call on a file of that name, where there is
    # one before the temporary copy is made; else the listing that told it
    # is not there.
    looks = [i for i in range(after_verdict, made[0]) if calls[i].path == target]
    looks = looks or [i for i in range(after_verdict, len(calls))
                      if calls[i].func == "getdents64" and calls[i].path == e_dir]
    probes = [i for i in range(made[0], renamed[0])
              if calls[i].func == "close" and calls[i].path == target]
    return Steps(looks[0], made[0], probes[-1] if probes else -1, renamed[0], syncs[-1])


def both_sides(calls, indexes):
    return [(i, when) for i in indexes for when in ("before", "after")
            if ph.worth_a_point(calls[i])]


def moments(calls, mode, subject, action, trace_base):
    """The moments (index, "before" or "after") at which `action` meets the
    run, in the trace `calls`."""
    d_dir, e_dir = str(trace_base / "d"), str(trace_base / "e")
    archive = d_dir + "/b.zip"
    if action in ACTIONS:
        return both_sides(calls, treatment(calls, archive))
    if action == "link-source":
        # From the search's look at the name it shows.
        first = next(i for i, c in enumerate(calls) if c.path == archive)
        return both_sides(calls, range(first, len(calls)))
    steps = steps_of(calls, e_dir, archive)
    if action == "swap-temporary":
        # While the temporary copy is there.
        return ([(steps.made, "after")] + both_sides(calls, range(steps.made + 1, steps.renamed))
                + [(steps.renamed, "before")])
    return both_sides(calls, range(steps.look, steps.last_sync + 1))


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
    # In the second directory:
    target_writer: int = None  # the descriptor of B.ZIP it holds open for writing
    target_last: bytes = None  # the bytes it left on that file
    target_new: bytes = None   # the bytes of a file it put there as B.ZIP
    swapped: bool = False      # it renamed a file of its own over the temporary copy
    linked: bool = False       # it replaced b.zip by a link to the private archive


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
    else:
        act_elsewhere(action, base, left)
    return left


def act_elsewhere(action, base, left):
    """The actions on the second directory, and the link in the first."""
    d, e = base / "d", base / "e"
    target = e / "B.ZIP"
    if action == "create-target":
        # An upload that starts under the name, where no file has it.
        try:
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            return
        os.write(fd, NEW)
        os.close(fd)
        left.target_new = NEW
    elif action == "hold-target-writer":
        try:
            fd = ph.open_for_writing(target, os.O_RDWR | os.O_APPEND)
        except FileNotFoundError:
            return
        if fd is None:
            left.kept_lease = True
            return
        left.target_writer = fd
    elif action == "replace-target":
        (e / "new.tmp").write_bytes(NEW)
        os.rename(e / "new.tmp", target)
        left.target_new = NEW
    elif action == "swap-temporary":
        temporaries = [name for name in os.listdir(e) if TEMPORARY.search(name)]
        if temporaries:
            (e / "swap.tmp").write_bytes(FOREIGN)
            os.rename(e / "swap.tmp", e / temporaries[0])
            left.swapped = True
    elif action == "link-source":
        archive = d / "b.zip"
        if os.path.lexists(archive):
            os.symlink(base / "private" / "secret.zip", d / "link.tmp")
            os.rename(d / "link.tmp", archive)
            left.linked, left.destroyed = True, True


def end_writer(left):
    """The writers that kept a file open add their bytes and close it."""
    if left.writer is not None:
        before = os.pread(left.writer, 1 << 24, 0)
        os.write(left.writer, MARKER)
        left.last, left.last_time, left.wrote = (before + MARKER,
                                                 int(os.fstat(left.writer).st_mtime), True)
        os.close(left.writer)
        left.writer = None
    if left.target_writer is not None:
        left.target_last = os.pread(left.target_writer, 1 << 24, 0) + MARKER
        os.write(left.target_writer, MARKER)
        os.close(left.target_writer)
        left.target_writer = None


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


def check(cell, subject, base, results, left):
    """The rules, after the cell's runs; answers what broke them."""
    mode, action, before_verdict = cell.mode, cell.action, cell.before_verdict
    d, e = base / "d", base / "e"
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

    def shown(name):
        return not name.startswith(".") and not TEMPORARY.search(name)

    # Every *.ZIP in e is what was in d, with its date and time, or what was
    # in e (the older file, what another program put or wrote there).
    copied = any("Copied D:\\B.ZIP to E:\\B.ZIP\r\n" in r.out for r in results)
    versions = {subject.data: ORIGINAL_TIME}
    if left.wrote:
        versions[left.last] = left.last_time
    if subject.older:
        versions[OLDER] = OLDER_TIME
    for data in (left.target_new, left.target_last):
        if data is not None:
            versions[data] = None  # its time is the other program's
    for name, (data, mtime) in in_e.items():
        if name.startswith("."):
            continue
        if TEMPORARY.search(name):
            if action != "sigkill":
                failures.append("temporary file %s left in e" % name)
            continue
        if data == FOREIGN and left.swapped:
            if copied:
                failures.append("\"Copied\", and e/%s holds the bytes another program swapped in "
                                "for the temporary copy" % name)
            continue
        if data is None or data not in versions:
            what = "the archive with FILE_ID.DIZ" if data == DESCRIBED else \
                "%s bytes that were never an archive in d" % (None if data is None else len(data))
            failures.append("e/%s holds %s" % (name, what))
            continue
        if subject.described and data == subject.data:
            failures.append("e/%s is a copy of the archive with FILE_ID.DIZ" % name)
        if versions[data] is not None and mtime != versions[data] - versions[data] % 2:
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
    # What another program put in e under the archive's name once the copy
    # had looked there, and a file of e it held open for writing, are whole
    # under a visible name: no copy replaced them.
    if left.target_new is not None and cell.after_look:
        if not any(data == left.target_new and shown(n) for n, (data, _) in in_e.items()):
            failures.append("the file another program put in e as B.ZIP after the copy looked "
                            "there is gone")
    if left.target_last is not None:
        if not any(data == left.target_last and shown(n) for n, (data, _) in in_e.items()):
            failures.append("the file of e that another program held open for writing was "
                            "replaced under it: its bytes are gone")
    # The older file of e is whole under a visible name (its own, or one
    # standard error names), unless the run says it copied the archive over
    # it (or another program changed it).
    if subject.older and action == "swap-temporary" and not copied:
        holders = [n for n, entry in in_e.items() if entry == (OLDER, OLDER_TIME) and shown(n)]
        if not holders:
            failures.append("the older e/B.ZIP is gone, and no \"Copied\" says so")
        elif not any(named_or_own(n, "B.ZIP") for n in holders):
            failures.append("the older e/B.ZIP is in e as %s, not on standard error" % holders)
    # The file a link pointed to is as it was, and no copy of it was made.
    if left.linked:
        secret = base / "private" / "secret.zip"
        if not secret.is_file() or secret.read_bytes() != PRIVATE:
            failures.append("the private archive a link pointed to is not as it was")
        if any(data == PRIVATE for data, _ in in_e.values()):
            failures.append("the private archive a link pointed to was copied into e")
        # The link is no file that was read: it is neither moved nor deleted.
        if not (d / "b.zip").is_symlink():
            failures.append("the link put in place of b.zip was removed")

    # The bytes the other program left on the archive (or the archive as it
    # was, when the other program did not change it) are whole somewhere
    # visible; in delete mode they may be gone when zsift read them so.
    # Another program that replaced the copy in e after its rename, or wrote
    # on it, did so to a move that was done.
    copy_replaced = action == "replace-target" and cell.after_rename
    if not left.destroyed and not copy_replaced:
        holders = [("d", n) for n, (data, _) in in_d.items() if data == left.last and shown(n)]
        holders += [("e", n) for n, (data, _) in in_e.items() if data == left.last and shown(n)]
        if left.target_last == left.last + MARKER:
            holders += [("e", n) for n, (data, _) in in_e.items()
                        if data == left.target_last and shown(n)]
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
    # In a move: the point lies after the copy's first look into the second
    # directory, and after the temporary copy's rename onto its name.
    after_look: bool = False
    after_rename: bool = False
    index: int = -1  # the call of the trace the point is at

    def at_or_after(self, index, when):
        """The point is the moment (index, when) or a later one."""
        order = {"before": 0, "after": 1}
        return (self.index, order[self.point.when]) >= (index, order[when])

    def name(self, trace_base, subject):
        return "%s, %s, %s, %s" % (subject.name, self.mode, self.point.moved(trace_base, ""),
                                   self.action)


def run_cell(top, number, cell, trace_base, subject, binary, library):
    base = top / ("cell%d" % number)
    base.mkdir()
    os.chmod(base, 0o755)
    build(base, subject)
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
        failures = check(cell, subject, base, results, left)
        if failures:
            failures.append("output: %r; standard error: %r"
                            % ([line for line in results[0].out.split("\r\n") if "ZIP" in line],
                               "".join(r.err for r in results)))
        return failures
    finally:
        end_writer(left)
        run.close()
        shutil.rmtree(base, ignore_errors=True)


def cells_of(calls, mode, subject, trace_base):
    """The cells of `subject` in `mode`, from its trace, and the Steps of its
    copy (None in delete mode)."""
    archive = str(trace_base / "d" / "b.zip")
    first = treatment(calls, archive)[0]
    steps = steps_of(calls, str(trace_base / "e"), archive) if mode == "move" else None
    at_the_copy = set(subject.actions) - set(ACTIONS) - {"link-source"}
    assert mode != "move" or steps is not None or not at_the_copy, \
        "the trace shows no copy to act on"
    cells = []
    for action in subject.actions:
        if mode != "move" and action in at_the_copy:
            continue
        for index, when in moments(calls, mode, subject, action, trace_base)[::EVERY]:
            def later(at):
                return index > at or (index == at and when == "after")
            cells.append(Cell(mode, ph.point_at(calls, index, when), action,
                              index == first and when == "before",
                              steps is not None and later(steps.look),
                              steps is not None and later(steps.renamed), index))
    return cells, steps


class Matrix:
    """The cells of every subject and mode, from trace runs made once, in a
    directory that every user can reach, with copies of the program and of
    the library that every user may run."""

    def __init__(self):
        self.top = Path(tempfile.mkdtemp(prefix="zsift-matrix-", dir="/tmp"))
        atexit.register(shutil.rmtree, self.top, True)
        os.chmod(self.top, 0o755)
        self.binary, self.library = ph.public_copies(self.top)
        self.cells = {}
        self.trace_bases = {}
        self.steps = {}
        self.first_look = {}  # the search's look at b.zip
        for subject in SUBJECTS:
            if subject.as_nobody and not AS_ROOT:
                continue
            for mode in subject.modes:
                trace_base = self.top / ("trace-%s-%s" % (subject.name.replace(" ", "-"), mode))
                trace_base.mkdir()
                os.chmod(trace_base, 0o755)
                build(trace_base, subject)
                popen = ph.AS_NOBODY if subject.as_nobody else {}
                traced, calls = ph.trace_run(ARGS[mode], environment(trace_base), trace_base,
                                             binary=self.binary, library=self.library, **popen)
                assert traced.status == 0, traced
                self.trace_bases[subject, mode] = trace_base
                self.cells[subject, mode], self.steps[subject, mode] = cells_of(
                    calls, mode, subject, trace_base)
                self.first_look[subject, mode] = next(
                    i for i, c in enumerate(calls) if c.path == str(trace_base / "d" / "b.zip"))

    def run(self, subject, mode):
        def one(number, cell):
            return run_cell(self.top / ("%s-%s" % (subject.name.replace(" ", "-"), mode)), number,
                            cell, self.trace_bases[subject, mode], subject, self.binary,
                            self.library)
        (self.top / ("%s-%s" % (subject.name.replace(" ", "-"), mode))).mkdir(exist_ok=True)
        return one


_results = ph.CellResults(JOBS)


@functools.cache
def matrix():
    """The matrix, made once: at the tests' collection."""
    return Matrix()


def pytest_generate_tests(metafunc):
    if "cell" not in metafunc.fixturenames:
        return
    built = matrix()
    params = []
    for subject in SUBJECTS:
        if subject.as_nobody and not AS_ROOT:
            params.append(pytest.param(None, None, id=subject.name, marks=pytest.mark.skip(
                reason="another user's archive and a run as nobody need root")))
            continue
        for mode in subject.modes:
            trace_base = built.trace_bases[subject, mode]
            for cell in built.cells[subject, mode]:
                params.append(pytest.param(subject, cell, id=cell.name(trace_base, subject),
                                           marks=known_faults(built, subject, cell)))
    metafunc.parametrize("subject,cell", params)


def known_faults(built, subject, cell):
    """The faults of the product that a cell shows today (open_faults), each
    a strict xfail naming it, so that a cell that starts to pass shows up."""
    steps = built.steps.get((subject, cell.mode))
    if cell.action == "link-source" and not cell.at_or_after(
            built.first_look[subject, cell.mode], "after"):
        # Between the listing and the search's stat of the name: the stat
        # and the open follow the link, and the file it points to is read
        # and copied.
        return [expect(open_faults.LINKS_FOLLOWED)]
    if cell.action in ("create-target", "replace-target") and cell.after_look \
            and not cell.after_rename:
        return [expect(open_faults.REPLACED_IN_DIRECTORY2)]
    if cell.action == "hold-target-writer" and cell.at_or_after(steps.probed, "before") \
            and not cell.at_or_after(steps.renamed, "after"):
        # After the copy's look for a writer (its lease given up at once,
        # and no later look at it), before its rename.
        return [expect(open_faults.REPLACED_IN_DIRECTORY2)]
    if cell.action == "swap-temporary":
        return [expect(open_faults.COPY_NOT_CHECKED)]
    return []


def test_another_program_at_one_moment_of_a_move_or_a_deletion(subject, cell):
    built = matrix()
    group = (subject, cell.mode)
    failures = _results.of(group, built.cells[group], built.run(*group), cell)
    assert not failures, "; ".join(failures)
