"""The scan of the real binary over real directories: the verdict line for
each archive, made by real archivers, the "No files matching " line, and
which host files the search shows. The first directory is always a drive
mapped with ZSIFT_DRIVE_X, never a Linux path (a "/D" or "/T" in one would
be taken as a switch)."""

import calendar
import os
import shutil
import struct
import subprocess

import pytest

from zsift_harness import (BANNER_BYTES, BANNER_LINES, TerminalRun, drives, make_in_listing_order,
                           run_without_terminal, snapshot, tmpfs_if_possible, zip_with)

# 2022-03-04 05:06:08 UTC: an even second, which DOS's two-second times keep.
OLD_TIME = calendar.timegm((2022, 3, 4, 5, 6, 8))


def zip_tool(archive, directory, *names):
    """An archive made by Info-ZIP's zip from files in `directory`."""
    subprocess.run(["zip", "-q", "-X", str(archive)] + list(names), cwd=directory, check=True)
    return archive


@pytest.fixture
def sources(tmp_path):
    """Files to put into archives: a description and two others."""
    src = tmp_path / "src"
    (src / "DOCS").mkdir(parents=True)
    (src / "FILE_ID.DIZ").write_bytes(b"A GAME - shoot the aliens\r\n")
    (src / "README.TXT").write_bytes(b"How to play.\r\n")
    (src / "GAME.EXE").write_bytes(b"MZ" + bytes(300))
    (src / "DOCS" / "FILE_ID.DIZ").write_bytes(b"in a folder\r\n")
    (src / "file_id.diz").write_bytes(b"lower case\r\n")
    return src


