"""zsift without arguments, and its start-up tests, on a real terminal
emulator and with standard output redirected."""

import os

import pytest

from zsift_harness import BANNER_LINES as BANNER
from zsift_harness import TerminalRun, run_without_terminal

USAGE = [
    "ZSIFT directory1 directory2 [/D] [/T]",
    "",
    "where:",
    "Directory1 is the full drive and path containing the ZIP files to be tested.",
    "Directory2 is the complete drive and path where ZIP files that do NOT",
    "           contain a FILE_ID.DIZ should be moved to.",
    "/D (optional) -do not move the ZIP files that don't contain a FILE_ID.DIZ,",
    "   delete them.",
    "/T (optional) - test only, don't move or delete files",
]
USAGE_BYTES = "".join(line + "\r\n" for line in BANNER + USAGE).encode()

# What a terminal shows when the program is started from a shell.
SHELL = b"earlier output\r\n$ zsift\r\n"


@pytest.mark.parametrize("args", [[], [""], ["", "   "]])
def test_usage_on_the_screen(args):
    run = TerminalRun(args, before=SHELL)
    assert run.finish() == 0
    assert run.lines() == BANNER + USAGE + [""] * 9
    assert run.screen.cursor.y == 16 and run.screen.cursor.x == 0
    assert run.screen.position_queries == 0, "the screen is cleared before anything is drawn"
    assert run.terminal_restored()


def test_usage_on_a_wider_terminal():
    run = TerminalRun([], columns=132, lines=43)
    assert run.finish() == 0
    assert run.lines() == BANNER + USAGE + [""] * 27


def test_usage_redirected_to_a_file(tmp_path):
    out = tmp_path / "out.txt"
    run = TerminalRun([], stdout_path=str(out), before=SHELL)
    assert run.finish() == 0
    assert out.read_bytes() == USAGE_BYTES
    assert run.lines() == [""] * 25, "the display is cleared all the same"
    assert run.terminal_restored()


def test_usage_without_a_terminal():
    result = run_without_terminal([])
    assert result.returncode == 0
    assert result.stdout == USAGE_BYTES
    assert result.stderr == b""


def test_standard_input_closed_without_a_terminal():
    result = run_without_terminal([], close_stdin=True)
    assert result.returncode == 0
    assert result.stdout == USAGE_BYTES


def test_dos_1_ends_silently(tmp_path):
    run = TerminalRun([], env={"ZSIFT_DOS_VERSION": "1.00"}, before=SHELL)
    assert run.finish() == 0
    assert run.raw == b"", "not a byte to the terminal"
    assert run.lines()[:2] == ["earlier output", "$ zsift"]
    out = tmp_path / "out.txt"
    run = TerminalRun([], env={"ZSIFT_DOS_VERSION": "1.00"}, stdout_path=str(out))
    assert run.finish() == 0
    assert out.read_bytes() == b""


def test_dos_2_00_is_told_it_is_too_old():
    run = TerminalRun(["d:\\in", "e:\\out"], env={"ZSIFT_DOS_VERSION": "2.00"}, before=SHELL)
    assert run.finish() == 0
    assert run.screen.position_queries == 1, "the terminal is asked where its cursor is"
    # The message goes where the cursor was; what the shell showed stays.
    assert run.lines()[:5] == ["earlier output", "$ zsift", "", "Requires DOS 2.10 or later", ""]
    assert run.screen.cursor.y == 4 and run.screen.cursor.x == 0
    assert run.terminal_restored()


def test_dos_2_00_redirected(tmp_path):
    out = tmp_path / "out.txt"
    run = TerminalRun([], env={"ZSIFT_DOS_VERSION": "2.00"}, stdout_path=str(out))
    assert run.finish() == 0
    assert out.read_bytes() == b"\r\nRequires DOS 2.10 or later\r\n"
    assert run.raw == b""
    result = run_without_terminal([], env={"ZSIFT_DOS_VERSION": "2.00"})
    assert result.stdout == b"\r\nRequires DOS 2.10 or later\r\n"


def test_dos_2_00_at_the_bottom_of_a_full_terminal():
    before = b"".join(b"line %d\r\n" % i for i in range(1, 25)) + b"$ zsift"
    run = TerminalRun([], env={"ZSIFT_DOS_VERSION": "2.00"}, before=before + b"\r\n")
    assert run.finish() == 0
    # The cursor was on the bottom line, taken as the line above it; the
    # message then scrolls the whole screen up by one.
    assert run.lines()[-4:] == ["line 24", "$ zsift", "Requires DOS 2.10 or later", ""]
    assert run.lines()[0] == "line 3"
    assert run.terminal_restored()


def test_dos_2_10_runs():
    run = TerminalRun([], env={"ZSIFT_DOS_VERSION": "2.10"})
    assert run.finish() == 0
    assert run.lines()[:16] == BANNER + USAGE


def test_usage_wraps_on_a_40_column_terminal():
    run = TerminalRun([], columns=40, lines=25)
    assert run.finish() == 0
    wrapped = []
    for line in BANNER + USAGE:
        wrapped += [line[i:i + 40] for i in range(0, max(len(line), 1), 40)]
    # Lines of more than 40 characters go on on the next line; one of exactly
    # 40 would leave no empty line after it.
    assert run.lines()[:len(wrapped)] == [w.rstrip() for w in wrapped]
    assert run.terminal_restored()
