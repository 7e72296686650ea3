"""The promise that matters most, shown over many runs of the real binary on
generated directories: every archive ends either where it was, unchanged,
or byte for byte with its date and time in the second directory (or, in
delete mode, gone, and only when it lacked FILE_ID.DIZ or could not be
read); never lost, never shortened, never replaced by half a copy.

Each run draws a first directory of archives (with and without the member,
streamed ones, damaged, truncated and empty ones, read-only ones), files
that are no archives, a second directory with files and directories whose
names clash with the archives (read-only ones among them), and a mode:
move, move with both words naming one directory, delete, test runs. Some
runs meet another program at work on one archive: a writer that has it open
for the whole run, a new archive renamed over it or bytes appended to it at
a random moment of the run, or (run as root) an archive of another user
that zsift, run as the user nobody, may not read. Others meet it at one
call of the run that the pause library places (tests/pause): a writer that
opens and closes the archive, an archive with FILE_ID.DIZ put in under
another case of its name (the archive removed), the mode of another user's
archive changed from 0600 to 0644 while zsift runs as nobody, or SIGKILL
(most often at a call of the archive's deletion) followed by a second run
over the same directories. Whatever another program wrote is never lost: it
stays where it was put, or is moved whole, or, in delete mode, is deleted
only when it lacked FILE_ID.DIZ; nothing is left under a name that begins
with ".zsift".

    ZSIFT_INVARIANT_RUNS=N    runs (default 1000)
    ZSIFT_INVARIANT_SEED=S    the seed (default: a fresh one; a failure
                              names the seed and the run that shows it)
"""

import io
import os
import re
import random
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import zipfile
from pathlib import Path

import pytest

import pause_harness as ph
from zsift_harness import BINARY, drives

RUNS = int(os.environ.get("ZSIFT_INVARIANT_RUNS", "1000"))
SEED = int(os.environ.get("ZSIFT_INVARIANT_SEED", str(random.SystemRandom().randrange(1 << 32))))

NAMES = ["GAME.ZIP", "OLD.ZIP", "a.zip", "Mixed.Zip", "DOCS.ZIP", "EMPTY.ZIP", "X1.ZIP",
         "LONGNAME.ZIP", "B.ZIP", "C.ZIP"]
# Kinds whose verdict is certain, and those whose verdict depends on where
# the damage lies.
HAS, LACKS, UNSURE = "has", "lacks", "unsure"


def a_zip(rng, with_member, streamed=False):
    """A ZIP archive from Python's zipfile, FILE_ID.DIZ (in any case) at a
    random place among its members when `with_member`; written to a stream
    (data descriptors) when `streamed`."""
    members = ["README.TXT", "PROG.EXE", "DOCS/FILE_ID.DIZ", "NOTES.TXT"][:rng.randint(0, 4)]
    if with_member:
        members.insert(rng.randint(0, len(members)),
                       rng.choice(["FILE_ID.DIZ", "file_id.diz", "File_Id.Diz"]))
    buffer = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            return buffer.write(data)

    target = Unseekable() if streamed else buffer
    method = rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
    with zipfile.ZipFile(target, "w", method) as archive:
        for name in members:
            archive.writestr(name, rng.randbytes(rng.randint(0, 3000)))
    return buffer.getvalue()


def an_archive(rng):
    """(kind, bytes) of one archive."""
    choice = rng.randrange(8)
    if choice == 0:
        return HAS, a_zip(rng, True)
    if choice == 1:
        return HAS, a_zip(rng, True, streamed=True)
    if choice == 2:
        return LACKS, a_zip(rng, False)
    if choice == 3:
        return LACKS, a_zip(rng, False, streamed=True)
    if choice == 4:
        return LACKS, b""
    if choice == 5:
        return LACKS, rng.randbytes(rng.randint(1, 5000))  # no archive at all
    whole = a_zip(rng, rng.random() < 0.5, streamed=rng.random() < 0.5)
    if choice == 6:
        return UNSURE, whole[:rng.randint(0, len(whole))]  # truncated
    damaged = bytearray(whole)
    for _ in range(rng.randint(1, 8)):
        damaged[rng.randrange(len(damaged))] = rng.randrange(256)
    return UNSURE, bytes(damaged)


