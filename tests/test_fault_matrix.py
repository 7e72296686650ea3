"""The fault matrix: each host call of a move and of a deletion fails once,
on the real host, through the pause library (tests/pause), with each fault a
host can give there, and nothing is lost, hidden or half-written, and the
output says what happened.

A trace run lists the calls zsift makes for one archive without FILE_ID.DIZ
(`b.zip`, beside `GOOD.ZIP`, which carries one) in three scenes: moved into
an empty second directory, moved over an older file of its name there
(`B.ZIP`), and deleted (/D). Each cell is one call of the move or the
deletion (from the copy's open of the archive, or after the verdict in
delete mode, to the end of the run), chosen by its name, path and ordinal,
and one fault met there: EIO, ENOSPC, EDQUOT, ESTALE and EROFS (the call
fails and does nothing), at a read also an empty answer and a short one, at
a write a short one, and at a rename or a removal an error after the call
did its work (EIO, ESTALE: a lost reply of a network file system). Each
cell runs in directories of its own.

After every cell: GOOD.ZIP is as it was; the archive is whole, with its
time, in the first directory or under its name in the second; the second
directory's B.ZIP is the older file as it was, or the whole archive with its
time; no temporary copy and no name beginning with ".zsift" is left; exit
status 0; and the output says what happened: no "Copied" for a copy that is
not whole and in place, no "Deleted" for a file that is there, no failure
line for a copy whose original is gone or for a deletion that happened
(unless with 2, "already gone"), no archive gone without its line, and no
older file replaced by a copy that is reported failed.

    ZSIFT_MATRIX_JOBS=N     cells at once (default: up to 8)
"""

import dataclasses
import functools
import os
import re
import shutil
import tempfile
from pathlib import Path

import pytest

import open_faults
import pause_harness as ph
from open_faults import expect
from zsift_harness import drives, make_in_listing_order, stored_zip_bytes

JOBS = int(os.environ.get("ZSIFT_MATRIX_JOBS", str(min(8, os.cpu_count() or 2))))

# Larger than the 64 KiB that zsift reads and writes at a time, so that its
# copy is more than one read and one write.
ORIGINAL = stored_zip_bytes([("README.TXT", b"Read me.\r\n" * 40),
                             ("PROG.EXE", bytes(range(256)) * 300)])
DESCRIBED = stored_zip_bytes([("FILE_ID.DIZ", b"An archive with its description.\r\n"),
                              ("README.TXT", b"Another archive.\r\n" * 30)])
OLDER = b"an older file of the archive's name"
# Even numbers of seconds, which a DOS time holds exactly.
ORIGINAL_TIME = 1600000000
GOOD_TIME = 1500000000
OLDER_TIME = 1400000000

ERRNOS = ("EIO", "ENOSPC", "EDQUOT", "ESTALE", "EROFS")
# Status numbers: with 2 the archive was already gone.
COPY_FAILED = re.compile(r"^Copy command failed - source file will not be deleted!  (-?\d+) $")
DELETE_FAILED = re.compile(r"^Delete command failed - file was not deleted!  (-?\d+) $")
TEMPORARY = re.compile(r"\.\$\d\d$")


@dataclasses.dataclass(frozen=True)
class Scene:
    name: str
    args: tuple
    older: bool  # an older file of the archive's name in the second directory


SCENES = (Scene("move", ("d:\\", "e:\\"), False),
          Scene("move over an older file", ("d:\\", "e:\\"), True),
          Scene("delete", ("d:\\", "/d"), False))


def build(base, scene):
    d, e = base / "d", base / "e"
    e.mkdir(parents=True)
    make_in_listing_order(d, [("GOOD.ZIP", DESCRIBED, GOOD_TIME),
                              ("b.zip", ORIGINAL, ORIGINAL_TIME)])
    if scene.older:
        (e / "B.ZIP").write_bytes(OLDER)
        os.utime(e / "B.ZIP", (OLDER_TIME, OLDER_TIME))
    return d, e


