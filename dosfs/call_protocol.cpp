/*
 * Holds the single name buffer and the critical-error handler of the call protocol. The handler
 * only leaves a record, which DosCallStatus later turns into a status.
 */
#include "dosfs/call_protocol.h"

#include <algorithm>

namespace dosfs {

namespace {

// The name handed to DOS by the call in progress, zero-terminated.
std::array<char, kDosNameBufferSize> g_name_buffer{};

}  // namespace

platform::CritAction CritTrapHandler(const platform::CritErrorInfo& info) {
  internal::g_trap.crit_record = static_cast<uint8_t>(info.code + 1);
  return platform::CritAction::kIgnore;
}

DosNameResult MakeDosName(std::string_view text) {
  // The longest name and its zero byte fill the buffer exactly.
  if (text.empty() || text.size() > platform::kMaxDosName) {
    // Clears any earlier name, so DosName cannot return it after a refusal.
    g_name_buffer[0] = '\0';
    return text.empty() ? DosNameResult::kEmpty : DosNameResult::kTooLong;
  }
  std::copy(text.begin(), text.end(), g_name_buffer.begin());
  g_name_buffer[text.size()] = '\0';
  return DosNameResult::kReady;
}

std::string_view DosName() { return std::string_view(g_name_buffer.data()); }

const std::array<char, kDosNameBufferSize>& DosNameBuffer() { return g_name_buffer; }

}  // namespace dosfs