def example_directories(tmp_path, sources):
    """D:\\ZIPS holding GAME.ZIP (with FILE_ID.DIZ) and OLD.ZIP (without),
    listed in that order where the host allows it, and E:\\BAD."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    zips, bad = d_root / "ZIPS", e_root / "BAD"
    bad.mkdir(parents=True)
    work = tmp_path / "made"
    work.mkdir()
    game = zip_tool(work / "GAME.ZIP", sources, "FILE_ID.DIZ", "README.TXT", "GAME.EXE")
    old = zip_tool(work / "OLD.ZIP", sources, "README.TXT", "GAME.EXE")
    listed = make_in_listing_order(str(zips), [("GAME.ZIP", game.read_bytes(), OLD_TIME),
                                               ("OLD.ZIP", old.read_bytes(), OLD_TIME)])
    return d_root, e_root, listed


EXAMPLE_LINES = {
    "GAME.ZIP": ["D:\\ZIPS\\GAME.ZIP has a FILE_ID.DIZ", ""],
    "OLD.ZIP": ["D:\\ZIPS\\OLD.ZIP has no FILE_ID.DIZ",
                "Copied D:\\ZIPS\\OLD.ZIP to E:\\BAD\\OLD.ZIP", ""],
}


def check_example_afterwards(d_root, e_root, game_bytes, old_bytes):
    assert sorted(os.listdir(d_root / "ZIPS")) == ["GAME.ZIP"]
    assert (d_root / "ZIPS" / "GAME.ZIP").read_bytes() == game_bytes
    assert sorted(os.listdir(e_root / "BAD")) == ["OLD.ZIP"]
    moved = e_root / "BAD" / "OLD.ZIP"
    assert moved.read_bytes() == old_bytes
    assert os.stat(moved).st_mtime == OLD_TIME, "the date and time are kept"


def test_the_whole_example_on_the_screen(tmp_path, sources):
    # On a tmpfs of its own the listing order can be arranged (it follows
    # creation order, or its reverse, by kernel). Where no tmpfs can be
    # mounted the expected lines follow os.listdir, the order the program
    # is given.
    with tmpfs_if_possible(tmp_path / "d" / "ZIPS") as arranged:
        d_root, e_root, listed = example_directories(tmp_path, sources)
        if arranged:
            assert listed == ["GAME.ZIP", "OLD.ZIP"]
        game = (d_root / "ZIPS" / "GAME.ZIP").read_bytes()
        old = (d_root / "ZIPS" / "OLD.ZIP").read_bytes()
        run = TerminalRun(["d:\\zips", "e:\\bad"], env=drives(d=d_root, e=e_root))
        assert run.finish() == 0
        shown = [line for name in listed for line in EXAMPLE_LINES[name]]
        assert run.lines() == BANNER_LINES + shown + [""] * 13
        if arranged:
            assert shown == [
                "D:\\ZIPS\\GAME.ZIP has a FILE_ID.DIZ",
                "",
                "D:\\ZIPS\\OLD.ZIP has no FILE_ID.DIZ",
                "Copied D:\\ZIPS\\OLD.ZIP to E:\\BAD\\OLD.ZIP",
                "",
            ]
        assert (run.screen.cursor.y, run.screen.cursor.x) == (12, 0)
        assert run.terminal_restored()
        check_example_afterwards(d_root, e_root, game, old)


def test_the_whole_example_redirected_byte_for_byte(tmp_path, sources):
    d_root, e_root, listed = example_directories(tmp_path, sources)
    game = (d_root / "ZIPS" / "GAME.ZIP").read_bytes()
    old = (d_root / "ZIPS" / "OLD.ZIP").read_bytes()
    out = tmp_path / "out.txt"
    run = TerminalRun(["d:\\zips", "e:\\bad"], env=drives(d=d_root, e=e_root),
                      stdout_path=str(out))
    assert run.finish() == 0
    expected = [line for name in listed for line in EXAMPLE_LINES[name]]
    assert out.read_bytes() == BANNER_BYTES + "".join(l + "\r\n" for l in expected).encode()
    assert run.lines() == [""] * 25, "the screen is only cleared"
    check_example_afterwards(d_root, e_root, game, old)


def test_no_archive_in_the_first_directory(tmp_path):
    zips = tmp_path / "d" / "ZIPS"
    zips.mkdir(parents=True)
    (zips / "README.TXT").write_bytes(b"not an archive")
    (zips / "SUB.ZIP").mkdir()
    (zips / "a-long-name.zip").write_bytes(b"invisible")
    result = run_without_terminal(["d:\\zips\\", "e:\\"], env=drives(d=tmp_path / "d",
                                                                      e=tmp_path))
    assert result.returncode == 0
    assert result.stdout == BANNER_BYTES + (
        b"No files matching D:\\ZIPS\\*.ZIP were found in D:\\ZIPS\\\r\n")
    # The archive of a long name is not seen, and standard error says so.
    assert result.stderr == ('zsift: passed over 1 file matching *.ZIP in %s, whose name DOS '
                             'cannot show: "a-long-name.zip"\n' % zips).encode()


def test_verdicts_on_archives_of_real_archivers(tmp_path, sources):
    """One directory of archives, judged in a test run; nothing changes."""
    made = tmp_path / "made"
    made.mkdir()
    archives = {}

    def add(name, path, has):
        archives[name] = (path.read_bytes(), has)

    add("DEFLATE.ZIP", zip_tool(made / "a.zip", sources, "README.TXT", "FILE_ID.DIZ"), True)
    subprocess.run(["zip", "-q", "-0", str(made / "b.zip"), "FILE_ID.DIZ"], cwd=sources,
                   check=True)
    add("STORED.ZIP", made / "b.zip", True)
    add("LOWER.ZIP", zip_tool(made / "c.zip", sources, "file_id.diz", "GAME.EXE"), True)
    add("FOLDER.ZIP", zip_tool(made / "d.zip", sources, "DOCS/FILE_ID.DIZ", "README.TXT"), False)
    add("NODIZ.ZIP", zip_tool(made / "e.zip", sources, "README.TXT", "GAME.EXE"), False)
    many = {"PART%02d.TXT" % i: b"part %d\n" % i for i in range(40)}
    many["FILE_ID.DIZ"] = b"last of many"
    add("MANY.ZIP", zip_with(made / "f.zip", many), True)
    first = {"FILE_ID.DIZ": b"first"}
    first.update({"PART%02d.TXT" % i: b"x" for i in range(5)})
    add("FIRST.ZIP", zip_with(made / "g.zip", first), True)
    # zip writing to a pipe: no sizes in the local headers, descriptors after
    # the data.
    with open(made / "h.zip", "wb") as out:
        subprocess.run("zip -q - README.TXT GAME.EXE FILE_ID.DIZ | cat", shell=True,
                       cwd=sources, stdout=out, check=True)
    add("PIPE.ZIP", made / "h.zip", True)
    (made / "empty").write_bytes(b"")
    add("EMPTY.ZIP", made / "empty", False)
    (made / "text").write_bytes(b"This is a text file, not an archive.\r\n")
    add("TEXT.ZIP", made / "text", False)
    # A self-extracting program: a stub in front of an archive, offsets
    # adjusted by zip -A. The walk starts at the stub and finds no member.
    stub = sources / "STUB.EXE"
    stub.write_bytes(b"MZ\x90\x00" + bytes(124))
    zip_tool(made / "i.zip", sources, "FILE_ID.DIZ")
    (made / "sfx").write_bytes(stub.read_bytes() + (made / "i.zip").read_bytes())
    subprocess.run(["zip", "-q", "-A", str(made / "sfx")], check=True)
    add("SFX.ZIP", made / "sfx", False)
    if shutil.which("7z"):
        subprocess.run(["7z", "a", "-tzip", "-bso0", "-bsp0", str(made / "j.zip"), "README.TXT",
                        "FILE_ID.DIZ"], cwd=sources, check=True)
        add("SEVENZ.ZIP", made / "j.zip", True)

    d_root = tmp_path / "d"
    d_root.mkdir()
    for name, (data, _) in archives.items():
        (d_root / name).write_bytes(data)
    before = snapshot(d_root)
    result = run_without_terminal(["d:\\", "e:\\", "/t"], env=drives(d=d_root, e=tmp_path))
    assert result.returncode == 0
    expected = b""
    for name in os.listdir(d_root):  # the order the program is given
        path = "D:\\" + name
        if archives[name][1]:
            expected += ("%s has a FILE_ID.DIZ\r\n\r\n" % path).encode()
        else:
            expected += ("%s has no FILE_ID.DIZ\r\nWould have copied %s to E:\\%s\r\n\r\n"
                         % (path, path, name)).encode()
    assert result.stdout == BANNER_BYTES + expected
    assert snapshot(d_root) == before


def test_which_host_files_the_search_shows(tmp_path):
    """Valid 8.3 names, shown in upper case; long names and names that
    differ only in case from another entry are invisible and never touched."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    no_diz = {"README.TXT": b"no description"}
    zip_with(d_root / "old.zip", no_diz, OLD_TIME)
    zip_with(d_root / "a-long-name.zip", no_diz)
    zip_with(d_root / "TOOLONGNAME.ZIP", no_diz)
    zip_with(d_root / "two.dots.zip", no_diz)
    zip_with(d_root / "twin.zip", no_diz)
    zip_with(d_root / "TWIN.ZIP", no_diz)
    zip_with(d_root / "RDONLY.ZIP", no_diz)
    os.chmod(d_root / "RDONLY.ZIP", 0o444)  # read-only files are found too
    untouched = {name: (d_root / name).read_bytes()
                 for name in ("a-long-name.zip", "TOOLONGNAME.ZIP", "two.dots.zip", "twin.zip",
                              "TWIN.ZIP")}
    shown = [name for name in os.listdir(d_root) if name in ("old.zip", "RDONLY.ZIP")]
    result = run_without_terminal(["d:\\", "/d"], env=drives(d=d_root))
    assert result.returncode == 0
    lines = []
    for name in shown:
        path = "D:\\" + name.upper()
        lines.append("%s has no FILE_ID.DIZ" % path)
        lines.append("Deleted %s" % path if name == "old.zip"
                     else "Delete command failed - file was not deleted!  5 ")
        lines.append("")
    assert result.stdout == BANNER_BYTES + "".join(l + "\r\n" for l in lines).encode()
    assert sorted(os.listdir(d_root)) == sorted(list(untouched) + ["RDONLY.ZIP"])
    for name, data in untouched.items():
        assert (d_root / name).read_bytes() == data


