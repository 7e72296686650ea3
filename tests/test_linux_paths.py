"""Linux paths on the command line of the real binary: each argument that is
a host path is given to the program as a DOS path (its C: path, or a drive
mapped onto it and named on standard error), so that a "/D" or "/T" inside
it is never a switch; the Linux options; what is refused (exit status 2,
nothing done); the exit statuses; and the archives a search passes over for
their names, told on standard error. The command lines as a table of
argument lists against what happens on the disk."""

import os
import re
import shutil
import signal
import subprocess
import tempfile

import pytest

from test_start_up import USAGE
from zsift_harness import (BANNER_BYTES, BANNER_LINES, BINARY, TerminalRun, drives,
                           run_redirected, run_without_terminal, zip_with)

DIZ = {"FILE_ID.DIZ": b"a description", "GAME.EXE": b"MZ"}
PLAIN = {"README.TXT": b"no description"}
DIRS = ["srv/dl/in", "srv/dl/out", "home/tom/uploads", "home/tom/nodiz", "my dir"]


def make_tree():
    """A tree below a directory of a short DOS name in /tmp, so that its
    paths have C: paths within DOS's limits:
      srv/dl/in          OLD.ZIP (no FILE_ID.DIZ), GAME.ZIP (with)
      srv/dl/out         empty
      home/tom/uploads   OLD.ZIP
      home/tom/nodiz     empty
      my dir             OLD.ZIP"""
    root = tempfile.mkdtemp(dir="/tmp", prefix="")
    assert re.fullmatch(r"/tmp/[a-z0-9_]{8}", root), root
    for directory in DIRS:
        os.makedirs(os.path.join(root, directory))
    zip_with(os.path.join(root, "srv/dl/in/OLD.ZIP"), PLAIN)
    zip_with(os.path.join(root, "srv/dl/in/GAME.ZIP"), DIZ)
    zip_with(os.path.join(root, "home/tom/uploads/OLD.ZIP"), PLAIN)
    zip_with(os.path.join(root, "my dir/OLD.ZIP"), PLAIN)
    return root


@pytest.fixture
def base():
    root = make_tree()
    yield root
    shutil.rmtree(root)


@pytest.fixture
def two_bases():
    """Two trees as `base`, for two runs of one scene."""
    roots = [make_tree(), make_tree()]
    yield roots
    for root in roots:
        shutil.rmtree(root)


def state(root):
    """The names in each directory of the tree, and any directory made."""
    found = {}
    for top, dirs, names in os.walk(root):
        found[os.path.relpath(top, root)] = sorted(names)
    return found


BEFORE = {".": [], "srv": [], "srv/dl": [], "srv/dl/in": ["GAME.ZIP", "OLD.ZIP"],
          "srv/dl/out": [], "home": [], "home/tom": [], "home/tom/uploads": ["OLD.ZIP"],
          "home/tom/nodiz": [], "my dir": ["OLD.ZIP"]}


def changed(**directories):
    """BEFORE with the directories given (path with "__" for "/") changed."""
    after = dict(BEFORE)
    for key, names in directories.items():
        after[key.replace("__", "/").replace("_", " ")] = names
    return after


MOVED = changed(srv__dl__in=["GAME.ZIP"], srv__dl__out=["OLD.ZIP"])
DELETED = changed(srv__dl__in=["GAME.ZIP"])

