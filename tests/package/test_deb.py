"""The Debian package that tools/make-deb makes: it holds exactly what
`cmake --install` installs from the same build (the same paths, modes and
bytes), all of it owned by root, its fields say what zsift is, and the
program in it runs. The package is unpacked with dpkg-deb into a scratch
directory; nothing is installed on the system.

tools/test-all runs this with ZSIFT_DEB naming the package, ZSIFT_DEB_BUILD
the build it was made from and ZSIFT_BINARY that build's zsift. ctest's
end-to-end run leaves this directory out."""

import hashlib
import os
import re
import stat
import subprocess
from pathlib import Path

import pytest

from zsift_harness import BANNER_BYTES, drives, zip_with

DEB = os.environ.get("ZSIFT_DEB", "")
BUILD = os.environ.get("ZSIFT_DEB_BUILD", "")

pytestmark = pytest.mark.skipif(not (DEB and BUILD),
                                reason="ZSIFT_DEB and ZSIFT_DEB_BUILD name no package "
                                       "(tools/test-all makes one with tools/make-deb)")


def tree(root):
    """Each entry below `root`: its path relative to it, its kind, and for
    a file its mode bits, size and SHA-256 of its bytes."""
    found = {}
    for path in sorted(Path(root).rglob("*")):
        info = path.lstat()
        relative = str(path.relative_to(root))
        if stat.S_ISDIR(info.st_mode):
            found[relative] = ("directory",)
        elif stat.S_ISREG(info.st_mode):
            data = path.read_bytes()
            found[relative] = ("file", oct(info.st_mode & 0o7777), len(data),
                               hashlib.sha256(data).hexdigest())
        else:
            found[relative] = ("other", os.readlink(path) if path.is_symlink() else None)
    return found


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory):
    """The package's files, unpacked with dpkg-deb, and the files that
    `cmake --install` puts under the same prefix, /usr."""
    scratch = tmp_path_factory.mktemp("package")
    subprocess.run(["dpkg-deb", "-x", DEB, str(scratch / "deb")], check=True)
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(scratch / "install" / "usr")],
                   check=True, stdout=subprocess.DEVNULL)
    return scratch / "deb", scratch / "install"


def cache(name):
    """The value of a variable in the build's CMake cache."""
    text = (Path(BUILD) / "CMakeCache.txt").read_text()
    return re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), text, re.M).group(1)


def field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_the_package_holds_what_cmake_install_installs(unpacked):
    deb, install = unpacked
    in_deb, installed = tree(deb), tree(install)
    assert sorted(in_deb) == sorted(installed), "the same paths"
    for path, entry in installed.items():
        assert in_deb[path] == entry, path
    # What is installed: the program, its manual page and the examples.
    assert in_deb["usr/bin/zsift"][1] == "0o755"
    page = (Path(__file__).resolve().parents[2] / "docs" / "zsift.1").read_bytes()
    assert in_deb["usr/share/man/man1/zsift.1"][3] == hashlib.sha256(page).hexdigest()
    assert "usr/share/doc/zsift/examples/zsift-nightly.timer" in in_deb


def test_every_entry_belongs_to_root():
    listing = subprocess.run(["dpkg-deb", "--contents", DEB], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    assert listing
    owners = {line.split()[1] for line in listing}
    assert owners == {"root/root"}


def test_the_fields():
    assert field("Package") == "zsift"
    # The version the program itself reports.
    version = re.search(rb"Version (\S+) ", BANNER_BYTES).group(1).decode()
    assert field("Version") == version
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True, check=True).stdout.strip()
    assert field("Architecture") == architecture
    maintainer = cache("ZSIFT_PACKAGE_MAINTAINER")
    assert field("Maintainer") == maintainer
    assert re.fullmatch(r".+ <[^<>@\s]+@[^<>@\s]+>", maintainer), "a name and an address"
    description = field("Description").splitlines()
    assert description[0] == "move or delete ZIP archives that carry no FILE_ID.DIZ description"
    assert len(description) > 1, "a long description follows the summary"


def test_the_dependencies_come_from_the_binary():
    if any(cache(tool).endswith("-NOTFOUND") for tool in ("ZSIFT_DPKG_SHLIBDEPS", "ZSIFT_FILE")):
        pytest.skip("the build found no dpkg-shlibdeps or file: the package names no "
                    "dependencies")
    # The C++ runtime is linked in; the C library is all the program needs.
    depends = field("Depends")
    assert re.fullmatch(r"libc6 \(>= [0-9.]+\)", depends), depends


def test_the_packaged_program_does_its_job(unpacked, tmp_path):
    binary = str(unpacked[0] / "usr" / "bin" / "zsift")
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"README.TXT": b"no description"})
    env = dict(os.environ, **drives(d=d_root, e=e_root))
    result = subprocess.run([binary, "d:\\", "e:\\"], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, start_new_session=True, timeout=60, check=False)
    assert result.returncode == 0
    assert result.stdout == BANNER_BYTES + (b"D:\\OLD.ZIP has no FILE_ID.DIZ\r\n"
                                            b"Copied D:\\OLD.ZIP to E:\\OLD.ZIP\r\n\r\n")
    assert os.listdir(d_root) == [] and os.listdir(e_root) == ["OLD.ZIP"]
