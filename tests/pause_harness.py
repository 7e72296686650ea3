"""zsift with the pause library (tests/pause) preloaded: the list of its
calls on files, runs stopped before or after one chosen call, so that
another program acts at exactly that moment, whatever the machine's speed,
and runs in which one chosen call meets a fault (an errno, an empty or short
read, a short write, an error after the call did its work).

A test first makes a trace run over a scene (the directories it builds),
reads the calls from it, and chooses a point (or the call to fail) by the
call's name, its path and its ordinal among the calls of that name on that
path, never by a fixed number: the same scene built under another directory
then reaches the same call, whatever calls the program makes elsewhere.
"""

import concurrent.futures
import dataclasses
import os
import select
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from zsift_harness import BINARY, drives


def _library():
    named = os.environ.get("ZSIFT_PAUSE_LIBRARY", "")
    if named:
        return named
    # In a build tree the library lies beside the program's folder.
    if BINARY:
        guess = Path(BINARY).resolve().parent.parent / "tests" / "pause" / "libzsift_pause.so"
        if guess.exists():
            return str(guess)
    return ""


LIBRARY = _library()

OPENS = frozenset(["open", "open64", "__open_2", "__open64_2", "openat", "openat64",
                   "__openat_2", "__openat64_2", "creat", "creat64"])
RENAMES = frozenset(["rename", "renameat", "renameat2"])
REMOVALS = frozenset(["unlink", "unlinkat"])
SYNCS = frozenset(["fsync", "fdatasync"])
# Calls that only tell the test what happened, and no place to act at.
NOT_POINTS = frozenset(["kill", "raise", "_exit"])


def public_copies(directory):
    """Copies of the program and of the library that every user may run,
    in `directory`: (binary, library)."""
    require_library()
    binary, library = Path(directory) / "zsift", Path(directory) / "libzsift_pause.so"
    for source, target in ((BINARY, binary), (LIBRARY, library)):
        shutil.copy(source, target)
        os.chmod(target, 0o755)
    return str(binary), str(library)


# How long a writer's open may wait for zsift to give up a read lease: its
# handler does so as soon as the kernel tells it, in microseconds; the
# kernel itself would wait its lease-break time (45 s by default).
LEASE_PATIENCE = 5.0


def open_for_writing(path, flags=os.O_WRONLY):
    """Opens `path` as another program does to write it: answers the
    descriptor, or None when a read lease on it was not given up within
    LEASE_PATIENCE. FileNotFoundError when it is gone."""
    deadline = time.monotonic() + LEASE_PATIENCE
    while True:
        try:
            # Without waiting: a lease that stands answers EWOULDBLOCK and
            # its holder is told to give it up.
            return os.open(path, flags | os.O_NONBLOCK)
        except BlockingIOError:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.001)


def require_library():
    if not LIBRARY or not os.path.exists(LIBRARY):
        pytest.fail("the pause library is not built: ZSIFT_PAUSE_LIBRARY must name "
                    "libzsift_pause.so (tests/pause)")


def preloaded(env, library=None, **settings):
    """`env` with the library (or its copy `library`) preloaded and
    `settings` added. A sanitized build wants its runtime first among the
    libraries; the library comes before it, so that check is turned off
    (its other options are kept)."""
    require_library()
    env = dict(env)
    library = library or LIBRARY
    env["LD_PRELOAD"] = library + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    env.update(settings)
    return env


@dataclasses.dataclass(frozen=True)
class Call:
    """One line of the trace."""
    index: int
    seq: int
    pid: int
    func: str
    fd: int
    path: str
    path2: str
    a: int
    b: int
    ret: int
    error: int

    def mentions(self, text):
        return text == "" or text in self.path or text in self.path2

    def on(self, path):
        """The call names `path`, or a descriptor opened by it."""
        return self.path == path or self.path2 == path

    def under(self, directory):
        return any(p == directory or p.startswith(directory + "/") for p in (self.path, self.path2))


