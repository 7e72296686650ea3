"""On a file system whose rename cannot refuse to replace a file (a FUSE
passthrough: renameat2 with RENAME_NOREPLACE answers EINVAL), deletions
work without setting the archive aside first, after the same checks: move
and delete runs do what they do elsewhere, and nothing is left hidden."""

import ctypes
import os
import subprocess
import sys
import time

import pytest

from zsift_harness import drives, run_without_terminal, zip_with

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def fuse_dir(tmp_path):
    """A FUSE passthrough of tmp_path/back mounted at tmp_path/mnt."""
    try:
        import fusepy  # noqa: F401
    except ImportError:
        pytest.skip("python3-fusepy is not installed")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("no /dev/fuse on this machine")
    back, mnt = tmp_path / "back", tmp_path / "mnt"
    back.mkdir()
    mnt.mkdir()
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "fuse_passthrough.py"),
                               str(back), str(mnt)], stderr=subprocess.PIPE)
    for _ in range(200):
        if os.path.ismount(mnt) or server.poll() is not None:
            break
        time.sleep(0.02)
    if not os.path.ismount(mnt):
        server.kill()
        pytest.skip("cannot mount a FUSE file system here: %s"
                    % server.communicate()[1].decode(errors="replace").strip())
    try:
        yield back, mnt
    finally:
        subprocess.run(["fusermount", "-u", str(mnt)], capture_output=True, check=False)
        subprocess.run(["umount", "-l", str(mnt)], capture_output=True, check=False)
        server.wait(timeout=10)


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
    back, mnt = fuse_dir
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
    assert sorted(os.listdir(back / "d")) == ["GOOD.ZIP"]
    if mode == "move":
        assert (e / "BARE.ZIP").read_bytes() == bare
    assert result.stderr == b""
