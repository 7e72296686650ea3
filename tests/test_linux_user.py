"""What a Linux user meets in a first hour with the real binary: answers
given through a pipe, drive settings that name no directory, --help,
--version and other options, Ctrl+C at the question, a disk without room
for a new file or directory, a nightly log, and a dumb terminal (Linux
paths: tests/test_linux_paths.py). Each table runs redirected, and where
the screen matters on a real pseudo-terminal read through pyte."""

import errno
import os
import re
import subprocess

import pytest

from test_start_up import USAGE
from zsift_harness import (BANNER_BYTES, BANNER_LINES, BINARY, TerminalRun, drives,
                           environment_for, run_without_terminal, snapshot, tmpfs, zip_with)

PROMPT = "Create it (y/N)"
QUESTION = BANNER_BYTES + b"No such directory: E:\\NEW\r\n" + PROMPT.encode()
MOVED = b"D:\\OLD.ZIP has no FILE_ID.DIZ\r\nCopied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP\r\n\r\n"


@pytest.fixture
def dirs(tmp_path):
    """D: with one archive without FILE_ID.DIZ; E: empty, its NEW missing."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"README.TXT": b"no description"})
    return d_root, e_root


# ---- Answers from a pipe: a line feed alone ends the answer line.

def piped(command, args, env):
    """zsift with its standard input on a real pipe from `command`."""
    feeder = subprocess.Popen(command, stdout=subprocess.PIPE)
    try:
        return run_without_terminal(args, env=env, stdin=feeder.stdout)
    finally:
        feeder.stdout.close()
        feeder.kill()
        feeder.wait()


# (what, the command whose output is piped in, the lines as standard output
# shows them after the prompt, whether E:\NEW is made)
PIPES = [
    ("echo y", ["echo", "y"], b"y\r\n", True),
    ("yes", ["yes"], b"y\r\n", True),
    ("CR LF as before", ["printf", "y\\r\\n"], b"y\r\n", True),
    ("a lone CR as before", ["printf", " Y \\r"], b" Y \r\n", True),
    ("echo n", ["echo", "n"], b"n\r\n", False),
    ("an empty first line", ["printf", "\\ny\\n"], b"\r\n", False),
    ("asked again after a comma", ["printf", "y,n\\ny\\n"],
     b"y,n\r\n\r\nRedo from start\r\n" + PROMPT.encode() + b"y\r\n", True),
    ("asked again, CR LF", ["printf", "y,n\\r\\ny\\r\\n"],
     b"y,n\r\n\r\nRedo from start\r\n" + PROMPT.encode() + b"y\r\n", True),
]


@pytest.mark.parametrize("what,command,answered,made", PIPES, ids=[p[0] for p in PIPES])
def test_answers_from_a_pipe(dirs, what, command, answered, made):
    d_root, e_root = dirs
    result = piped(command, ["d:\\", "e:\\new"], drives(d=d_root, e=e_root))
    assert result.returncode == 0
    assert result.stdout == QUESTION + answered + (MOVED if made else b"")
    assert (e_root / "NEW").exists() == made
    assert os.listdir(d_root) == ([] if made else ["OLD.ZIP"])


def test_an_answer_line_from_a_file_on_the_screen(dirs, tmp_path):
    """Keys from a file of Linux lines, output on the screen."""
    d_root, e_root = dirs
    answer = tmp_path / "answer.txt"
    answer.write_bytes(b"y\n")
    run = TerminalRun(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root),
                      stdin_path=str(answer))
    assert run.finish() == 0
    assert run.lines()[:12] == BANNER_LINES + [
        "No such directory: E:\\NEW", PROMPT + "y", "D:\\OLD.ZIP has no FILE_ID.DIZ",
        "Copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP", ""]
    assert os.listdir(e_root / "NEW") == ["OLD.ZIP"]


# ---- --help, -h and --version anywhere; any other option refused.

HELP_START = "On Linux a directory may be a Linux path"

# (the arguments, the lines shown first, whether --help's lines on Linux
# follow them)
HABITS = [
    (["--help"], BANNER_LINES + USAGE, True),
    (["-h"], BANNER_LINES + USAGE, False),
    (["--version"], BANNER_LINES, False),
    (["d:\\", "e:\\", "--help"], BANNER_LINES + USAGE, True),
    (["-h", "/nonexistent/x/y"], BANNER_LINES + USAGE, False),
    (["--version", ""], BANNER_LINES, False),
    (["--frobnicate", "--version"], BANNER_LINES, False),
]


@pytest.mark.parametrize("args,shown,linux", HABITS, ids=[" ".join(h[0]) for h in HABITS])
def test_linux_habits(args, shown, linux):
    result = run_without_terminal(args)
    assert result.returncode == 0
    assert result.stderr == b""
    text = "".join(line + "\r\n" for line in shown).encode()
    assert result.stdout.startswith(text)
    rest = result.stdout[len(text):]
    assert rest.startswith(b"\r\n" + HELP_START.encode()) if linux else rest == b""
    run = TerminalRun(args)
    assert run.finish() == 0
    assert run.lines()[:len(shown)] == shown
    assert (HELP_START in run.text()) == linux
    assert run.terminal_restored()


# What a shell showed before zsift started: kept, as a Linux tool's help
# keeps it.
SHELL_LINES = [b"$ ls", b"in  out", b"$ zsift --help"]


@pytest.mark.parametrize("args,shown", [(["--help"], BANNER_LINES + USAGE),
                                        (["-h"], BANNER_LINES + USAGE),
                                        (["--version"], BANNER_LINES)],
                         ids=["--help", "-h", "--version"])
@pytest.mark.parametrize("term", ["xterm", "dumb"])
def test_help_and_version_print_as_a_linux_tool_does(args, shown, term):
    """On the terminal: the text below what was there, which stays, and no
    sequence at all (no clear, no colours, no question for the cursor)."""
    before = b"\r\n".join(SHELL_LINES) + b"\r\n"
    run = TerminalRun(args, env={"TERM": term}, before=before, lines=40)
    assert run.finish() == 0
    assert b"\x1b" not in run.raw, run.raw[:200]
    lines = run.lines()
    assert lines[:3] == [line.decode() for line in SHELL_LINES]
    assert lines[3:3 + len(shown)] == shown
    assert run.terminal_restored()


@pytest.mark.parametrize("option", ["-T", "-D", "-V", "-H", "--HELP", "-help", "--frobnicate",
                                    "-", "--", "--test=yes", "-t x"])
def test_another_option_is_refused(dirs, option):
    """One line on standard error naming the switches, exit status 2,
    nothing shown and nothing done, also on the terminal."""
    d_root, e_root = dirs
    env = drives(d=d_root, e=e_root)
    result = run_without_terminal(["d:\\", option, "e:\\"], env=env)
    assert result.returncode == 2
    assert result.stdout == b""
    line = result.stderr.decode()
    assert line.count("\n") == 1 and line.startswith("zsift: ")
    assert "unknown option" in line and "/T" in line and "/D" in line
    assert os.listdir(d_root) == ["OLD.ZIP"] and os.listdir(e_root) == []
    run = TerminalRun(["d:\\", option, "e:\\"], env=env)
    assert run.finish() == 2
    assert "".join(run.screen.display).startswith(line.rstrip("\n"))
    assert run.terminal_restored()
    assert os.listdir(d_root) == ["OLD.ZIP"] and os.listdir(e_root) == []


# ---- Ctrl+C at the question: "*Break*" after the typed text, and no line
# end of its own.

HIT_ANY_KEY = "Hit any key to return to system"

# (what, typed before Ctrl+C, screen lines 8 on)
BREAKS = [
    ("a short answer", b"y", [PROMPT + "y*Break*", HIT_ANY_KEY, ""]),
    ("the cursor moved back", b"yes\x1b[D\x1b[D", [PROMPT + "yes*Break*", HIT_ANY_KEY, ""]),
    ("*Break* fills the line", b"x" * 58, [PROMPT + "x" * 58 + "*Break*", HIT_ANY_KEY, ""]),
    ("the answer fills the line", b"x" * 65, [PROMPT + "x" * 65, "*Break*", HIT_ANY_KEY, ""]),
]


@pytest.mark.parametrize("what,typed,shown", BREAKS, ids=[b[0] for b in BREAKS])
def test_break_on_the_screen(dirs, what, typed, shown):
    d_root, e_root = dirs
    run = TerminalRun(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root))
    assert run.wait_for(PROMPT)
    assert run.wait_until_raw()
    run.type(typed + b"\x03")
    assert run.wait_for(HIT_ANY_KEY), run.text()
    assert run.lines()[8:8 + len(shown)] == shown
    assert run.wait_until_raw()
    run.type(b"k")
    assert run.finish() == 0
    assert run.lines()[8:8 + len(shown)] == shown
    assert not (e_root / "NEW").exists()
    assert run.terminal_restored()


def test_break_with_output_redirected(dirs, tmp_path):
    """Keys typed on the terminal: the file ends in the typed text and
    "*Break*", exactly."""
    d_root, e_root = dirs
    out = tmp_path / "out.txt"
    run = TerminalRun(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root),
                      stdout_path=str(out))
    assert run.wait_until_raw()
    run.type(b"y\x03")
    assert run.finish() == 0
    assert out.read_bytes() == QUESTION + b"y*Break*"
    assert HIT_ANY_KEY not in run.text()
    assert not (e_root / "NEW").exists()


def test_break_from_a_pipe(dirs):
    d_root, e_root = dirs
    result = piped(["printf", "y\\003\\n"], ["d:\\", "e:\\new"], drives(d=d_root, e=e_root))
    assert result.returncode == 0
    assert result.stdout == QUESTION + b"*Break*"
    assert not (e_root / "NEW").exists()


# ---- A disk with no free inodes: creating a directory or the copy's file
# is refused with 5, as DOS refuses it on a full disk or directory.

def fill_inodes(directory):
    """Files in `directory` until its disk has no free inode."""
    for number in range(1000):
        try:
            open(os.path.join(directory, "F%d" % number), "wb").close()
        except OSError as error:
            assert error.errno == errno.ENOSPC, error
            return
    raise AssertionError("the disk still had free inodes after 1000 files")


def test_making_the_directory_on_a_disk_without_free_inodes(dirs, tmp_path):
    d_root, _ = dirs
    full = tmp_path / "full"
    with tmpfs(full, size="1m", inodes=8):
        fill_inodes(full)
        before = snapshot(full)
        result = piped(["echo", "y"], ["d:\\", "e:\\new"], drives(d=d_root, e=full))
        assert result.returncode == 0
        assert result.stdout == QUESTION + b"y\r\nDOS Error # 5 Making Subdir.\r\n"
        assert snapshot(full) == before
    assert os.listdir(d_root) == ["OLD.ZIP"]


def test_the_copy_on_a_disk_without_free_inodes(dirs, tmp_path):
    d_root, _ = dirs
    old = (d_root / "OLD.ZIP").read_bytes()
    full = tmp_path / "full"
    with tmpfs(full, size="1m", inodes=8):
        fill_inodes(full)
        before = snapshot(full)
        result = run_without_terminal(["d:\\", "e:\\"], env=drives(d=d_root, e=full))
        assert result.returncode == 0
        assert result.stdout == BANNER_BYTES + (
            b"D:\\OLD.ZIP has no FILE_ID.DIZ\r\n"
            b"Copy command failed - source file will not be deleted!  5 \r\n\r\n")
        assert snapshot(full) == before, "no temporary file is left"
    assert (d_root / "OLD.ZIP").read_bytes() == old


# ---- Drive settings that name no directory: one line on standard error,
# standard output as if the drive had never been set.

def missing_line(variable, value, what, host_path=None):
    shown = '"%s"' % value + ('' if host_path is None else ' ("%s")' % host_path)
    return ("zsift: %s=%s: %s; drive %s: does not exist\n"
            % (variable, shown, what, variable[-1])).encode()


# (what, the setting of E:, the line on standard error; {tmp} is the test's
# directory, the working directory of the run)
SETTINGS = [
    ("a missing directory", "{tmp}/nowhere", missing_line("ZSIFT_DRIVE_E", "{tmp}/nowhere",
                                                          "no such directory")),
    ("a file", "{tmp}/d/OLD.ZIP", missing_line("ZSIFT_DRIVE_E", "{tmp}/d/OLD.ZIP",
                                               "not a directory")),
    ("empty", "", missing_line("ZSIFT_DRIVE_E", "", "empty, names no directory")),
    ("relative and missing", "nowhere",
     missing_line("ZSIFT_DRIVE_E", "nowhere", "no such directory", "{tmp}/nowhere")),
]


@pytest.mark.parametrize("what,value,line", SETTINGS, ids=[s[0] for s in SETTINGS])
@pytest.mark.parametrize("args", [["d:\\", "e:\\"], ["d:\\", "e:\\new"], ["e:\\", "d:\\"]],
                         ids=["E: as directory2", "below E:", "E: as directory1"])
def test_a_drive_setting_that_names_no_directory(dirs, tmp_path, what, value, line, args):
    d_root, _ = dirs
    tmp = str(tmp_path)
    env = drives(d=d_root)
    unset = run_without_terminal(args, env=env, cwd=tmp)
    env["ZSIFT_DRIVE_E"] = value.format(tmp=tmp)
    result = run_without_terminal(args, env=env, cwd=tmp)
    assert result.returncode == 0
    assert result.stderr == line.replace(b"{tmp}", tmp.encode())
    assert result.stdout == unset.stdout
    assert unset.stderr == b""
    assert os.listdir(d_root) == ["OLD.ZIP"]


def test_a_drive_setting_line_follows_the_screen(dirs):
    """On the terminal, which the program clears and paints, the line is
    written when the program hands the terminal back: below its output."""
    d_root, _ = dirs
    env = drives(d=d_root, e="/nonexistent")
    run = TerminalRun(["d:\\", "e:\\", "/d", "/t"], env=env)
    assert run.finish() == 0
    lines = run.lines()
    assert lines[:11] == BANNER_LINES + [
        "D:\\OLD.ZIP has no FILE_ID.DIZ", "Would have Deleted D:\\OLD.ZIP", "",
        'zsift: ZSIFT_DRIVE_E="/nonexistent": no such directory; drive E: does not exist']
    assert run.terminal_restored()


# ---- Relative settings and a mapped C:.

@pytest.fixture
def c_tree(tmp_path):
    """{tmp}/c/zips/in holding OLD.ZIP (without FILE_ID.DIZ), {tmp}/out
    empty, {tmp}/link a symbolic link to {tmp}/c."""
    zips = tmp_path / "c" / "zips" / "in"
    zips.mkdir(parents=True)
    zip_with(zips / "OLD.ZIP", {"README.TXT": b"no description"})
    (tmp_path / "out").mkdir()
    os.symlink(tmp_path / "c", tmp_path / "link")
    return tmp_path


# (what, the setting of C:, the working directory below {tmp}, the
# directory word that names {tmp}/c/zips/in)
MAPPED_C = [
    ("inside the mapping", "{tmp}/c", "c/zips", "in"),
    ("at the mapping's root", "{tmp}/c", "c", "zips\\in"),
    ("outside: C:'s root", "{tmp}/c", "out", "zips\\in"),
    ("through a link", "{tmp}/link", "c/zips", "in"),
    ("relative setting", "c", "", "zips\\in"),
    ("relative setting, inside", "../..", "c/zips/in", "."),
]


@pytest.mark.parametrize("what,c_value,cwd,word", MAPPED_C, ids=[m[0] for m in MAPPED_C])
def test_a_mapped_c_keeps_the_working_directory_inside_it(c_tree, what, c_value, cwd, word):
    tmp = str(c_tree)
    # E: relative as well: from the working directory, not from C:.
    out = os.path.relpath(c_tree / "out", c_tree / cwd)
    env = {"TZ": "UTC", "ZSIFT_DRIVE_C": c_value.format(tmp=tmp), "ZSIFT_DRIVE_E": out}
    result = run_without_terminal([word, "e:\\"], env=env, cwd=os.path.join(tmp, cwd))
    assert result.returncode == 0
    assert result.stderr == b""
    upper = word.upper()
    assert result.stdout == BANNER_BYTES + (
        "%s\\OLD.ZIP has no FILE_ID.DIZ\r\nCopied %s\\OLD.ZIP to E:\\OLD.ZIP\r\n\r\n"
        % (upper, upper)).encode()
    assert os.listdir(c_tree / "out") == ["OLD.ZIP"]


# ---- A nightly log: with no terminal every message stands on one line, so
# that the README's recipes find whole lines; COLUMNS sets the width where
# it is given.

RECIPE = "tr -d '\\r' < \"$1\" | grep -E '^(Copied|Deleted) '"


@pytest.fixture
def deep(tmp_path):
    """Directories whose DOS paths are about 60 characters long below D:
    and E:, three archives without FILE_ID.DIZ in the first."""
    names = ["UPLOADS", "SORTED", "BY", "LETTER", "AND", "DATE", "INCOMING"]
    first = tmp_path / "d" / os.path.join(*names)
    second = tmp_path / "e" / os.path.join(*names)
    first.mkdir(parents=True)
    second.mkdir(parents=True)
    for name in ("GAME1.ZIP", "GAME2.ZIP", "A-LONGER.ZIP"):
        zip_with(first / name, {"README.TXT": b"no description"})
    dos = "\\".join(names)
    return tmp_path, "D:\\" + dos, "E:\\" + dos


@pytest.mark.parametrize("columns,width", [(None, None), ("100", 100), ("wide", None),
                                           ("19", None)],
                         ids=["no COLUMNS", "COLUMNS=100", "COLUMNS=wide", "COLUMNS=19"])
def test_a_nightly_log_holds_each_message_on_one_line(deep, columns, width):
    tmp_path, first, second = deep
    log = tmp_path / "nightly.log"
    env = drives(d=tmp_path / "d", e=tmp_path / "e")
    env["COLUMNS"] = columns
    with open(log, "ab") as out:
        result = subprocess.run([BINARY, first, second], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, env=environment_for(env),
                                start_new_session=True, timeout=60, check=False)
    assert result.returncode == 0
    moved = sorted(os.listdir(tmp_path / "e" / second[3:].replace("\\", "/")))
    assert moved == ["A-LONGER.ZIP", "GAME1.ZIP", "GAME2.ZIP"]
    found = subprocess.run(["sh", "-c", RECIPE, "sh", str(log)], capture_output=True,
                           check=True).stdout.decode().splitlines()
    expected = sorted("Copied %s\\%s to %s\\%s" % (first, name, second, name) for name in moved)
    if width is None:
        assert sorted(found) == expected, "whole lines"
        assert all(len(line) > 120 for line in found)
    else:
        # Cut where the fit check puts a line end: the target starts a line.
        assert sorted(found) == sorted("Copied %s\\%s to " % (first, name) for name in moved)
        text = log.read_bytes().decode()
        assert all(len(line) <= width for line in text.split("\r\n"))


# ---- A dumb terminal (TERM=dumb, or no TERM): nothing but characters, CR
# and LF, and the lines a teletype would show.

def teletype_bytes_only(raw):
    """Whether the bytes hold nothing but characters, CR and LF (and the
    bell): no sequence, no other control byte."""
    return re.fullmatch(rb"[\r\n\a\x20-\x7e\x80-\xff]*", raw) is not None


@pytest.mark.parametrize("term", ["dumb", None], ids=["TERM=dumb", "no TERM"])
def test_a_dumb_terminal_gets_characters_cr_and_lf_alone(dirs, term):
    """A whole run with the question, an answer edited with the cursor keys
    (which the terminal sends all the same), End and Backspace, and a move;
    on a terminal of 12 lines, so that the lines scroll as a teletype's."""
    d_root, e_root = dirs
    env = dict(drives(d=d_root, e=e_root), TERM=term)
    run = TerminalRun(["d:\\", "e:\\new"], env=env, lines=12, before=b"$ zsift\r\n")
    assert run.wait_for(PROMPT)
    assert run.wait_until_raw()
    # "nx", back over both, "y" over the "n", to the end, the "x" taken back.
    run.type(b"nx\x1b[D\x1b[Dy\x1b[F\x7f\r")
    assert run.finish() == 0
    assert teletype_bytes_only(run.raw), run.raw
    assert os.listdir(e_root / "NEW") == ["OLD.ZIP"], "the answer was y"
    transcript = ["$ zsift"] + BANNER_LINES + [
        "No such directory: E:\\NEW", PROMPT + "y", "D:\\OLD.ZIP has no FILE_ID.DIZ",
        "Copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP", "", ""]
    assert run.lines() == transcript[-12:]
    assert run.terminal_restored()
