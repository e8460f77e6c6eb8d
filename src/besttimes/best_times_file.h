// The best-times file TOETSRAP.HS: ten 19-byte records, mirrored in bestTimesTable.
#pragma once

#include <array>
#include <cstdint>

#include "shell/program.h"

namespace toetsrap {

inline constexpr char kBestTimesFileName[] = "TOETSRAP.HS";
inline constexpr int kNameBytes = 15;
inline constexpr int kRecordBytes = 19;  // name, then signed 32-bit little-endian seconds
inline constexpr int kTableBytes = 10 * kRecordBytes;

using BestTimeRecord = std::array<std::uint8_t, kRecordBytes>;

// The name left-justified, blank-padded or cut to 15 bytes, then the seconds.
BestTimeRecord encodeRecord(const BestTimeEntry& entry);
// The 15 name bytes unchanged (zero bytes included), and the seconds.
BestTimeEntry decodeRecord(const BestTimeRecord& record);

// Both lay out their file work as numbered steps: a failed step is reported to
// the trap and has no effect, and the flag tests between steps end the work.
void loadBestTimes(Program& p);
// Writes the ten records with one 190-byte write at offset 0 and flushes them
// to the disk before closing, so that a failure never leaves a torn table.
void saveBestTimes(Program& p);

}  // namespace toetsrap
