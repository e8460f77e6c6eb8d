// The 19-byte record of the best-times file TOETSRAP.HS, and the table of ten.
// Free of the rest of the program, so tools and tests lay out the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace toetsrap {

inline constexpr char kBestTimesFileName[] = "TOETSRAP.HS";
inline constexpr int kNameBytes = 15;
inline constexpr int kRecordBytes = 19;  // name, then signed 32-bit little-endian seconds
inline constexpr int kRecords = 10;
inline constexpr int kTableBytes = kRecords * kRecordBytes;

using BestTimeRecord = std::array<std::uint8_t, kRecordBytes>;

// The name left-justified, blank-padded or cut to 15 bytes, then the seconds.
BestTimeRecord encodeRecord(std::string_view name, std::int32_t seconds);
// The 15 name bytes unchanged (zero bytes included).
std::string recordName(const BestTimeRecord& record);
std::int32_t recordSeconds(const BestTimeRecord& record);
// The record as the bytes of a file.
std::string recordBytes(std::string_view name, std::int32_t seconds);

}  // namespace toetsrap
