import os
import shutil
import tempfile
from pathlib import Path

import pytest

import zsift_harness


def pytest_configure(config):
    if not zsift_harness.BINARY or not os.access(zsift_harness.BINARY, os.X_OK):
        raise pytest.UsageError("ZSIFT_BINARY must name the built zsift")


@pytest.fixture
def scratch():
    """A directory every user can reach (pytest's own is root's alone),
    with copies of the program and of the pause library that every user
    may run."""
    import pause_harness
    path = Path(tempfile.mkdtemp(prefix="zsift-races-", dir="/tmp"))
    os.chmod(path, 0o755)
    try:
        yield pause_harness.Scratch(path, *pause_harness.public_copies(path))
    finally:
        shutil.rmtree(path, ignore_errors=True)
