"""The real binary on disks that fail it: a target that fills up in the
middle of a copy while an older file of the same name is there, a second
directory that is a file, paths longer than DOS's 79 characters, and a
working directory removed before the start. Each run reports what happened
and loses nothing; no name is ever cut to another."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import uuid

import pytest

from zsift_harness import (BANNER_BYTES, BINARY, after_banner, drives, printed, run_redirected,
                           run_without_terminal, snapshot, tmpfs, zip_with)

COPY_FAILED = "Copy command failed - source file will not be deleted! "
DELETE_FAILED = "Delete command failed - file was not deleted! "
OLD_TIME = 1573564456  # 2019-11-12 13:14:16 UTC, an even second


def lines(*texts):
    return after_banner(texts)


def run(args, **mapping):
    result = run_without_terminal(args, env=drives(**mapping))
    assert result.returncode == 0
    assert result.stderr == b""
    return result.stdout


def test_a_target_that_fills_up_keeps_the_older_file_of_that_name(tmp_path):
    """The copy of BIG.ZIP does not fit beside the older BIG.ZIP: -1, the
    source and the older target as they were, no temporary file; the next
    archive, which fits, is moved."""
    d_root = tmp_path / "d"
    d_root.mkdir()
    zip_with(d_root / "BIG.ZIP", {"DATA.BIN": os.urandom(600 * 1024)}, OLD_TIME)
    big = (d_root / "BIG.ZIP").read_bytes()
    small = tmp_path / "small"
    with tmpfs(small, size="512k"):
        (small / "BIG.ZIP").write_bytes(b"the older copy" * 1000)
        os.utime(small / "BIG.ZIP", (OLD_TIME - 3600, OLD_TIME - 3600))
        older = snapshot(small)
        out = run(["d:\\", "e:\\"], d=d_root, e=small)
        assert out == lines("D:\\BIG.ZIP has no FILE_ID.DIZ", COPY_FAILED + "-1 ", "")
        assert (d_root / "BIG.ZIP").read_bytes() == big
        assert os.stat(d_root / "BIG.ZIP").st_mtime == OLD_TIME
        assert snapshot(small) == older, "the older file and nothing else"

        zip_with(d_root / "TINY.ZIP", {"A.TXT": b"a"}, OLD_TIME)
        tiny = (d_root / "TINY.ZIP").read_bytes()
        out = run(["d:\\", "e:\\"], d=d_root, e=small).decode()
        assert "Copied D:\\TINY.ZIP to E:\\TINY.ZIP\r\n" in out
        assert (small / "TINY.ZIP").read_bytes() == tiny
        assert sorted(os.listdir(small)) == ["BIG.ZIP", "TINY.ZIP"]


@pytest.mark.parametrize("answer, more", [
    (b"y\r\n", ["DOS Error # 5 Making Subdir."]),
    (b"n\r\n", []),
])
def test_a_second_directory_that_is_a_file(tmp_path, answer, more):
    """It is reported missing; agreeing to create it fails with 5 (the name
    exists) and ends the run. The file and the archives are untouched."""
    d_root = tmp_path / "d"
    d_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    (tmp_path / "BAD").write_bytes(b"a file, not a directory")
    before = snapshot(tmp_path)
    result = run_redirected(["d:\\", "e:\\BAD"], env=drives(d=d_root, e=tmp_path),
                            input_bytes=answer, tmp_path=tmp_path / "d")
    assert result.returncode == 0
    prompt = "Create it (y/N)" + answer.decode().rstrip("\r\n")
    assert result.stdout == lines("No such directory: E:\\BAD", prompt, *more)
    os.unlink(tmp_path / "d" / "zsift-input")
    assert snapshot(tmp_path) == before


def test_a_second_directory_that_is_a_file_in_a_test_run(tmp_path):
    d_root = tmp_path / "d"
    d_root.mkdir()
    zip_with(d_root / "OLD.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    (tmp_path / "BAD").write_bytes(b"a file")
    result = run_redirected(["d:\\", "e:\\BAD", "/t"], env=drives(d=d_root, e=tmp_path),
                            input_bytes=b"y\r\n", tmp_path=tmp_path)
    assert result.stdout == lines("No such directory: E:\\BAD", "Create it (y/N)y",
                                  "D:\\OLD.ZIP has no FILE_ID.DIZ",
                                  "Would have copied D:\\OLD.ZIP to E:\\BAD\\OLD.ZIP", "")
    assert (tmp_path / "BAD").read_bytes() == b"a file"
    assert os.listdir(d_root) == ["OLD.ZIP"]


def long_directory(root, length):
    """A directory under `root` (drive D:) whose DOS path D:\\... has
    exactly `length` characters; answers (host path, DOS path)."""
    parts, dos = [], "D:"
    while len(dos) < length:
        room = length - len(dos) - 1
        part = "L" * min(8, room) if room > 0 else None
        if part is None:
            break
        parts.append(part)
        dos += "\\" + part
    assert len(dos) == length, dos
    host = root.joinpath(*parts)
    host.mkdir(parents=True)
    return host, dos


def test_an_archive_path_over_79_characters_is_refused_not_cut(tmp_path):
    """In a directory of 70 characters, ABCDEFGH.ZIP has an 83-character
    path: reading, copying and deleting it are refused with 3. Cut to 79
    characters the path would name the file ABCDEFGH beside it, which must
    survive too. A.ZIP, whose path fits, is dealt with as usual."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    e_root.mkdir()
    host, dos = long_directory(d_root, 70)
    long_name = dos + "\\ABCDEFGH.ZIP"
    assert len(long_name) == 83 and len(long_name[:79]) == 79
    assert long_name[:79].endswith("\\ABCDEFGH")
    zip_with(host / "ABCDEFGH.ZIP", {"FILE_ID.DIZ": b"has one"}, OLD_TIME)
    (host / "ABCDEFGH").write_bytes(b"not an archive")
    zip_with(host / "A.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    kept = (host / "ABCDEFGH.ZIP").read_bytes()

    out = run([dos, "e:\\"], d=d_root, e=e_root).decode()
    assert printed([long_name, " has no FILE_ID.DIZ"], [COPY_FAILED, " 3 "]) in out
    assert printed(["Copied ", dos + "\\A.ZIP", " to ", "E:\\A.ZIP"]) in out
    out = run([dos, "/d"], d=d_root).decode()
    assert printed([long_name, " has no FILE_ID.DIZ"], [DELETE_FAILED, " 3 "]) in out
    assert sorted(os.listdir(host)) == ["ABCDEFGH", "ABCDEFGH.ZIP"]
    assert (host / "ABCDEFGH.ZIP").read_bytes() == kept
    assert (host / "ABCDEFGH").read_bytes() == b"not an archive"
    assert os.listdir(e_root) == ["A.ZIP"]


def test_a_search_over_79_characters_finds_nothing(tmp_path):
    """A directory of 76 characters makes the search D:\\...\\*.ZIP 82
    characters long: refused, so nothing is found. Cut to 79 it would end
    in "\\*." and find X, a file without extension."""
    d_root = tmp_path / "d"
    host, dos = long_directory(d_root, 76)
    zip_with(host / "A.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    (host / "X").write_bytes(b"x")
    before = snapshot(d_root)
    out = run([dos, "/d"], d=d_root)
    assert out == BANNER_BYTES + printed(
        ["No files matching ", dos + "\\*.ZIP", " were found in ", dos]).encode()
    assert snapshot(d_root) == before


def test_a_directory_word_over_79_characters_is_missing(tmp_path):
    d_root = tmp_path / "d"
    host, dos = long_directory(d_root, 80)
    zip_with(host / "A.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    out = run([dos, "/d"], d=d_root)
    assert out == BANNER_BYTES + printed(["No such directory: ", dos]).encode()
    assert os.listdir(host) == ["A.ZIP"]


def test_a_removed_working_directory_leaves_relative_words_nothing_to_name(tmp_path):
    """Started from a directory that was removed, a relative directory word
    names nothing: it must not be taken from the host's root, where a
    directory of that name holds an archive that delete mode would remove."""
    name = "zr" + uuid.uuid4().hex[:6]  # a valid DOS name
    at_root = "/" + name
    try:
        os.mkdir(at_root)
    except OSError as error:
        pytest.skip("cannot make a directory at the host root: %s" % error)
    try:
        zip_with(os.path.join(at_root, "OLD.ZIP"), {"A.TXT": b"a"}, OLD_TIME)
        gone = tmp_path / "gone"
        gone.mkdir()
        result = subprocess.run([BINARY, name.upper(), "/D"], cwd=gone,
                                preexec_fn=lambda: os.rmdir(gone), stdin=subprocess.DEVNULL,
                                capture_output=True, env=dict(os.environ, **drives()),
                                start_new_session=True, timeout=60, check=False)
        assert result.returncode == 0
        assert result.stdout == lines("No such directory: " + name.upper())
        assert os.listdir(at_root) == ["OLD.ZIP"]
        # An absolute word works as before.
        out = run(["C:" + at_root.replace("/", "\\"), "/T", "/D"])
        assert b"Would have Deleted C:\\" + name.upper().encode() + b"\\OLD.ZIP\r\n" in out
    finally:
        for entry in os.listdir(at_root):
            os.unlink(os.path.join(at_root, entry))
        os.rmdir(at_root)


def run_in(directory, args, env, input_bytes):
    """zsift started in `directory`, without a terminal, standard input a
    file (outside that directory) holding `input_bytes`."""
    with open(os.path.join(os.path.dirname(directory), "zsift-input"), "w+b") as source:
        source.write(input_bytes)
        source.seek(0)
        return subprocess.run([BINARY] + args, cwd=directory, stdin=source, capture_output=True,
                              env=dict(os.environ, **env), start_new_session=True, timeout=60,
                              check=False)


@pytest.mark.parametrize("word", ["ee:", "nul:", "e:\\a+b", "e:\\x;1", "e:\\in\\[new]"])
def test_a_second_directory_that_dos_cannot_name_is_never_made(tmp_path, word):
    """A colon that is not a drive's, or another character that DOS does
    not allow in a name: the directory is reported missing, and agreeing to
    create it fails with 3. Nothing of that name appears on the host, below
    the working directory or on the drive, and no archive moves."""
    d_root, e_root, work = tmp_path / "d", tmp_path / "e", tmp_path / "work"
    for directory in (d_root, e_root / "in", work):
        directory.mkdir(parents=True)
    zip_with(d_root / "OLD.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    before = snapshot(tmp_path)
    result = run_in(work, ["d:\\", word], drives(d=d_root, e=e_root), b"y\r")
    assert result.returncode == 0
    assert result.stdout == lines("No such directory: " + word.upper(), "Create it (y/N)y",
                                  "DOS Error # 3 Making Subdir.")
    os.unlink(tmp_path / "zsift-input")
    assert snapshot(tmp_path) == before
    assert sorted(os.listdir(tmp_path)) == ["d", "e", "work"]
    assert os.listdir(work) == [] and os.listdir(e_root) == ["in"]


def test_relative_words_in_a_working_directory_that_dos_cannot_name(request):
    """Started in a directory whose host names DOS could not hold (c++,
    a,b), the directory test changes back into it by the names DOS told it,
    so relative words work as anywhere else; a new name of that kind is
    still refused. (Under /tmp: the current directory must fit in DOS's
    63 characters.)"""
    top = tempfile.mkdtemp(prefix="zs", dir="/tmp")
    request.addfinalizer(lambda: shutil.rmtree(top))
    work = pathlib.Path(top) / "c++" / "a,b"
    (work / "in").mkdir(parents=True)
    (work / "out").mkdir()
    zip_with(work / "in" / "OLD.ZIP", {"A.TXT": b"a"}, OLD_TIME)
    result = run_in(work, ["in", "out"], drives(), b"")
    assert result.stdout == lines("IN\\OLD.ZIP has no FILE_ID.DIZ",
                                  "Copied IN\\OLD.ZIP to OUT\\OLD.ZIP", "")
    assert os.listdir(work / "in") == [] and os.listdir(work / "out") == ["OLD.ZIP"]
    result = run_in(work, ["out", "x+y"], drives(), b"y\r")
    assert result.stdout == lines("No such directory: X+Y", "Create it (y/N)y",
                                  "DOS Error # 3 Making Subdir.")
    assert sorted(os.listdir(work)) == ["in", "out"]
