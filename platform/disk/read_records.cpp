/*
 * Remembers the first outcome of opening each name in a fixed ring of records, with a small hash
 * table leading from a name to its record. The Note calls go through Take, which finds the name's
 * record or reuses the ring's next place; Judge and Refusal only read. A record's key and its slot
 * are set and cleared together, because the slot is found from the key.
 */
#include "platform/disk/read_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/dos.h"

namespace platform {

// A name's length and last bytes, which tell most names of one directory
// apart at once; never 0.
uint64_t ReadRecords::KeyOf(std::string_view name) {
  const size_t n = std::min<size_t>(name.size(), sizeof(uint64_t));
  uint64_t bytes = 0;
  std::memcpy(&bytes, name.data() + name.size() - n, n);
  // Names of equal length and ending share a key, so Find still compares the names.
  return ((name.size() * 0x9E3779B97F4A7C15u) ^ bytes) | 1;
}

size_t ReadRecords::HomeSlot(uint64_t key) {
  constexpr int kSlotBits = std::bit_width(kSlots - 1);
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits));
}

const ReadRecords::Record* ReadRecords::Find(std::string_view name) const {
  const uint64_t key = KeyOf(name);
  // At most 32 of the 64 slots are filled, so the probe always meets a free one and ends.
  for (size_t slot = HomeSlot(key); slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
    const size_t record = slots_[slot] - 1u;
    if (keys_[record] == key && records_[record].name == name) return &records_[record];
  }
  return nullptr;
}

void ReadRecords::Index(size_t record) {
  size_t slot = HomeSlot(keys_[record]);
  while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
  slots_[slot] = static_cast<uint8_t>(record + 1);
}

void ReadRecords::Unindex(size_t record) {
  size_t hole = HomeSlot(keys_[record]);
  while (slots_[hole] != record + 1) hole = (hole + 1) & (kSlots - 1);
  // The records after the hole in its run move back into it when their
  // home slot does not lie between the hole and where they are.
  for (size_t slot = (hole + 1) & (kSlots - 1); slots_[slot] != 0;
       slot = (slot + 1) & (kSlots - 1)) {
    const size_t home = HomeSlot(keys_[slots_[slot] - 1u]);
    const size_t from_hole = (slot - hole) & (kSlots - 1);
    const size_t from_home = (slot - home) & (kSlots - 1);
    // With the hole at 62 and a record at slot 1, from_hole is 3: a home of 61 gives 4 and the
    // record moves; a home of 63 gives 2 and it stays, since a probe from 63 would miss it at 62.
    if (from_home >= from_hole) {
      slots_[hole] = slots_[slot];
      hole = slot;
    }
  }
  slots_[hole] = 0;
  keys_[record] = 0;
}

ReadRecords::Record& ReadRecords::Take(std::string_view name, std::optional<Known> known) {
  // A Known holding null skips the search too, so a stale one would give the name a second record.
  const Record* found = known ? known->record : Find(name);
  if (found != nullptr) return records_[static_cast<size_t>(found - records_.data())];
  // A new name takes the place of the one remembered longest ago.
  const size_t record = next_;
  next_ = (next_ + 1) % kCapacity;
  // Must precede the new key, as Unindex finds the slot by the old one.
  if (keys_[record] != 0) Unindex(record);
  keys_[record] = KeyOf(name);
  Index(record);
  Record& taken = records_[record];
  // Resized and copied: the space of the name it held serves.
  taken.name.resize(name.size());
  std::memcpy(taken.name.data(), name.data(), name.size());
  taken.first.reset();
  taken.refused = 0;
  taken.read_whole = false;
  taken.in_use = false;
  return taken;
}

uint16_t ReadRecords::Refusal(const Record* record, Use use) {
  if (record == nullptr || record->first || record->refused == 0) return 0;
  if (use == Use::kReplace && !record->read_whole) return 0;
  return record->refused;
}

uint16_t ReadRecords::Judge(const Record* record, const FileState& now, Use use) {
  if (record == nullptr) return 0;
  if (use == Use::kReplace && !record->read_whole) return 0;
  // Without a successful open, in_use is not consulted.
  if (!record->first) return Refusal(record, use);
  if (record->in_use || !(*record->first == now)) return dos_error::kSharingViolation;
  return 0;
}

void ReadRecords::NoteOpened(std::string_view name, const FileState& now, Reading reading,
                             std::optional<Known> known) {
  Record& record = Take(name, known);
  // Either first or refused is set, not both: the earlier outcome stays until the name is
  // forgotten or its place reused.
  if (!record.first && record.refused == 0) record.first = now;
  if (reading == Reading::kWhole) record.read_whole = true;
}

void ReadRecords::NoteRefused(std::string_view name, uint16_t error, Reading reading,
                              std::optional<Known> known) {
  Record& record = Take(name, known);
  if (!record.first && record.refused == 0) record.refused = error;
  if (reading == Reading::kWhole) record.read_whole = true;
}

void ReadRecords::NoteInUse(std::string_view name) { Take(name, std::nullopt).in_use = true; }

void ReadRecords::Forget(std::string_view name) {
  // The record's place stays empty until next_ comes round to it.
  if (const Record* record = Find(name)) Unindex(static_cast<size_t>(record - records_.data()));
}

}  // namespace platform