def write_file(path, data, mtime, read_only=False):
    with open(path, "wb") as out:
        out.write(data)
    os.utime(path, (mtime, mtime))
    if read_only:
        os.chmod(path, 0o444)


def files_under(root):
    """{relative path: (bytes, mtime in s, mode)} of the files under root;
    directories as (None, None, mode)."""
    found = {}
    for here, dirs, names in os.walk(root):
        for name in dirs:
            full = os.path.join(here, name)
            found[os.path.relpath(full, root)] = (None, None, stat.S_IMODE(os.stat(full).st_mode))
        for name in names:
            full = os.path.join(here, name)
            info = os.stat(full)
            with open(full, "rb") as source:
                found[os.path.relpath(full, root)] = (source.read(), int(info.st_mtime),
                                                      stat.S_IMODE(info.st_mode))
    return found


EVENTS = ["writer", "rename", "append", "unreadable", "openclose", "case", "chmod", "kill"]
# Events placed at one call of the run by the pause library.
PLACED = ("openclose", "case", "chmod", "kill")
AS_ROOT = os.geteuid() == 0


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def another_program(event, path, new_bytes, delay):
    """What another program does to the archive at `path` during the run:
    starts it (the writer opens the file now and appends at once); answers
    a function that ends it and tells what it left in place of the archive
    (None: nothing happened, the file was gone by then)."""
    if event == "writer":
        out = open(path, "ab")
        out.write(new_bytes)
        out.flush()
        written = path.read_bytes()

        def end_writer():
            out.close()
            return written
        return end_writer
    result = {}

    def act():
        time.sleep(delay)
        if event == "rename":
            temporary = path.parent / "NEW.TMP"
            temporary.write_bytes(new_bytes)
            os.rename(temporary, path)
            result["left"] = new_bytes
        else:
            try:
                with open(path, "r+b") as out:
                    out.seek(0, os.SEEK_END)
                    out.write(new_bytes)
            except FileNotFoundError:
                return  # moved or deleted before the other program came
            result["left"] = "appended"
    thread = threading.Thread(target=act)
    thread.start()

    def end():
        thread.join()
        return result.get("left")
    return end


def replicate(base, copy):
    """Directories d and e of `base` made again under `copy`, entry by
    entry, with their bytes, times, modes and owners, listed by the host in
    the same order (so that a run over them makes the same calls); False
    when no order of making them gives that."""
    for reverse in (False, True):
        if copy.exists():
            shutil.rmtree(copy)
        copy.mkdir()
        same = True
        for part in (None, "d", "e"):
            source, target = (base, copy) if part is None else (base / part, copy / part)
            if part is not None:
                target.mkdir()
                names = os.listdir(source)
                for name in (reversed(names) if reverse else names):
                    if (source / name).is_dir():
                        (target / name).mkdir()
                    else:
                        shutil.copyfile(source / name, target / name)
                    shutil.copystat(source / name, target / name)
                    info = os.lstat(source / name)
                    os.chown(target / name, info.st_uid, info.st_gid)
                same = same and os.listdir(target) == names
            shutil.copystat(source, target)
            info = os.stat(source)
            os.chown(target, info.st_uid, info.st_gid)
        if same:
            return True
    shutil.rmtree(copy)
    return False


