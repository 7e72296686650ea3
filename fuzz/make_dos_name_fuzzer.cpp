// MakeDosName on any text: a text of 1 to 79 characters reaches the name
// buffer unchanged with a zero byte after it; an empty one, and one longer
// than 79 characters (never cut: a cut name can name another file), leave
// an empty name. DosName() reads the buffer up to its first zero.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dosfs/call_protocol.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> storage(data, data + size);
  const std::string_view text(storage.data(), storage.size());
  const dosfs::DosNameResult result = dosfs::MakeDosName(text);
  const auto& buffer = dosfs::DosNameBuffer();
  if (text.empty()) {
    FUZZ_CHECK(result == dosfs::DosNameResult::kEmpty);
    FUZZ_CHECK(buffer[0] == '\0');
  } else if (text.size() > platform::kMaxDosName) {
    FUZZ_CHECK(result == dosfs::DosNameResult::kTooLong);
    FUZZ_CHECK(buffer[0] == '\0');
  } else {
    FUZZ_CHECK(result == dosfs::DosNameResult::kReady);
    FUZZ_CHECK(std::string_view(buffer.data(), text.size()) == text);
    FUZZ_CHECK(buffer[text.size()] == '\0');
  }
  if (result == dosfs::DosNameResult::kReady) {
    FUZZ_CHECK(dosfs::DosName() == text.substr(0, text.find('\0')));
  } else {
    FUZZ_CHECK(dosfs::DosName().empty());
  }
  FUZZ_CHECK(dosfs::DosName().size() <= platform::kMaxDosName);
  return 0;
}