def environment(base):
    return dict(os.environ, **drives(d=base / "d", e=base / "e"))


def faults_of(call):
    """The faults a call meets in the matrix."""
    kinds = list(ERRNOS)
    if call.func in ("read", "pread64"):
        kinds += ["empty", "short"]
    if call.func in ("write", "pwrite64"):
        kinds += ["short"]
    if call.func in ph.RENAMES or call.func in ph.REMOVALS:
        kinds += ["done-EIO", "done-ESTALE"]
    return kinds


def treatment(calls, archive):
    """The calls of the archive's move or deletion: from the first call
    after its verdict to the end of the run, but those of the other
    archive."""
    start = ph.verdict_end(calls, archive) + 1
    return [i for i in range(start, len(calls))
            if ph.worth_a_point(calls[i]) and "GOOD.ZIP" not in calls[i].path + calls[i].path2]


@dataclasses.dataclass(frozen=True)
class Cell:
    scene: Scene
    fault: ph.Fault  # in the trace's directories

    def name(self, trace_base):
        return "%s: %s" % (self.scene.name, self.fault.moved(trace_base, ""))


class Matrix:
    """The cells of every scene, from trace runs made once."""

    def __init__(self):
        self.top = Path(tempfile.mkdtemp(prefix="zsift-faults-", dir="/tmp"))
        self.cells = {}
        self.trace_bases = {}
        for scene in SCENES:
            trace_base = self.top / ("trace-" + scene.name.replace(" ", "-"))
            build(trace_base, scene)
            traced, calls = ph.trace_run(list(scene.args), environment(trace_base), trace_base)
            assert traced.status == 0, traced
            archive = str(trace_base / "d" / "b.zip")
            self.trace_bases[scene] = trace_base
            self.cells[scene] = [Cell(scene, ph.fault_at(calls, i, kind))
                                 for i in treatment(calls, archive) for kind in faults_of(calls[i])]

    def all(self):
        return [cell for scene in SCENES for cell in self.cells[scene]]

    def run(self, number, cell):
        base = self.top / ("cell%d" % number)
        d, e = build(base, cell.scene)
        try:
            fault = cell.fault.moved(self.trace_bases[cell.scene], base)
            result, _ = ph.trace_run(list(cell.scene.args), environment(base), base,
                                     faults=[fault])
            failures = check(cell.scene, d, e, result)
            if failures:
                failures.append("output: %r; standard error: %r"
                                % ([line for line in result.out.split("\r\n")
                                    if "ZIP" in line or "failed" in line], result.err))
            return failures
        finally:
            shutil.rmtree(base, ignore_errors=True)


def entries(directory):
    """{name: (bytes or None for a non-file, mtime in s)}, hidden ones
    included."""
    found = {}
    for name in os.listdir(directory):
        path = directory / name
        if path.is_file() and not path.is_symlink():
            found[name] = (path.read_bytes(), int(path.stat().st_mtime))
        else:
            found[name] = (None, None)
    return found


def status_of(pattern, lines):
    for line in lines:
        match = pattern.match(line)
        if match:
            return int(match.group(1))
    return None


