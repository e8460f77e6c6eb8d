// A best-times file of any bytes and any length, a test time of any value, and
// another program that may save any bytes during the name entry: the pass
// through load, ranking, display and save never crashes, keeps the screen's
// layout, never shortens the file, keeps the bytes beyond the table, and
// leaves in the file the table it holds, this time ranked in where it enters.
// Another program's save is merged in only when it is a table a program could
// have written (ten times in rank order, none negative) that differs from
// what the load read; the screen then shows the table as saved, or, when the
// time no longer enters it, the error screen tells the player so.
//
// Input: a flags byte (bit 0: Esc in the name entry; bit 1: another program
// saves), the time as 4 bytes little-endian, the file's length as 2 bytes
// little-endian, the file's bytes, then the bytes the other program saves.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "besttimes/record/best_time_record.h"
#include "besttimes/result_ranking.h"
#include "platform/virtual/virtual_machine.h"
#include "shell/keys.h"
#include "support/scratch_directory.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace {

using namespace toetsrap;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

std::string tableBytes(const BestTimesState& bestTimes) {
  std::string bytes;
  for (int k = 1; k <= kRecords; ++k)
    bytes += recordBytes(bestTimes.bestTimesTable[k].name, bestTimes.bestTimesTable[k].seconds);
  return bytes;
}

// The ten records of a file's first 190 bytes (missing bytes read as zeros),
// sorted, to compare two tables as sets of records.
std::vector<std::string> recordSet(std::string file) {
  file.resize(kTableBytes, '\0');
  std::vector<std::string> records;
  for (int k = 0; k < kRecords; ++k) records.push_back(file.substr(k * kRecordBytes, kRecordBytes));
  std::sort(records.begin(), records.end());
  return records;
}

std::int32_t rank10Seconds(const std::string& file) {
  BestTimeRecord record{};
  for (int i = 0; i < kRecordBytes; ++i) {
    const std::size_t at = 9 * kRecordBytes + i;
    record[i] = at < file.size() ? static_cast<std::uint8_t>(file[at]) : 0;
  }
  return recordSeconds(record);
}

// Ten records whose times rise or stay, none below zero.
bool aProgramsTable(const std::string& file) {
  if (file.size() < static_cast<std::size_t>(kTableBytes)) return false;
  std::int32_t last = 0;
  for (int k = 0; k < kRecords; ++k) {
    BestTimeRecord record{};
    std::copy_n(file.begin() + k * kRecordBytes, kRecordBytes, record.begin());
    if (recordSeconds(record) < last) return false;
    last = recordSeconds(record);
  }
  return true;
}

