"""A file system in user space that passes every call through to a
directory, as many FUSE file systems do, and, as they do, has no rename
that refuses to replace (renameat2 with RENAME_NOREPLACE answers EINVAL).

    fuse_passthrough.py [--direct-io] [--empty-read-at OFFSET] [--stamp-renames]
                        DIRECTORY MOUNTPOINT

--direct-io         reads and writes go to the file system as the program
                    makes them (no page cache), as on many network file
                    systems;
--empty-read-at N   the first read at offset N answers no bytes, as a file
                    system that loses an answer does;
--stamp-renames     a rename gives the file the time of the rename, as a FAT
                    file system through FUSE does.

Runs in the foreground until unmounted. Uses Debian's python3-fusepy."""

import argparse
import os
import time

import fusepy


class Passthrough(fusepy.Operations):
    def __init__(self, root, empty_read_at=None, stamp_renames=False):
        self.root = root
        self.empty_read_at = empty_read_at
        self.stamp_renames = stamp_renames

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        return {key: getattr(st, key) for key in ("st_atime", "st_ctime", "st_gid", "st_mode",
                                                 "st_mtime", "st_nlink", "st_size", "st_uid",
                                                 "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        if offset == self.empty_read_at:
            self.empty_read_at = None
            return b""
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def fsyncdir(self, path, datasync, fh):
        return 0

    def flush(self, path, fh):
        return 0

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))
        if self.stamp_renames:
            now = time.time()
            os.utime(self._path(new), (now, now))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--direct-io", action="store_true")
    parser.add_argument("--empty-read-at", type=int)
    parser.add_argument("--stamp-renames", action="store_true")
    parser.add_argument("directory")
    parser.add_argument("mountpoint")
    settings = parser.parse_args()
    options = dict(foreground=True, nothreads=True, allow_other=True, default_permissions=True)
    if settings.direct_io:
        options["direct_io"] = True
    fusepy.FUSE(Passthrough(settings.directory, settings.empty_read_at, settings.stamp_renames),
                settings.mountpoint, **options)
