/*
 * Keeps one directory search in g_record and decodes the entry found last. FindFirst and FindNext
 * have DOS fill the record under the critical-error trap; the GetFound accessors only read it,
 * without a DOS call. They check no status, so their values describe a match only after a search
 * call gave 0. FindNext continues from the record's contents, so FindFirst must come before it.
 */
#include "dosfs/search.h"

#include <algorithm>
#include <cstddef>

#include "dosfs/call_protocol.h"
#include "dosfs/status.h"
#include "platform/dos_words.h"

namespace dosfs {

namespace {

namespace record = platform::search_record;
using platform::GetLe16;
using platform::GetLe32;

// The search record; all zeros until the first search.
std::array<uint8_t, platform::kSearchRecordSize> g_record{};

constexpr size_t kNameField = 12;  // NAME.EXT, then a zero byte

// Runs `call` with the search record as the disk transfer area, putting the
// caller's transfer area back afterwards.
template <class Call>
int16_t InSearchRecord(Call call) {
  platform::DirectoryServices& dirs = platform::Machine().Directories();
  const platform::DtaAddress callers = dirs.GetDta();
  dirs.SetDta(g_record.data());
  const int16_t result = call(dirs);
  dirs.SetDta(callers);
  return result;
}

}  // namespace

void FindFirst(std::string_view search_name, const int16_t& attribute, int16_t& status) {
  CritTrapGuard trap;
  const DosNameResult name = MakeDosName(search_name);
  // A refused name, too long or empty, leaves the record as it was: the accessors still give the
  // earlier entry.
  if (name == DosNameResult::kTooLong) {
    status = status::kPathNotFound;
    return;
  }
  status = InSearchRecord([&](platform::DirectoryServices& dirs) -> int16_t {
    if (name == DosNameResult::kEmpty) return status::kPathNotFound;
    // Only the low byte of the attribute reaches DOS: 0x0110 searches as 0x10.
    return DosCallStatus(dirs.FindFirst(DosName(), static_cast<uint8_t>(attribute)));
  });
}

void FindNext(int16_t& status) {
  CritTrapGuard trap;
  status = InSearchRecord(
      [](platform::DirectoryServices& dirs) { return DosCallStatus(dirs.FindNext()); });
}

void GetFoundName(std::span<char> name, int16_t& length) {
  if (name.size() < kNameField) return;
  const auto field = std::span(g_record).subspan(record::kName, kNameField);
  // FOO.ZIP stops at its zero byte, length 7; FILENAME.EXT fills all 12 bytes, so the search ends
  // at the field's end, length 12.
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  std::transform(field.begin(), end, name.begin(), [](uint8_t c) { return static_cast<char>(c); });
  length = static_cast<int16_t>(end - field.begin());
}

void GetFoundAttr(int16_t& attribute) {
  // Sign extension: 0x20 gives 32, 0xA0 gives -96.
  attribute = static_cast<int8_t>(g_record[record::kAttribute]);
}

void GetFoundSizeWords(int16_t& low, int16_t& high) {
  // A size of 100000 (0x186A0) gives low -31072 (0x86A0) and high 1.
  low = static_cast<int16_t>(GetLe16(g_record, record::kSize));
  high = static_cast<int16_t>(GetLe16(g_record, record::kSize + 2));
}

// Sizes from 2 GiB up come out negative.
void GetFoundSize(int32_t& size) { size = static_cast<int32_t>(GetLe32(g_record, record::kSize)); }

void GetFoundTime(int16_t& hours, int16_t& minutes, int16_t& seconds) {
  const platform::DosTimeFields time = platform::UnpackDosTime(GetLe16(g_record, record::kTime));
  hours = time.hours;
  minutes = time.minutes;
  seconds = time.seconds;
}

void GetFoundDate(int16_t& month, int16_t& day, int16_t& year) {
  const platform::DosDateFields date = platform::UnpackDosDate(GetLe16(g_record, record::kDate));
  month = date.month;
  day = date.day;
  year = date.year;
}

const std::array<uint8_t, platform::kSearchRecordSize>& SearchRecord() { return g_record; }

}  // namespace dosfs
