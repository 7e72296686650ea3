"""The one question, "Create it (y/N)", answered on a real pseudo-terminal
with the key sequences a terminal sends, and with standard input and output
redirected; each run is checked on the screen or the bytes, and on whether
the directory was made."""

import os
import time

import pytest

from zsift_harness import (BANNER_BYTES, BANNER_LINES, TerminalRun, drives, run_redirected,
                           zip_with)

PROMPT = "Create it (y/N)"
ENTER = b"\r"
BACKSPACE = b"\x7f"
LEFT, RIGHT = b"\x1b[D", b"\x1b[C"
HOME, END = b"\x1b[H", b"\x1b[F"
INS, DEL = b"\x1b[2~", b"\x1b[3~"
ESC = b"\x1b"
CTRL_C = b"\x03"


@pytest.fixture
def dirs(tmp_path):
    """D: with one archive without FILE_ID.DIZ; E: empty, its NEW missing."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"README.TXT": b"no description"})
    return d_root, e_root


def ask(dirs, extra_args=(), **kwargs):
    d_root, e_root = dirs
    run = TerminalRun(["d:\\", "e:\\new"] + list(extra_args), env=drives(d=d_root, e=e_root),
                      **kwargs)
    return run


def wait_line(run, row, text, timeout=10.0):
    """Pumps until screen line `row` reads `text`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if run.lines()[row] == text:
            return True
        run.pump(0.02)
    return run.lines()[row] == text


def type_keys(run, steps):
    """Types each step once the program waits for a key. A step with a line
    given waits until the answer line shows it before the next step (so a
    lone Esc is seen alone)."""
    for keys, line in steps:
        assert run.wait_until_raw(), run.text()
        run.type(keys)
        if line is not None:
            assert wait_line(run, 8, PROMPT + line), run.text()


QUESTION_LINES = BANNER_LINES + ["No such directory: E:\\NEW"]
MOVED_LINES = ["D:\\OLD.ZIP has no FILE_ID.DIZ", "Copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP", ""]

# (what, the steps typed, the line the screen shows after the prompt, made)
EDITS = [
    ("Enter alone", [(ENTER, None)], "", False),
    ("y", [(b"y" + ENTER, None)], "y", True),
    ("capital Y", [(b"Y" + ENTER, None)], "Y", True),
    ("blanks around y", [(b"  y  " + ENTER, None)], "  y", True),
    ("no", [(b"n" + ENTER, None)], "n", False),
    ("yes is not Y", [(b"yes" + ENTER, None)], "yes", False),
    ("Backspace", [(b"yx" + BACKSPACE + ENTER, None)], "y", True),
    ("Left, then overwrite", [(b"n" + LEFT + b"y" + ENTER, None)], "y", True),
    ("Right moves over and past the end", [(b"y" + LEFT + RIGHT + RIGHT + b"s" + ENTER, None)],
     "y s", False),
    ("Home and Del", [(b"ny" + HOME + DEL + ENTER, None)], "y", True),
    ("Ins inserts, End goes to the end",
     [(b"y" + HOME + INS + b"  " + END + b"!" + ENTER, None)], "  y!", False),
    ("Ins inserts before the y", [(b"y" + HOME + INS + b" " + ENTER, None)], " y", True),
    ("Esc erases the line", [(b"nope", "nope"), (ESC, ""), (b"y" + ENTER, None)], "y", True),
]


@pytest.mark.parametrize("what,steps,shown,made", EDITS, ids=[e[0] for e in EDITS])
def test_the_line_editor(dirs, what, steps, shown, made):
    d_root, e_root = dirs
    run = ask(dirs)
    assert run.wait_for(PROMPT)
    assert run.lines()[:9] == QUESTION_LINES + [PROMPT]
    type_keys(run, steps)
    assert run.finish() == 0
    lines = run.lines()
    assert lines[:9] == QUESTION_LINES + [PROMPT + shown]
    if made:
        assert lines[9:12] == MOVED_LINES
        assert lines[12:] == [""] * 13
        assert os.listdir(e_root / "NEW") == ["OLD.ZIP"]
        assert os.listdir(d_root) == []
    else:
        assert lines[9:] == [""] * 16
        assert not (e_root / "NEW").exists()
        assert os.listdir(d_root) == ["OLD.ZIP"]
    assert run.terminal_restored()


def test_a_comma_asks_again(dirs):
    _, e_root = dirs
    run = ask(dirs)
    assert run.wait_for(PROMPT)
    assert run.wait_until_raw()
    run.type(b"y,n" + ENTER)
    assert run.wait_for("Redo from start")
    assert run.wait_until_raw()
    run.type(b"y" + ENTER)
    assert run.finish() == 0
    assert run.lines()[:14] == QUESTION_LINES + [PROMPT + "y,n", "", "Redo from start",
                                                 PROMPT + "y"] + MOVED_LINES[:2]
    assert (e_root / "NEW" / "OLD.ZIP").exists()