def read_trace(path, pid=None):
    """The calls of the trace at `path` (of process `pid` alone, when
    given)."""
    calls = []
    with open(path, encoding="latin-1") as source:
        for line in source:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 10:
                continue
            seq, by, func, fd, path1, path2, a, b, ret, error = fields
            if pid is not None and int(by) != pid:
                continue
            calls.append(Call(len(calls), int(seq), int(by), func, int(fd), path1, path2, int(a),
                              int(b), int(ret), int(error)))
    return calls


@dataclasses.dataclass(frozen=True)
class Point:
    """Before or after the nth call of `func` whose paths hold `text`."""
    when: str
    func: str
    n: int
    text: str

    def setting(self):
        return "%s:%s:%d:%s" % (self.when, self.func, self.n, self.text)

    def moved(self, old_base, new_base):
        """The same point in the same scene built under another directory."""
        return dataclasses.replace(self, text=self.text.replace(str(old_base), str(new_base)))

    def __str__(self):
        return "%s %s #%d %s" % (self.when, self.func, self.n, self.text)


@dataclasses.dataclass(frozen=True)
class Fault:
    """The nth call of `func` whose paths hold `text` meets `kind`: an
    errno name (the call fails with it and does nothing), "empty" (a read
    answers no bytes), "short" (a read or a write asks for half its bytes)
    or "done-ERRNO" (the call does its work, then answers ERRNO)."""
    kind: str
    func: str
    n: int
    text: str

    def setting(self):
        return "%s:%s:%d:%s" % (self.kind, self.func, self.n, self.text)

    def moved(self, old_base, new_base):
        return dataclasses.replace(self, text=self.text.replace(str(old_base), str(new_base)))

    def __str__(self):
        return "%s at %s #%d %s" % (self.kind, self.func, self.n, self.text)


def fault_at(calls, index, kind):
    """The fault `kind` at calls[index], chosen as a point is."""
    point = point_at(calls, index, "before")
    return Fault(kind, point.func, point.n, point.text)


def faulted(env, faults):
    """`env` for a preloaded run in which each of `faults` is met."""
    return dict(env, ZSIFT_PAUSE_FAIL="\n".join(f.setting() for f in faults))


def point_at(calls, index, when):
    """The point before or after calls[index], by its name, path and
    ordinal."""
    call = calls[index]
    text = call.path
    # A name the program made with its process id in it is another name in
    # the next run: the text ends before the id.
    pid = str(call.pid)
    name_at = text.rfind("/") + 1
    if pid in text[name_at:]:
        text = text[:name_at + text[name_at:].index(pid)]
    n = sum(1 for c in calls[:index + 1] if c.func == call.func and c.mentions(text))
    return Point(when, call.func, n, text)


def worth_a_point(call):
    """A call to stop at: not a write of a standard handle nor a signal
    sent."""
    return call.func not in NOT_POINTS and not (call.fd in (0, 1, 2) and call.path == "")


def first_open(calls, path):
    return next(i for i, c in enumerate(calls) if c.func in OPENS and c.path == path)


def verdict_end(calls, path, start=None):
    """The index of the verdict's last call on the archive at `path`: the
    close of its first open (from `start`), or that open when it failed."""
    if start is None:
        start = first_open(calls, path)
    if calls[start].ret < 0:
        return start
    return next(i for i in range(start + 1, len(calls))
                if calls[i].func == "close" and calls[i].fd == calls[start].ret)


@dataclasses.dataclass
class Result:
    status: int
    out: str
    err: str


# A run as another user: Popen's own way of switching, which is safe in a
# process with threads, where preexec_fn is not.
AS_NOBODY = dict(user=65534, group=65534, extra_groups=[])


def _start(args, env, out_path, err_path, binary, popen):
    """zsift with no terminal, in a session of its own unless `popen` says
    otherwise (process_group=0: a process group of its own in the test's
    session, where a stop signal stops it). popen["wrapper"], when given,
    is a command that runs it (`unshare --pid --fork`); the environment
    passes to zsift through env(1), so that the wrapper runs without the
    library."""
    popen = dict(popen)
    wrapper = popen.pop("wrapper", None)
    if "process_group" not in popen:
        popen["start_new_session"] = True
    command = [binary] + list(args)
    if wrapper:
        command = list(wrapper) + ["env", "-i"] + ["%s=%s" % item for item in env.items()] + command
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=env if not wrapper else {"PATH": os.environ.get("PATH", "")},
                                **popen)