def place(rng, event, base, args, popen, busy, archives, binary, library):
    """A point of the run for `event`, from a trace run of a copy of its
    directories: a call on the busy archive or between it and the next
    archive; for SIGKILL, half the time one of the archive's deletion.
    Answers (point, whether it comes before the verdict's open), or None."""
    copy = base / "t"
    if not replicate(base, copy):
        return None
    env = dict(os.environ, **drives(d=copy / "d", e=copy / "e"))
    _, calls = ph.trace_run(args, env, copy, binary=binary, library=library, **popen)
    shutil.rmtree(copy)
    path, e_dir = str(copy / "d" / busy), str(copy / "e")
    others = {str(copy / "d" / name) for name in archives if name != busy}
    starts = [i for i, call in enumerate(calls) if call.on(path)]
    if not starts:
        return None
    end = next((i for i in range(starts[0], len(calls)) if calls[i].path in others), len(calls))
    window = [i for i in range(starts[0], end) if ph.worth_a_point(calls[i])]
    opens = [i for i in window if calls[i].func in ph.OPENS and calls[i].path == path]
    verdict = opens[0] if opens else None
    if event == "kill" and verdict is not None and rng.random() < 0.5:
        begin = max([ph.verdict_end(calls, path, verdict)] +
                    [i for i in window if calls[i].under(e_dir)])
        deletion = [i for i in window if i > begin]
        window = deletion or window
    index, when = rng.choice(window), rng.choice(["before", "after"])
    before_verdict = verdict is None or index < verdict or (index == verdict and when == "before")
    return ph.point_at(calls, index, when).moved(copy, base), before_verdict


def placed_run(event, point, base, args, env, popen, busy, new_bytes, binary, library):
    """The run stopped at `point`, where another program acts; answers the
    Results of the run (and, after SIGKILL, of a second run)."""
    archive = base / "d" / busy
    run = ph.PausedRun(args, env, [point], base, binary=binary, library=library, **popen)
    try:
        if run.wait_pause() is None:
            raise AssertionError("the run ended before %s, which the run over a copy of its "
                                 "directories reached: %s" % (point, run.finish()))
        if event == "openclose":
            try:
                writer = ph.open_for_writing(archive)
            except FileNotFoundError:
                writer = -1
            assert writer is not None, "zsift kept its read lease on %s at %s" % (busy, point)
            if writer >= 0:
                os.close(writer)
        elif event == "case":
            try:
                os.unlink(archive)
            except FileNotFoundError:
                pass
            write_file(base / "d" / busy.swapcase(), new_bytes, 1500000000)
        elif event == "chmod":
            try:
                os.chmod(archive, 0o644)
            except FileNotFoundError:
                pass
        else:
            os.kill(run.pid, signal.SIGKILL)
            return [run.killed(), ph.plain_run(args, env, base, "second", binary=binary, **popen)]
        return [run.finish()]
    finally:
        run.close()


def check_the_case_replacement(name, new_bytes, before_d, before_e, after_d, after_e, err,
                               context):
    """The archive with FILE_ID.DIZ put in under another case of the busy
    archive's name stays in the first directory, never copied; a file of
    the busy archive's name in the second is as it was or the whole busy
    archive."""
    holders = [path for path, f in after_d.items()
               if f[0] == new_bytes and not os.path.basename(path).startswith(".")]
    assert holders, "the archive put in as %s is gone; %s" % (name.swapcase(), context)
    assert name.swapcase() in holders or any(h in err for h in holders), \
        "the archive put in as %s is elsewhere: %s; %s" % (name.swapcase(), holders, context)
    assert not any(f[0] == new_bytes for f in after_e.values()), \
        "the archive put in as %s was copied; %s" % (name.swapcase(), context)
    target, before = after_e.get(name.upper()), before_e.get(name.upper())
    if target != before:
        assert target is not None and target[0] == before_d[name][0], \
            "%s half copied; %s" % (name, context)