def test_the_search_survives_the_deletions_it_makes(tmp_path):
    """Hundreds of archives in one directory, every second one deleted while
    the search goes on: each is judged once."""
    d_root = tmp_path / "d"
    d_root.mkdir()
    with_diz = zip_with(tmp_path / "with.zip", {"FILE_ID.DIZ": b"x"}).read_bytes()
    without = zip_with(tmp_path / "without.zip", {"README.TXT": b"x"}).read_bytes()
    for i in range(400):
        (d_root / ("A%05d.ZIP" % i)).write_bytes(without if i % 2 else with_diz)
    order = os.listdir(d_root)
    result = run_without_terminal(["d:\\", "/d"], env=drives(d=d_root))
    assert result.returncode == 0
    expected = b""
    for name in order:
        if int(name[1:6]) % 2:
            expected += b"D:\\%s has no FILE_ID.DIZ\r\nDeleted D:\\%s\r\n\r\n" % (
                name.encode(), name.encode())
        else:
            expected += b"D:\\%s has a FILE_ID.DIZ\r\n\r\n" % name.encode()
    assert result.stdout == BANNER_BYTES + expected
    assert sorted(os.listdir(d_root)) == sorted(n for n in order if int(n[1:6]) % 2 == 0)


def test_a_long_path_puts_the_verdict_on_the_next_screen_line(tmp_path):
    d_root = tmp_path / "d"
    deep = d_root / "AAAAAAAA" / "BBBBBBBB" / "CCCCCCCC" / "DDDDDDDD" / "EEEEEEEE" / "FG"
    deep.mkdir(parents=True)
    zip_with(deep / "ABCDEFGH.ZIP", {"FILE_ID.DIZ": b"x"})
    word = "d:\\aaaaaaaa\\bbbbbbbb\\cccccccc\\dddddddd\\eeeeeeee\\fg"
    run = TerminalRun([word, "e:\\"], env=drives(d=d_root, e=tmp_path))
    assert run.finish() == 0
    # 63 characters of path leave 17 columns: the 18 of the verdict go on.
    assert run.lines()[7:10] == [word.upper() + "\\ABCDEFGH.ZIP", " has a FILE_ID.DIZ", ""]


