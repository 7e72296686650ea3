"""The failure report of the real binary: a command tail longer than a text
can hold cannot be given to the program."""

import os
import re
import signal

from test_start_up import BANNER, USAGE_BYTES
from zsift_harness import TerminalRun, run_without_terminal, shell_status

LONG_WORD = "x" * 40000
REPORT = re.compile(r"^Illegal function call in module ZSIFT    at address [0-9A-F]{4}:[0-9A-F]{4}$")


def test_report_waits_for_a_key_on_the_console():
    run = TerminalRun([LONG_WORD])
    assert run.wait_for("Hit any key to return to system")
    lines = run.lines()
    # The report starts with a line end of its own.
    assert lines[:8] == BANNER + [""]
    assert REPORT.match(lines[8]), lines[8]
    assert lines[9] == ""
    assert lines[10] == "Hit any key to return to system"
    assert run.wait_until_raw()
    run.type(b"q")
    assert run.finish() == 0
    assert run.lines()[11] == "", "the key is not echoed"
    assert "q" not in run.text()
    assert run.terminal_restored()


def test_report_with_output_redirected_does_not_wait(tmp_path):
    out = tmp_path / "out.txt"
    run = TerminalRun([LONG_WORD], stdout_path=str(out))
    assert run.finish() == 0
    data = out.read_bytes()
    banner = USAGE_BYTES[: USAGE_BYTES.index(b"ZSIFT directory1")]
    assert data.startswith(banner + b"\r\nIllegal function call in module ZSIFT    at address ")
    assert data.endswith(b"\r\n") and b"Hit any key" not in data
    assert REPORT.match(data[len(banner) + 2:-2].decode())
    assert run.terminal_restored()


def test_report_without_a_terminal():
    result = run_without_terminal([LONG_WORD])
    assert result.returncode == 0
    assert b"\r\nIllegal function call in module ZSIFT    at address " in result.stdout


def test_the_same_failure_has_the_same_location(tmp_path):
    first = run_without_terminal([LONG_WORD]).stdout
    second = run_without_terminal(["y" * 33000]).stdout
    assert first == second


def test_a_signal_while_a_key_is_awaited_restores_the_terminal():
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        run = TerminalRun([LONG_WORD])
        assert run.wait_for("Hit any key to return to system")
        assert run.wait_until_raw()
        os.kill(run.pid, signal_number)
        assert shell_status(run.finish()) == 128 + signal_number
        assert run.terminal_restored()
