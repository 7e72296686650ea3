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
that zsift, run as the user nobody, may not read. Whatever another program
wrote is never lost: it stays where it was put, or is moved whole, or, in
delete mode, is deleted only when it lacked FILE_ID.DIZ.

    ZSIFT_INVARIANT_RUNS=N    runs (default 1000)
    ZSIFT_INVARIANT_SEED=S    the seed (default: a fresh one; a failure
                              names the seed and the run that shows it)
"""

import io
import os
import random
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import zipfile
from pathlib import Path

import pytest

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


EVENTS = ["writer", "rename", "append", "unreadable"]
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


def one_run(rng, base, seen, binary_for_nobody=None):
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
    if event == "unreadable" and not AS_ROOT:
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
    preexec = None
    if event == "unreadable":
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

    before_d, before_e = files_under(d_root), files_under(e_root)
    env = dict(os.environ, **drives(d=d_root, e=e_root))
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
    result = subprocess.CompletedProcess(args, process.returncode, stdout, stderr)
    after_d, after_e = files_under(d_root), files_under(e_root)
    out = result.stdout.decode("latin-1")
    context = "mode %s, archives %s, %s on %s, output:\n%s" % (mode, archives, event, busy, out)

    assert result.returncode == 0, context
    assert result.stderr == b"", context
    for where in (after_d, after_e):
        assert not any("$" in path for path in where), "a temporary file is left; " + context
    assert after_d["README.TXT"] == before_d["README.TXT"], context
    if mode in ("test", "test-delete", "same"):
        def others(files):
            return {path: f for path, f in files.items() if path not in (busy, "NEW.TMP")}
        assert (others(after_d), after_e) == (others(before_d), before_e), \
            "nothing may change; " + context

    if event:
        check_the_busy_archive(event, busy, archives[busy], new_kind, new_bytes, left, mode,
                               before_d, before_e, after_d, after_e, out, context)
        seen.add(("event", event))
    for name, kind in archives.items():
        if name == busy:
            continue
        shown = "D:\\" + name.upper()
        has_line = shown + " has a FILE_ID.DIZ\r\n" in out
        lacks_line = shown + " has no FILE_ID.DIZ\r\n" in out
        assert has_line != lacks_line, "one verdict for %s; %s" % (name, context)
        if kind == HAS:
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
    if event in ("writer", "unreadable"):
        # Neither read nor copied nor deleted: in use, or not readable.
        assert shown + " has no FILE_ID.DIZ\r\n" in out, context
        assert source is not None, "%s, %s, was deleted; %s" % (name, event, context)
        expected = before_d[name][0] if event == "unreadable" else left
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
    # And a copy of the program that user may run.
    binary_for_nobody = os.path.join(top, "zsift")
    shutil.copy(BINARY, binary_for_nobody)
    os.chmod(binary_for_nobody, 0o755)
    try:
        for number in range(RUNS):
            base = Path(top) / ("run%d" % number)
            base.mkdir()
            try:
                one_run(random.Random(rng.getrandbits(64)), base, seen, binary_for_nobody)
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
                [("event", event) for event in EVENTS if AS_ROOT or event != "unreadable"]:
            assert outcome in seen, "no run showed %s (ZSIFT_INVARIANT_SEED=%d)" % (outcome, SEED)
