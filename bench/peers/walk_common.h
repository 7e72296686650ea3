/* What both C walks share: the directory loop, the member-name test and the
   output. Each walk supplies has_description(), which reads one archive's
   local headers from an open descriptor. */
#ifndef WALK_COMMON_H
#define WALK_COMMON_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* F_SETLEASE */
#endif
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int has_description(int fd);

static uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

/* The whole stored name, ASCII case folded, must be FILE_ID.DIZ. */
static int is_description(const unsigned char* name, size_t length) {
  static const char wanted[] = "FILE_ID.DIZ";
  if (length != sizeof wanted - 1) return 0;
  for (size_t i = 0; i < length; i++)
    if (ascii_upper(name[i]) != wanted[i]) return 0;
  return 1;
}

static int is_zip_name(const char* name) {
  size_t n = strlen(name);
  return n > 4 && name[n - 4] == '.' && ascii_upper(name[n - 3]) == 'Z' &&
         ascii_upper(name[n - 2]) == 'I' && ascii_upper(name[n - 1]) == 'P';
}

static int walk_directory(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (!dir) {
    perror(argv[1]);
    return 1;
  }
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!is_zip_name(entry->d_name)) continue;
    int found = 0;
#ifdef ZSIFT_HOST_CALLS
    /* The host calls zsift's platform makes for each archive: a stat of the
       found entry for the search record, an open by the full path, and the
       read lease of the deny-write open (the shared lock where the host
       grants no lease). */
    char path[4096];
    struct stat status;
    snprintf(path, sizeof path, "%s/%s", argv[1], entry->d_name);
    int fd = stat(path, &status) == 0 ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
      struct flock lock = {.l_type = F_RDLCK, .l_whence = SEEK_SET};
      if (errno == EAGAIN || fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        fd = -1;
      }
    }
#else
    int fd = openat(dirfd(dir), entry->d_name, O_RDONLY);
#endif
    if (fd >= 0) {
      found = has_description(fd);
      close(fd);
    }
    printf("%s has %s FILE_ID.DIZ\n", entry->d_name, found ? "a" : "no");
  }
  closedir(dir);
  return fflush(stdout) == 0 ? 0 : 1;
}

#endif