def one_run(rng, base, seen, binary_for_nobody=None, library=None):
    """One run; adds to `seen` what happened to its archives."""
    d_root, e_root = base / "d", base / "e"
    d_root.mkdir()
    e_root.mkdir()
    archives = {}
    for name in rng.sample(NAMES, rng.randint(1, 7)):
        kind, data = an_archive(rng)
        mtime = rng.randrange(315532800, 1900000000)  # 1980 to 2030, odd seconds too
        write_file(d_root / name, data, mtime, read_only=rng.random() < 0.15)
        archives[name] = kind
    write_file(d_root / "README.TXT", b"not an archive", 1000000000)
    for name in archives:
        clash = rng.random()
        if clash < 0.2:
            write_file(e_root / name.upper(), b"an older file " + rng.randbytes(100), 1100000000)
        elif clash < 0.27:
            write_file(e_root / name.upper(), b"an older read-only file", 1100000000, True)
        elif clash < 0.32:
            (e_root / name.upper()).mkdir()

    mode = rng.choice(["move", "move", "move", "same", "delete", "delete", "test", "test-delete"])
    args = {"move": ["d:\\", "e:\\"], "same": ["d:\\", rng.choice(["d:", "d:\\"])],
            "delete": ["d:\\", "/d"], "test": ["d:\\", "e:\\", "/t"],
            "test-delete": ["d:\\", "/t", "/d"]}[mode]

    # Another program at work on one archive, in some runs.
    event = rng.choice(EVENTS) if rng.random() < 0.3 else None
    if event in ("unreadable", "chmod") and not AS_ROOT:
        event = None
    # A writer needs a file it may write (root may write any).
    writable = [name for name in sorted(archives)
                if AS_ROOT or os.stat(d_root / name).st_mode & 0o200]
    if event in ("writer", "append") and not writable:
        event = None
    busy = rng.choice(writable if event in ("writer", "append") else sorted(archives)) \
        if event else None
    new_kind, new_bytes = an_archive(rng) if event == "rename" else (None, rng.randbytes(
        rng.randint(1, 300)))
    if event == "case":
        new_kind, new_bytes = HAS, a_zip(rng, True)
    preexec = None
    if event in ("unreadable", "chmod"):
        # zsift runs as nobody; everything is nobody's but the one archive.
        for root in (base, d_root, e_root):
            os.chmod(root, 0o777)
        for here, dirs, names in os.walk(base):
            for name in dirs + names:
                os.lchown(os.path.join(here, name), 65534, 65534)
        os.chown(d_root / busy, 1001, 1001)
        os.chmod(d_root / busy, 0o600)
        preexec = as_nobody
    binary = binary_for_nobody if preexec else BINARY
    popen = ph.AS_NOBODY if preexec else {}

    before_d, before_e = files_under(d_root), files_under(e_root)
    env = dict(os.environ, **drives(d=d_root, e=e_root))
    placed = None
    if event in PLACED:
        placed = place(rng, event, base, args, popen, busy, archives, binary, library)
        if placed is None:  # its trace run would not be the same run
            event = "unreadable" if event == "chmod" else None
            busy = busy if event else None
    if placed:
        point, before_verdict = placed
        results = placed_run(event, point, base, args, env, popen, busy, new_bytes, binary,
                             library)
        statuses = [r.status for r in results]
        out, err = "".join(r.out for r in results), "".join(r.err for r in results)
        left = None
        if event == "chmod" and before_verdict:
            # Readable before its verdict: an archive like the others, of
            # the mode it was given.
            before_d[busy] = before_d[busy][:2] + (0o644,)
    else:
        end_event = None
        if event == "writer":  # at work before zsift starts, and all the while
            end_event = another_program(event, d_root / busy, new_bytes, 0)
        process = subprocess.Popen([binary] + args, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=preexec)
        if event in ("rename", "append"):
            end_event = another_program(event, d_root / busy, new_bytes, rng.uniform(0, 0.02))
        stdout, stderr = process.communicate(timeout=60)
        left = end_event() if end_event else None
        statuses = [process.returncode]
        out, err = stdout.decode("latin-1"), stderr.decode("latin-1")
    after_d, after_e = files_under(d_root), files_under(e_root)
    context = "mode %s, archives %s, %s on %s%s, output:\n%s" % (
        mode, archives, event, busy, " at %s" % placed[0] if placed else "", out)

    # After SIGKILL the second run ends as any run does.
    assert statuses == ([-signal.SIGKILL, 0] if event == "kill" and placed else [0]), context
    # An archive kept under a name other than its own is named there; after
    # SIGKILL, the second run tells of the archive it put back.
    put_back = re.compile(r"zsift: \S+, left set aside by a run that was killed, is back under "
                          r"its name\n")
    assert err == "" or event == "case" or (event == "kill" and put_back.fullmatch(err)), context
    for where in (after_d, after_e):
        assert not any(os.path.basename(path).startswith(".zsift") for path in where), \
            "a file is left hidden; " + context
        # The half-written copy of a run killed by SIGKILL stays under its
        # temporary name, which no search shows.
        if event != "kill":
            assert not any("$" in path for path in where), "a temporary file is left; " + context
    assert after_d["README.TXT"] == before_d["README.TXT"], context
    if mode in ("test", "test-delete", "same"):
        def others(files):
            return {path: f for path, f in files.items()
                    if path not in (busy, "NEW.TMP", busy and busy.swapcase())}
        assert (others(after_d), after_e) == (others(before_d), before_e), \
            "nothing may change; " + context

    # The busy archive of these events is one like the others.
    as_usual = event in ("openclose", "kill") or (event == "chmod" and before_verdict)
    if event == "case":
        check_the_case_replacement(busy, new_bytes, before_d, before_e, after_d, after_e, err,
                                   context)
    elif event and not as_usual:
        check_the_busy_archive(event, busy, archives[busy], new_kind, new_bytes, left, mode,
                               before_d, before_e, after_d, after_e, out, context)
    if event:
        seen.add(("event", event))
    for name, kind in archives.items():
        if name == busy and not as_usual:
            continue
        shown = "D:\\" + name.upper()
        has_line = shown + " has a FILE_ID.DIZ\r\n" in out
        lacks_line = shown + " has no FILE_ID.DIZ\r\n" in out
        assert has_line != lacks_line, "one verdict for %s; %s" % (name, context)
        # A writer that came while the verdict read it: in use, judged
        # without a FILE_ID.DIZ, and then neither moved nor deleted.
        in_use = name == busy and event == "openclose" and kind == HAS and lacks_line
        if in_use:
            assert after_d.get(name) == before_d[name], "%s was not kept; %s" % (name, context)
            assert after_e.get(name.upper()) == before_e.get(name.upper()), context
        elif kind == HAS:
            assert has_line, "%s carries FILE_ID.DIZ; %s" % (name, context)
        elif kind == LACKS:
            assert lacks_line, "%s lacks FILE_ID.DIZ; %s" % (name, context)

        original = before_d[name]
        source = after_d.get(name)
        assert source in (None, original), "%s was changed in place; %s" % (name, context)
        target = after_e.get(name.upper())
        # The copy keeps the date and time as DOS holds them: to 2 seconds.
        copied = (original[0], original[1] - original[1] % 2)
        moved = target is not None and target[:2] == copied and mode == "move"
        seen.add((mode, "moved" if moved else "deleted" if source is None else "kept",
                  "clash" if name.upper() in before_e else "", kind))
        if source is None:
            if mode == "delete":
                assert lacks_line, "%s deleted with its FILE_ID.DIZ; %s" % (name, context)
            else:
                assert moved, "%s is lost; %s" % (name, context)
                assert lacks_line, context
        if has_line:
            assert source == original, "%s must stay; %s" % (name, context)
        # A file of the archive's name in the second directory is either as
        # it was or the whole archive.
        if mode == "move" and name.upper() in before_e and not moved:
            assert target == before_e[name.upper()], "%s half replaced; %s" % (name, context)


