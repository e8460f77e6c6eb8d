// The record's bytes: a blank-padded name and little-endian seconds, packed
// and unpacked here alone so every reader and writer agrees on the layout.
#include "besttimes/record/best_time_record.h"

namespace toetsrap {

namespace {
constexpr int kSecondsBytes = kRecordBytes - kNameBytes;
constexpr int kBitsPerByte = 8;
}  // namespace

BestTimeRecord encodeRecord(std::string_view name, std::int32_t seconds) {
  BestTimeRecord record{};
  for (std::size_t i = 0; i < kNameBytes; ++i)
    record[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : std::uint8_t{' '};
  // Unsigned bits carry a negative value whole: -2 is stored as FE FF FF FF and reads back as -2.
  const auto bits = static_cast<std::uint32_t>(seconds);
  for (int i = 0; i < kSecondsBytes; ++i)
    record[static_cast<std::size_t>(kNameBytes + i)] =
        static_cast<std::uint8_t>(bits >> (kBitsPerByte * i));
  return record;
}

// The padding stays in the name: AB comes back as AB and 13 blanks.
std::string recordName(const BestTimeRecord& record) {
  return std::string(record.begin(), record.begin() + kNameBytes);
}

std::int32_t recordSeconds(const BestTimeRecord& record) {
  std::uint32_t bits = 0;
  for (int i = 0; i < kSecondsBytes; ++i)
    bits |= std::uint32_t{record[static_cast<std::size_t>(kNameBytes + i)]} << (kBitsPerByte * i);
  return static_cast<std::int32_t>(bits);
}

std::string recordBytes(std::string_view name, std::int32_t seconds) {
  const BestTimeRecord record = encodeRecord(name, seconds);
  return std::string(record.begin(), record.end());
}

}  // namespace toetsrap