std::string twoDigits(std::int64_t n) {
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Columns 50-55 of a table line: minutes right-aligned in three columns, a
// colon, two digits of seconds; a negative time from -99:59 up; "" for a time
// of 1000 minutes or more, whose minutes overflow their field.
std::string timeField(std::int64_t seconds) {
  if (seconds >= 60000) return "";
  const std::int64_t magnitude = seconds < 0 ? std::min<std::int64_t>(-seconds, 5999) : seconds;
  std::string minutes = (seconds < 0 ? "-" : "") + std::to_string(magnitude / 60);
  minutes.insert(0, 3 - minutes.size(), ' ');
  return minutes + ":" + twoDigits(magnitude % 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  static testing::ScratchDirectory scratch;
  const bool escape = (data[0] & 1) != 0;
  const bool otherSaves = (data[0] & 2) != 0;
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(data[1 + i]) << (8 * i);
  std::int32_t duration;
  std::memcpy(&duration, &bits, sizeof duration);
  const std::size_t length = std::min<std::size_t>(data[5] | (data[6] << 8), size - 7);
  const std::string before(reinterpret_cast<const char*>(data + 7), length);
  const std::string other(reinterpret_cast<const char*>(data + 7 + length), size - 7 - length);
  scratch.write(before);

  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;
  bestTimes.bestTimesDirFd = scratch.fd();
  // The table as the screen shows it: the typist's first wait comes after
  // the drawing, at the name entry or (without one) after the save.
  std::array<BestTimeEntry, kRecords + 1> shown{};
  bool drawn = false, nameEntry = false;
  vm.setTypist([&](VirtualMachine& m) {
    if (!drawn) shown = bestTimes.bestTimesTable;
    drawn = true;
    if (testing::bytesAt(p.console.screen, 24, 33, 17) == " Voer uw naam in " && !nameEntry) {
      nameEntry = true;
      if (otherSaves) scratch.write(other);
      if (escape) {
        m.typeKey(std::string(keys::kEscape));
      } else {
        m.type("Fuzz");
        m.typeKey(std::string(keys::kEnter));
      }
      return;
    }
    m.typeKey(" ");
  });
  const testing::RunOutcome outcome =
      testing::runOnVirtualMachine([&] { rankFinishedTest(p, bestTimes, duration); });
  check(outcome.end == testing::RunEnd::returned);
  check(drawn);
  const bool entersLoaded = rank10Seconds(before) > duration;
  check(nameEntry == entersLoaded);

  const std::string& onDisk = nameEntry && otherSaves ? other : before;
  const std::size_t whole = kTableBytes;
  const bool merged = nameEntry && !escape && otherSaves && aProgramsTable(other) &&
                      other.compare(0, whole, before, 0, whole) != 0;
  // The time no longer enters the other program's table: kept as it is, and told.
  const bool dropped = merged && rank10Seconds(other) <= duration;
  check(bestTimes.bestTimesFailed == (dropped ? 1 : 0));
  if (dropped) {
    check(testing::bytesAt(p.console.screen, 15, 21, 40) ==
          "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN");
    check(scratch.read() == other);
    return 0;
  }
  const std::array<BestTimeEntry, kRecords + 1> onScreen =
      merged ? bestTimes.bestTimesTable : shown;

  const Screen& screen = p.console.screen;
  check(testing::bytesAt(screen, 9, 35, 12) == "BESTE TIJDEN");
  for (int rank = 1; rank <= kRecords; ++rank) {
    const int row = 10 + rank;
    check(testing::bytesAt(screen, row, 25, 3) ==
          (rank < 10 ? " " : "") + std::to_string(rank) + ".");
    check(testing::bytesAt(screen, row, 50, 6) == timeField(onScreen[rank].seconds) ||
          (onScreen[rank].seconds >= 60000 && testing::bytesAt(screen, row, 50, 1) == "%" &&
           testing::bytesAt(screen, row, 54, 2) == twoDigits(onScreen[rank].seconds % 60)));
    const bool typed = nameEntry && onScreen[rank].name == std::string(newEntryMarker);
    const std::string name = typed ? std::string(escape ? "" : "Fuzz") : onScreen[rank].name;
    check(testing::bytesAt(screen, row, 30, static_cast<int>(name.size())) == name);
  }

  const std::string after = scratch.read();
  if (nameEntry && escape) {
    check(after == onDisk);
    return 0;
  }
  // Never shorter, the bytes beyond the table kept, the table in memory saved.
  check(after.size() == std::max<std::size_t>(onDisk.size(), kTableBytes));
  check(after.substr(kTableBytes) ==
        (onDisk.size() > kTableBytes ? onDisk.substr(kTableBytes) : ""));
  check(after.substr(0, kTableBytes) == tableBytes(bestTimes));
  // The records of the table merged into (another program's, or the one
  // loaded), but for rank 10 when this time replaced it.
  const std::string& source = merged ? other : before;
  std::vector<std::string> expected = recordSet(source);
  if (nameEntry && rank10Seconds(source) > duration) {
    std::string rank10 = source;
    rank10.resize(kTableBytes, '\0');
    expected.erase(std::find(expected.begin(), expected.end(), rank10.substr(9 * kRecordBytes)));
    expected.push_back(recordBytes("Fuzz", duration));
    std::sort(expected.begin(), expected.end());
  }
  check(recordSet(after) == expected);
  return 0;
}
