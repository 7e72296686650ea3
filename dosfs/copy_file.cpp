#include "dosfs/copy_file.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "dosfs/call_protocol.h"
#include "dosfs/status.h"
#include "platform/dos.h"

namespace dosfs {

namespace {

using NameStorage = std::array<char, kDosNameBufferSize>;

constexpr size_t kChunk = 4096;
constexpr int kLastTemporary = 99;

// The library's one copy buffer.
std::array<uint8_t, kChunk> g_copy_buffer{};

std::string_view View(const NameStorage& name) { return std::string_view(name.data()); }

// One copy: its names (both are needed while the shared name buffer is
// reused, and the temporary name lives as long as the copy) and its
// handles.
class Copying {
 public:
  int16_t Run(std::string_view source, std::string_view target);

 private:
  // Keeps the name just put in the name buffer, with its zero byte.
  static void Keep(NameStorage& storage) { storage = DosNameBuffer(); }
  // The temporary name: the target's directory and base name, then ".$00".
  // False when it would be longer than a DOS name.
  bool MakeTemporaryName();
  void SetTemporaryNumber(int number);
  // Gives up a copy whose temporary file exists: closes and deletes it,
  // closes the source. None of these outcomes can change the status.
  int16_t Abandon(int16_t status);
  int16_t CloseSourceWith(int16_t status);

  platform::FileServices& files_ = platform::Machine().Files();
  NameStorage source_name_{};
  NameStorage target_name_{};
  NameStorage temporary_name_{};
  size_t temporary_digits_ = 0;  // where the two digits of "$00" stand
  platform::DosHandle source_ = 0;
  platform::DosHandle temporary_ = 0;
};

bool Copying::MakeTemporaryName() {
  const std::string_view target = View(target_name_);
  const size_t separator = target.find_last_of("\\/:");
  const size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  const size_t base_end = std::min(target.find('.', name_start), target.size());
  constexpr std::string_view kExtension = ".$00";
  if (base_end + kExtension.size() > platform::kMaxDosName) return false;
  std::copy_n(target.begin(), base_end, temporary_name_.begin());
  std::copy(kExtension.begin(), kExtension.end(), temporary_name_.begin() + base_end);
  temporary_name_[base_end + kExtension.size()] = '\0';
  temporary_digits_ = base_end + 2;
  return true;
}

void Copying::SetTemporaryNumber(int number) {
  temporary_name_[temporary_digits_] = static_cast<char>('0' + number / 10);
  temporary_name_[temporary_digits_ + 1] = static_cast<char>('0' + number % 10);
}

int16_t Copying::Abandon(int16_t status) {
  (void)files_.Close(temporary_);
  (void)files_.Delete(View(temporary_name_));
  (void)files_.Close(source_);
  return status;
}

int16_t Copying::CloseSourceWith(int16_t status) {
  (void)files_.Close(source_);
  return status;
}

int16_t Copying::Run(std::string_view source, std::string_view target) {
  if (source.empty()) return status::kSourceNameEmpty;
  if (MakeDosName(source) == DosNameResult::kTooLong) return status::kPathNotFound;
  Keep(source_name_);
  if (target.empty()) return status::kTargetNameEmpty;
  if (MakeDosName(target) == DosNameResult::kTooLong) return status::kPathNotFound;
  Keep(target_name_);
  if (!MakeTemporaryName()) return status::kPathNotFound;

  const bool sharing = platform::Machine().Process().GetVersion().major >= 3;
  const auto opened = files_.Open(
      View(source_name_), sharing ? platform::OpenMode::kReadDenyWrite : platform::OpenMode::kRead);
  int16_t status = DosCallStatus(opened);
  if (status != 0) {
    // After a critical error DOS may still have handed out a handle.
    if (opened.ok()) (void)files_.Close(opened.value());
    return status;
  }
  source_ = opened.value();

  // Copying a file onto itself would empty it before it is read: find out
  // whether the target names the source, however it is spelt or linked.
  const auto source_identity = files_.GetFileIdentity(source_);
  status = DosCallStatus(source_identity);
  if (status != 0) return CloseSourceWith(status);
  const auto existing = files_.Open(View(target_name_), platform::OpenMode::kRead);
  if (existing.ok()) {
    const auto target_identity = files_.GetFileIdentity(existing.value());
    status = DosCallStatus(target_identity);
    (void)files_.Close(existing.value());
    if (status != 0) return CloseSourceWith(status);
    if (target_identity.value() == source_identity.value()) {
      return CloseSourceWith(status::kSameFile);
    }
  }
  // A target that cannot be opened is not the source.

  const auto when = files_.GetFileTime(source_);
  status = DosCallStatus(when);
  if (status != 0) return CloseSourceWith(status);
  const platform::DosFileTime saved_time = when.value();

  for (int number = 0;; ++number) {
    SetTemporaryNumber(number);
    // The copy is made with no more access than the source gives anyone.
    const auto created = files_.CreateNewCopy(View(temporary_name_), source_);
    status = DosCallStatus(created);
    if (status == 0) {
      temporary_ = created.value();
      break;
    }
    if (created.ok()) {
      temporary_ = created.value();
      return Abandon(status);
    }
    if (status != status::kFileExists || number == kLastTemporary) {
      return CloseSourceWith(status);
    }
  }

  // A chunk shorter than the buffer, an empty one included, is the last.
  for (;;) {
    const auto got = files_.Read(source_, g_copy_buffer);
    status = DosCallStatus(got);
    if (status != 0) return Abandon(status);
    const size_t count = std::min<size_t>(got.value(), kChunk);
    if (count == 0) break;
    const auto put = files_.Write(temporary_, std::span(g_copy_buffer).first(count));
    status = DosCallStatus(put);
    if (status != 0) return Abandon(status);
    if (put.value() < count) return Abandon(status::kDiskFull);
    if (count < kChunk) break;
  }

  (void)files_.Close(source_);
  // Stamped after the last write, so the close records it.
  (void)files_.SetFileTime(temporary_, saved_time);
  // The close commits the copy; if it fails, the copy may not be on the disk
  // and the source must not be given up for it.
  status = DosCallStatus(files_.Close(temporary_));
  if (status == 0) {
    // A rename that fails only in committing the directory (a device error
    // there) has already put the copy under the target's name: the copy
    // still fails, so that the source is kept, and the target holds the
    // complete copy. The temporary name is then gone and its deletion below
    // answers "not found".
    status = DosCallStatus(files_.Rename(View(temporary_name_), View(target_name_),
                                         platform::RenameMode::kReplaceExisting));
  }
  if (status != 0) (void)files_.Delete(View(temporary_name_));
  return status;
}

}  // namespace

void CopyFile(std::string_view source, std::string_view target, int16_t& status) {
  CritTrapGuard trap;
  status = Copying().Run(source, target);
}

}  // namespace dosfs