def check(scene, d, e, result):
    failures = []
    in_d, in_e = entries(d), entries(e)
    for where, found in (("d", in_d), ("e", in_e)):
        hidden = sorted(n for n in found if n.startswith(".zsift"))
        if hidden:
            failures.append("hidden in %s: %s" % (where, hidden))
        temporary = sorted(n for n in found if TEMPORARY.search(n))
        if temporary:
            failures.append("temporary file left in %s: %s" % (where, temporary))
    if in_d.get("GOOD.ZIP") != (DESCRIBED, GOOD_TIME):
        failures.append("GOOD.ZIP, which carries FILE_ID.DIZ, is not as it was")
    original = in_d.get("b.zip")
    if original is not None and original != (ORIGINAL, ORIGINAL_TIME):
        failures.append("d/b.zip is not the archive as it was")
    target = in_e.get("B.ZIP")
    moved = target == (ORIGINAL, ORIGINAL_TIME)
    if target is not None and not moved:
        if target[0] == ORIGINAL:
            failures.append("e/B.ZIP, the archive, has time %d, not %d" % (target[1], ORIGINAL_TIME))
        elif target != (OLDER, OLDER_TIME) or not scene.older:
            failures.append("e/B.ZIP is neither the archive nor the older file as it was "
                            "(%s bytes)" % (None if target[0] is None else len(target[0])))
    moving = scene.args[1] != "/d"
    if original is None and (target is None or target[0] != ORIGINAL) and moving:
        failures.append("the archive is lost")
    older_lost = scene.older and target != (OLDER, OLDER_TIME)

    lines = result.out.split("\r\n")
    copied = "Copied D:\\B.ZIP to E:\\B.ZIP" in lines
    deleted = "Deleted D:\\B.ZIP" in lines
    copy_failed = status_of(COPY_FAILED, lines)
    delete_failed = status_of(DELETE_FAILED, lines)
    if copied and (target is None or target[0] != ORIGINAL):
        failures.append("\"Copied\", and the copy is not whole in place")
    if copy_failed is not None and original is None:
        failures.append("\"Copy command failed %d\", and the original is gone" % copy_failed)
    if copy_failed is not None and older_lost:
        failures.append("\"Copy command failed %d\", and the older file of its name is replaced"
                        % copy_failed)
    if deleted and original is not None:
        failures.append("\"Deleted\", and the archive is still there")
    if delete_failed not in (None, 2) and original is None:
        failures.append("\"Delete command failed %d\", and the archive was deleted" % delete_failed)
    if not moving and original is None and not deleted and delete_failed != 2:
        failures.append("the archive is gone from d without a \"Deleted\" line")
    if moving and original is None and not copied:
        failures.append("the archive left d without a \"Copied\" line")
    if result.status != 0:
        failures.append("exit status %d" % result.status)
    return failures


_results = ph.CellResults(JOBS)


@functools.cache
def matrix():
    """The matrix, made once: at the tests' collection."""
    return Matrix()


def pytest_generate_tests(metafunc):
    if "cell" not in metafunc.fixturenames:
        return
    built = matrix()
    metafunc.parametrize("cell", [
        pytest.param(cell, id=cell.name(built.trace_bases[cell.scene]),
                     marks=known_faults(cell, built.trace_bases[cell.scene]))
        for cell in built.all()])


def known_faults(cell, trace_base):
    """The faults of the product that a cell shows today (open_faults), each
    a strict xfail naming it, so that a cell that starts to pass shows up."""
    fault = cell.fault.moved(trace_base, "")
    after_work = fault.kind.startswith("done-")
    if fault.func == "futimens":
        # The stamp is not looked at: the copy arrives with the time of the
        # move, "Copied".
        return [expect(open_faults.TIME_LOST)]
    if after_work and fault.text.startswith("/d/"):
        # The setting aside or the removal did its work: "Delete command
        # failed", the archive deleted or left hidden.
        return [expect(open_faults.ERROR_AFTER_WORK)]
    if after_work and "B.$" in fault.text and cell.scene.older:
        # The copy's rename did its work: "Copy command failed", the older
        # file gone.
        return [expect(open_faults.ERROR_AFTER_WORK)]
    if cell.scene.older and fault.func in ph.SYNCS and fault.text == "/e":
        # The copy failed after its rename, and the older file was not set
        # aside to be put back.
        return [expect(open_faults.REPLACED_IN_DIRECTORY2)]
    return []


def test_a_fault_at_a_call_of_a_move_or_a_deletion(cell):
    built = matrix()
    failures = _results.of("all", built.all(), built.run, cell)
    assert not failures, "; ".join(failures)
