#!/usr/bin/python3
"""One Python process walking a whole directory with zipfile (which reads
each archive's central directory). Prints one verdict line per archive."""
import os
import sys
import zipfile


def has_description(path):
    try:
        with zipfile.ZipFile(path) as archive:
            return any(name.upper() == "FILE_ID.DIZ" for name in archive.namelist())
    except (OSError, zipfile.BadZipFile):
        return False


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: zipfile_walk.py DIRECTORY")
    lines = []
    with os.scandir(sys.argv[1]) as entries:
        for entry in entries:
            if entry.name.lower().endswith(".zip") and entry.is_file():
                verdict = "a" if has_description(entry.path) else "no"
                lines.append(f"{entry.name} has {verdict} FILE_ID.DIZ\n")
    sys.stdout.write("".join(lines))


if __name__ == "__main__":
    main()