def test_ctrl_c_at_the_question(dirs):
    d_root, e_root = dirs
    run = ask(dirs)
    assert run.wait_for(PROMPT)
    assert run.wait_until_raw()
    run.type(b"y" + CTRL_C)
    assert run.wait_for("Hit any key to return to system")
    assert run.lines()[8:11] == [PROMPT + "y*Break*", "Hit any key to return to system", ""]
    assert run.wait_until_raw()
    run.type(b"y")
    assert run.finish() == 0
    assert not (e_root / "NEW").exists()
    assert os.listdir(d_root) == ["OLD.ZIP"]
    assert run.terminal_restored()


def test_a_test_run_answered_y_makes_nothing(dirs):
    d_root, e_root = dirs
    run = ask(dirs, ["/t"])
    assert run.wait_for(PROMPT)
    assert run.wait_until_raw()
    run.type(b"y" + ENTER)
    assert run.finish() == 0
    assert run.lines()[8:12] == [PROMPT + "y", "D:\\OLD.ZIP has no FILE_ID.DIZ",
                                 "Would have copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP", ""]
    assert not (e_root / "NEW").exists()
    assert os.listdir(d_root) == ["OLD.ZIP"]


# ---- Redirected standard handles.

def test_input_from_a_file_output_on_the_screen(dirs, tmp_path):
    _, e_root = dirs
    answer = tmp_path / "answer.txt"
    answer.write_bytes(b"y\r\n")
    run = ask(dirs, stdin_path=str(answer))
    assert run.finish() == 0
    assert run.lines()[:12] == QUESTION_LINES + [PROMPT + "y"] + MOVED_LINES
    assert os.listdir(e_root / "NEW") == ["OLD.ZIP"]


def test_input_from_an_empty_file(dirs, tmp_path):
    _, e_root = dirs
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    run = ask(dirs, stdin_path=str(empty))
    assert run.finish() == 0
    lines = run.lines()
    assert lines[:9] == QUESTION_LINES + [PROMPT]
    assert lines[9].startswith("Input past end of file in module ZSIFT    at address ")
    assert "Hit any key" not in run.text()
    assert not (e_root / "NEW").exists()
    assert run.terminal_restored()


def test_output_to_a_file_answer_typed(dirs, tmp_path):
    """The prompt, then the whole line as typed and a line end, go to the
    file; the typing is echoed on the screen."""
    _, e_root = dirs
    out = tmp_path / "out.txt"
    run = ask(dirs, stdout_path=str(out))
    assert run.wait_until_raw()
    run.type(b"x" + BACKSPACE + b"y" + ENTER)
    assert run.finish() == 0
    assert out.read_bytes() == BANNER_BYTES + (
        b"No such directory: E:\\NEW\r\n"
        b"Create it (y/N)y\r\n"
        b"D:\\OLD.ZIP has no FILE_ID.DIZ\r\n"
        b"Copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP\r\n"
        b"\r\n")
    assert run.lines()[0] == "y", "the echo on the cleared screen"
    assert (e_root / "NEW" / "OLD.ZIP").exists()


@pytest.mark.parametrize("given,made", [(b"y\r\n", True), (b" Y \r\n", True), (b"n\r\n", False),
                                        (b"\r\n", False), (b"y,n\r\ny\r\n", True)])
def test_both_redirected(dirs, tmp_path, given, made):
    _, e_root = dirs
    d_root, _ = dirs
    result = run_redirected(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root),
                            input_bytes=given, tmp_path=tmp_path)
    assert result.returncode == 0
    typed = given.split(b"\r\n")
    expected = BANNER_BYTES + b"No such directory: E:\\NEW\r\n" + PROMPT.encode() + typed[0] + b"\r\n"
    if b"," in typed[0]:
        expected += b"\r\nRedo from start\r\n" + PROMPT.encode() + typed[1] + b"\r\n"
    if made:
        expected += (b"D:\\OLD.ZIP has no FILE_ID.DIZ\r\n"
                     b"Copied D:\\OLD.ZIP to E:\\NEW\\OLD.ZIP\r\n\r\n")
    assert result.stdout == expected
    assert (e_root / "NEW").exists() == made


def test_both_redirected_input_ends_early(dirs, tmp_path):
    d_root, e_root = dirs
    result = run_redirected(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root),
                            input_bytes=b"y", tmp_path=tmp_path)
    assert result.returncode == 0
    out = result.stdout
    assert out.startswith(BANNER_BYTES + b"No such directory: E:\\NEW\r\n" + PROMPT.encode())
    assert b"\r\nInput past end of file in module ZSIFT    at address " in out
    assert out.endswith(b"\r\n") and b"Hit any key" not in out
    assert not (e_root / "NEW").exists()


def test_no_standard_input_at_all(dirs):
    """CI: no terminal and standard input /dev/null: the question fails
    cleanly and nothing is made."""
    d_root, e_root = dirs
    result = run_redirected(["d:\\", "e:\\new"], env=drives(d=d_root, e=e_root))
    assert result.returncode == 0
    assert b"Input past end of file" in result.stdout
    assert not (e_root / "NEW").exists()
