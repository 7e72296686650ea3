"""The colours of the screen on a real pseudo-terminal read through pyte.
zsift draws its text in the PC's normal attribute, light grey on black,
which it gives as the terminal's own default colours: on a terminal with a
light background the screen is then not a black box. The program draws no
other attribute; how one would be drawn is shown by the painter's own
tests."""

import pytest

from zsift_harness import TerminalRun, drives, zip_with

# A shell prompt and a line in colours of its own before zsift starts.
SHELL = b"\x1b[1;31;47mred on white\x1b[0m\r\n$ zsift\r\n"


def cells(run, rows=None):
    """(row, column, character) of each cell of the screen's rows, all rows
    when none are given."""
    for row in rows if rows is not None else range(run.screen.lines):
        for column in range(run.screen.columns):
            yield row, column, run.screen.buffer[row][column]


def not_in_default_colours(run, rows=None):
    """The cells of `rows` that are not shown in the terminal's own colours,
    with what they show."""
    return [(row, column, char.data, char.fg, char.bg)
            for row, column, char in cells(run, rows)
            if (char.fg, char.bg) != ("default", "default")
            or char.bold or char.reverse]


@pytest.fixture
def dirs(tmp_path):
    """D: with one archive without FILE_ID.DIZ and one with it; E: empty."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"README.TXT": b"no description"})
    zip_with(d_root / "GAME.ZIP", {"FILE_ID.DIZ": b"A game", "GAME.EXE": b"MZ"})
    return d_root, e_root


# (what, arguments, keys typed once the program waits for one, text the
# screen shows at the end)
RUNS = [
    ("usage text", [], None, "/T (optional)"),
    ("a move", ["d:\\", "e:\\"], None, "Copied D:\\OLD.ZIP to E:\\OLD.ZIP"),
    ("the question answered", ["d:\\", "e:\\new"], b"y\r", "Copied D:\\OLD.ZIP to E:\\NEW"),
    ("a test run after scrolling", ["d:\\", "e:\\", "/t"], None, "Would have copied"),
]


@pytest.mark.parametrize("what,args,keys,shown", RUNS, ids=[r[0] for r in RUNS])
def test_the_screen_is_drawn_in_the_terminal_colours(dirs, what, args, keys, shown):
    d_root, e_root = dirs
    # Lines enough for the banner and the verdicts to scroll the last run.
    lines = 10 if what.endswith("scrolling") else 25
    run = TerminalRun(args, env=drives(d=d_root, e=e_root), before=SHELL, lines=lines)
    if keys is not None:
        assert run.wait_until_raw(), run.text()
        run.type(keys)
    assert run.finish() == 0
    assert shown in run.text()
    # Every cell: those the program wrote and those of the shell's lines that
    # its clear blanked.
    assert not_in_default_colours(run) == []
    assert run.terminal_restored()


def test_a_message_without_a_clear_leaves_the_shell_colours():
    # DOS 2.00 is told it is too old where the cursor was, without a clear:
    # what the shell drew keeps its colours.
    run = TerminalRun([], env={"ZSIFT_DOS_VERSION": "2.00"}, before=SHELL)
    assert run.finish() == 0
    assert run.lines()[:4] == ["red on white", "$ zsift", "", "Requires DOS 2.10 or later"]
    shell_line = {(char.fg, char.bg, char.bold) for _, column, char in cells(run, [0])
                  if column < len("red on white")}
    assert shell_line == {("red", "white", True)}
    assert not_in_default_colours(run, range(1, run.screen.lines)) == []
    assert run.terminal_restored()
