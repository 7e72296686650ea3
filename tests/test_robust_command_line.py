"""Command lines no user should type, and the real binary's answer to each:
more than twelve words, words of thousands of characters, control bytes and
bytes above 7Fh, an argument list longer than a text holds. Each gives what
the command line's rules give, or the failure report, and exit code 0;
never a crash, and the terminal as it was."""

import os
import re

import pytest

from zsift_harness import (BANNER_BYTES, TerminalRun, drives, printed, run_redirected,
                           run_without_terminal, zip_with)

ILLEGAL = re.compile(rb"\r\nIllegal function call in module ZSIFT    at address "
                     rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n")


def run(args, **mapping):
    result = run_without_terminal(args, env=drives(**mapping))
    assert result.returncode == 0
    assert result.stderr == b""
    return result.stdout


@pytest.fixture
def dirs(tmp_path):
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"A.TXT": b"a"})
    return d_root, e_root


def test_words_past_the_twelfth_are_dropped_but_switches_count(dirs):
    d_root, e_root = dirs
    words = ["d:\\", "e:\\"] + ["w%d" % i for i in range(3, 40)]
    assert run(words, d=d_root, e=e_root) == BANNER_BYTES + printed(
        [b"D:\\OLD.ZIP", b" has no FILE_ID.DIZ"],
        [b"Copied ", b"D:\\OLD.ZIP", b" to ", b"E:\\OLD.ZIP"], [b""])
    zip_with(d_root / "OLD.ZIP", {"A.TXT": b"a"})
    # "/d" as the 30th word: the switch is found anywhere in the tail.
    words[29] = "/d"
    out = run(words, d=d_root, e=e_root)
    assert out.endswith(printed([b"Deleted ", b"D:\\OLD.ZIP"], [b""]))
    assert os.listdir(d_root) == []


@pytest.mark.parametrize("length", [80, 1000, 5000, 30000])
def test_a_first_word_of_thousands_of_characters(dirs, length):
    d_root, e_root = dirs
    word = "D:\\" + "x" * (length - 3)
    out = run([word, "e:\\"], d=d_root, e=e_root)
    assert out == BANNER_BYTES + printed([b"No such directory: ", word.upper().encode()])
    assert os.listdir(d_root) == ["OLD.ZIP"]


def test_a_second_word_of_thousands_of_characters(dirs, tmp_path):
    d_root, e_root = dirs
    word = "E:\\" + "y" * 5000
    result = run_redirected(["d:\\", word], env=drives(d=d_root, e=e_root), input_bytes=b"y\r\n",
                            tmp_path=tmp_path)
    assert result.returncode == 0
    assert result.stdout == BANNER_BYTES + printed(
        [b"No such directory: ", word.upper().encode()], [b"Create it (y/N)y"],
        [b"DOS Error #", b" 3 ", b"Making Subdir."])
    assert os.listdir(e_root) == []
    assert os.listdir(d_root) == ["OLD.ZIP"]


@pytest.mark.parametrize("word", [
    b"D:\\\x01\x02\x1b[2J\x07",  # control bytes, an escape sequence among them
    b"D:\\\x80\x9a\xe9\xff",  # bytes above 7Fh, left as they are
    b"D:\\a\tb",
])
def test_control_bytes_and_bytes_above_7f_reach_the_message_unchanged(dirs, word):
    d_root, e_root = dirs
    out = run([os.fsdecode(word), "e:\\"], d=d_root, e=e_root)
    upper = bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in word)
    assert out == BANNER_BYTES + printed([b"No such directory: ", upper])
    assert os.listdir(d_root) == ["OLD.ZIP"]


def test_control_bytes_on_the_terminal(dirs):
    d_root, e_root = dirs
    screen = TerminalRun([os.fsdecode(b"D:\\\x1b[31m\x1b]0;title\x07\x9b2J\x08\x0d"), "e:\\"],
                         env=drives(d=d_root, e=e_root))
    assert screen.finish() == 0
    assert screen.terminal_restored()
    assert "No such directory:" in screen.text()


def test_a_carriage_return_ends_the_command_tail(dirs):
    """As DOS's tail ends at its carriage return, so does the program's:
    what follows it, a switch included, is not seen."""
    d_root, e_root = dirs
    out = run(["d:\\", "e:\\\r/d"], d=d_root, e=e_root)
    assert b"Copied D:\\OLD.ZIP to E:\\OLD.ZIP\r\n" in out
    assert os.listdir(e_root) == ["OLD.ZIP"]


@pytest.mark.parametrize("tail_length", [32767, 32768, 100000])
def test_a_tail_longer_than_a_text_holds_gives_the_failure_report(dirs, tail_length):
    """The tail, with the blank that the split appends, must fit in a text
    of 32767 characters; otherwise the program ends with the failure
    report, and nothing is touched."""
    d_root, e_root = dirs
    words = ["d:\\", "e:\\", "x" * (tail_length - len("d:\\ e:\\ "))]
    out = run(words, d=d_root, e=e_root)
    assert out.startswith(BANNER_BYTES)
    assert ILLEGAL.fullmatch(out[len(BANNER_BYTES):]), out[len(BANNER_BYTES):][:200]
    assert os.listdir(d_root) == ["OLD.ZIP"] and os.listdir(e_root) == []


def test_the_longest_tail_that_can_be_split_runs(dirs):
    d_root, e_root = dirs
    words = ["d:\\", "e:\\", "x" * (32766 - len("d:\\ e:\\ "))]
    out = run(words, d=d_root, e=e_root)
    assert b"Copied D:\\OLD.ZIP to E:\\OLD.ZIP\r\n" in out


def test_the_failure_report_on_the_terminal_waits_for_a_key(dirs):
    d_root, e_root = dirs
    screen = TerminalRun(["d:\\", "e:\\", "x" * 40000], env=drives(d=d_root, e=e_root))
    assert screen.wait_for("Hit any key to return to system")
    assert screen.wait_until_raw()
    screen.type(b"q")
    assert screen.finish() == 0
    assert screen.terminal_restored()
    assert any(line.startswith("Illegal function call in module ZSIFT    at address ")
               for line in screen.lines())
    assert os.listdir(d_root) == ["OLD.ZIP"]