def local_header(name, size, flags=0):
    """A ZIP local file header of a stored member with its sizes."""
    return (b"PK\x03\x04"                  # 0: signature
            + struct.pack("<HHHHHIII",
                          20,              # 4: version needed to extract
                          flags,           # 6: general-purpose flags
                          0,               # 8: method, stored
                          0, 0x5021,       # 10: DOS time, 12: DOS date (1 January 2020)
                          0,               # 14: CRC-32
                          size, size)      # 18: compressed size, 22: uncompressed size
            + struct.pack("<HH", len(name), 0)  # 26: name length, 28: extra field length
            + name)                        # 30: name


def sparse_archive(path, last_name, data_after):
    """A sparse archive of more than 4 GiB: a stored member HOLE.BIN whose
    data is a hole, then a member `last_name` whose local header and name
    end 5 bytes before 4 GiB - 1 and whose 100 bytes of data pass it, and
    the central directory's first bytes. Skips the test where the file
    system cannot hold such a file as a sparse one."""
    last = local_header(last_name, 100)
    at = 0xFFFFFFFF - 5 - len(last)
    head = local_header(b"HOLE.BIN", at - 38)
    try:
        with open(path, "wb") as out:
            out.write(head)
            out.seek(at)
            out.write(last + data_after + b"PK\x01\x02" + bytes(42))
    except OSError as error:
        pytest.skip("cannot write a sparse file of 4 GiB in %s: %s" % (path.parent, error))
    if os.stat(path).st_blocks * 512 > 64 * 1024 * 1024:
        os.remove(path)
        pytest.skip("the file system of %s holds no sparse files" % path.parent)


def test_an_archive_of_more_than_four_gibibytes(tmp_path):
    """The members whose local header and name lie in the first 4 GiB - 1
    bytes are read, a description whose data passes that limit included
    (a test run: the copy of such an archive fails, and reads 4 GiB)."""
    d_root, e_root = tmp_path / "d", tmp_path / "e"
    d_root.mkdir()
    e_root.mkdir()
    sparse_archive(d_root / "WITH.ZIP", b"FILE_ID.DIZ", b"d" * 100)
    sparse_archive(d_root / "WITHOUT.ZIP", b"README.TXT", b"r" * 100)
    result = run_without_terminal(["d:\\", "e:\\", "/t"], env=drives(d=d_root, e=e_root))
    assert result.returncode == 0
    expected = b""
    for name in os.listdir(d_root):  # the order the program is given
        path = b"D:\\" + name.encode()
        if name == "WITH.ZIP":
            expected += path + b" has a FILE_ID.DIZ\r\n\r\n"
        else:
            expected += (path + b" has no FILE_ID.DIZ\r\nWould have copied " + path
                         + b" to E:\\" + name.encode() + b"\r\n\r\n")
    assert result.stdout == BANNER_BYTES + expected
    assert sorted(os.listdir(d_root)) == ["WITH.ZIP", "WITHOUT.ZIP"]
    assert os.listdir(e_root) == []
