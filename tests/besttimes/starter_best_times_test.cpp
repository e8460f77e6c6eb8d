// The starter best-times file the build makes: its 190 bytes against the
// readable table they come from, and a table a beginner's first test can enter.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "besttimes/record/best_time_record.h"

namespace {

using toetsrap::recordBytes;

// A file that cannot be opened gives an empty string, which the size check in the test then
// reports.
std::string readBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rank {
  std::int32_t seconds;
  std::string name;
};

// Reads one rank per line, the seconds first and then the name; empty lines and lines starting
// with # are skipped.
std::vector<Rank> readTable(const char* path) {
  std::ifstream in(path);
  std::vector<Rank> ranks;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Rank rank{};
    // Skipping the blanks here lets getline take the rest of the line, so a name may contain
    // spaces. A line without a leading number gives 0 seconds, which the lower bound of 90
    // rejects.
    fields >> rank.seconds >> std::ws;
    std::getline(fields, rank.name);
    ranks.push_back(rank);
  }
  return ranks;
}

TEST(StarterBestTimes, TheFileHoldsTheTableAsTenRecords) {
  const std::vector<Rank> table = readTable(TOETSRAP_STARTER_SOURCE);
  const std::string file = readBytes(TOETSRAP_STARTER_TABLE);
  ASSERT_EQ(table.size(), 10u);
  ASSERT_EQ(file.size(), 190u);
  for (std::size_t k = 0; k < 10; ++k) {
    SCOPED_TRACE(table[k].name);
    ASSERT_LE(table[k].name.size(), 15u);
    // Record k starts at byte 19k, so rank 10 fills bytes 171 to 189.
    EXPECT_EQ(file.substr(k * 19, 19), recordBytes(table[k].name, table[k].seconds));
  }
}

TEST(StarterBestTimes, TimesRiseFromRankToRankWithinWhatABeginnerCanBeat) {
  const std::vector<Rank> table = readTable(TOETSRAP_STARTER_SOURCE);
  ASSERT_EQ(table.size(), 10u);
  for (std::size_t k = 0; k < table.size(); ++k) {
    EXPECT_GE(table[k].seconds, 90) << k;
    EXPECT_LE(table[k].seconds, 900) << k;
    if (k > 0) {
      // Strictly rising: two equal neighbouring times fail as well.
      EXPECT_LT(table[k - 1].seconds, table[k].seconds) << k;
    }
  }
}

}  // namespace
