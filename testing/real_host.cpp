/*
 * Gives tests a real Linux host to work on: a temporary directory tree, mounts inside it, helper
 * processes that hold its files, a DOS machine over it and a forked child with a time limit. The
 * Scratch methods that mount or fork note what they made in mounts_ and lock_holders_, and the
 * destructor undoes both before it deletes the tree. ForeignLock and ForeignWriter only say what
 * to take; Hold does the forking and the handshake for them.
 */
#include "testing/real_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

namespace platform::testing {

namespace {

// The error number comes in as an argument, so it is read before the string building here can
// change errno.
std::string Failed(std::string_view what, const std::string& path, int error) {
  return std::string(what) + "(" + path + "): " + std::strerror(error);
}

}  // namespace

// ---- Scratch

Scratch::Scratch(std::string_view tag) {
  ::umask(022);
  // mkdtemp needs the six X's at the end and replaces them in place, hence a string of its own
  // that it may write to.
  std::string pattern = "/tmp/zsift-" + std::string(tag) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(Failed("mkdtemp", pattern, errno));
  root_ = pattern;
}

void Scratch::ReleaseForeign() {
  // Every holder has copies of the release pipes made before it, so all
  // are closed before any is waited for.
  for (const LockHolder& holder : lock_holders_) ::close(holder.release_fd);
  // A reaped holder's descriptors are already closed, so its locks are gone when this returns.
  for (const LockHolder& holder : lock_holders_) ::waitpid(holder.pid, nullptr, 0);
  // Cleared so that the destructor's later call does not close descriptor numbers that are in use
  // again by then.
  lock_holders_.clear();
}

Scratch::~Scratch() {
  // Holders go first: a file they keep open on a mount would make its unmount fail as busy.
  ReleaseForeign();
  // A later mount may lie on or inside an earlier one, so they come off in reverse order.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    // A mount still busy is detached instead, which takes it out of the tree at once, so that the
    // removal below does not descend into it.
    if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string Scratch::Path(std::string_view relative) const {
  std::string path;
  path.reserve(root_.size() + 1 + relative.size());
  // Plain appending keeps a `relative` that begins with a slash below the root, where the path
  // operator / would replace the root.
  path.append(root_).append("/").append(relative);
  return path;
}

void Scratch::Dir(std::string_view relative) const {
  std::filesystem::create_directories(Path(relative));
}

void Scratch::File(std::string_view relative, std::string_view bytes, uint32_t mode) const {
  const std::filesystem::path path = Path(relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, because buffered bytes may fail to reach the disk only now.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // Set last and by chmod: the umask does not cut this mode, and a read-only one cannot hinder the
  // writing above.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error(Failed("chmod", path.string(), errno));
  }
}

std::optional<std::string> Scratch::Contents(std::string_view relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  // An empty file opens well and gives an empty string, not nothing.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Scratch::Names(std::string_view relative) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path(relative))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Scratch::Fifo(std::string_view relative) const {
  const std::string path = Path(relative);
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error(Failed("mkfifo", path, errno));
}

std::optional<std::string> Scratch::Sparse(std::string_view relative, uint64_t size) const {
  const std::string path = Path(relative);
  // Cutting the file to zero first drops any old data, so the extension below is one hole.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(Failed("open", path, errno));
  std::optional<std::string> why;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The message is built before close, which may change errno.
    why = "ftruncate to " + std::to_string(size) + ": " + std::strerror(errno);
  }
  ::close(fd);
  return why;
}

std::optional<std::string> Scratch::WriteAt(std::string_view relative, uint64_t offset,
                                            std::string_view bytes) const {
  const std::string path = Path(relative);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(Failed("open", path, errno));
  std::optional<std::string> why;
  const ssize_t wrote = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  // A short write sets no errno, so it is told apart from a failure (-1).
  if (wrote != static_cast<ssize_t>(bytes.size())) {
    why = "pwrite at " + std::to_string(offset) + ": " +
          (wrote < 0 ? std::strerror(errno) : "a short write");
  }
  ::close(fd);
  return why;
}

std::optional<std::string> Scratch::SmallDisk(std::string_view relative, uint64_t bytes) {
  Dir(relative);
  const std::string target = Path(relative);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return "cannot mount a small tmpfs on " + target + ": " + std::strerror(errno) +
           " (needs root with CAP_SYS_ADMIN)";
  }
  mounts_.push_back(target);
  return std::nullopt;
}