# (what, the arguments ({b}: the tree's root), the answer typed, the tree
# afterwards, lines that standard output holds ({c}: the root's C: path),
# standard error)
RUNS = [
    ("/dl in a path moves, never deletes", ["{b}/srv/dl/in", "{b}/srv/dl/out"], None, MOVED,
     ["Copied {c}\\SRV\\DL\\IN\\OLD.ZIP to {c}\\SRV\\DL\\OUT\\OLD.ZIP"], ""),
    ("~ of a user named t... is no test run", ["~/uploads", "~/nodiz"], None,
     changed(home__tom__uploads=[], home__tom__nodiz=["OLD.ZIP"]),
     ["Copied {c}\\HOME\\TOM\\UPLOADS\\OLD.ZIP to {c}\\HOME\\TOM\\NODIZ\\OLD.ZIP"], ""),
    ("relative, a trailing /, and /T", ["srv/dl/in/", "srv/dl/out/", "/T"], None, BEFORE,
     ["Would have copied {c}\\SRV\\DL\\IN\\OLD.ZIP to {c}\\SRV\\DL\\OUT\\OLD.ZIP"], ""),
    ("./ and .. with /d", ["./srv/dl/in", "./srv/../srv/dl/out", "/d"], None, DELETED,
     ["Deleted {c}\\SRV\\DL\\IN\\OLD.ZIP"], ""),
    ("a blank: a drive of its own", ["my dir", "srv/dl/out"], None,
     changed(my_dir=[], srv__dl__out=["OLD.ZIP"]),
     ["Copied Z:\\OLD.ZIP to {c}\\SRV\\DL\\OUT\\OLD.ZIP"], 'zsift: "{b}/my dir" is drive Z:\n'),
    ("-t", ["{b}/srv/dl/in", "-t", "{b}/srv/dl/out"], None, BEFORE,
     ["Would have copied {c}\\SRV\\DL\\IN\\OLD.ZIP to {c}\\SRV\\DL\\OUT\\OLD.ZIP"], ""),
    ("-n", ["-n", "{b}/srv/dl/in", "{b}/srv/dl/out"], None, BEFORE,
     ["Would have copied {c}\\SRV\\DL\\IN\\OLD.ZIP to {c}\\SRV\\DL\\OUT\\OLD.ZIP"], ""),
    ("--test", ["srv/dl/in/", "srv/dl/out/", "--test"], None, BEFORE,
     ["Would have copied {c}\\SRV\\DL\\IN\\OLD.ZIP to {c}\\SRV\\DL\\OUT\\OLD.ZIP"], ""),
    ("--dry-run with /d", ["srv/dl/in/", "/d", "--dry-run"], None, BEFORE,
     ["Would have Deleted {c}\\SRV\\DL\\IN\\OLD.ZIP"], ""),
    ("a missing directory2, made as typed", ["srv/dl/in/", "srv/dl/New"], b"y\n",
     dict(MOVED, **{"srv/dl/out": [], "srv/dl/New": ["OLD.ZIP"]}),
     ["No such directory: {c}\\SRV\\DL\\NEW", "Create it (y/N)y",
      "Copied {c}\\SRV\\DL\\IN\\OLD.ZIP to {c}\\SRV\\DL\\NEW\\OLD.ZIP"], ""),
    ("--help anywhere: nothing done", ["{b}/srv/dl/in", "{b}/srv/dl/out", "--help"], None, BEFORE,
     USAGE[:1], ""),
    # DOS command lines keep their meaning.
    ("DOS paths", ["d:\\", "e:\\"], None, MOVED, ["Copied D:\\OLD.ZIP to E:\\OLD.ZIP"], ""),
    ("DOS paths, /d", ["d:\\", "e:\\", "/d"], None, DELETED, ["Deleted D:\\OLD.ZIP"], ""),
    ("/D glued to a DOS word", ["d:\\", "e:\\bad/d"], None, DELETED, ["Deleted D:\\OLD.ZIP"], ""),
    ("/d/t", ["d:\\", "e:\\", "/d/t"], None, BEFORE, ["Would have Deleted D:\\OLD.ZIP"], ""),
]


def dos_path(root):
    """The C: path of a directory whose every name is a DOS name."""
    return "C:" + root.upper().replace("/", "\\")


@pytest.mark.parametrize("what,args,typed,after,lines,error", RUNS, ids=[r[0] for r in RUNS])
def test_command_lines_against_the_disk(base, tmp_path, what, args, typed, after, lines, error):
    env = dict(drives(d=os.path.join(base, "srv/dl/in"), e=os.path.join(base, "srv/dl/out")),
               HOME=os.path.join(base, "home/tom"))
    result = run_redirected([a.format(b=base) for a in args], env=env, input_bytes=typed,
                            tmp_path=tmp_path, cwd=base)
    assert result.returncode == 0
    assert result.stderr.decode() == error.format(b=base)
    # Lines as printed, with the line ends of the fit check taken out.
    shown = result.stdout.decode("latin-1").replace("\r\n", "\n")
    joined = shown.replace("\n", "")
    for line in lines:
        assert line.format(c=dos_path(base)) in joined, shown
    assert state(base) == after


