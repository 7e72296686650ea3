import os

import pytest

import zsift_harness


def pytest_configure(config):
    if not zsift_harness.BINARY or not os.access(zsift_harness.BINARY, os.X_OK):
        raise pytest.UsageError("ZSIFT_BINARY must name the built zsift")
