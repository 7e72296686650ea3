"""The Debian package that tools/make-deb makes: it holds exactly what
`cmake --install --strip` installs from the same build (the same paths,
modes and bytes), all of it owned by root, its fields say what zsift is,
lintian finds no error and no warning in it, and the program in it runs;
and the uninstall target takes back what `cmake --install` put in place.
The package is unpacked with dpkg-deb into a scratch directory; nothing is
installed on the system.

tools/test-all runs this with ZSIFT_DEB naming the package, ZSIFT_DEB_BUILD
the build it was made from and ZSIFT_BINARY that build's zsift. ctest's
end-to-end run leaves this directory out."""

import gzip
import hashlib
import os
import re
import shutil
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
    `cmake --install --strip` puts under the same prefix, /usr."""
    scratch = tmp_path_factory.mktemp("package")
    subprocess.run(["dpkg-deb", "-x", DEB, str(scratch / "deb")], check=True)
    subprocess.run(["cmake", "--install", BUILD, "--strip", "--prefix",
                    str(scratch / "install" / "usr")], check=True, stdout=subprocess.DEVNULL)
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
    # What is installed: the program, its manual page (compressed), the
    # copyright file, the changelog and the examples.
    assert in_deb["usr/bin/zsift"][1] == "0o755"
    docs = Path(__file__).resolve().parents[2] / "docs"
    assert gzip.decompress((deb / "usr/share/man/man1/zsift.1.gz").read_bytes()) == \
        (docs / "zsift.1").read_bytes()
    assert gzip.decompress((deb / "usr/share/doc/zsift/changelog.gz").read_bytes()) == \
        (docs / "changelog").read_bytes()
    assert (deb / "usr/share/doc/zsift/copyright").read_bytes() == (docs / "copyright").read_bytes()
    assert "usr/share/doc/zsift/examples/zsift-nightly.timer" in in_deb
    assert "usr/share/man/man1/zsift.1" not in in_deb


def test_the_program_is_stripped(unpacked):
    deb, _ = unpacked
    sections = subprocess.run(["readelf", "-S", "-W", str(deb / "usr/bin/zsift")],
                              capture_output=True, text=True, check=True).stdout
    assert ".symtab" not in sections and ".debug_info" not in sections


def test_lintian_finds_no_error_and_no_warning():
    """Lintian's errors and warnings fail the test; its notes (I:) are shown,
    each explained in the README's section on the package."""
    lintian = shutil.which("lintian")
    if lintian is None:
        pytest.skip("lintian is not installed (tools/test-all installs it)")
    result = subprocess.run([lintian, "--display-info", "--tag-display-limit", "0",
                             "--fail-on", "error,warning", DEB],
                            capture_output=True, text=True, timeout=600, check=False)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[A-Z]: ", line)]
    print("\n".join(tags))
    assert not [tag for tag in tags if tag[0] in "EW"], result.stdout
    assert result.returncode == 0, result.stdout + result.stderr
    # The notes that the README explains, and no other.
    assert {tag.split()[2] for tag in tags} <= EXPLAINED_NOTES, tags


# Lintian's notes on the package that the README explains.
EXPLAINED_NOTES = {"binary-has-unneeded-section", "hardening-no-bindnow",
                   "hardening-no-fortify-functions", "spelling-error-in-binary"}


def test_uninstall_takes_back_what_cmake_install_put_in_place(tmp_path):
    """`cmake --build BUILD --target uninstall` removes every file of the
    last `cmake --install`, and zsift's documentation folders where they are
    empty; a file of the user's in one of them stays, and so does its
    folder, and so does everything else under the prefix."""
    prefix = tmp_path / "local"
    (prefix / "bin").mkdir(parents=True)
    (prefix / "bin" / "other-tool").write_bytes(b"#!/bin/sh\n")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    installed = (Path(BUILD) / "install_manifest.txt").read_text().split()
    assert str(prefix / "bin" / "zsift") in installed
    assert all(Path(path).is_file() for path in installed)
    mine = prefix / "share" / "doc" / "zsift" / "my-notes.txt"
    mine.write_bytes(b"kept")
    result = subprocess.run(["cmake", "--build", BUILD, "--target", "uninstall"],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not [path for path in installed if os.path.lexists(path)]
    left = sorted(str(path.relative_to(prefix)) for path in prefix.rglob("*"))
    assert left == ["bin", "bin/other-tool", "share", "share/doc", "share/doc/zsift",
                    "share/doc/zsift/my-notes.txt", "share/man", "share/man/man1"]
    # With the user's file gone too, the folders go.
    mine.unlink()
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "uninstall"], capture_output=True,
                   check=True)
    left = sorted(str(path.relative_to(prefix)) for path in prefix.rglob("*"))
    assert left == ["bin", "bin/other-tool", "share", "share/doc", "share/man", "share/man/man1"]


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
