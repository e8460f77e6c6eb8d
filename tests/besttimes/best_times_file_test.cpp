// The best-times file over real files in a scratch directory: the record
// layout, files of every length, names of any bytes, a missing file and a
// file with a second name. Neither operation draws or waits.
#include "besttimes/best_times_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "besttimes/failure_trap.h"
#include "platform/virtual/virtual_machine.h"
#include "support/screen_text.h"

namespace toetsrap {
namespace {

using testing::bytesAt;

// Ten records as the program writes them, for the ranks' given names.
std::string tableFile(const std::string& prefix, std::int32_t firstSeconds) {
  // Each rank is ten seconds slower than the one before: for naam and 80 the file starts with
  // naam1 at 90 and ends with naam10 at 180. Ten records of 19 bytes make 190 bytes.
  std::string bytes;
  for (int rank = 1; rank <= 10; ++rank)
    bytes += recordBytes(prefix + std::to_string(rank), firstSeconds + 10 * rank);
  return bytes;
}

// Counts the entries of /proc/self/fd, so it needs Linux's proc file system. The listing's own
// descriptor is counted too, but equally in each call, so comparing a count before and after an
// operation still shows a descriptor left open.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Gives each test its own real directory, opened as bestTimesDirFd, and a Shell on a virtual
// machine. Files are written and read back with plain streams beside the code under test, so its
// results are checked against the bytes on disk.
struct BestTimesFileTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;
  std::filesystem::path dir;
  int screensShown = 0;

