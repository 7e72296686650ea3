/* C walk, 3 system calls per member: for each local header, read its 30
   fixed bytes, read the stored name, and seek past the extra field and the
   data from the current position. The walk ends at the first header that
   is short or lacks the local-header signature (the central directory). */
#include "walk_common.h"

static int has_description(int fd) {
  unsigned char header[30];
  static unsigned char name[65535];
  int found = 0;
  for (;;) {
    if (read(fd, header, sizeof header) != (ssize_t)sizeof header) break;
    if (memcmp(header, "PK\3\4", 4) != 0) break;
    uint16_t name_length = le16(header + 26);
    if (read(fd, name, name_length) != (ssize_t)name_length) break;
    if (is_description(name, name_length)) found = 1;
    off_t skip = (off_t)le32(header + 18) + le16(header + 28);
    if (lseek(fd, skip, SEEK_CUR) < 0) break;
  }
  return found;
}

int main(int argc, char** argv) { return walk_directory(argc, argv); }