def check_the_busy_archive(event, name, kind, new_kind, new_bytes, left, mode, before_d, before_e,
                           after_d, after_e, out, context):
    """What the other program wrote is never lost, and zsift never deletes
    or moves but what it read, as it was read."""
    shown = "D:\\" + name.upper()
    source = after_d.get(name)
    target = after_e.get(name.upper())
    target_before = before_e.get(name.upper())
    if event in ("writer", "unreadable", "chmod"):
        # Neither read nor copied nor deleted: in use, or not readable (at
        # its verdict, whatever its mode became later).
        assert shown + " has no FILE_ID.DIZ\r\n" in out, context
        assert source is not None, "%s, %s, was deleted; %s" % (name, event, context)
        expected = left if event == "writer" else before_d[name][0]
        assert source[0] == expected, "%s was changed; %s" % (name, context)
        assert target == target_before, "%s was copied; %s" % (name, context)
        return
    if left is None:
        # The archive was gone before the other program came to it (moved
        # or deleted by zsift): the usual promise holds for it.
        if source is None and mode == "move":
            original = before_d[name]
            assert target is not None and target[0] == original[0], context
        return
    # The bytes the other program left: a new archive, or the old one with
    # bytes added. A file of that name in the second directory is as it
    # was, or the whole of either.
    wanted = new_bytes if event == "rename" else None
    whole = wanted if wanted is not None else before_d[name][0] + new_bytes
    if target is not None and target != target_before:
        assert target[0] in (before_d[name][0], whole), "%s half copied; %s" % (name, context)
    if source is not None:
        if wanted is not None:
            assert source[0] == wanted, "%s is neither what was put there; %s" % (name, context)
        else:
            assert source[0] == before_d[name][0] + new_bytes, context
        return
    # Gone from the first directory: moved whole, or deleted as lacking.
    if mode == "move":
        assert target is not None, "%s is lost; %s" % (name, context)
        if wanted is not None:
            assert target[0] == wanted, "%s was not moved whole; %s" % (name, context)
        else:
            assert target[0] == before_d[name][0] + new_bytes, "%s not whole; %s" % (name, context)
    else:
        assert mode == "delete", "%s is lost; %s" % (name, context)
        lacking = (new_kind if event == "rename" else kind) != HAS
        assert lacking, "%s deleted with its FILE_ID.DIZ; %s" % (name, context)