def _result(process, out_path, err_path):
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        return Result(process.returncode, out.read().decode("latin-1"),
                      err.read().decode("latin-1"))


def plain_run(args, env, scratch, name="plain", binary=BINARY, timeout=120, **popen):
    """zsift without the library, to its end."""
    out_path, err_path = Path(scratch) / (name + ".out"), Path(scratch) / (name + ".err")
    process = _start(args, env, out_path, err_path, binary, popen)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError("zsift did not end")
    return _result(process, out_path, err_path)


def trace_run(args, env, scratch, binary=BINARY, library=None, timeout=120, pid=None, faults=(),
              **popen):
    """zsift with its calls listed, to its end: (Result, calls); only those
    of the process whose id is `pid`, when given (1 in a process id
    namespace of its own). Each of `faults` (Fault) is met on the way."""
    trace = Path(scratch) / "trace.tsv"
    # Made here, so that a run as another user can write it.
    trace.write_bytes(b"")
    os.chmod(trace, 0o666)
    env = preloaded(env, library, ZSIFT_PAUSE_TRACE=str(trace))
    if faults:
        env = faulted(env, faults)
    result = plain_run(args, env, scratch, "traced", binary, timeout, **popen)
    return result, read_trace(trace, pid)


class PausedRun:
    """zsift that stops at `points` (each a Point) until resumed. The
    FIFOs live in `scratch`, which the program's user must be able to
    reach."""

    def __init__(self, args, env, points, scratch, binary=BINARY, library=None, trace=False,
                 faults=(), **popen):
        scratch = Path(scratch)
        self.notify_path, self.resume_path = scratch / "pause-notify", scratch / "pause-resume"
        for fifo in (self.notify_path, self.resume_path):
            if fifo.exists():
                fifo.unlink()
            os.mkfifo(fifo)
            os.chmod(fifo, 0o666)
        # Held open both ways, so that neither side's open waits and the
        # program's read of the resume FIFO never meets its end.
        self.notify = os.open(self.notify_path, os.O_RDWR | os.O_NONBLOCK)
        self.resume_fd = os.open(self.resume_path, os.O_RDWR)
        self.out_path, self.err_path = scratch / "paused.out", scratch / "paused.err"
        settings = dict(ZSIFT_PAUSE_AT="\n".join(p.setting() for p in points),
                        ZSIFT_PAUSE_NOTIFY=str(self.notify_path),
                        ZSIFT_PAUSE_RESUME=str(self.resume_path))
        self.trace_path = scratch / "paused-trace.tsv"
        if trace:
            settings["ZSIFT_PAUSE_TRACE"] = str(self.trace_path)
        if faults:
            settings["ZSIFT_PAUSE_FAIL"] = faulted({}, faults)["ZSIFT_PAUSE_FAIL"]
        self.process = _start(args, preloaded(env, library, **settings), self.out_path,
                              self.err_path,
                              binary, popen)
        self.pid = self.process.pid
        # Readable once the program has ended, so that a wait for either a
        # pause or the end needs no polling.
        self.ended_fd = os.pidfd_open(self.pid)
        self._pending = b""
        self.pauses = []

    def wait_pause(self, timeout=120):
        """Waits until the program stops at a point: answers the point's
        index, or None when the program ended without stopping."""
        end = time.monotonic() + timeout
        while True:
            if b"\n" in self._pending:
                line, self._pending = self._pending.split(b"\n", 1)
                fields = line.decode().split()
                self.pauses.append(fields)
                return int(fields[1])
            left = end - time.monotonic()
            if left <= 0:
                self.process.kill()
                raise AssertionError("zsift neither stopped nor ended")
            ready, _, _ = select.select([self.notify, self.ended_fd], [], [], left)
            if self.notify in ready:
                try:
                    self._pending += os.read(self.notify, 4096)
                except BlockingIOError:
                    pass
                continue
            if self.ended_fd in ready:
                self.process.wait()
                return None

    def resume(self):
        os.write(self.resume_fd, b"g")

    def finish(self, timeout=120):
        """Lets the program go on to its end (past any later point) and
        answers its Result."""
        self.resume()
        end = time.monotonic() + timeout
        while self.process.poll() is None:
            if self.wait_pause(max(1.0, end - time.monotonic())) is not None:
                self.resume()
            if time.monotonic() > end:
                self.process.kill()
                self.process.wait()
                raise AssertionError("zsift did not end")
        self.close()
        return _result(self.process, self.out_path, self.err_path)

    def killed(self):
        """After a signal that ends it: waits for its end, answers its
        Result."""
        try:
            self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("zsift did not end on the signal")
        self.close()
        return _result(self.process, self.out_path, self.err_path)

    def close(self):
        for fd in (self.notify, self.resume_fd, self.ended_fd):
            try:
                os.close(fd)
            except OSError:
                pass
        self.notify = self.resume_fd = self.ended_fd = -1
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def paused_trace(self):
        return read_trace(self.trace_path)


