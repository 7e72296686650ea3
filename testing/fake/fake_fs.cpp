/*
 * Keeps a Linux-like file tree in memory and answers the host file calls from it with errno
 * values. Directory entries and descriptors share ownership of the nodes, so a file outlives its
 * name while it is still open. A host call passes through Enter first, which runs a planned hook,
 * counts, checks the script, asks for a planned fault and logs; after that the path is resolved
 * and the tree read or changed. Calls by path and calls by directory descriptor meet in the same
 * Resolved-based workers. The test API at the end changes the tree without Enter and throws on
 * misuse. Whatever alters a node's size, reservation or mount must keep the mount's count of used
 * bytes in step.
 */
#include "testing/fake/fake_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

// Limits as Linux has them (PATH_MAX, NAME_MAX), and a largest file the fake
// will hold in memory (a write beyond it answers EFBIG, as past s_maxbytes).
constexpr size_t kPathMax = 4096;
// Compared with the length of one component in bytes: a name of 255 passes, one of 256 answers
// ENAMETOOLONG.
constexpr size_t kNameMax = 255;
constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;
// Applied to the modes given to Open and MakeDir: 0666 becomes 0666 & ~022 = 0644. AddFile and
// AddDir store their modes without it, so a test can arrange bits that a created file would lose.
constexpr uint32_t kUmask = 022;
// The size a stat reports for a directory, however many entries it holds; it takes nothing from
// the mount's capacity.
constexpr uint64_t kDirectorySize = 4096;
constexpr uint64_t kDeviceFsDevice = 5;  // st_dev of the device nodes

// Runs of slashes count as one and leave no empty parts: "/a//b/" gives "a" and "b", and "/" gives
// an empty list. "." and ".." are kept for the caller to interpret. A trailing slash is lost here,
// so Resolve looks for it in the string itself.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    // For the last component find answers npos, which min turns into the end of the string.
    const size_t end = std::min(path.find('/', i), path.size());
    parts.push_back(path.substr(i, end - i));
    i = end;
  }
  return parts;
}

// Throws instead of answering an errno, so that a wrongly arranged test cannot be mistaken for a
// host error the code under test should handle. Being noreturn, it lets the callers use what they
// checked right after it.
[[noreturn]] void Misuse(const std::string& what, const std::string& path) {
  throw std::invalid_argument("FakeFs::" + what + ": " + path);
}

}  // namespace

// One mounted file system, shared by the nodes on it. Changing a field here takes effect at once
// for each of those nodes and for descriptors already open on them.
struct FakeFs::MountState {
  uint64_t device = 0;
  bool read_only = false;
  // Without a value the mount is unlimited. Free() dereferences it, so callers test it first.
  std::optional<uint64_t> capacity;
  bool no_reserve = false;
  bool no_locks = false;
  // A nonzero errno is the answer to each lease request for a regular file on this mount; it comes
  // before the node's own lease_error.
  int lease_error = 0;
  bool no_rename_noreplace = false;
  std::optional<uint32_t> fixed_file_mode;
  int attribute_error = 0;
  bool acls = true;
  // The sum of Space() over the mount's nodes. It may exceed the capacity, since AddFile does not
  // check for room; Free() then answers 0 instead of wrapping around.
  uint64_t used = 0;
  // Not owned and compared by address alone. An owning pointer would form a cycle with
  // Node::mount. It stays null for the mounts of the devices and of the standard files.
  const Node* root = nullptr;

  /// The space left on a mount of limited capacity.
  uint64_t Free() const { return *capacity - std::min(*capacity, used); }
};

// A file, directory or device, apart from its name: the name lives in the parent's entries, so two
// entries may point to one node as hard links.
struct FakeFs::Node {
  using Entry = std::pair<std::string, std::shared_ptr<Node>>;

  // Space returns to the mount when the last owner lets go, not when the name is removed. An
  // unlinked file that is still open therefore keeps counting against the capacity until its
  // descriptor is closed.
  ~Node() {
    if (mount) mount->used -= Space();
  }
  /// What the file takes of its mount: its bytes, or up to the end of the
  /// space reserved for it.
  uint64_t Space() const { return std::max<uint64_t>(bytes.size(), reserved_end); }
  /// Gives the space reserved past the file's bytes back to its mount.
  void DropReservation() {
    // Space() depends on reserved_end, so the old value is taken off before the change and the new
    // one added after it. With 100 bytes and a reservation up to 4096, used falls by 3996.
    mount->used -= Space();
    reserved_end = 0;
    mount->used += Space();
  }
  // The pointer goes into the entries vector, so adding or removing an entry makes it stale.
  Entry* FindEntry(const std::string& name) {
    for (Entry& e : entries) {
      if (e.first == name) return &e;
    }
    return nullptr;
  }
  // A name that is not there is no error. The node itself lives on if another entry, a descriptor
  // or a caller still holds it.
  void RemoveEntry(const std::string& name) {
    std::erase_if(entries, [&](const Entry& e) { return e.first == name; });
  }
  bool IsMountRoot() const { return mount && mount->root == this; }

  HostFileType type = HostFileType::kRegular;
  std::vector<uint8_t> bytes;
  uint64_t reserved_end = 0;   // space reserved up to here (Reserve)
  std::vector<Entry> entries;  // directories: in creation order
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t ctime_seconds = 0;
  uint32_t ctime_nanoseconds = 0;
  // Numbered from a counter that NewNode advances, so a file created again under an old name shows
  // a different inode.
  uint64_t inode = 0;
  uint64_t special_device = 0;
  std::shared_ptr<MountState> mount;
  ForeignLock foreign_lock = ForeignLock::kNone;
  // Kept apart from foreign_lock, because flock locks and record locks do not see each other:
  // FlockShared looks at this field and the other lock calls at foreign_lock.
  ForeignLock foreign_flock = ForeignLock::kNone;
  bool access_acl = false;   // files: an extended access ACL
  bool default_acl = false;  // directories: new files get an access ACL
  uint64_t opens = 0;        // devices: times opened
  // Makes an open answer EACCES. Stat and descriptors that are already open are not affected.
  bool unreadable = false;
  int lease_error = 0;
  int foreign_writers = 0;  // other processes that have it open for writing
};

// One open file with its own position and locks. It is held through a unique_ptr, so its address,
// and that of lease_broken, stays the same while other descriptors come and go.
struct FakeFs::Descriptor {
  std::shared_ptr<Node> node;
  std::string path;  // normalized, for faults planned per path
  bool readable = false;
  bool writable = false;
  // Set once a write has stored bytes through this descriptor; Sync uses it to decide whether a
  // mount that is now read-only matters.
  bool written = false;
  uint64_t position = 0;
  bool leased = false;
  // TakeReadLease hands out the address of this flag, so that pointer ends with the descriptor and
  // must not be used after Close.
  volatile std::sig_atomic_t lease_broken = 0;
  bool locked = false;  // an open file lock (LockOpenFile)
};

// A path looked up as the kernel does: every directory on the way must exist
// and be a directory; the last component may be missing.
struct FakeFs::Resolved {
  // ENOTDIR can stand here together with a filled-in node: that is "file/", a regular file named
  // with a trailing slash. Callers that answer differently in this case test both.
  int error = 0;
  std::shared_ptr<Node> parent;  // the directory holding the last component
  std::string name;              // the last component
  std::shared_ptr<Node> node;    // what it names, or null
  // When this is set, parent is null and name is empty, so code that edits the parent's entries
  // has to turn such paths away first.
  bool dot = false;              // the last component is ".", ".." or the root
  bool trailing_slash = false;
  // RenameResolved searches this chain to find a directory being moved into itself. ResolveAt
  // fills in just the one directory it was given.
  std::vector<std::shared_ptr<Node>> ancestors;  // root .. parent
};