  void SetUp() override {
    // mkdtemp replaces the six X's in place, which is why it gets the string's own writable
    // buffer; dir is set only after it has succeeded.
    std::string tmpl = (std::filesystem::temp_directory_path() / "toetsrap-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    bestTimes.bestTimesDirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(bestTimes.bestTimesDirFd, 0);
    // Nothing here should ask for a key. If something does, it is counted in screensShown and
    // answered with a space, so a test can fail on the count instead of on a wait.
    vm.setTypist([this](VirtualMachine& m) {
      ++screensShown;
      m.typeAt(m.nowTicks() + 1, " ");
    });
  }
  void TearDown() override {
    close(bestTimes.bestTimesDirFd);
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path file() const { return dir / kBestTimesFileName; }
  void writeFile(const std::string& bytes) const {
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // A missing file gives nullopt and an empty one an empty string, so tests can tell a file never
  // created from one left empty.
  std::optional<std::string> fileBytes() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void setTable(const std::string& prefix, std::int32_t firstSeconds) {
    for (int rank = 1; rank <= 10; ++rank)
      bestTimes.bestTimesTable[rank] = {prefix + std::to_string(rank), firstSeconds + 10 * rank};
  }
  // A save after a load that read loaded, with no new time.
  SaveOutcome save(const std::string& loaded = "") {
    return saveBestTimes(p, bestTimes, loaded, 0);
  }
};

TEST(BestTimeRecord, LaysOutTheNameBlankPaddedThenLittleEndianSeconds) {
  const struct {
    BestTimeEntry entry;
    std::string bytes;
    std::string nameBack;  // what a load gives back
  } cases[] = {
      {{"JAN", 83},
       "JAN" + std::string(12, ' ') + std::string("\x53\0\0\0", 4),
       "JAN" + std::string(12, ' ')},
      {{"", 0}, std::string(15, ' ') + std::string(4, '\0'), std::string(15, ' ')},
      {{"ABCDEFGHIJKLMNOPQRS", 605},
       "ABCDEFGHIJKLMNO" + std::string("\x5d\x02\0\0", 4),
       "ABCDEFGHIJKLMNO"},
      {{"neg", -1},
       "neg" + std::string(12, ' ') + "\xff\xff\xff\xff",
       "neg" + std::string(12, ' ')},
      {{"max", INT32_MAX},
       "max" + std::string(12, ' ') + "\xff\xff\xff\x7f",
       "max" + std::string(12, ' ')},
      {{"min", INT32_MIN},
       "min" + std::string(12, ' ') + std::string("\0\0\0\x80", 4),
       "min" + std::string(12, ' ')},
      {{std::string("\0\x1b[2J\r\n\x7f\x80\xe9\xff", 11), 1 << 16},
       std::string("\0\x1b[2J\r\n\x7f\x80\xe9\xff    \0\0\x01\0", 19),
       std::string("\0\x1b[2J\r\n\x7f\x80\xe9\xff    ", 15)},
  };
  // The rows follow from 15 name bytes and 4 of seconds, lowest first: 605 is 0x25D, stored as 5D
  // 02 00 00, and the 19-letter name loses PQRS. Going back, blanks added by the padding stay in
  // the name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const BestTimeRecord record = encodeRecord(c.entry.name, c.entry.seconds);
    EXPECT_EQ(std::string(record.begin(), record.end()), c.bytes);
    EXPECT_EQ(recordBytes(c.entry.name, c.entry.seconds), c.bytes);
    EXPECT_EQ(recordName(record), c.nameBack);
    EXPECT_EQ(recordSeconds(record), c.entry.seconds);
  }
}

TEST_F(BestTimesFileTest, LoadsWhatTheFileHoldsAndZerosWhatItLacksWithoutChangingIt) {
  // The cases below cut this at record boundaries and inside a record: 57 is three records of 19,
  // 67 adds ten bytes of the fourth name, and 72 its whole name of 15 with none of the seconds.
  const std::string full = tableFile("naam", 80);
  const std::string zeroRecord(19, '\0');
  const struct {
    const char* what;
    std::string bytes;
    int recordsInFile;  // ranks after these load as zero records
    int partialBytes;   // bytes of the next record that the file still holds
  } cases[] = {
      {"empty", "", 0, 0},
      {"three records", full.substr(0, 57), 3, 0},
      {"three records and part of a name", full.substr(0, 67), 3, 10},
      {"three records and a name without its seconds", full.substr(0, 72), 3, 15},
      {"exact", full, 10, 0},
      {"longer", full + "extra bytes beyond the table", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(c.bytes);
    const int descriptors = openDescriptors();

    const LoadOutcome loaded = loadBestTimes(p, bestTimes);

    EXPECT_EQ(loaded.found, LoadFound::whole);
    EXPECT_EQ(loaded.code, 0);
    EXPECT_EQ(loaded.bytes, c.bytes.substr(0, 190));
    EXPECT_EQ(screensShown, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(fileBytes(), c.bytes);
    for (int rank = 1; rank <= 10; ++rank) {
      SCOPED_TRACE(rank);
      std::string expected = zeroRecord;
      // With 67 bytes, ranks 1 to 3 are whole, rank 4 is ten bytes from the file and nine zeros,
      // and ranks 5 to 10 are all zeros.
      if (rank <= c.recordsInFile)
        expected = full.substr((rank - 1) * 19, 19);
      else if (rank == c.recordsInFile + 1)
        expected = full.substr((rank - 1) * 19, c.partialBytes) + zeroRecord.substr(c.partialBytes);
      const BestTimeEntry& e = loaded.table[rank];
      EXPECT_EQ(recordBytes(e.name, e.seconds), expected);
      // Zero bytes count as part of the name, so even a rank the file lacks has 15 of them.
      EXPECT_EQ(e.name.size(), 15u);
    }
  }
}

TEST_F(BestTimesFileTest, SavesTheTableInPlaceKeepingBytesBeyondItAndNeverShortening) {
  const std::string old = tableFile("oud", 200);
  // The 38 takes in the literal's terminating zero, so the tail ends in a zero byte after 0xFF.
  const std::string extra = std::string("\x01 tail that the program never reads \xff", 38);
  const struct {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
  } cases[] = {
      {"missing (reported, never created)", std::nullopt},
      {"empty", ""},
      {"short", old.substr(0, 57)},
      {"exact", old},
      {"longer", old + extra},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file());
    if (c.before) writeFile(*c.before);
    setTable("nieuw", 90);
    const int descriptors = openDescriptors();

    // The save is told what a load would have read from this file, at most 190 bytes, so the file
    // counts as unchanged since then.
    const SaveOutcome saved = save(c.before.value_or("").substr(0, 190));

    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(screensShown, 0);
    if (!c.before) {
      EXPECT_FALSE(saved.saved);
      EXPECT_EQ(saved.code, kFileNotFound);
      EXPECT_EQ(fileBytes(), std::nullopt);
      continue;
    }
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.code, 0);
    const std::string tail = c.before->size() > 190 ? c.before->substr(190) : "";
    EXPECT_EQ(fileBytes(), tableFile("nieuw", 90) + tail);
  }
}

TEST_F(BestTimesFileTest, NamesOfAnyBytesAndAnyTimeComeBackThroughSaveAndLoad) {
  std::string allBytes;
  // allBytes runs from 0x80 to 0xFF, so the slices at 0 and 113 give 0x80-0x8E and 0xF1-0xFF.
  for (int b = 128; b < 256; ++b) allBytes += static_cast<char>(b);
  const BestTimeEntry entries[10] = {
      {std::string("\0\x01\x07\x08\t\n\r\x1a\x1b\x7f", 10), 1},
      {allBytes.substr(0, 15), 2},
      {allBytes.substr(113, 15), 3},
      {"\x1b[31mrood\x1b[0m", 4},
      {"precies vijftie", 5},
      {"veel te lange naam hier", 6},
      {"", 7},
      {"ZWKTIJDELIJKxyz", 8},
      {"negatief", -605},
      {"groot", INT32_MAX},
  };
  for (int rank = 1; rank <= 10; ++rank) bestTimes.bestTimesTable[rank] = entries[rank - 1];
  // A save does not create the file, so an empty one is put there first; the empty loaded text
  // passed by save() matches it.
  writeFile("");
  EXPECT_TRUE(save().saved);

  // A separate Shell and table do the loading, so the names can only come from disk. The directory
  // descriptor is shared and closed once, in TearDown.
  VirtualMachine otherVm;
  Shell other{otherVm};
  BestTimesState otherBestTimes;
  otherBestTimes.bestTimesDirFd = bestTimes.bestTimesDirFd;
  const LoadOutcome loaded = loadBestTimes(other, otherBestTimes);

  ASSERT_EQ(loaded.found, LoadFound::whole);
  for (int rank = 1; rank <= 10; ++rank) {
    SCOPED_TRACE(rank);
    std::string name = entries[rank - 1].name.substr(0, 15);
    name.resize(15, ' ');
    EXPECT_EQ(loaded.table[rank].name, name);
    EXPECT_EQ(loaded.table[rank].seconds, entries[rank - 1].seconds);
  }
}

TEST_F(BestTimesFileTest, AMissingFileIsFoundAtTheExistenceTestAndNeverCreated) {
  const int descriptors = openDescriptors();

  const LoadOutcome loaded = loadBestTimes(p, bestTimes);

  EXPECT_EQ(loaded.found, LoadFound::none);
  EXPECT_EQ(loaded.code, kFileNotFound);
  EXPECT_EQ(screensShown, 0);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(openDescriptors(), descriptors);
}

// A file with a second name may be another user's hard link to a private
// file of the player's: it is no table, never read or written as one.
TEST_F(BestTimesFileTest, AFileWithASecondNameIsNoTable) {
  const std::string privateBytes = tableFile("geheim", 100);
  std::ofstream(dir / "private", std::ios::binary) << privateBytes;
  ASSERT_EQ(link((dir / "private").c_str(), file().c_str()), 0) << std::strerror(errno);

  const LoadOutcome loaded = loadBestTimes(p, bestTimes);
  EXPECT_EQ(loaded.found, LoadFound::none);
  EXPECT_EQ(loaded.code, kFileNotFound);
  // The load leaves the name empty: none of the linked file's records, geheim1 first, reach the
  // table.
  EXPECT_EQ(loaded.table[1].name, "");

  setTable("nieuw", 90);
  const SaveOutcome saved = save(privateBytes);
  EXPECT_FALSE(saved.saved);
  EXPECT_EQ(saved.code, kFileNotFound);
  EXPECT_EQ(fileBytes(), privateBytes);
}

// Another program's save between this one's load and save: what it wrote is
// kept, and comes back as the table saved.
TEST_F(BestTimesFileTest, ASaveKeepsATableAnotherProgramSavedSinceTheLoad) {
  const std::string extra = "\x01 bytes beyond \xff";
  writeFile(tableFile("eerst", 100) + extra);
  const LoadOutcome loaded = loadBestTimes(p, bestTimes);
  // Stands for the other program: the times 60 to 150 replace 110 to 200 after the load has
  // finished.
  writeFile(tableFile("ander", 50) + extra);
  bestTimes.bestTimesTable = loaded.table;

  // The table passed still holds the eerst names. Because the file no longer matches loaded.bytes
  // and there is no new time, the result is the ander table, with merged set.
  const SaveOutcome saved = save(loaded.bytes);

  EXPECT_TRUE(saved.saved);
  EXPECT_TRUE(saved.merged);
  EXPECT_EQ(fileBytes(), tableFile("ander", 50) + extra);
  EXPECT_EQ(saved.table[1].name, "ander1         ");
}

}  // namespace
}  // namespace toetsrap