# ---- Scenes: the directories a test builds, each run in a base of its own.

class Scratch:
    """A directory every user can reach, with copies of the program and of
    the library that every user may run (the conftest's `scratch`)."""

    def __init__(self, path, binary, library):
        self.path, self.binary, self.library = path, binary, library

    def __truediv__(self, name):
        return self.path / name


class Scene:
    """Directories d and e under `base`, built by `build(d, e)`, each run
    in a base of its own."""

    def __init__(self, scratch, build, public=False):
        self.scratch, self.build, self.public, self.count = scratch, build, public, 0

    def make(self):
        self.count += 1
        base = self.scratch / ("scene%d" % self.count)
        base.mkdir()
        os.chmod(base, 0o755)
        d, e = base / "d", base / "e"
        d.mkdir()
        e.mkdir()
        if self.public:
            os.chmod(d, 0o777)
            os.chmod(e, 0o777)
        self.build(d, e)
        return base

    @staticmethod
    def env(base):
        return dict(os.environ, **drives(d=base / "d", e=base / "e"))


def put(path, data, mtime=1600000000, owner=None, mode=None):
    path.write_bytes(data)
    os.utime(path, (mtime, mtime))
    if owner is not None:
        os.chown(path, *owner)
    if mode is not None:
        os.chmod(path, mode)


def traced(scene, args, scratch, **popen):
    """A trace run of a fresh copy of the scene: (base, calls)."""
    base = scene.make()
    result, calls = trace_run(args, Scene.env(base), base, binary=scratch.binary,
                              library=scratch.library, **popen)
    assert result.status == 0, result
    return base, calls


def paused_at(scene, args, point, trace_base, scratch, base=None, **popen):
    """A run of a fresh copy of the scene (or of `base`, made by the
    scene) stopped at `point`: (base, run); fails when the run ends before
    the point."""
    base = base or scene.make()
    run = PausedRun(args, Scene.env(base), [point.moved(trace_base, base)], base,
                    binary=scratch.binary, library=scratch.library, **popen)
    if run.wait_pause() is None:
        result = run.finish()
        pytest.fail("the run ended before %s: %s" % (point, result))
    return base, run


def files(directory):
    """{name: bytes} of the regular files of `directory`, hidden ones
    included."""
    return {name: (directory / name).read_bytes() for name in os.listdir(directory)
            if (directory / name).is_file() and not (directory / name).is_symlink()}


def hidden(*directories):
    return [str(d / n) for d in directories for n in os.listdir(d) if n.startswith(".zsift")]


class CellResults:
    """The cells of a matrix as tests of their own: the first time one is
    asked for, every cell of its group runs, `jobs` at a time (each in
    directories of its own), and each test then reads its own result. A
    result is the list of the rules a cell broke (empty: it kept them)."""

    def __init__(self, jobs):
        self.jobs = jobs
        self._groups = {}

    def of(self, group, cells, run_one, cell):
        if group not in self._groups:
            def guarded(number, one):
                try:
                    return run_one(number, one)
                except Exception as error:  # the cell's own test shows it
                    return ["the cell could not be run: %r" % error]
            with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
                futures = {c: pool.submit(guarded, number, c) for number, c in enumerate(cells)}
                self._groups[group] = {c: f.result() for c, f in futures.items()}
        return self._groups[group][cell]