FakeFs::FakeFs() {
  root_mount_ = std::make_shared<MountState>();
  root_mount_->device = kFakeRootFsDevice;
  // Redirected standard files report the same device as the root but have a mount state of their
  // own, so a capacity or a read-only flag set on "/" does not reach them.
  stream_mount_ = std::make_shared<MountState>();
  stream_mount_->device = kFakeRootFsDevice;
  root_ = NewNode(HostFileType::kDirectory, root_mount_, 0755);
  // Can be set only now, since the root node needs its mount to be created.
  root_mount_->root = root_.get();

  // No member keeps this mount; the two device nodes own it between them.
  auto devices = std::make_shared<MountState>();
  devices->device = kDeviceFsDevice;
  terminal_ = NewNode(HostFileType::kCharDevice, devices, 0620);
  terminal_->special_device = kFakeTerminalDevice;
  null_device_ = NewNode(HostFileType::kCharDevice, devices, 0666);
  null_device_->special_device = kFakeNullDevice;
  // Descriptors 0 to 2 are taken from the start, so the first Open of a test answers 3 unless a
  // standard stream was closed.
  for (int fd = 0; fd <= 2; ++fd) SetStandardStream(fd, StandardStream::kTerminal);
}

// Defined here because destroying the descriptors needs the complete Descriptor type, which the
// header only declares.
FakeFs::~FakeFs() = default;

// ---- Internals.

std::shared_ptr<FakeFs::Node> FakeFs::NewNode(HostFileType type,
                                              const std::shared_ptr<MountState>& mount,
                                              uint32_t mode) {
  // An empty node takes no space, so the mount's used count needs no change. Entering the node in
  // a directory, and touching that directory, is left to the caller.
  auto node = std::make_shared<Node>();
  node->type = type;
  node->mode = mode & 07777;
  node->inode = next_inode_++;
  node->mtime_seconds = now_seconds_;
  node->mtime_nanoseconds = now_nanoseconds_;
  node->ctime_seconds = now_seconds_;
  node->ctime_nanoseconds = now_nanoseconds_;
  node->mount = mount;
  return node;
}

// Growth is filled with zeros, which is what a write beyond the end of a file leaves in the gap.
// Room on the mount is not checked here: Write and Truncate do that first, and the test API
// deliberately does not.
void FakeFs::Resize(Node& node, uint64_t size) {
  node.mount->used -= node.Space();
  node.bytes.resize(size);
  node.mount->used += node.Space();
}

// For a change of content, which for a directory means its entries: both times move to the fake
// clock. Changes of mode, owner or links call Changed alone and leave the modification time as it
// was.
void FakeFs::Touch(Node& node) {
  node.mtime_seconds = now_seconds_;
  node.mtime_nanoseconds = now_nanoseconds_;
  Changed(node);
}

void FakeFs::Changed(Node& node) {
  node.ctime_seconds = now_seconds_;
  node.ctime_nanoseconds = now_nanoseconds_;
}

// The flag stays raised until the same descriptor takes a new lease, so the holder can notice the
// break whenever it next looks.
void FakeFs::BreakLeases(const Node& node) {
  for (auto& [fd, d] : descriptors_) {
    if (d->node.get() != &node || !d->leased) continue;
    d->leased = false;
    d->lease_broken = 1;
  }
}

// Answers the planned errno, or 0 to go on. A caller must return a nonzero answer before it looks
// at the tree, so that a planned fault leaves the tree unchanged; Close is the exception and
// releases its descriptor anyway.
int FakeFs::Enter(HostOp op, const std::string& path, const std::string* other_path) {
  // A hook planned with count 2 is brought to 1 by the first call of this operation and to 0 by
  // the second, and runs just before that second call does its work.
  if (auto act = before_next_.find(op); act != before_next_.end() && --act->second.first == 0) {
    // Taken out of the map before it runs, because the hook may make host calls of its own or plan
    // another hook for the same operation.
    auto run = std::move(act->second.second);
    before_next_.erase(act);
    run();
  }
  // Counted before the fault is known, so calls that fail are included.
  ++calls_[static_cast<size_t>(op)];
  const auto arguments = [&] { return other_path ? path + " -> " + *other_path : path; };
  // A call outside the script is reported but not stopped; what follows from it is up to the
  // callback.
  if (unscripted_ && !Scripted(op, path, other_path)) {
    unscripted_(std::string(HostOpName(op)) + " " + arguments());
  }
  const int error = faults_->HostCall(op, path, other_path);
  if (log_->host_enabled()) {
    // The record holds the planned error alone. An errno the fake finds afterwards, such as ENOENT
    // from Resolve, does not show in it.
    log_->Add({CallRecord::Layer::kHost, static_cast<uint16_t>(op), arguments(), error});
  }
  return error;
}

// Uses up one turn of the first entry that fits. An entry without a path fits any path, and for a
// rename either name will do. Since the search starts at the front each time, calls may come in
// another order than the script lists them.
bool FakeFs::Scripted(HostOp op, const std::string& path, const std::string* other_path) {
  for (ScriptedCall& call : script_) {
    if (call.op != op || call.times == 0) continue;
    if (call.path && *call.path != path && !(other_path && *call.path == *other_path)) continue;
    if (call.times != ScriptedCall::kAnyTimes) --call.times;
    return true;
  }
  return false;
}

void FakeFs::Strict(std::vector<ScriptedCall> script, UnscriptedCall unscripted) {
  // Paths as the calls name them; "" stays the standard streams' files.
  for (ScriptedCall& call : script) {
    // Enter is given normalized paths, so a script path written as "/d/../e" would not match
    // otherwise. Normalizing an empty path would turn it into the working directory, hence the
    // exception.
    if (call.path && !call.path->empty()) call.path = Normalize(*call.path);
  }
  script_ = std::move(script);
  unscripted_ = std::move(unscripted);
}

// Clearing the callback is what ends the check, since Enter tests it before it consults the
// script.
void FakeFs::EndStrict() {
  script_.clear();
  unscripted_ = nullptr;
}

