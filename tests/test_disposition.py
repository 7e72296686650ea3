"""What the real binary does with the archives that have no FILE_ID.DIZ:
moved (copied with their date and time, then deleted), deleted, or only
reported, and every failure reported with its status while the archive
survives. The directories are drives mapped with ZSIFT_DRIVE_X."""

import calendar
import fcntl
import os

import pytest

from zsift_harness import (after_banner, drives, read_only_bind, run_without_terminal, snapshot,
                           tmpfs, zip_with)

COPY_FAILED = "Copy command failed - source file will not be deleted! "
DELETE_FAILED = "Delete command failed - file was not deleted! "

# 2019-11-12 13:14:16 UTC, an even second.
OLD_TIME = calendar.timegm((2019, 11, 12, 13, 14, 16))


@pytest.fixture
def dirs(tmp_path):
    """D: holding GAME.ZIP (with FILE_ID.DIZ) and OLD.ZIP (without), E: empty.
    Answers (d, e, the bytes of OLD.ZIP, the names in the order D: lists
    them)."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "GAME.ZIP", {"GAME.EXE": b"MZ" + bytes(100), "FILE_ID.DIZ": b"A game"},
             OLD_TIME)
    zip_with(d_root / "OLD.ZIP", {"GAME.EXE": b"MZ" + bytes(5000)}, OLD_TIME)
    return d_root, e_root, (d_root / "OLD.ZIP").read_bytes(), os.listdir(d_root)


def expected_output(order, action_lines):
    """The bytes after the banner for GAME.ZIP and OLD.ZIP in `order`."""
    lines = []
    for name in order:
        if name == "GAME.ZIP":
            lines += ["D:\\GAME.ZIP has a FILE_ID.DIZ", ""]
        else:
            lines += ["D:\\OLD.ZIP has no FILE_ID.DIZ"] + action_lines + [""]
    return after_banner(lines)


def run(args, **mapping):
    result = run_without_terminal(args, env=drives(**mapping))
    assert result.returncode == 0
    assert result.stderr == b""
    return result.stdout


def test_move_mode(dirs):
    d_root, e_root, old, order = dirs
    out = run(["d:\\", "e:\\"], d=d_root, e=e_root)
    assert out == expected_output(order, ["Copied D:\\OLD.ZIP to E:\\OLD.ZIP"])
    assert sorted(os.listdir(d_root)) == ["GAME.ZIP"]
    assert os.listdir(e_root) == ["OLD.ZIP"], "no temporary file is left"
    assert (e_root / "OLD.ZIP").read_bytes() == old
    info = os.stat(e_root / "OLD.ZIP")
    assert info.st_mtime == OLD_TIME
    assert info.st_mode & 0o777 == 0o644


def test_move_mode_keeps_the_time_to_two_seconds(dirs):
    d_root, e_root, _, _ = dirs
    os.utime(d_root / "OLD.ZIP", (OLD_TIME + 1, OLD_TIME + 1))
    run(["d:\\", "e:\\"], d=d_root, e=e_root)
    assert os.stat(e_root / "OLD.ZIP").st_mtime == OLD_TIME, "DOS keeps even seconds"


def test_move_mode_replaces_a_file_of_the_same_name(dirs):
    d_root, e_root, old, order = dirs
    (e_root / "OLD.ZIP").write_bytes(b"an older archive of that name, longer than the new " * 200)
    out = run(["d:\\", "e:\\"], d=d_root, e=e_root)
    assert out == expected_output(order, ["Copied D:\\OLD.ZIP to E:\\OLD.ZIP"])
    assert (e_root / "OLD.ZIP").read_bytes() == old
    assert os.listdir(e_root) == ["OLD.ZIP"]


def test_move_into_a_subdirectory_typed_with_a_backslash(dirs):
    d_root, e_root, old, order = dirs
    (e_root / "BAD").mkdir()
    out = run(["d:\\", "e:\\bad\\"], d=d_root, e=e_root)
    assert out == expected_output(order, ["Copied D:\\OLD.ZIP to E:\\BAD\\OLD.ZIP"])
    assert (e_root / "BAD" / "OLD.ZIP").read_bytes() == old


def test_delete_mode(dirs):
    d_root, e_root, _, order = dirs
    out = run(["d:\\", "e:\\", "/d"], d=d_root, e=e_root)
    assert out == expected_output(order, ["Deleted D:\\OLD.ZIP"])
    assert os.listdir(d_root) == ["GAME.ZIP"]
    assert os.listdir(e_root) == []


@pytest.mark.parametrize("args,line", [
    (["d:\\", "e:\\", "/t"], "Would have copied D:\\OLD.ZIP to E:\\OLD.ZIP"),
    (["d:\\", "e:\\", "/t", "/d"], "Would have Deleted D:\\OLD.ZIP"),
    (["d:\\", "e:\\", "/d/t"], "Would have Deleted D:\\OLD.ZIP"),
])
def test_test_mode_changes_nothing(dirs, args, line):
    d_root, e_root, _, order = dirs
    before = snapshot(d_root.parent)
    out = run(args, d=d_root, e=e_root)
    assert out == expected_output(order, [line])
    assert snapshot(d_root.parent) == before


def test_read_only_archive_in_move_mode(dirs):
    """The copy is made; the deletion is refused and said so."""
    d_root, e_root, old, order = dirs
    os.chmod(d_root / "OLD.ZIP", 0o444)
    out = run(["d:\\", "e:\\"], d=d_root, e=e_root)
    assert out == expected_output(order, ["Copied D:\\OLD.ZIP to E:\\OLD.ZIP",
                                          DELETE_FAILED + " 5 "])
    assert (d_root / "OLD.ZIP").read_bytes() == old
    assert (e_root / "OLD.ZIP").read_bytes() == old
    assert os.stat(e_root / "OLD.ZIP").st_mode & 0o200, "the copy is a normal file"


def test_read_only_archive_in_delete_mode(dirs):
    d_root, e_root, old, order = dirs
    os.chmod(d_root / "OLD.ZIP", 0o444)
    out = run(["d:\\", "e:\\", "/d"], d=d_root, e=e_root)
    assert out == expected_output(order, [DELETE_FAILED + " 5 "])
    assert (d_root / "OLD.ZIP").read_bytes() == old


@pytest.mark.parametrize("second", ["d:\\", "d:", "c:%s\\"])
def test_both_words_naming_one_directory(dirs, second):
    """The copy onto the archive itself is refused, and nothing is lost."""
    d_root, e_root, old, order = dirs
    if "%s" in second:  # the same directory reached through C:, the host root
        second = second % str(d_root).replace("/", "\\")
    before = snapshot(d_root)
    out = run(["d:\\", second], d=d_root, e=e_root)
    assert out == expected_output(order, [COPY_FAILED + "-4 "])
    assert snapshot(d_root) == before


def test_a_full_target_disk(dirs, tmp_path):
    """The copy does not fit: -1, the source stays, and no shortened copy is
    left in the second directory."""
    d_root, _, _, _ = dirs
    big = os.urandom(300 * 1024)  # does not compress
    zip_with(d_root / "OLD.ZIP", {"DATA.BIN": big}, OLD_TIME)
    old = (d_root / "OLD.ZIP").read_bytes()
    order = os.listdir(d_root)
    small = tmp_path / "small"
    with tmpfs(small, size="128k"):
        (small / "KEEP.TXT").write_bytes(b"already there")
        out = run(["d:\\", "e:\\"], d=d_root, e=small)
        assert out == expected_output(order, [COPY_FAILED + "-1 "])
        assert (d_root / "OLD.ZIP").read_bytes() == old
        assert os.listdir(small) == ["KEEP.TXT"]


def test_a_write_protected_first_directory(dirs):
    """A read-only mount: the deletion meets a write-protected disk (19)."""
    d_root, e_root, old, order = dirs
    with read_only_bind(d_root):
        out = run(["d:\\", "e:\\"], d=d_root, e=e_root)
        assert out == expected_output(order, ["Copied D:\\OLD.ZIP to E:\\OLD.ZIP",
                                              DELETE_FAILED + " 19 "])
        assert (e_root / "OLD.ZIP").read_bytes() == old
        out = run(["d:\\", "/d"], d=d_root)
        assert out == expected_output(order, [DELETE_FAILED + " 19 "])
        assert (d_root / "OLD.ZIP").read_bytes() == old


def test_a_write_protected_second_directory(dirs):
    d_root, e_root, old, order = dirs
    with read_only_bind(e_root):
        out = run(["d:\\", "e:\\"], d=d_root, e=e_root)
        assert out == expected_output(order, [COPY_FAILED + " 19 "])
        assert (d_root / "OLD.ZIP").read_bytes() == old
        assert os.listdir(e_root) == []


def test_an_archive_another_program_is_writing(dirs):
    """Another process holds a write lock: the archive cannot be read (so it
    counts as without the member), and neither copied nor deleted (32)."""
    d_root, e_root, _, _ = dirs
    data = (d_root / "GAME.ZIP").read_bytes()
    # (Closing any other descriptor of the file here would drop the lock.)
    with open(d_root / "GAME.ZIP", "r+b") as held:
        fcntl.lockf(held, fcntl.LOCK_EX)
        result = run_without_terminal(["d:\\", "e:\\"], env=drives(d=d_root, e=e_root))
        out = result.stdout.decode()
        assert ("D:\\GAME.ZIP has no FILE_ID.DIZ\r\n" + COPY_FAILED + " 32 \r\n\r\n") in out
        result = run_without_terminal(["d:\\", "/d"], env=drives(d=d_root))
        out = result.stdout.decode()
        assert ("D:\\GAME.ZIP has no FILE_ID.DIZ\r\n" + DELETE_FAILED + " 32 \r\n\r\n") in out
    assert (d_root / "GAME.ZIP").read_bytes() == data
    assert "GAME.ZIP" not in os.listdir(e_root)
    assert "OLD.ZIP" in os.listdir(e_root), "the scan went on"
