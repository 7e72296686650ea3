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

// The copy's names: both are needed while the shared name buffer is reused,
// and the temporary name lives as long as the copy.
NameStorage g_source_name{};
NameStorage g_target_name{};
NameStorage g_temporary_name{};
size_t g_temporary_digits = 0;  // where the two digits of "$00" stand

platform::DosFileTime g_saved_time;
std::array<uint8_t, kChunk> g_copy_buffer{};
platform::DosHandle g_source = 0;
platform::DosHandle g_temporary = 0;

std::string_view View(const NameStorage& name) { return std::string_view(name.data()); }

// Keeps the name just put in the name buffer, with its zero byte.
void Keep(NameStorage& storage) { storage = DosNameBuffer(); }

// The temporary name: the target's directory and base name, then ".$00".
// False when it would be longer than a DOS name.
bool MakeTemporaryName() {
  const std::string_view target = View(g_target_name);
  const size_t separator = target.find_last_of("\\/:");
  const size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  const size_t base_end = std::min(target.find('.', name_start), target.size());
  constexpr std::string_view kExtension = ".$00";
  if (base_end + kExtension.size() > platform::kMaxDosName) return false;
  std::copy_n(target.begin(), base_end, g_temporary_name.begin());
  std::copy(kExtension.begin(), kExtension.end(), g_temporary_name.begin() + base_end);
  g_temporary_name[base_end + kExtension.size()] = '\0';
  g_temporary_digits = base_end + 2;
  return true;
}

void SetTemporaryNumber(int number) {
  g_temporary_name[g_temporary_digits] = static_cast<char>('0' + number / 10);
  g_temporary_name[g_temporary_digits + 1] = static_cast<char>('0' + number % 10);
}

// Gives up a copy whose temporary file exists: closes and deletes it, closes
// the source. None of these outcomes can change the status.
int16_t Abandon(int16_t status) {
  platform::FileServices& files = platform::Machine().Files();
  (void)files.Close(g_temporary);
  (void)files.Delete(View(g_temporary_name));
  (void)files.Close(g_source);
  return status;
}

int16_t CloseSourceWith(int16_t status) {
  (void)platform::Machine().Files().Close(g_source);
  return status;
}

int16_t Copy(std::string_view source, std::string_view target) {
  if (source.empty()) return status::kSourceNameEmpty;
  if (MakeDosName(source) == DosNameResult::kTooLong) return kDosNameError;
  Keep(g_source_name);
  if (target.empty()) return status::kTargetNameEmpty;
  if (MakeDosName(target) == DosNameResult::kTooLong) return kDosNameError;
  Keep(g_target_name);
  if (!MakeTemporaryName()) return kDosNameError;

  platform::FileServices& files = platform::Machine().Files();
  const bool sharing = platform::Machine().Process().GetVersion().major >= 3;
  const auto opened = files.Open(View(g_source_name), sharing ? platform::OpenMode::kReadDenyWrite
                                                              : platform::OpenMode::kRead);
  int16_t status = DosCallStatus(opened);
  if (status != 0) {
    // After a critical error DOS may still have handed out a handle.
    if (opened.ok()) (void)files.Close(opened.value());
    return status;
  }
  g_source = opened.value();

  // Copying a file onto itself would empty it before it is read: find out
  // whether the target names the source, however it is spelt or linked.
  const auto source_identity = files.GetFileIdentity(g_source);
  status = DosCallStatus(source_identity);
  if (status != 0) return CloseSourceWith(status);
  const auto existing = files.Open(View(g_target_name), platform::OpenMode::kRead);
  if (existing.ok()) {
    const auto target_identity = files.GetFileIdentity(existing.value());
    status = DosCallStatus(target_identity);
    (void)files.Close(existing.value());
    if (status != 0) return CloseSourceWith(status);
    if (target_identity.value() == source_identity.value()) {
      return CloseSourceWith(status::kSameFile);
    }
  }
  // A target that cannot be opened is not the source.

  const auto when = files.GetFileTime(g_source);
  status = DosCallStatus(when);
  if (status != 0) return CloseSourceWith(status);
  g_saved_time = when.value();

  for (int number = 0;; ++number) {
    SetTemporaryNumber(number);
    // The copy is made with no more access than the source gives anyone.
    const auto created = files.CreateNewCopy(View(g_temporary_name), g_source);
    status = DosCallStatus(created);
    if (status == 0) {
      g_temporary = created.value();
      break;
    }
    if (created.ok()) {
      g_temporary = created.value();
      return Abandon(status);
    }
    if (status != status::kFileExists || number == kLastTemporary) {
      return CloseSourceWith(status);
    }
  }

  // A chunk shorter than the buffer, an empty one included, is the last.
  for (;;) {
    const auto got = files.Read(g_source, g_copy_buffer);
    status = DosCallStatus(got);
    if (status != 0) return Abandon(status);
    const size_t count = std::min<size_t>(got.value(), kChunk);
    if (count == 0) break;
    const auto put = files.Write(g_temporary, std::span(g_copy_buffer).first(count));
    status = DosCallStatus(put);
    if (status != 0) return Abandon(status);
    if (put.value() < count) return Abandon(status::kDiskFull);
    if (count < kChunk) break;
  }

  (void)files.Close(g_source);
  // Stamped after the last write, so the close records it.
  (void)files.SetFileTime(g_temporary, g_saved_time);
  // The close commits the copy; if it fails, the copy may not be on the disk
  // and the source must not be given up for it.
  status = DosCallStatus(files.Close(g_temporary));
  if (status == 0) {
    // A rename that fails only in committing the directory (a device error
    // there) has already put the copy under the target's name: the copy
    // still fails, so that the source is kept, and the target holds the
    // complete copy. The temporary name is then gone and its deletion below
    // answers "not found".
    status = DosCallStatus(files.Rename(View(g_temporary_name), View(g_target_name),
                                        platform::RenameMode::kReplaceExisting));
  }
  if (status != 0) (void)files.Delete(View(g_temporary_name));
  return status;
}

}  // namespace

void CopyFile(std::string_view source, std::string_view target, int16_t& status) {
  CritTrapGuard trap;
  status = Copy(source, target);
}

}  // namespace dosfs
