/* C walk through a 64 KiB read-ahead buffer: the same steps as the walk
   with three system calls per member, but the headers and names are taken
   from a buffer filled by one pread at a time, and the skip past a member
   only moves a position. An archive smaller than the buffer costs one read;
   a short fill marks the end of the file, so nothing past it is asked for.
   Built with -DZSIFT_HOST_CALLS, it also makes the other host calls that
   zsift makes per archive (walk_common.h), which shows the floor of zsift's
   sequence of calls apart from its own processor time. */
#include "walk_common.h"

enum { kBufferSize = 64 * 1024 };

struct reader {
  int fd;
  off_t position;    /* where the walk stands */
  off_t start;       /* file offset of buffer[0] */
  size_t length;     /* valid bytes in buffer */
  int end_in_buffer; /* the last fill was short: the file ends at start + length */
  unsigned char buffer[kBufferSize];
};

/* Points *bytes at `count` bytes at the current position and moves past
   them; answers how many are there (fewer only at the end of the file). */
static size_t take(struct reader* r, size_t count, const unsigned char** bytes) {
  off_t end = r->start + (off_t)r->length;
  if (r->position < r->start || r->position + (off_t)count > end) {
    if (!(r->end_in_buffer && r->position >= r->start)) {
      ssize_t got = pread(r->fd, r->buffer, sizeof r->buffer, r->position);
      if (got < 0) return 0;
      r->start = r->position;
      r->length = (size_t)got;
      r->end_in_buffer = (size_t)got < sizeof r->buffer;
      end = r->start + (off_t)r->length;
    }
  }
  size_t available = r->position >= end ? 0 : (size_t)(end - r->position);
  if (available > count) available = count;
  *bytes = available ? r->buffer + (r->position - r->start) : r->buffer;
  r->position += (off_t)available;
  return available;
}

static int has_description(int fd) {
  static struct reader r;
  r.fd = fd;
  r.position = 0;
  r.start = 0;
  r.length = 0;
  r.end_in_buffer = 0;
  int found = 0;
  for (;;) {
    const unsigned char* header;
    if (take(&r, 30, &header) != 30) break;
    if (memcmp(header, "PK\3\4", 4) != 0) break;
    uint16_t name_length = le16(header + 26);
    off_t skip = (off_t)le32(header + 18) + le16(header + 28);
    const unsigned char* name;
    if (take(&r, name_length, &name) != name_length) break;
    if (is_description(name, name_length)) found = 1;
    r.position += skip;
  }
  return found;
}

int main(int argc, char** argv) { return walk_directory(argc, argv); }