# (what, the arguments, the line on standard error)
REFUSED = [
    ("a parent that is missing", ["{b}/srv/dl/in", "{b}/nowhere/new"],
     "zsift: {b}/nowhere/new: no such directory, nor {b}/nowhere to make it in\n"),
    ("a file", ["{b}/srv/dl/in/OLD.ZIP", "e:\\"], "zsift: {b}/srv/dl/in/OLD.ZIP: not a directory\n"),
    ("a missing name that is no DOS name", ["srv/dl/in/", "srv/a new one"],
     'zsift: "srv/a new one": no such directory, and "a new one" is no DOS name that it could '
     'be made under\n'),
    ("the third word", ["d:\\", "e:\\", "/nowhere/at/all"],
     "zsift: /nowhere/at/all: no such directory, nor /nowhere/at to make it in\n"),
    ("-T, with /d", ["-T", "d:\\", "/d"],
     "zsift: -T: unknown option; the switches are /T (test only, also -t) and /D (delete)\n"),
]


@pytest.mark.parametrize("what,args,line", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_refused_command_line_does_nothing(base, what, args, line):
    env = drives(d=os.path.join(base, "srv/dl/in"), e=os.path.join(base, "srv/dl/out"))
    result = run_without_terminal([a.format(b=base) for a in args], env=env, cwd=base)
    assert result.returncode == 2
    assert result.stdout == b"", "nothing shown"
    assert result.stderr.decode() == line.format(b=base)
    assert state(base) == BEFORE


# ---- A word that could be read both ways: refused, never guessed.

@pytest.fixture
def mirror():
    """A download mirror sorted by first letter, below a directory of a
    short DOS name in /tmp:
      files/OLD.ZIP, files/d/DGAME.ZIP, files/t/TGAME.ZIP   no FILE_ID.DIZ
      rejected, out, out/d                                 empty"""
    root = tempfile.mkdtemp(dir="/tmp", prefix="")
    for directory in ["files/d", "files/t", "rejected", "out/d"]:
        os.makedirs(os.path.join(root, directory))
    for path in ["files/OLD.ZIP", "files/d/DGAME.ZIP", "files/t/TGAME.ZIP"]:
        zip_with(os.path.join(root, path), PLAIN)
    yield root
    shutil.rmtree(root)


MIRROR = {".": [], "files": ["OLD.ZIP"], "files/d": ["DGAME.ZIP"], "files/t": ["TGAME.ZIP"],
          "rejected": [], "out": [], "out/d": []}


def refused_line(word, directory, switches):
    """The refusal of a word read two ways, as zsift words it."""
    return ("zsift: %s could be read two ways: the directory %s (write %s/ or ./%s) or %s with "
            "the switch%s %s (write %s %s)\n"
            % (word, word, word, word, directory, "es" if " " in switches else "", switches,
               directory, switches))


# (what, the arguments, the line on standard error (None: the run goes on),
# the mirror afterwards, a line standard output holds ({c}: the root's C:
# path))
TWO_READINGS = [
    ("files/d", ["files/d", "rejected"], refused_line("files/d", "files", "/D"), MIRROR, None),
    ("out/d as directory2", ["files", "out/d"], refused_line("out/d", "out", "/D"), MIRROR, None),
    ("files/t", ["files/t", "rejected"], refused_line("files/t", "files", "/T"), MIRROR, None),
    ("in/d/t", ["files/d/t", "rejected"], refused_line("files/d/t", "files", "/D /T"), MIRROR,
     None),
    ("IN/D, upper case", ["FILES/D", "rejected"], refused_line("FILES/D", "FILES", "/D"),
     MIRROR, None),
    ("the third word", ["files", "rejected", "out/t"], refused_line("out/t", "out", "/T"),
     MIRROR, None),
    # What the line says to write: the directory, or the switch.
    ("files/d/ is the directory", ["files/d/", "rejected/"], None,
     dict(MIRROR, **{"files/d": [], "rejected": ["DGAME.ZIP"]}),
     "Copied {c}\\FILES\\D\\DGAME.ZIP to {c}\\REJECTED\\DGAME.ZIP"),
    ("./files/d is the directory", ["./files/d", "./rejected"], None,
     dict(MIRROR, **{"files/d": [], "rejected": ["DGAME.ZIP"]}),
     "Copied {c}\\FILES\\D\\DGAME.ZIP to {c}\\REJECTED\\DGAME.ZIP"),
    ("files /D is the switch", ["files", "/D"], None, dict(MIRROR, files=[]),
     "Deleted FILES\\OLD.ZIP"),
    # A switch glued to a DOS path stays a switch (and DOS takes its "/" for
    # a "\\" as well).
    ("C:\\...\\FILES/T", ["{c}\\FILES/T", "rejected"], None, MIRROR,
     "Would have copied {c}\\FILES/T\\TGAME.ZIP to REJECTED\\TGAME.ZIP"),
    ("x\\bad/d", ["files\\", "x\\bad/d"], None, dict(MIRROR, files=[]),
     "Deleted FILES\\OLD.ZIP"),
    # Paths stay paths.
    ("files/t/", ["files/t/", "out/d/"], None,
     dict(MIRROR, **{"files/t": [], "out/d": ["TGAME.ZIP"]}),
     "Copied {c}\\FILES\\T\\TGAME.ZIP to {c}\\OUT\\D\\TGAME.ZIP"),
]


@pytest.mark.parametrize("what,args,line,after,shown", TWO_READINGS,
                         ids=[t[0] for t in TWO_READINGS])
def test_a_word_read_two_ways_is_refused_against_the_disk(mirror, what, args, line, after,
                                                          shown):
    c = dos_path(mirror)
    result = run_without_terminal([a.format(c=c) for a in args], cwd=mirror)
    assert state(mirror) == after
    if line is not None:
        assert result.returncode == 2
        assert result.stdout == b"", "nothing shown"
        assert result.stderr.decode() == line
        return
    assert result.returncode == 0
    assert result.stderr == b""
    assert shown.format(c=c) in result.stdout.decode("latin-1")


def test_a_drive_line_follows_the_screen(base):
    """On the terminal, which the program clears, the line that names a
    mapped drive comes at the end, below the run's output."""
    run = TerminalRun([os.path.join(base, "my dir"), "/d", "/t"], env={"TZ": "UTC"})
    assert run.finish() == 0
    assert run.lines()[:11] == BANNER_LINES + [
        "Z:\\OLD.ZIP has no FILE_ID.DIZ", "Would have Deleted Z:\\OLD.ZIP", "",
        'zsift: "%s/my dir" is drive Z:' % base]
    assert run.terminal_restored()
    assert state(base) == BEFORE


@pytest.mark.parametrize("levels", [5, 6])
def test_a_directory_too_deep_for_a_c_path_gets_a_drive(base, levels):
    """A directory whose C: path would leave no room for "\\" and a file
    name within DOS's 79 characters is given through a drive: below the
    tree's root, five names of eight characters still fit, six do not."""
    deep = os.path.join(base, *[letter * 8 for letter in "defghi"[:levels]])
    os.makedirs(deep)
    zip_with(os.path.join(deep, "OLD.ZIP"), PLAIN)
    result = run_without_terminal([deep, deep + "/new", "/d", "/t"])
    assert result.returncode == 0
    assert len(dos_path(deep)) == (60 if levels == 5 else 69)
    shown = dos_path(deep) if levels == 5 else "Z:"
    assert result.stderr.decode() == ("" if levels == 5 else "zsift: %s is drive Z:\n" % deep)
    # (The line ends of the fit check taken out.)
    assert result.stdout.replace(b"\r\n", b"") == BANNER_BYTES.replace(b"\r\n", b"") + (
        "%s\\OLD.ZIP has no FILE_ID.DIZWould have Deleted %s\\OLD.ZIP" % (shown, shown)).encode()


def test_from_a_working_directory_too_deep_for_dos_relative_words_work(base, tmp_path):
    """From a working directory whose C: path DOS cannot name as a current
    directory (deeper than 63 characters), the working directory is drive
    Z: and the current drive, so that `zsift in out` works as from a short
    one, and one line on standard error says so. A DOS path of C: from
    there still cannot be tested, as before."""
    deep = os.path.join(base, *["abcdefgh"] * 6)
    assert len(dos_path(deep)) - 3 > 63
    shallow = os.path.join(base, "short")
    for work in (deep, shallow):
        os.makedirs(os.path.join(work, "in"))
        os.makedirs(os.path.join(work, "out"))
        zip_with(os.path.join(work, "in", "OLD.ZIP"), PLAIN)
        zip_with(os.path.join(work, "in", "GAME.ZIP"), DIZ)
    from_deep = run_without_terminal(["in", "out"], cwd=deep)
    from_shallow = run_without_terminal(["in", "out"], cwd=shallow)
    assert from_deep.returncode == 0
    assert from_deep.stderr.decode() == (
        "zsift: the working directory %s is drive Z: (DOS cannot name it as the current "
        "directory of C:)\n" % deep)
    assert from_shallow.stderr == b""
    assert from_deep.stdout == from_shallow.stdout
    assert b"Copied IN\\OLD.ZIP to OUT\\OLD.ZIP\r\n" in from_deep.stdout
    assert sorted(os.listdir(os.path.join(deep, "in"))) == ["GAME.ZIP"]
    assert os.listdir(os.path.join(deep, "out")) == ["OLD.ZIP"]
    # Linux paths from there get drives of their own.
    zip_with(os.path.join(deep, "in", "NEW.ZIP"), PLAIN)
    result = run_without_terminal(["./in", "./out", "/t"], cwd=deep)
    assert result.returncode == 0
    assert b"Would have copied Y:\\NEW.ZIP to X:\\NEW.ZIP" in result.stdout
    # A DOS path of C: still cannot be tested from there.
    result = run_without_terminal([dos_path(os.path.join(deep, "in")), "out"], cwd=deep)
    assert result.stdout.endswith(b"No such directory: " + dos_path(
        os.path.join(deep, "in")).encode() + b"\r\n")


# ---- Exit statuses: 0 at every end of the program, 2 for a command line
# refused (signals: tests/test_robust_signals.py).

# (what, the arguments, standard input, the exit status)
ENDS = [
    ("without arguments", [], None, 0),
    ("a finished run", ["{b}/srv/dl/in", "{b}/srv/dl/out", "/t"], None, 0),
    ("an error message", ["d:\\nowhere", "e:\\"], None, 0),
    ("the failure report", ["{b}/srv/dl/in", "{b}/srv/new"], b"", 0),
    ("*Break*", ["{b}/srv/dl/in", "{b}/srv/new"], b"\x03", 0),
    ("--version", ["--version"], None, 0),
    ("an unknown option", ["--frobnicate"], None, 2),
    ("-V", ["-V"], None, 2),
    ("a host path refused", ["{b}/nowhere/x"], None, 2),
]


@pytest.mark.parametrize("what,args,typed,status", ENDS, ids=[e[0] for e in ENDS])
def test_exit_status(base, tmp_path, what, args, typed, status):
    env = drives(d=os.path.join(base, "srv/dl/in"), e=os.path.join(base, "srv/dl/out"))
    result = run_redirected([a.format(b=base) for a in args], env=env, input_bytes=typed,
                            tmp_path=tmp_path)
    assert result.returncode == status
    assert (result.stdout == b"") == (status == 2)
    assert state(base) == BEFORE


# ---- --exit-status: 1 for a run that ended before its scan had run to its
# end, or in which a copy or deletion failed; else 0. Standard output is the
# same as without it, and so is what is done.

def read_only_archive(base):
    os.chmod(os.path.join(base, "srv/dl/in/OLD.ZIP"), 0o444)


def directory_in_the_way(base):
    """A directory of the archive's name in directory2: the copy fails (5)."""
    os.mkdir(os.path.join(base, "srv/dl/out/OLD.ZIP"))


# (what, the arguments, standard input, what is done to the tree first, the
# exit status with --exit-status)
LINUX_ENDS = [
    ("a move", ["{b}/srv/dl/in", "{b}/srv/dl/out"], None, None, 0),
    ("a deletion", ["{b}/srv/dl/in", "/d"], None, None, 0),
    ("a test run", ["{b}/srv/dl/in", "{b}/srv/dl/out", "/t"], None, None, 0),
    ("nothing to do", ["{b}/srv/dl/out", "{b}/srv/dl/in"], None, None, 0),
    ("directory2 made", ["{b}/srv/dl/in", "{b}/srv/dl/new"], b"y\n", None, 0),
    ("--help", ["--help"], None, None, 0),
    ("--version", ["--version"], None, None, 0),
    ("the usage text", [], None, None, 1),
    ("directory1 missing", ["d:\\nowhere", "e:\\"], None, None, 1),
    ("directory2 missing, answered N", ["{b}/srv/dl/in", "{b}/srv/dl/new"], b"n\n", None, 1),
    ("directory2 missing, not answered", ["{b}/srv/dl/in", "{b}/srv/dl/new"], b"", None, 1),
    ("*Break*", ["{b}/srv/dl/in", "{b}/srv/dl/new"], b"\x03", None, 1),
    ("directory2 not made", ["d:\\", "e:\\no\\new"], b"y\n", None, 1),
    ("a copy failed", ["{b}/srv/dl/in", "{b}/srv/dl/out"], None, directory_in_the_way, 1),
    ("a deletion after the copy failed", ["{b}/srv/dl/in", "{b}/srv/dl/out"], None,
     read_only_archive, 1),
    ("a deletion failed", ["{b}/srv/dl/in", "/d"], None, read_only_archive, 1),
    ("a command line refused", ["files/d"], None, None, 2),
]


@pytest.mark.parametrize("what,args,typed,arrange,status", LINUX_ENDS,
                         ids=[e[0] for e in LINUX_ENDS])
def test_exit_status_asked_for(two_bases, tmp_path, what, args, typed, arrange, status):
    results = []
    for root, flag in zip(two_bases, [None, "--exit-status"]):
        if arrange:
            arrange(root)
        given = [a.format(b=root) for a in args]
        if flag:
            given.insert(len(given) // 2, flag)
        env = drives(d=os.path.join(root, "srv/dl/in"), e=os.path.join(root, "srv/dl/out"))
        results.append(run_redirected(given, env=env, input_bytes=typed, tmp_path=tmp_path,
                                      cwd=root))
    without, with_flag = results
    assert without.returncode == (2 if status == 2 else 0), "DOS's 0 without it"
    assert with_flag.returncode == status
    # The same lines, but for the trees' own paths.
    assert with_flag.stdout.replace(dos_path(two_bases[1]).encode(), b"ROOT") == \
        without.stdout.replace(dos_path(two_bases[0]).encode(), b"ROOT")
    assert with_flag.stderr.replace(two_bases[1].encode(), b"ROOT") == \
        without.stderr.replace(two_bases[0].encode(), b"ROOT")
    assert state(two_bases[0]) == state(two_bases[1])


def test_exit_status_after_a_signal_stays_128_and_n(base):
    """SIGTERM while the question waits for an answer: 143, with
    --exit-status as without it."""
    for flag in ([], ["--exit-status"]):
        run = subprocess.Popen([BINARY] + flag + [os.path.join(base, "srv/dl/in"),
                                                  os.path.join(base, "srv/dl/new")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
        try:
            # The prompt is written before the answer is read.
            output = b""
            while not output.endswith(b"Create it (y/N)"):
                chunk = os.read(run.stdout.fileno(), 4096)
                assert chunk, output
                output += chunk
            run.send_signal(signal.SIGTERM)
            assert run.wait(timeout=30) == -signal.SIGTERM
        finally:
            run.kill()
            run.wait()
            run.stdin.close()
            run.stdout.close()
            run.stderr.close()
    assert state(base) == BEFORE


# ---- Archives passed over for their names.

HIDDEN = ["Long Name.zip", "twin.zip", "TWIN.ZIP", "a-very-long-name.ZIP"]


def test_archives_passed_over_are_told_on_standard_error(tmp_path):
    """Standard output is as without them; one line on standard error
    counts them and names three."""
    plain, mixed = tmp_path / "plain", tmp_path / "mixed"
    for directory in (plain, mixed):
        directory.mkdir()
        zip_with(directory / "OLD.ZIP", PLAIN)
    for name in HIDDEN:
        zip_with(mixed / name, PLAIN)
    (mixed / "notes on it.txt").write_bytes(b"no archive")
    (mixed / "a folder.zip").mkdir()
    without = run_without_terminal(["d:\\", "/d", "/t"], env=drives(d=plain))
    result = run_without_terminal(["d:\\", "/d", "/t"], env=drives(d=mixed))
    assert result.returncode == 0
    assert result.stdout == without.stdout
    assert without.stderr == b""
    line = result.stderr.decode()
    found = re.fullmatch(r'zsift: passed over 4 files matching \*\.ZIP in (.*), whose names DOS '
                         r'cannot show: "(.*)", "(.*)", "(.*)" and 1 more\n', line)
    assert found, line
    assert found.group(1) == str(mixed)
    assert set(found.groups()[1:]) < set(HIDDEN)
    assert sorted(os.listdir(mixed)) == sorted(HIDDEN + ["OLD.ZIP", "notes on it.txt",
                                                         "a folder.zip"])


def test_archives_passed_over_on_the_terminal(tmp_path):
    """On the terminal the line comes at the end, below the run's output."""
    zips = tmp_path / "zips"
    zips.mkdir()
    zip_with(zips / "OLD.ZIP", PLAIN)
    zip_with(zips / "My Game.zip", PLAIN)
    run = TerminalRun(["d:\\", "/d", "/t"], env=drives(d=zips))
    assert run.finish() == 0
    assert run.lines()[7:10] == [
        "D:\\OLD.ZIP has no FILE_ID.DIZ", "Would have Deleted D:\\OLD.ZIP", ""]
    below = "".join(run.screen.display[10:])
    assert below.startswith('zsift: passed over 1 file matching *.ZIP in %s, whose name DOS '
                            'cannot show: "My Game.zip"' % zips)
    assert run.terminal_restored()
