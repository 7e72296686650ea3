"""The faults of the product that the tests show today, each named once.

Every test or matrix cell that shows one is marked with `expect(FAULT)`, a
strict xfail naming it: the suite stays green while the fault is there, and
a test that starts to pass (the fault mended) fails until its mark is taken
away. A fault leaves this list when no test is marked with it."""

import pytest

# A file of the second directory under the archive's name is replaced by
# the copy's rename: one that another program has open for writing, or one
# that appeared there after the copy looked (an upload that started), loses
# its bytes; and when the copy fails after its rename, the older file is
# gone although the output says the copy failed.
REPLACED_IN_DIRECTORY2 = ("a file of directory2 under the archive's name is replaced without being "
                          "checked and set aside first (in use, appeared meanwhile, or lost to a "
                          "copy that then failed)")

# The search shows a symbolic link of directory1 and the copy follows it:
# the file it points to is copied (with the link's name) and the link
# removed.
LINKS_FOLLOWED = "a symbolic link in directory1 is shown by the search and followed by the copy"

# A /T run renames the leftovers of a killed run (puts a file set aside
# back under its name, or keeps it under NAME.zsift-kept).
TEST_RUN_RENAMES = "a /T run puts leftovers of a killed run back, and so changes the disk"

# The temporary copy is renamed by its name without a look at what is
# under it: a program that swaps B.$00 between the copy's close and its
# rename gets its own bytes in place of the archive, reported "Copied".
COPY_NOT_CHECKED = ("the copy is renamed into place by name, and not checked to be the file it "
                    "wrote")

# The copy's time is not set again where the host changed it while the
# copy took its name (FAT, some FUSE file systems stamp a rename), nor
# where the host refused the stamp; and it is kept to DOS's two seconds
# only.
TIME_LOST = ("the copy's time is lost without a word where the host stamps the rename or refuses "
             "the stamp, and kept to two seconds only")

# A rename or an unlink that did its work and then reported an error (EIO,
# ESTALE: a lost reply of a network file system) is answered as failed:
# "Delete command failed" for an archive that was deleted, or left hidden
# under its set-aside name.
ERROR_AFTER_WORK = ("a rename or unlink that did its work and then reported an error is answered "
                    "as failed, without a look at the names")

# A temporary copy left by SIGKILL (NAME.$nn) stays in the second
# directory, and the next run leaves it too.
KILLED_COPY_LEFT = "a temporary copy left by a killed run is never removed"


def expect(fault):
    """The mark of a test or cell that shows `fault` today."""
    return pytest.mark.xfail(strict=True, reason=fault)