// Works on the text alone and does not look at the tree. With the working directory "/w",
// "a/../b/" becomes "/w/b" even if "/w/a" does not exist. It serves for logs, faults and stored
// paths; whether a path can be reached is decided by Resolve.
std::string FakeFs::Normalize(const std::string& path) const {
  const std::string absolute =
      !path.empty() && path[0] == '/' ? path : working_directory_ + "/" + path;
  std::vector<std::string> kept;
  for (std::string& part : SplitComponents(absolute)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." at the root stays at the root.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& part : kept) result += "/" + part;
  return result.empty() ? "/" : result;
}

// A missing last component is no error: parent and name are then set and node is null, so that
// creating calls can use the result and the others answer ENOENT themselves.
FakeFs::Resolved FakeFs::Resolve(const std::string& path) const {
  Resolved r;
  if (path.empty()) {
    r.error = ENOENT;
    return r;
  }
  if (path.size() >= kPathMax) {
    r.error = ENAMETOOLONG;
    return r;
  }
  const std::string absolute = path[0] == '/' ? path : working_directory_ + "/" + path;
  const std::vector<std::string> parts = SplitComponents(absolute);
  r.trailing_slash = !parts.empty() && absolute.back() == '/';
  r.ancestors.push_back(root_);
  // The path was "/" or nothing but slashes. The root has no parent and no name to change, so it
  // is treated like ".".
  if (parts.empty()) {
    r.node = root_;
    r.dot = true;
    return r;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string& part = parts[i];
    if (part == "." || part == "..") {
      // Steps back along the directories really walked, so "/missing/../x" fails with ENOENT
      // although Normalize would make "/x" of it. The root is kept at the bottom of the chain.
      if (part == ".." && r.ancestors.size() > 1) r.ancestors.pop_back();
      if (last) {
        r.node = r.ancestors.back();
        r.dot = true;
      }
      continue;
    }
    if (part.size() > kNameMax) {
      r.error = ENAMETOOLONG;
      return r;
    }
    Node::Entry* entry = r.ancestors.back()->FindEntry(part);
    if (last) {
      // The last component is not entered in ancestors even when it is a directory; a rename
      // relies on the chain ending at the parent.
      r.parent = r.ancestors.back();
      r.name = part;
      if (entry) r.node = entry->second;
    } else if (!entry) {
      r.error = ENOENT;
      return r;
    } else if (entry->second->type != HostFileType::kDirectory) {
      r.error = ENOTDIR;
      return r;
    } else {
      r.ancestors.push_back(entry->second);
    }
  }
  if (r.dot) {
    // "." or ".." last: the directory reached names itself.
    r.parent = nullptr;
  }
  // The node is left in place beside the error, so that callers can tell "file/" from a path that
  // broke off earlier.
  if (r.trailing_slash && r.node && r.node->type != HostFileType::kDirectory) r.error = ENOTDIR;
  return r;
}

// The pointer is good until the descriptor is closed or its number is given to another file by
// SetDescriptor.
FakeFs::Descriptor* FakeFs::Find(int fd) {
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? nullptr : it->second.get();
}

// The path is the one used at opening and does not follow a rename. It is empty for an unknown
// descriptor and for the files of SetStandardFile.
std::string FakeFs::PathOf(int fd) const {
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? std::string() : it->second->path;
}

HostStat FakeFs::StatFor(const Node& node) {
  HostStat s;
  s.type = node.type;
  s.size = node.type == HostFileType::kDirectory ? kDirectorySize : node.bytes.size();
  s.mtime_seconds = node.mtime_seconds;
  s.mtime_nanoseconds = node.mtime_nanoseconds;
  s.mode = node.mode & 07777;
  s.device = node.mount->device;
  s.inode = node.inode;
  s.special_device = node.special_device;
  s.uid = node.uid;
  s.gid = node.gid;
  s.ctime_seconds = node.ctime_seconds;
  s.ctime_nanoseconds = node.ctime_nanoseconds;
  return s;
}

void FakeFs::SetDescriptor(int fd, std::shared_ptr<Node> node, std::string path, bool read,
                           bool write) {
  auto d = std::make_unique<Descriptor>();
  d->node = std::move(node);
  d->path = std::move(path);
  d->readable = read;
  d->writable = write;
  // A descriptor already held under this number is destroyed here, with its locks and its lease,
  // much as dup2 closes its target.
  descriptors_[fd] = std::move(d);
}

// ---- HostFs.

HostResult<int> FakeFs::Open(const std::string& path, unsigned flags, uint32_t create_mode) {
  // Enter comes before Resolve, so a hook may still create or remove the file this call is about
  // to look up.
  if (int e = Enter(HostOp::kOpen, Normalize(path))) return HostResult<int>::Error(e);
  return OpenResolved(Resolve(path), Normalize(path), flags, create_mode);
}

// Shared by Open and OpenAt, which differ in how they look the name up. The path is kept in the
// descriptor for later faults and logs and is not looked up again.
HostResult<int> FakeFs::OpenResolved(Resolved r, const std::string& path, unsigned flags,
                                     uint32_t create_mode) {
  using R = HostResult<int>;
  const bool write = (flags & host_open::kWrite) != 0;
  // Without kWrite the access is read (O_RDONLY is 0).
  const bool read = (flags & host_open::kRead) != 0 || !write;
  const bool create = (flags & host_open::kCreate) != 0;
  // kExclusive without kCreate has no effect.
  const bool exclusive = create && (flags & host_open::kExclusive) != 0;
  const bool truncate = (flags & host_open::kTruncate) != 0;

  // The descriptor is reserved before the path is looked at.
  const int fd = LowestFreeDescriptor();
  // Answered before anything is created or truncated, so a full descriptor table leaves the tree
  // as it was.
  if (fd < 0) return R::Error(EMFILE);

  // With O_CREAT a trailing slash is refused whatever the name is.
  const bool walked = r.error == 0 || (r.error == ENOTDIR && r.node);
  if (create && r.trailing_slash && walked) return R::Error(EISDIR);
  if (r.error != 0) return R::Error(r.error);
  std::shared_ptr<Node> node = r.node;
  if (!node) {
    if (!create) return R::Error(ENOENT);
    if (r.parent->mount->read_only) return R::Error(EROFS);
    // A file system that keeps no permission bits (FAT) gives every new
    // file the mount's mode.
    const uint32_t mode = r.parent->mount->fixed_file_mode.value_or(create_mode & ~kUmask);
    node = NewNode(HostFileType::kRegular, r.parent->mount, mode);
    // The directory's default ACL matters at creation alone; an existing file keeps its own mode
    // and ACL whatever create_mode says.
    node->access_acl = r.parent->default_acl;
    r.parent->entries.emplace_back(r.name, node);
    Touch(*r.parent);
  } else {
    // Comes before the check for a directory, so an exclusive create on a directory's name answers
    // EEXIST and not EISDIR.
    if (exclusive) return R::Error(EEXIST);
    if (node->type == HostFileType::kDirectory && (create || write)) return R::Error(EISDIR);
    if (node->unreadable) return R::Error(EACCES);
    if (node->type == HostFileType::kCharDevice) ++node->opens;
    // Truncation changes the file even when it is opened for reading, so it needs a writable mount
    // and breaks leases like a writer.
    if (node->type == HostFileType::kRegular && (write || truncate)) {
      if (node->mount->read_only) return R::Error(EROFS);
      // A writer breaks the read leases on the file, this process's own too.
      BreakLeases(*node);
      if (truncate) {
        node->DropReservation();  // a truncation gives reserved space back
        Resize(*node, 0);
        Touch(*node);
      }
    }
  }
  SetDescriptor(fd, std::move(node), path, read, write);
  return fd;
}

HostResult<size_t> FakeFs::Read(int fd, std::span<uint8_t> buffer) {
  using R = HostResult<size_t>;
  if (int e = Enter(HostOp::kRead, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d || !d->readable) return R::Error(EBADF);
  Node& node = *d->node;
  if (node.type == HostFileType::kDirectory) return R::Error(EISDIR);
  if (node.type != HostFileType::kRegular) return size_t{0};  // no typed input: end of input
  // Also keeps the subtraction below from wrapping when the position was moved past the end.
  if (d->position >= node.bytes.size()) return size_t{0};
  size_t n = std::min<uint64_t>(buffer.size(), node.bytes.size() - d->position);
  // Forces short reads. With 10 bytes left, a large buffer and a limit of 4, successive reads
  // answer 4, 4, 2 and then 0. A limit of 0 means none.
  if (max_read_bytes_ != 0) n = std::min(n, max_read_bytes_);
  std::copy_n(node.bytes.begin() + static_cast<std::ptrdiff_t>(d->position), n, buffer.begin());
  d->position += n;
  return n;
}

HostResult<size_t> FakeFs::Write(int fd, std::span<const uint8_t> data) {
  using R = HostResult<size_t>;
  if (int e = Enter(HostOp::kWrite, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d || !d->writable) return R::Error(EBADF);
  Node& node = *d->node;
  if (node.special_device == kFakeNullDevice) return data.size();
  if (node.special_device == kFakeTerminalDevice) {
    // One text collects the output of every descriptor on the terminal, so standard output and
    // standard error appear in the order they were written.
    terminal_output_.append(data.begin(), data.end());
    return data.size();
  }
  if (node.mount->read_only) return R::Error(EROFS);
  // An empty write changes no times, breaks no limit and does not mark the descriptor as written.
  if (data.empty()) return size_t{0};
  const uint64_t largest = std::min(kMaxFileSize, file_size_limit_);
  if (d->position >= largest) return R::Error(EFBIG);
  // A write that crosses the size limit is cut short; the error comes with the next write, which
  // starts at the limit.
  uint64_t n = std::min<uint64_t>(data.size(), largest - d->position);
  const uint64_t size = node.bytes.size();
  if (node.mount->capacity) {
    // Only growth past the space the file already takes (its size or its
    // reservation) needs more; what fits of the growth is stored.
    const uint64_t free = node.mount->Free();
    // Take a file of 100 bytes without a reservation, 50 bytes free, and 100 bytes written at
    // position 90. The end would be 190, which needs 90 more than the file has, so the file may
    // reach 150 and n becomes 60. A further write at 150 has n = 0 and answers ENOSPC.
    const uint64_t end = d->position + n;
    const uint64_t space = node.Space();
    if (end > space && end - space > free) {
      const uint64_t limit = space + free;  // the file may reach this size
      n = limit > d->position ? limit - d->position : 0;
      if (n == 0) return R::Error(ENOSPC);
    }
  }
  // Only a write past the old end changes the size; an overwrite in the middle must not cut off
  // what follows it.
  if (d->position + n > size) Resize(node, d->position + n);
  std::copy_n(data.begin(), n, node.bytes.begin() + static_cast<std::ptrdiff_t>(d->position));
  d->position += n;
  d->written = true;
  Touch(node);
  return static_cast<size_t>(n);
}

HostResult<int64_t> FakeFs::Seek(int fd, int64_t offset, int whence) {
  using R = HostResult<int64_t>;
  if (int e = Enter(HostOp::kSeek, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return R::Error(EBADF);
  const Node& node = *d->node;
  if (node.special_device == kFakeTerminalDevice) return R::Error(ESPIPE);
  // The null device has no position: each seek answers 0, whatever the offset or whence.
  if (node.special_device == kFakeNullDevice) return int64_t{0};
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(d->position);
      break;
    case SEEK_END:
      // A directory has no end to seek from, as on tmpfs.
      if (node.type == HostFileType::kDirectory) return R::Error(EINVAL);
      base = static_cast<int64_t>(node.bytes.size());
      break;
    default:
      return R::Error(EINVAL);
  }
  int64_t target = 0;
  // Adding first and testing afterwards would be signed overflow, which is undefined. On this
  // error and the next the old position is kept.
  if (__builtin_add_overflow(base, offset, &target)) return R::Error(EOVERFLOW);
  if (target < 0) return R::Error(EINVAL);
  // A position past the end is allowed and does not lengthen the file; a later Write fills the gap
  // with zeros, and a Read there answers the end of the file.
  d->position = static_cast<uint64_t>(target);
  return target;
}

HostStatus FakeFs::Sync(int fd) {
  if (int e = Enter(HostOp::kSync, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return HostStatus::Error(EBADF);
  if (d->node->type == HostFileType::kCharDevice) return HostStatus::Error(EINVAL);
  // A mount can become read-only under an open file through a second Mount call. The descriptor
  // that wrote learns of it here; one that has written nothing still succeeds.
  if (d->written && d->node->mount->read_only) return HostStatus::Error(EROFS);
  return {};
}

HostStatus FakeFs::Close(int fd) {
  // Called while the descriptor still exists, since its path is needed for the fault plan and the
  // log.
  const int e = Enter(HostOp::kClose, PathOf(fd));
  auto it = descriptors_.find(fd);
  // For an unknown descriptor a planned error takes precedence over EBADF.
  if (it == descriptors_.end()) return HostStatus::Error(e != 0 ? e : EBADF);
  // close(2) releases the descriptor even when it reports an error.
  descriptors_.erase(it);
  return e != 0 ? HostStatus::Error(e) : HostStatus();
}

HostResult<HostStat> FakeFs::FileStat(int fd) {
  using R = HostResult<HostStat>;
  if (int e = Enter(HostOp::kFileStat, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return R::Error(EBADF);
  return StatFor(*d->node);
}

HostStatus FakeFs::SetModificationTime(int fd, int64_t seconds, uint32_t nanoseconds) {
  if (int e = Enter(HostOp::kSetModificationTime, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return HostStatus::Error(EBADF);
  if (nanoseconds >= 1000000000u) return HostStatus::Error(EINVAL);
  if (d->node->mount->read_only) return HostStatus::Error(EROFS);
  d->node->mtime_seconds = seconds;
  d->node->mtime_nanoseconds = nanoseconds;
  // The change time takes the fake clock's present time, not the time being set.
  Changed(*d->node);
  return {};
}

HostStatus FakeFs::LockShared(int fd) {
  if (int e = Enter(HostOp::kLockShared, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  // A read lock needs a descriptor open for reading.
  if (!d || !d->readable) return HostStatus::Error(EBADF);
  if (d->node->mount->no_locks) return HostStatus::Error(ENOLCK);
  // Another process's read lock is compatible with this one. The lock granted is not recorded, so
  // it has no effect on later lock calls of this process.
  if (d->node->foreign_lock == ForeignLock::kWrite) return HostStatus::Error(EAGAIN);
  return {};
}

HostResult<bool> FakeFs::LockedByOther(int fd) {
  using R = HostResult<bool>;
  if (int e = Enter(HostOp::kLockedByOther, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return R::Error(EBADF);
  if (d->node->mount->no_locks) return R::Error(ENOLCK);
  // A foreign read lock counts as well as a write lock. Descriptors of this process do not, which
  // is where LockedByAnotherOpenFile differs.
  return d->node->foreign_lock != ForeignLock::kNone;
}

HostResult<LeaseFlag> FakeFs::TakeReadLease(int fd) {
  using R = HostResult<LeaseFlag>;
  if (int e = Enter(HostOp::kTakeReadLease, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return R::Error(EBADF);
  const Node& node = *d->node;
  if (node.type != HostFileType::kRegular) return R::Error(EINVAL);
  if (node.mount->lease_error != 0) return R::Error(node.mount->lease_error);
  if (node.lease_error != 0) return R::Error(node.lease_error);
  // Open for writing anywhere, through this descriptor or another: no lease.
  // A process that holds a write lock has the file open for writing.
  bool written_here = node.foreign_writers > 0 || node.foreign_lock == ForeignLock::kWrite;
  // The loop includes the descriptor asked about, so a lease through one opened for reading and
  // writing is refused too.
  for (const auto& [other_fd, other] : descriptors_) {
    if (other->node.get() == &node && other->writable) written_here = true;
  }
  if (written_here) return R::Error(EAGAIN);
  d->leased = true;
  // Lowered before its address is handed out, so a descriptor whose lease was broken can take a
  // new one without seeing the old break.
  d->lease_broken = 0;
  return LeaseFlag{&d->lease_broken};
}

HostStatus FakeFs::LockOpenFile(int fd) {
  if (int e = Enter(HostOp::kLockOpenFile, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d || !d->readable) return HostStatus::Error(EBADF);
  if (d->node->mount->no_locks) return HostStatus::Error(ENOLCK);
  if (d->node->foreign_lock == ForeignLock::kWrite) return HostStatus::Error(EAGAIN);
  // The lock belongs to the descriptor, not to the process: LockedByAnotherOpenFile sees it
  // through other descriptors on the same node, and Close drops it.
  d->locked = true;
  return {};
}

HostResult<bool> FakeFs::LockedByAnotherOpenFile(int fd) {
  using R = HostResult<bool>;
  if (int e = Enter(HostOp::kLockedByAnotherOpenFile, PathOf(fd))) return R::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return R::Error(EBADF);
  if (d->node->mount->no_locks) return R::Error(ENOLCK);
  if (d->node->foreign_lock != ForeignLock::kNone) return true;
  // Nodes are compared, not paths, so a lock taken through another hard link is found. The
  // descriptor's own lock is passed over.
  for (const auto& [other_fd, other] : descriptors_) {
    if (other.get() != d && other->node == d->node && other->locked) return true;
  }
  return false;
}

HostStatus FakeFs::FlockShared(int fd) {
  if (int e = Enter(HostOp::kFlockShared, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return HostStatus::Error(EBADF);
  if (d->node->mount->no_locks) return HostStatus::Error(ENOLCK);
  // A shared flock is refused by a foreign write lock alone, and unlike LockShared it does not
  // require a descriptor open for reading.
  if (d->node->foreign_flock == ForeignLock::kWrite) return HostStatus::Error(EWOULDBLOCK);
  return {};
}

HostStatus FakeFs::RemoveAccessAcl(int fd) {
  if (int e = Enter(HostOp::kRemoveAccessAcl, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return HostStatus::Error(EBADF);
  if (!d->node->mount->acls) return HostStatus::Error(EOPNOTSUPP);
  if (d->node->mount->read_only) return HostStatus::Error(EROFS);
  // Removing an ACL that is not there is an error, as with a missing extended attribute; a second
  // call after a successful one gets ENODATA.
  if (!d->node->access_acl) return HostStatus::Error(ENODATA);
  d->node->access_acl = false;
  Changed(*d->node);
  return {};
}

HostStatus FakeFs::SetMode(int fd, uint32_t mode) {
  if (int e = Enter(HostOp::kSetMode, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return HostStatus::Error(EBADF);
  if (d->node->mount->read_only) return HostStatus::Error(EROFS);
  if (d->node->mount->attribute_error != 0) {
    return HostStatus::Error(d->node->mount->attribute_error);
  }
  d->node->mode = mode & 07777;
  Changed(*d->node);
  return {};
}

HostStatus FakeFs::SetOwner(int fd, std::optional<uint32_t> uid, uint32_t gid) {
  if (int e = Enter(HostOp::kSetOwner, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d) return HostStatus::Error(EBADF);
  if (d->node->mount->read_only) return HostStatus::Error(EROFS);
  if (d->node->mount->attribute_error != 0) {
    return HostStatus::Error(d->node->mount->attribute_error);
  }
  // Without a uid the owner stays as it is, while the group is set on each call.
  if (uid) d->node->uid = *uid;
  d->node->gid = gid;
  Changed(*d->node);
  return {};
}

// Sets space aside without changing the file's size, as fallocate does with FALLOC_FL_KEEP_SIZE.
// Either the whole range is reserved or nothing is, whereas Write stores what fits.
HostStatus FakeFs::Reserve(int fd, uint64_t offset, uint64_t length) {
  if (int e = Enter(HostOp::kReserve, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  if (!d || !d->writable) return HostStatus::Error(EBADF);
  Node& node = *d->node;
  if (node.type == HostFileType::kCharDevice) return HostStatus::Error(ENODEV);
  if (node.mount->read_only) return HostStatus::Error(EROFS);
  if (node.mount->no_reserve) return HostStatus::Error(EOPNOTSUPP);
  if (length == 0) return HostStatus::Error(EINVAL);
  // Subtracting instead of adding keeps offset + length from wrapping for huge values.
  if (offset > kMaxFileSize || length > kMaxFileSize - offset) return HostStatus::Error(EFBIG);
  const uint64_t end = offset + length;
  const uint64_t space = node.Space();
  // The range lies within what the file already takes, so there is nothing to add and an earlier,
  // longer reservation is kept.
  if (end <= space) return {};
  if (node.mount->capacity) {
    const uint64_t free = node.mount->Free();
    if (end - space > free) return HostStatus::Error(ENOSPC);
  }
  // The space counts from the start of the file to the end of the range, gaps included. Reserving
  // 0 to 4096 for a file of 100 bytes adds 3996; writes up to 4096 then need no more room.
  node.mount->used += end - space;
  node.reserved_end = end;
  return {};
}

HostStatus FakeFs::Truncate(int fd, uint64_t length) {
  if (int e = Enter(HostOp::kTruncate, PathOf(fd))) return HostStatus::Error(e);
  Descriptor* d = Find(fd);
  // An unknown descriptor answers EBADF, one open for reading alone EINVAL, as ftruncate does.
  if (!d || !d->writable) return HostStatus::Error(d ? EINVAL : EBADF);
  Node& node = *d->node;
  if (node.type != HostFileType::kRegular) return HostStatus::Error(EINVAL);
  if (node.mount->read_only) return HostStatus::Error(EROFS);
  if (length > kMaxFileSize) return HostStatus::Error(EFBIG);
  // Growth takes space here (the fake has no sparse files); reserved space
  // past the new size is given back.
  const uint64_t space = node.Space();
  // Growth inside the reservation is already paid for, so it needs no free space even on a full
  // mount.
  if (node.mount->capacity && length > space) {
    const uint64_t free = node.mount->Free();
    if (length - space > free) return HostStatus::Error(ENOSPC);
  }
  // The reservation goes first, so that Resize leaves exactly the new length counted: 100 bytes
  // reserved up to 4096 and truncated to 200 bring the file's share from 4096 to 200.
  node.DropReservation();
  Resize(node, length);
  Touch(node);
  return {};
}

HostResult<HostStat> FakeFs::Stat(const std::string& path) {
  using R = HostResult<HostStat>;
  if (int e = Enter(HostOp::kStat, Normalize(path))) return R::Error(e);
  const Resolved r = Resolve(path);
  if (r.error != 0) return R::Error(r.error);
  if (!r.node) return R::Error(ENOENT);
  return StatFor(*r.node);
}

HostResult<std::vector<HostDirEntry>> FakeFs::ListDir(const std::string& path) {
  using R = HostResult<std::vector<HostDirEntry>>;
  if (int e = Enter(HostOp::kListDir, Normalize(path))) return R::Error(e);
  const Resolved r = Resolve(path);
  if (r.error != 0) return R::Error(r.error);
  if (!r.node) return R::Error(ENOENT);
  if (r.node->type != HostFileType::kDirectory) return R::Error(ENOTDIR);
  std::vector<HostDirEntry> list;
  list.reserve(r.node->entries.size());
  // Entries come in creation order and without "." and "..".
  for (const Node::Entry& e : r.node->entries) list.push_back({e.first, e.second->type});
  return list;
}

HostStatus FakeFs::Unlink(const std::string& path) {
  if (int e = Enter(HostOp::kUnlink, Normalize(path))) return HostStatus::Error(e);
  return UnlinkResolved(Resolve(path));
}

HostStatus FakeFs::UnlinkResolved(const Resolved& r) {
  if (r.error != 0) return HostStatus::Error(r.error);
  // "." and ".." have no parent here, so this check must come before the parent is used.
  if (r.dot) return HostStatus::Error(EISDIR);
  if (r.parent->mount->read_only) return HostStatus::Error(EROFS);
  if (!r.node) return HostStatus::Error(ENOENT);
  if (r.node->type == HostFileType::kDirectory) return HostStatus::Error(EISDIR);
  // Removes the name alone. Other hard links and open descriptors keep the node and its bytes, and
  // its space is freed with the last of them.
  r.parent->RemoveEntry(r.name);
  Touch(*r.parent);
  Changed(*r.node);
  return {};
}

HostStatus FakeFs::MakeDir(const std::string& path, uint32_t mode) {
  if (int e = Enter(HostOp::kMakeDir, Normalize(path))) return HostStatus::Error(e);
  const Resolved r = Resolve(path);
  if (r.error == ENOTDIR && r.node) return HostStatus::Error(EEXIST);  // "file/"
  if (r.error != 0) return HostStatus::Error(r.error);
  if (r.dot || r.node) return HostStatus::Error(EEXIST);
  if (r.parent->mount->read_only) return HostStatus::Error(EROFS);
  // The new directory belongs to its parent's mount and so shares its capacity and flags.
  r.parent->entries.emplace_back(
      r.name, NewNode(HostFileType::kDirectory, r.parent->mount, mode & ~kUmask));
  Touch(*r.parent);
  return {};
}

HostStatus FakeFs::Rename(const std::string& from, const std::string& to, bool replace) {
  // A fault planned on either name hits the call.
  const std::string to_path = Normalize(to);
  if (int e = Enter(HostOp::kRename, Normalize(from), &to_path)) return HostStatus::Error(e);
  // Both names are looked up before anything changes, and after Enter, whose hook may have altered
  // either.
  return RenameResolved(Resolve(from), Resolve(to), replace);
}

HostStatus FakeFs::RenameResolved(const Resolved& a, const Resolved& b, bool replace) {
  // The checks come in the order Linux makes them (renameat2, then
  // vfs_rename), so that the first one that fails names the error.
  if (a.error != 0 && !(a.error == ENOTDIR && a.node)) return HostStatus::Error(a.error);
  if (b.error != 0 && !(b.error == ENOTDIR && b.node)) return HostStatus::Error(b.error);
  // A path ending in "." or ".." has no parent, so the mount is taken from the directory itself.
  const MountState* a_mount = a.dot ? a.node->mount.get() : a.parent->mount.get();
  const MountState* b_mount = b.dot ? b.node->mount.get() : b.parent->mount.get();
  if (a_mount != b_mount) return HostStatus::Error(EXDEV);
  if (a.dot) return HostStatus::Error(EBUSY);
  if (b.dot) return HostStatus::Error(replace ? EBUSY : EEXIST);
  // A mount without support for the no-replace rename refuses such a call even if the target name
  // is free; renames that may replace still work.
  if (!replace && a_mount->no_rename_noreplace) return HostStatus::Error(EINVAL);
  if (a_mount->read_only) return HostStatus::Error(EROFS);
  if (!a.node) return HostStatus::Error(ENOENT);
  if (!replace && b.node) return HostStatus::Error(EEXIST);
  const bool a_dir = a.node->type == HostFileType::kDirectory;
  // A trailing slash on either name is acceptable only when a directory is being moved.
  if (!a_dir && (a.trailing_slash || b.trailing_slash)) return HostStatus::Error(ENOTDIR);
  const auto contains = [](const std::vector<std::shared_ptr<Node>>& chain, const auto& node) {
    return std::find(chain.begin(), chain.end(), node) != chain.end();
  };
  // Moving "/a" to "/a/b/c" finds "/a" among the target's ancestors; carrying it out would cut the
  // directory off from the root in a cycle.
  if (a_dir && contains(b.ancestors, a.node)) return HostStatus::Error(EINVAL);      // into itself
  if (b.node && contains(a.ancestors, b.node)) return HostStatus::Error(ENOTEMPTY);  // onto its own
  // Both names stay, as rename does with two hard links to the same file.
  if (a.node == b.node) return {};  // one file under both names: nothing to do
  if (b.node) {
    const bool b_dir = b.node->type == HostFileType::kDirectory;
    if (a_dir && !b_dir) return HostStatus::Error(ENOTDIR);
    if (!a_dir && b_dir) return HostStatus::Error(EISDIR);
  }
  if (a.node->IsMountRoot() || (b.node && b.node->IsMountRoot())) return HostStatus::Error(EBUSY);
  // Regular files have no entries, so this turns away just a target directory that is not empty.
  if (b.node && !b.node->entries.empty()) return HostStatus::Error(ENOTEMPTY);
  std::shared_ptr<Node> moving = a.node;
  a.parent->RemoveEntry(a.name);
  // Looked up after the removal, because taking an entry out of the same directory moves the
  // others and would leave an earlier pointer stale.
  if (Node::Entry* target = b.parent->FindEntry(b.name)) {
    target->second = std::move(moving);  // the replaced entry keeps its place
  } else {
    b.parent->entries.emplace_back(b.name, std::move(moving));
  }
  Touch(*a.parent);
  Touch(*b.parent);
  if (Node::Entry* moved = b.parent->FindEntry(b.name)) Changed(*moved->second);
  return {};
}

// Nothing needs writing in memory, so this just checks the directory; failures to sync are planned
// as faults.
HostStatus FakeFs::SyncDir(const std::string& path) {
  if (int e = Enter(HostOp::kSyncDir, Normalize(path))) return HostStatus::Error(e);
  const Resolved r = Resolve(path);
  if (r.error != 0) return HostStatus::Error(r.error);
  if (!r.node) return HostStatus::Error(ENOENT);
  if (r.node->type != HostFileType::kDirectory) return HostStatus::Error(ENOTDIR);
  return {};
}

int FakeFs::LowestFreeDescriptor() const {
  int fd = 0;
  while (descriptors_.count(fd)) ++fd;
  // The limit bounds the number, not the count: with a limit of 4 and 0 to 3 in use the answer is
  // -1, which callers turn into EMFILE.
  return fd < descriptor_limit_ ? fd : -1;
}

HostResult<int> FakeFs::OpenDirectory(const std::string& path) {
  using R = HostResult<int>;
  if (int e = Enter(HostOp::kOpenDirectory, Normalize(path))) return R::Error(e);
  const int fd = LowestFreeDescriptor();
  if (fd < 0) return R::Error(EMFILE);
  const Resolved r = Resolve(path);
  if (r.error != 0) return R::Error(r.error);
  if (!r.node) return R::Error(ENOENT);
  if (r.node->type != HostFileType::kDirectory) return R::Error(ENOTDIR);
  // The descriptor holds the directory's node, so the calls relative to it go on working after the
  // directory is renamed.
  SetDescriptor(fd, r.node, Normalize(path), true, false);
  return fd;
}

// Searches the directory the descriptor holds, without walking from the root. Names with a slash,
// "." and ".." are treated as mistakes of the caller and throw, rather than answering an errno as
// Resolve would.
FakeFs::Resolved FakeFs::ResolveAt(int dir_fd, const std::string& name) {
  Resolved r;
  Descriptor* d = Find(dir_fd);
  if (!d) {
    r.error = EBADF;
    return r;
  }
  if (d->node->type != HostFileType::kDirectory) {
    r.error = ENOTDIR;
    return r;
  }
  if (name.empty()) {
    r.error = ENOENT;
    return r;
  }
  if (name.size() > kNameMax) {
    r.error = ENAMETOOLONG;
    return r;
  }
  if (name.find('/') != std::string::npos) Misuse("ResolveAt: not a single name", name);
  // The one directory is enough for a rename: both of RenameAt's names lie directly in it, so
  // neither can be inside the other.
  r.ancestors.push_back(d->node);
  if (name == "." || name == "..") Misuse("ResolveAt: a name of the directory itself", name);
  r.parent = d->node;
  r.name = name;
  if (Node::Entry* entry = d->node->FindEntry(name)) r.node = entry->second;
  return r;
}

HostResult<int> FakeFs::OpenAt(int dir_fd, const std::string& name, unsigned flags,
                               uint32_t create_mode) {
  // Built from the path the directory had when it was opened. After a rename, faults and logs
  // still go by that old text while the lookup follows the node.
  const std::string path = PathOf(dir_fd) + "/" + name;
  if (int e = Enter(HostOp::kOpenAt, path)) return HostResult<int>::Error(e);
  return OpenResolved(ResolveAt(dir_fd, name), path, flags, create_mode);
}

HostResult<HostStat> FakeFs::StatAt(int dir_fd, const std::string& name) {
  using R = HostResult<HostStat>;
  if (int e = Enter(HostOp::kStatAt, PathOf(dir_fd) + "/" + name)) return R::Error(e);
  const Resolved r = ResolveAt(dir_fd, name);
  if (r.error != 0) return R::Error(r.error);
  if (!r.node) return R::Error(ENOENT);
  return StatFor(*r.node);
}

HostStatus FakeFs::UnlinkAt(int dir_fd, const std::string& name) {
  if (int e = Enter(HostOp::kUnlinkAt, PathOf(dir_fd) + "/" + name)) return HostStatus::Error(e);
  return UnlinkResolved(ResolveAt(dir_fd, name));
}

HostStatus FakeFs::RenameAt(int dir_fd, const std::string& from, const std::string& to,
                            bool replace) {
  const std::string to_path = PathOf(dir_fd) + "/" + to;
  if (int e = Enter(HostOp::kRenameAt, PathOf(dir_fd) + "/" + from, &to_path)) {
    return HostStatus::Error(e);
  }
  return RenameResolved(ResolveAt(dir_fd, from), ResolveAt(dir_fd, to), replace);
}

std::string FakeFs::WorkingDirectory() {
  // The result has no room for an error, so a planned fault is dropped here; the call is still
  // counted and logged.
  static_cast<void>(Enter(HostOp::kWorkingDirectory, working_directory_));
  return working_directory_;
}

// ---- Test API.

std::shared_ptr<FakeFs::Node> FakeFs::MakeDirs(const std::string& path, uint32_t mode) {
  // Works like "mkdir -p": missing directories on the way get the same mode and the mount of their
  // parent, and existing ones keep theirs. For "/" the loop does not run and the root is the
  // answer.
  std::shared_ptr<Node> dir = root_;
  for (const std::string& part : SplitComponents(Normalize(path))) {
    if (Node::Entry* e = dir->FindEntry(part)) {
      if (e->second->type != HostFileType::kDirectory) Misuse("AddDir: not a directory", path);
      dir = e->second;
    } else {
      auto child = NewNode(HostFileType::kDirectory, dir->mount, mode);
      dir->entries.emplace_back(part, child);
      Touch(*dir);
      dir = std::move(child);
    }
  }
  return dir;
}

void FakeFs::AddDir(const std::string& path, uint32_t mode) { MakeDirs(path, mode); }

void FakeFs::AddFile(const std::string& path, std::string_view bytes, FakeFileOptions options) {
  AddFile(path,
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
          options);
}

void FakeFs::AddFile(const std::string& path, std::span<const uint8_t> bytes,
                     FakeFileOptions options) {
  const std::string normalized = Normalize(path);
  const size_t slash = normalized.rfind('/');
  const std::string name = normalized.substr(slash + 1);
  if (name.empty()) Misuse("AddFile: no file name", path);
  std::shared_ptr<Node> dir = MakeDirs(normalized.substr(0, slash), 0755);
  std::shared_ptr<Node> node;
  if (Node::Entry* e = dir->FindEntry(name)) {
    if (e->second->type != HostFileType::kRegular) Misuse("AddFile: not a regular file", path);
    // An existing file keeps its node, so open descriptors and other hard links see the new bytes.
    node = e->second;
  } else {
    node = NewNode(HostFileType::kRegular, dir->mount, options.mode);
    dir->entries.emplace_back(name, node);
    Touch(*dir);
  }
  // Capacity is not checked, so a test can fill a mount up or beyond its limit; writes that need
  // more room then answer ENOSPC.
  Resize(*node, bytes.size());
  std::copy(bytes.begin(), bytes.end(), node->bytes.begin());
  node->mode = options.mode & 07777;
  node->uid = options.uid;
  node->gid = options.gid;
  node->unreadable = options.unreadable;
  node->lease_error = options.lease_error;
  node->mtime_seconds = options.mtime_seconds.value_or(now_seconds_);
  // The given nanoseconds count only together with given seconds; otherwise both parts come from
  // the fake clock.
  node->mtime_nanoseconds = options.mtime_seconds ? options.mtime_nanoseconds : now_nanoseconds_;
  Changed(*node);
  BreakLeases(*node);  // written by another process
}

void FakeFs::Link(const std::string& existing, const std::string& new_path) {
  const Resolved a = Resolve(existing);
  if (a.error != 0 || !a.node || a.node->type != HostFileType::kRegular) {
    Misuse("Link: no such regular file", existing);
  }
  const Resolved b = Resolve(new_path);
  if (b.error != 0 || b.dot || b.node) Misuse("Link: cannot create", new_path);
  if (b.parent->mount != a.node->mount) Misuse("Link: across mounts", new_path);
  // The second name shares the node, so bytes, mode and inode are common to both, and the space is
  // counted once.
  b.parent->entries.emplace_back(b.name, a.node);
  Touch(*b.parent);
}

std::optional<std::string> FakeFs::FileBytes(const std::string& path) const {
  const Resolved r = Resolve(path);
  // No value means there is no such regular file; an empty file answers an empty string.
  if (r.error != 0 || !r.node || r.node->type != HostFileType::kRegular) return std::nullopt;
  return std::string(r.node->bytes.begin(), r.node->bytes.end());
}

std::optional<HostStat> FakeFs::StatOf(const std::string& path) const {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node) return std::nullopt;
  return StatFor(*r.node);
}

std::vector<std::string> FakeFs::Names(const std::string& dir) const {
  const Resolved r = Resolve(dir);
  if (r.error != 0 || !r.node || r.node->type != HostFileType::kDirectory) {
    Misuse("Names: not a directory", dir);
  }
  std::vector<std::string> names;
  for (const Node::Entry& e : r.node->entries) names.push_back(e.first);
  return names;
}

// Makes an existing directory the root of a mount of its own, or changes the options of a mount
// already rooted there. Unlike a real mount it does not hide what the directory holds.
uint64_t FakeFs::Mount(const std::string& dir, FakeMountOptions options) {
  const Resolved r = Resolve(dir);
  if (r.error != 0 || !r.node || r.node->type != HostFileType::kDirectory) {
    Misuse("Mount: not a directory", dir);
  }
  const std::shared_ptr<Node>& top = r.node;
  const auto take = [&options](MountState& m) {
    m.read_only = options.read_only;
    m.capacity = options.capacity;
    m.no_reserve = options.no_reserve;
    m.no_locks = options.no_locks;
    m.lease_error = options.lease_error;
    m.no_rename_noreplace = options.no_rename_noreplace;
    m.fixed_file_mode = options.fixed_file_mode;
    m.attribute_error = options.attribute_error;
    m.acls = options.acls;
  };
  // The options are replaced as a whole, so a capacity left out now becomes unlimited. The device
  // number stays unless one is given, and the bytes in use carry over.
  if (top->IsMountRoot()) {
    MountState& m = *top->mount;
    if (options.device) m.device = *options.device;
    take(m);
    return m.device;
  }
  auto mount = std::make_shared<MountState>();
  // The counter is evaluated even when a device is given, so each new mount uses up one number.
  mount->device = options.device.value_or(next_device_++);
  take(*mount);
  mount->root = top.get();
  // Everything under `dir` that belonged to the outer mount moves to the new
  // one, together with the bytes it holds.
  const std::shared_ptr<MountState> outer = top->mount;
  std::vector<Node*> pending{top.get()};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    // Stops at mounts nested further down, and also at a file reached again through a second hard
    // link, whose space would otherwise be moved twice.
    if (node->mount != outer) continue;
    outer->used -= node->Space();
    mount->used += node->Space();
    node->mount = mount;
    for (Node::Entry& e : node->entries) pending.push_back(e.second.get());
  }
  return mount->device;
}

std::optional<uint64_t> FakeFs::FreeBytes(const std::string& path) const {
  const Resolved r = Resolve(path);
  if (r.error != 0 || (!r.node && !r.parent)) Misuse("FreeBytes: no such path", path);
  // A file that does not exist yet is answered for by the directory that would hold it.
  const MountState& m = r.node ? *r.node->mount : *r.parent->mount;
  if (!m.capacity) return std::nullopt;
  return *m.capacity - std::min(*m.capacity, m.used);
}

void FakeFs::SetForeignLock(const std::string& path, ForeignLock lock) {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node) Misuse("SetForeignLock: no such file", path);
  r.node->foreign_lock = lock;
}

void FakeFs::SetForeignFlock(const std::string& path, ForeignLock lock) {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node) Misuse("SetForeignFlock: no such file", path);
  r.node->foreign_flock = lock;
}

void FakeFs::SetDefaultAcl(const std::string& dir, bool on) {
  const Resolved r = Resolve(dir);
  if (r.error != 0 || !r.node || r.node->type != HostFileType::kDirectory) {
    Misuse("SetDefaultAcl: no such directory", dir);
  }
  // Affects files that Open or OpenAt create in this directory from now on, not those already
  // there.
  r.node->default_acl = on;
}

bool FakeFs::HasAccessAcl(const std::string& path) const {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node) Misuse("HasAccessAcl: no such file", path);
  return r.node->access_acl;
}

void FakeFs::AddDevice(const std::string& path, uint64_t special_device) {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.parent || r.node) Misuse("AddDevice: no free name", path);
  auto node = NewNode(HostFileType::kCharDevice, r.parent->mount, 0666);
  node->special_device = special_device;
  r.parent->entries.emplace_back(r.name, std::move(node));
  Touch(*r.parent);
}

uint64_t FakeFs::DeviceOpens(const std::string& path) const {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node || r.node->type != HostFileType::kCharDevice) {
    Misuse("DeviceOpens: no device", path);
  }
  return r.node->opens;
}

void FakeFs::OpenForWritingByOther(const std::string& path) {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node) Misuse("OpenForWritingByOther: no such file", path);
  // Counted, so several foreign writers may be open at once; until CloseByOther has brought the
  // count back to 0, TakeReadLease answers EAGAIN.
  ++r.node->foreign_writers;
  BreakLeases(*r.node);
}

void FakeFs::CloseByOther(const std::string& path) {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node || r.node->foreign_writers == 0) {
    Misuse("CloseByOther: not open by another process", path);
  }
  --r.node->foreign_writers;
}

int FakeFs::LeasesHeld() const {
  // Broken leases are not counted, because BreakLeases clears the mark, and closed descriptors are
  // no longer in the map.
  return static_cast<int>(std::count_if(descriptors_.begin(), descriptors_.end(),
                                        [](const auto& d) { return d.second->leased; }));
}

void FakeFs::SetNow(int64_t seconds, uint32_t nanoseconds) {
  now_seconds_ = seconds;
  now_nanoseconds_ = nanoseconds;
}

void FakeFs::AdvanceNow(int64_t seconds, uint32_t nanoseconds) {
  now_seconds_ += seconds;
  // Summed in 64 bits so that it cannot wrap. From 900000000 ns, adding 200000000 gives
  // 1100000000: one second is carried and 100000000 ns remain.
  const uint64_t ns = uint64_t{now_nanoseconds_} + nanoseconds;
  now_seconds_ += static_cast<int64_t>(ns / 1000000000u);
  now_nanoseconds_ = static_cast<uint32_t>(ns % 1000000000u);
}

void FakeFs::SetWorkingDirectory(const std::string& path) {
  const Resolved r = Resolve(path);
  if (r.error != 0 || !r.node || r.node->type != HostFileType::kDirectory) {
    Misuse("SetWorkingDirectory: not a directory", path);
  }
  // Kept as text, so relative paths are walked from the root on each call; if the directory is
  // later renamed, they no longer find it.
  working_directory_ = Normalize(path);
}

void FakeFs::SetStandardStream(int fd, StandardStream kind) {
  if (fd < 0 || fd > 2) Misuse("SetStandardStream: not a standard descriptor", std::to_string(fd));
  switch (kind) {
    case StandardStream::kTerminal:
      SetDescriptor(fd, terminal_, "/dev/tty", true, true);
      break;
    case StandardStream::kNull:
      SetDescriptor(fd, null_device_, "/dev/null", true, true);
      break;
    case StandardStream::kClosed:
      // The number becomes free, and the next file opened may receive it, as after closing a
      // standard stream on Linux.
      descriptors_.erase(fd);
      break;
  }
}

void FakeFs::SetStandardFile(int fd, std::string_view bytes) {
  if (fd < 0 || fd > 2) Misuse("SetStandardFile: not a standard descriptor", std::to_string(fd));
  auto node = NewNode(HostFileType::kRegular, stream_mount_, 0644);
  Resize(*node, bytes.size());
  std::copy(bytes.begin(), bytes.end(), node->bytes.begin());
  // The node has no name in the tree and lives as long as the descriptor. Its empty path is what a
  // fault or script entry for "" matches.
  SetDescriptor(fd, std::move(node), "", true, true);
}

void FakeFs::SetStandardPath(int fd, const std::string& path) {
  if (fd < 0 || fd > 2) Misuse("SetStandardPath: not a standard descriptor", std::to_string(fd));
  if (!Exists(path)) AddFile(path, std::string_view());
  const Resolved r = Resolve(path);
  if (!r.node || r.node->type != HostFileType::kRegular) Misuse("SetStandardPath", path);
  // Emptied as a shell's ">" would do; an existing file keeps its node, so its other links are
  // emptied too.
  Resize(*r.node, 0);
  SetDescriptor(fd, r.node, Normalize(path), true, true);
}

std::string FakeFs::StandardBytes(int fd) const {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return {};
  const Node& node = *it->second->node;
  // The terminal keeps one output for all its descriptors, so asking for 1 or 2 gives the same
  // text. A closed descriptor gives an empty string.
  if (node.special_device == kFakeTerminalDevice) return terminal_output_;
  return std::string(node.bytes.begin(), node.bytes.end());
}

int FakeFs::OpenFileCount() const {
  // Leaves out the three standard streams but includes open directories, so after a finished
  // operation it shows descriptors left open.
  return static_cast<int>(std::count_if(descriptors_.begin(), descriptors_.end(),
                                        [](const auto& d) { return d.first > 2; }));
}

uint64_t FakeFs::TotalCalls() const {
  uint64_t total = 0;
  for (uint64_t c : calls_) total += c;
  return total;
}

}  // namespace platform
