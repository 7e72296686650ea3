/* The move as zsift's platform does it, with a chosen write size: for each
   .zip or .ZIP file of SOURCE, copy it to a temporary name in TARGET in
   CHUNK-byte reads and writes, give the copy the source's time of last
   change, commit it (fsync), rename it to its name, commit the directory,
   and only then remove the source. Timed with 4 KiB and with 64 KiB writes,
   it shows what the write size costs when every copy is committed.

   usage: move_commit CHUNK SOURCE TARGET */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_zip_name(const char* name) {
  size_t n = strlen(name);
  return n > 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'z' &&
         (name[n - 2] | 0x20) == 'i' && (name[n - 1] | 0x20) == 'p';
}

static int move_one(int source_dir, int target_dir, const char* name, char* buffer, size_t chunk) {
  char temporary[512];
  snprintf(temporary, sizeof temporary, "%s.$$$", name);
  int in = openat(source_dir, name, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat status;
  int out = fstat(in, &status) == 0
                ? openat(target_dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                : -1;
  if (out < 0) {
    close(in);
    return -1;
  }
  ssize_t got = -1;
  int ok = 1;
  while (ok && (got = read(in, buffer, chunk)) > 0) ok = write(out, buffer, (size_t)got) == got;
  struct timespec times[2] = {{.tv_nsec = UTIME_OMIT}, status.st_mtim};
  ok = ok && got == 0 && futimens(out, times) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  close(in);
  ok = ok && renameat(target_dir, temporary, target_dir, name) == 0 && fsync(target_dir) == 0;
  if (!ok) {
    unlinkat(target_dir, temporary, 0);
    return -1;
  }
  return unlinkat(source_dir, name, 0);
}

int main(int argc, char** argv) {
  if (argc != 4 || atol(argv[1]) <= 0 || atol(argv[1]) > 1 << 20) {
    fprintf(stderr, "usage: %s CHUNK(1..1048576) SOURCE TARGET\n", argv[0]);
    return 2;
  }
  size_t chunk = (size_t)atol(argv[1]);
  char* buffer = malloc(chunk);
  DIR* source = opendir(argv[2]);
  int target = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!buffer || !source || target < 0) {
    perror("move_commit");
    return 1;
  }
  /* The names first: the directory changes while the archives are moved. */
  char** names = NULL;
  size_t count = 0;
  struct dirent* entry;
  while ((entry = readdir(source)) != NULL) {
    if (!is_zip_name(entry->d_name)) continue;
    char** more = realloc(names, (count + 1) * sizeof *names);
    if (!more || !(more[count] = strdup(entry->d_name))) return 1;
    names = more;
    count++;
  }
  int failed = 0;
  for (size_t i = 0; i < count; i++) {
    if (move_one(dirfd(source), target, names[i], buffer, chunk) != 0) {
      fprintf(stderr, "move_commit: %s not moved\n", names[i]);
      failed = 1;
    }
  }
  return failed;
}