def test_no_archive_is_ever_lost_or_shortened(tmp_path):
    rng = random.Random(SEED)
    seen = set()
    # Runs as the user nobody need a place that user can reach.
    top = tempfile.mkdtemp(prefix="zsift-invariant-", dir=str(tmp_path) if not AS_ROOT else "/tmp")
    os.chmod(top, 0o755)
    # And copies of the program and of the pause library that user may run.
    binary_for_nobody, library = ph.public_copies(top)
    try:
        for number in range(RUNS):
            base = Path(top) / ("run%d" % number)
            base.mkdir()
            try:
                one_run(random.Random(rng.getrandbits(64)), base, seen, binary_for_nobody,
                        library)
            except AssertionError as failure:
                raise AssertionError("run %d of ZSIFT_INVARIANT_SEED=%d: %s"
                                     % (number, SEED, failure)) from None
            shutil.rmtree(base)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    # The runs met what they are meant to show.
    if RUNS >= 100:
        for outcome in [("move", "moved", "", LACKS), ("move", "moved", "clash", LACKS),
                        ("move", "kept", "clash", LACKS), ("move", "kept", "", HAS),
                        ("move", "moved", "", UNSURE), ("delete", "deleted", "", LACKS),
                        ("delete", "kept", "", HAS), ("delete", "kept", "", LACKS),
                        ("same", "kept", "", LACKS)] + \
                [("event", event) for event in EVENTS
                 if AS_ROOT or event not in ("unreadable", "chmod")]:
            assert outcome in seen, "no run showed %s (ZSIFT_INVARIANT_SEED=%d)" % (outcome, SEED)
