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


class Passthrough:
    """The passthrough of `back` mounted at `mnt`, served by `server`."""

    def __init__(self, back, mnt, server):
        self.back, self.mnt, self.server = back, mnt, server
        self.ended = None

    def unmount(self):
        """Unmounts the file system and waits for its server to end; the
        server's exit status and standard error (None and why, when it did
        not end). A close reaches a FUSE server after the call has returned,
        possibly after the program that closed the file has ended: a file
        unlinked while open is kept under a hidden name (.fuse_hiddenNNNN)
        until its release arrives, or until the server ends, which removes
        every file it still keeps hidden. So once the server has ended, the
        backing directory is as the run left it. Needs no program:
        fusermount (which a user's mount needs) is tried first, then root's
        umount2 itself."""
        if self.ended is not None:
            return self.ended
        try:
            unmounted = subprocess.run(["fusermount", "-u", str(self.mnt)], capture_output=True,
                                       timeout=60, check=False).returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            unmounted = False
        if not unmounted:
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.umount2(bytes(self.mnt), 0) != 0:
                libc.umount2(bytes(self.mnt), 2)  # MNT_DETACH
        try:
            err = self.server.communicate(timeout=60)[1].decode(errors="replace")
            self.ended = (self.server.returncode, err)
        except subprocess.TimeoutExpired:
            self.server.kill()
            err = self.server.communicate()[1].decode(errors="replace")
            self.ended = (None, "the server did not end once unmounted: " + err)
        return self.ended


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
    passthrough = Passthrough(back, mnt, server)
    try:
        yield passthrough
    finally:
        passthrough.unmount()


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