std::optional<std::string> Scratch::ReadOnlyView(std::string_view from, std::string_view on) {
  const std::string source = Path(from);
  const std::string target = Path(on);
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "cannot bind-mount " + source + " on " + target + ": " + std::strerror(errno) +
           " (needs root with CAP_SYS_ADMIN)";
  }
  // Noted before the remount, so that the bind mount is undone even when the remount fails.
  mounts_.push_back(target);
  // A bind mount does not take the read-only flag when it is made, so a second call sets it, on
  // this mount alone; the source path keeps its own access.
  if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return "cannot remount " + target + " read-only: " + std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> Scratch::ForeignLock(std::string_view relative, Lock kind) {
  const std::string path = Path(relative);
  return Hold(path, "take its lock on", [path, kind] {
    if (kind == Lock::kFlock) {
      // The descriptor stays open on purpose, since closing it would drop the lock. LOCK_NB makes
      // a refused lock answer at once instead of leaving the test waiting in Hold.
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    // A record lock for writing needs a descriptor open for writing, and one for reading needs it
    // open for reading.
    const int fd = ::open(path.c_str(), kind == Lock::kWrite ? O_RDWR : O_RDONLY);
    // Zeroed start and length, counted from SEEK_SET, cover the whole file however far it grows.
    struct flock lock {};
    lock.l_type = static_cast<short>(kind == Lock::kWrite ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
  });
}

std::optional<std::string> Scratch::ForeignWriter(std::string_view relative) {
  const std::string path = Path(relative);
  return Hold(path, "open for writing",
              [path] { return ::open(path.c_str(), O_WRONLY | O_APPEND) >= 0; });
}

std::optional<std::string> Scratch::Hold(const std::string& path, std::string_view what,
                                         const std::function<bool()>& take) {
  int ready[2];
  if (::pipe(ready) != 0) return std::string("pipe: ") + std::strerror(errno);
  int release[2];
  if (::pipe(release) != 0) {
    const int error = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    return std::string("pipe: ") + std::strerror(error);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    return std::string("fork: ") + std::strerror(error);
  }
  if (pid == 0) {
    // The holder: answers whether it has what it was to take, then keeps
    // it until the release pipe is closed.
    ::close(ready[0]);
    ::close(release[1]);
    // Taken after the fork, because record locks belong to the process that takes them and a child
    // does not inherit them.
    const char answer = take() ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    char byte;
    // The read answers 0 once every write end is closed, which also happens when the test process
    // dies.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  // Noted before the answer is known, so that a helper that failed is released and reaped too.
  lock_holders_.push_back({pid, release[1]});
  char answer = '0';
  // A helper that dies without answering gives end of file here, because this process has closed
  // its own write end; that counts as not taken.
  const bool taken = ::read(ready[0], &answer, 1) == 1 && answer == '1';
  ::close(ready[0]);
  if (!taken) return "the helper process could not " + std::string(what) + " " + path;
  return std::nullopt;
}

// ---- RealMachine

RealMachine::RealMachine(const Drives& drives, std::vector<std::string> arguments)
    : RealMachine(drives, posix_, std::move(arguments)) {}

RealMachine::RealMachine(const Drives& drives, HostFs& fs, std::vector<std::string> arguments)
    : fs_(fs) {
  process_.fs = &fs_;
  process_.arguments = std::move(arguments);
  for (const auto& [letter, path] : drives) {
    // Drive 'C' becomes ZSIFT_DRIVE_C.
    process_.environment[std::string("ZSIFT_DRIVE_") + letter] = path;
  }
  front_ = std::make_unique<front::LinuxFront>(fs_, process_);
  InstallMachine(&front_->machine());
}

// Runs before the members are destroyed, so the installed pointer does not outlive the machine.
RealMachine::~RealMachine() { InstallMachine(nullptr); }

// ---- RunInChild

std::optional<int> RunInChild(const std::function<int()>& body,
                              std::chrono::milliseconds time_out) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // _exit skips the exit handlers and stdio buffers copied from the parent. The mask turns 256
  // into 0 and -1 into 255.
  if (pid == 0) ::_exit(body() & 0xFF);
  const auto deadline = std::chrono::steady_clock::now() + time_out;
  int wait_status = 0;
  // WNOHANG answers 0 while the child still runs, so this polls about every 5 ms until it ends or
  // the deadline passes.
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // -1 cannot be mistaken for an exit code, which lies in 0 to 255.
  if (!WIFEXITED(wait_status)) return -1;
  return WEXITSTATUS(wait_status);
}

}  // namespace platform::testing
