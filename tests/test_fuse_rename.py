"""On a file system whose rename cannot refuse to replace a file (a FUSE
passthrough: renameat2 with RENAME_NOREPLACE answers EINVAL), deletions
work without setting the archive aside first, after the same checks: move
and delete runs do what they do elsewhere, and nothing is left hidden."""

import ctypes
import os

import pytest

from zsift_harness import drives, fuse_passthrough, run_without_terminal, zip_with


@pytest.fixture
def fuse_dir(tmp_path):
    """A FUSE passthrough of tmp_path/back mounted at tmp_path/mnt."""
    with fuse_passthrough(tmp_path / "back", tmp_path / "mnt") as mounted:
        yield mounted


def no_noreplace_rename(directory):
    """Whether renameat2(RENAME_NOREPLACE) answers EINVAL in `directory`."""
    libc = ctypes.CDLL(None, use_errno=True)
    probe = directory / "probe"
    probe.write_bytes(b"")
    try:
        answer = libc.renameat2(-100, bytes(probe), -100, bytes(directory / "probe2"), 1)
        return answer == -1 and ctypes.get_errno() == 22
    finally:
        for name in ("probe", "probe2"):
            if (directory / name).exists():
                (directory / name).unlink()


@pytest.mark.parametrize("mode", ["move", "delete"])
def test_deletions_work_where_rename_cannot_refuse_to_replace(fuse_dir, tmp_path, mode):
    back, mnt = fuse_dir.back, fuse_dir.mnt
    assert no_noreplace_rename(mnt), "the passthrough was meant to have no RENAME_NOREPLACE"
    d = mnt / "d"
    d.mkdir()
    e = tmp_path / "e"
    e.mkdir()
    zip_with(d / "GOOD.ZIP", {"FILE_ID.DIZ": b"described", "A.TXT": b"a"})
    zip_with(d / "BARE.ZIP", {"A.TXT": b"no description"})
    bare = (d / "BARE.ZIP").read_bytes()
    args = ["d:\\", "e:\\"] if mode == "move" else ["d:\\", "/d"]
    result = run_without_terminal(args, env=drives(d=d, e=e))
    assert result.returncode == 0, result.stderr
    listed = [line for line in result.stdout.decode().split("\r\n") if "ZIP" in line]
    action = "Copied D:\\BARE.ZIP to E:\\BARE.ZIP" if mode == "move" else "Deleted D:\\BARE.ZIP"
    assert action in listed, listed
    assert not any("failed" in line for line in listed), listed
    # What is left once the file system has had every close of the run.
    assert fuse_dir.unmount() == (0, "")
    assert sorted(os.listdir(back / "d")) == ["GOOD.ZIP"]
    if mode == "move":
        assert (e / "BARE.ZIP").read_bytes() == bare
    assert result.stderr == b""
