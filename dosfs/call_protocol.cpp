#include "dosfs/call_protocol.h"

#include <algorithm>

namespace dosfs {

namespace {

// The critical-error record: 0, or the latest critical-error code plus 1.
uint8_t g_crit_record = 0;

// The critical-error vector that was in force when the trap was installed.
platform::CritHandler g_saved_handler = nullptr;

// The vector's services of the machine the trap was installed on, where
// the saved handler goes back.
platform::CritVectorServices* g_trap_vector = nullptr;

// The name handed to DOS by the call in progress, zero-terminated.
std::array<char, kDosNameBufferSize> g_name_buffer{};

}  // namespace

void CritTrapOn() {
  g_crit_record = 0;
  platform::CritVectorServices& vector = platform::Machine().CritVector();
  g_trap_vector = &vector;
  g_saved_handler = vector.GetCritVector();
  vector.SetCritVector(&CritTrapHandler);
}

void CritTrapOff() { g_trap_vector->SetCritVector(g_saved_handler); }

platform::CritAction CritTrapHandler(const platform::CritErrorInfo& info) {
  g_crit_record = static_cast<uint8_t>(info.code + 1);
  return platform::CritAction::kIgnore;
}

uint8_t CritErrorRecord() { return g_crit_record; }

int16_t DosCallStatus(uint16_t dos_error) {
  // The record holds the code plus 1.
  if (g_crit_record != 0) {
    return static_cast<int16_t>(
        platform::dos_error::OfCriticalCode(static_cast<uint8_t>(g_crit_record - 1)));
  }
  return static_cast<int16_t>(dos_error);
}

DosNameResult MakeDosName(std::string_view text) {
  if (text.empty() || text.size() > platform::kMaxDosName) {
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
