// A table in a directory that other users share: what the save decides from
// what the load and the save found, links planted by another user, a lock
// another process holds, and a file deleted, emptied or swapped while the
// name is typed. Real files, real links, real locks of other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "besttimes/best_times_file.h"
#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"
#include "besttimes/save_decision.h"
#include "platform/virtual/virtual_machine.h"
#include "shell/keys.h"
#include "support/lock_holder.h"
#include "support/scratch_directory.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

namespace fs = std::filesystem;
using testing::bytesAt;

// The owner of the links "another user" makes: nobody.
constexpr uid_t kOtherUser = 65534;

std::string tableBytes(const std::string& prefix, std::int32_t firstSeconds) {
  std::string bytes;
  for (int rank = 1; rank <= 10; ++rank)
    bytes += recordBytes(prefix + std::to_string(rank), firstSeconds + 10 * rank);
  return bytes;
}

BestTimesTable tableOf(const std::string& bytes) {
  BestTimesTable table{};
  for (int k = 1; k <= kRecords; ++k) {
    BestTimeRecord record{};
    std::copy_n(bytes.begin() + (k - 1) * kRecordBytes, kRecordBytes, record.begin());
    table[k] = {recordName(record), recordSeconds(record)};
  }
  return table;
}

std::string bytesOf(const BestTimesTable& table) {
  std::string bytes;
  for (int k = 1; k <= kRecords; ++k) bytes += recordBytes(table[k].name, table[k].seconds);
  return bytes;
}

TEST(SaveDecision, WritesMergesOrReportsFromWhatTheLoadAndTheSaveFound) {
  const std::string loaded = tableBytes("oud", 100);
  // This pass's table: the loaded one with "Wim" admitted at rank 3.
  BestTimesTable ours = tableOf(loaded);
  const int rank = admitBestTime(ours, {"Wim", 125});
  ASSERT_EQ(rank, 3);
  const std::string other = tableBytes("ander", 95);  // saved by another program
  BestTimesTable merged = tableOf(other);
  admitBestTime(merged, {"Wim", 125});
  const BestTimesTable fasterThanWim = tableOf(tableBytes("snel", 0));  // rank 10: 100 s

  // Bytes no program writes: ten negative times, times out of rank order.
  const std::string negative = tableBytes("min", -1000);
  const std::string unordered = tableBytes("ander", 95).substr(19) + recordBytes("ander1", 105);
  const BestTimesTable tie = tableOf(tableBytes("gelijk", 25));  // rank 10: Wim's 125 s

  const struct {
    const char* what;
    std::string loaded;
    SaveFinding finding;
    int failure;
    std::optional<BestTimesTable> written;
    bool merged;
    int entryRank = 0;  // where Wim stands in what is written
  } cases[] = {
      {"the table as loaded", loaded, {SaveFound::table, loaded, 0}, 0, ours, false, 3},
      {"another program's table", loaded, {SaveFound::table, other, 0}, 0, merged, true, 4},
      {"another program's table that the time no longer beats",
       loaded,
       {SaveFound::table, bytesOf(fasterThanWim), 0},
       0,
       fasterThanWim,
       true},
      {"another program's table whose rank 10 ties with the time",
       loaded,
       {SaveFound::table, bytesOf(tie), 0},
       0,
       tie,
       true},
      {"ten negative times", loaded, {SaveFound::table, negative, 0}, 0, ours, false, 3},
      {"times out of rank order", loaded, {SaveFound::table, unordered, 0}, 0, ours, false, 3},
      {"emptied", loaded, {SaveFound::table, "", 0}, 0, ours, false, 3},
      {"cut short", loaded, {SaveFound::table, other.substr(0, 189), 0}, 0, ours, false, 3},
      {"a short file as loaded",
       loaded.substr(0, 57),
       {SaveFound::table, loaded.substr(0, 57), 0},
       0,
       ours,
       false,
       3},
      {"a whole table where the load found a short file",
       loaded.substr(0, 57),
       {SaveFound::table, other, 0},
       0,
       merged,
       true,
       4},
      {"gone", loaded, {SaveFound::missing, "", 0}, kFileNotFound, std::nullopt, false},
      {"a link of another user, or no regular file",
       loaded,
       {SaveFound::notTheTable, "", 0},
       kFileNotFound,
       std::nullopt,
       false},
      {"a lock never let go", loaded, {SaveFound::busy, "", 0}, kDiskNotReady, std::nullopt, false},
      {"a failed read",
       loaded,
       {SaveFound::failed, "", kDiskMediaError},
       kDiskMediaError,
       std::nullopt,
       false},
      // A silent failure would lose the new time without a word.
      {"a refused open",
       loaded,
       {SaveFound::failed, "", kPathFileAccess},
       kDiskWriteProtected,
       std::nullopt,
       false},
      {"a lock or a read failing silently",
       loaded,
       {SaveFound::failed, "", kDeviceIoError},
       kDiskWriteProtected,
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SaveDecision d = decideSave(c.loaded, c.finding, ours, rank);
    EXPECT_EQ(d.failure, c.failure);
    EXPECT_EQ(d.merged, c.merged);
    if (c.written) {
      EXPECT_EQ(bytesOf(d.table), bytesOf(*c.written));
      EXPECT_EQ(d.newEntryRank, c.entryRank);
    }
  }
  // Without a new entry, another program's table is kept as it is, and a
  // refused open loses nothing, so it stays silent.
  const SaveDecision kept = decideSave(loaded, {SaveFound::table, other, 0}, tableOf(loaded), 0);
  EXPECT_EQ(bytesOf(kept.table), other);
  EXPECT_EQ(
      decideSave(loaded, {SaveFound::failed, "", kPathFileAccess}, tableOf(loaded), 0).failure,
      kPathFileAccess);
}

// One best-times pass with the real trap, in a scratch directory; the name
// "Wim" is typed, and atNameEntry runs as the name entry starts.
struct SharedTablePass : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;
  testing::ScratchDirectory scratch;
  std::function<void()> atNameEntry;
  bool typed = false;

  void SetUp() override {
    bestTimes.bestTimesDirFd = scratch.fd();
    vm.setTypist([this](VirtualMachine& m) {
      if (!typed) {
        typed = true;
        if (atNameEntry) atNameEntry();
        for (const std::string& key :
             {std::string("W"), std::string("i"), std::string("m"), std::string(keys::kEnter)})
          m.typeAt(m.nowTicks() + 1, key);
      } else {
        m.typeAt(m.nowTicks() + 1, " ");
      }
    });
  }
  // A pass for a time of 125 s; false when it still waited for a key at the end.
  bool pass() {
    typed = false;
    return testing::runOnVirtualMachine([&] { rankFinishedTest(p, bestTimes, 125); }).end ==
           testing::RunEnd::returned;
  }
  bool showsErrorScreen() const {
    return bytesAt(p.console.screen, 15, 21, 40) == "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN";
  }
  bool showsClosingPrompt() const {
    return bytesAt(p.console.screen, 24, 30, 23) == " Druk op de spatiebalk ";
  }
  std::string shownName(int rank) const { return bytesAt(p.console.screen, 10 + rank, 30, 15); }
  fs::path file() const { return scratch.bestTimesFile(); }
};

std::string padded(std::string name) {
  name.resize(15, ' ');
  return name;
}

// What is found at the name when the save comes: a file gone is reported and
// never made anew; what is not a table a program could have written is
// written over with this pass's table, which the screen then shows; another
// program's table that no longer admits the time is kept, and the player is
// told that the time is lost.
TEST_F(SharedTablePass, AFileDeletedEmptiedOrSwappedDuringTheNameEntry) {
  const std::string loaded = tableBytes("oud", 100);
  const std::string withWim = [&] {
    BestTimesTable t = tableOf(loaded);
    admitBestTime(t, {"Wim", 125});
    return bytesOf(t);
  }();
  // Another program's save whose rank 10 is Wim's time: a tie does not enter.
  const std::string tie = tableBytes("ander", 25);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool reported;                     // the error screen, and no closing prompt
    std::optional<std::string> after;  // the file afterwards; nullopt: no file
  } cases[] = {
      {"deleted", [](const fs::path& f) { fs::remove(f); }, true, std::nullopt},
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }, false, withWim},
      {"cut to 100 bytes", [](const fs::path& f) { fs::resize_file(f, 100); }, false, withWim},
      {"swapped for a FIFO",
       [](const fs::path& f) {
         fs::remove(f);
         mkfifo(f.c_str(), 0666);
       },
       true, std::nullopt},
      {"written with ten negative times",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary) << tableBytes("min", -1000); },
       false, withWim},
      {"saved by another program with a tie at rank 10",
       [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << tie; }, true, tie},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    scratch.write(loaded);
    atNameEntry = [&] { c.change(file()); };
    ASSERT_TRUE(pass());
    EXPECT_EQ(showsErrorScreen(), c.reported);
    EXPECT_EQ(showsClosingPrompt(), !c.reported);
    EXPECT_EQ(bestTimes.bestTimesFailed, c.reported ? 1 : 0);
    if (c.after) {
      EXPECT_EQ(scratch.read(), *c.after);
      if (!c.reported) {
        EXPECT_EQ(shownName(3), padded("Wim"));
      }
    } else {
      EXPECT_FALSE(fs::is_regular_file(file()));
    }
  }
}

// Links made by another user (as root: links given to nobody). The player's
// own file elsewhere is never written or shown, and nothing is created.
struct SharedTableLinks : SharedTablePass {
  fs::path elsewhere;  // a directory of the player's, outside the shared one
  fs::path secret;     // a file of the player's in it

  void SetUp() override {
    SharedTablePass::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
    elsewhere = scratch.path() / "home";
    fs::create_directory(elsewhere);
    secret = elsewhere / "secret.txt";
  }
  // A link at where to target, owned by owner.
  static void link(const fs::path& target, const fs::path& where, uid_t owner) {
    fs::create_symlink(target, where);
    ASSERT_EQ(lchown(where.c_str(), owner, owner), 0);
  }
  static std::string contents(const fs::path& path) {
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      char buffer[512];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
      fclose(f);
    }
    return bytes;
  }
};

TEST_F(SharedTableLinks, APlantedLinkIsNeverFollowedAtTheLoadOrTheSave) {
  // The secret holds the bytes of a table, so that following it would show.
  const std::string secretBytes = tableBytes("geheim", 100);
  const struct {
    const char* what;
    bool dangling;
  } cases[] = {{"a link to a file of the player's", false}, {"a link to nothing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    fs::remove(secret);
    if (!c.dangling) std::ofstream(secret, std::ios::binary) << secretBytes;
    link(secret, file(), kOtherUser);
    bestTimes.bestTimesTable = {};
    ASSERT_TRUE(pass());
    // As a name that is no table: none read, none saved, and the player told.
    EXPECT_TRUE(showsErrorScreen());
    EXPECT_FALSE(showsClosingPrompt());
    EXPECT_EQ(contents(secret), c.dangling ? "" : secretBytes);
    EXPECT_EQ(fs::exists(secret), !c.dangling);
    EXPECT_TRUE(fs::is_symlink(file()));
  }
}

TEST_F(SharedTableLinks, ALinkSwappedInDuringTheNameEntryFailsTheSaveAsAFileGone) {
  const std::string secretBytes = "mijn geheim, niet overschrijven";
  std::ofstream(secret, std::ios::binary) << secretBytes;
  scratch.write(tableBytes("oud", 100));
  atNameEntry = [&] {
    fs::remove(file());
    link(secret, file(), kOtherUser);
  };
  ASSERT_TRUE(pass());
  EXPECT_TRUE(showsErrorScreen());
  EXPECT_EQ(contents(secret), secretBytes);
}

// The player's own links (and root's) are followed, each link on the way
// judged by its own owner: an own link to another user's link is not.
TEST_F(SharedTableLinks, OwnLinksAreFollowedAndAForeignLinkOnTheWayIsNot) {
  const fs::path shared = elsewhere / "klas";
  fs::create_directory(shared);
  const std::string table = tableBytes("klas", 100);
  const struct {
    const char* what;
    std::function<void()> make;
    bool followed;
  } cases[] = {
      {"an own link to the table", [&] { link(shared / "TOETSRAP.HS", file(), geteuid()); }, true},
      {"an own link through an own link to its directory",
       [&] {
         link("home/klas", scratch.path() / "klas", geteuid());
         link("klas/TOETSRAP.HS", file(), geteuid());
       },
       true},
      {"an own link through another user's link to its directory",
       [&] {
         link("home/klas", scratch.path() / "klas", kOtherUser);
         link("klas/TOETSRAP.HS", file(), geteuid());
       },
       false},
      {"an own link to another user's link to the table",
       [&] {
         link("TOETSRAP.HS", shared / "link", kOtherUser);
         link(shared / "link", file(), geteuid());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& f : {file(), scratch.path() / "klas", shared / "link"}) fs::remove(f);
    std::ofstream(shared / "TOETSRAP.HS", std::ios::binary) << table;
    c.make();
    bestTimes.bestTimesTable = {};
    ASSERT_TRUE(pass());
    // A link not followed leaves no table: the player is told.
    EXPECT_EQ(showsClosingPrompt(), c.followed);
    EXPECT_EQ(showsErrorScreen(), !c.followed);
    if (c.followed) {
      EXPECT_EQ(shownName(3), padded("Wim"));
    }
    BestTimesTable expected = tableOf(table);
    admitBestTime(expected, {"Wim", 125});
    EXPECT_EQ(contents(shared / "TOETSRAP.HS"), c.followed ? bytesOf(expected) : table);
  }
}

struct LockCase {
  const char* name;
  bool save;   // else the load
  short held;  // the other process's lock
  int holdMs;  // -1: never let go
};

std::ostream& operator<<(std::ostream& os, const LockCase& c) { return os << c.name; }

struct SharedTableLocks : SharedTablePass, ::testing::WithParamInterface<LockCase> {};

// A lock let go within the wait (a slow disk) costs nothing; one kept for
// good fails after the wait as a drive not ready, with the file unchanged.
TEST_P(SharedTableLocks, AreWaitedForBoundedlyAndALockNotHadIsReported) {
  const LockCase& c = GetParam();
  const std::string before = tableBytes("oud", 100);
  scratch.write(before);
  LoadOutcome loaded;
  if (c.save) {
    loaded = loadBestTimes(p, bestTimes);
    ASSERT_EQ(loaded.found, LoadFound::whole);
    bestTimes.bestTimesTable = loaded.table;
    bestTimes.bestTimesTable[1].name = "nieuw";
  }
  // The holder's time runs from before it takes the lock, so the wait is
  // never judged shorter than the hold it waited out.
  const auto start = std::chrono::steady_clock::now();
  testing::LockHolder other(file(), c.held, c.holdMs);
  ASSERT_TRUE(other.held());

  int code = 0;
  ASSERT_EQ(testing::runOnVirtualMachine([&] {
              if (c.save) {
                code = saveBestTimes(p, bestTimes, loaded.bytes, 0).code;
              } else {
                loaded = loadBestTimes(p, bestTimes);
                code = loaded.code;
              }
            }).end,
            testing::RunEnd::returned);

  const auto waited = std::chrono::steady_clock::now() - start;
  const bool kept = c.holdMs < 0 && (c.save || c.held == F_WRLCK);
  EXPECT_EQ(code, kept ? kDiskNotReady : 0);
  if (kept) {
    EXPECT_GE(waited, std::chrono::seconds(20));
    EXPECT_LT(waited, std::chrono::seconds(30));
  } else if (c.holdMs > 0) {
    EXPECT_GE(waited, std::chrono::milliseconds(c.holdMs));
  }
  if (c.save)
    EXPECT_EQ(scratch.read(), kept ? before : recordBytes("nieuw", 110) + before.substr(19));
  else
    EXPECT_EQ(loaded.found, kept ? LoadFound::none : LoadFound::whole);
}

INSTANTIATE_TEST_SUITE_P(OtherProcess, SharedTableLocks,
                         ::testing::Values(LockCase{"LoadBesideAReader", false, F_RDLCK, -1},
                                           LockCase{"LoadAfterASlowSave", false, F_WRLCK, 3000},
                                           LockCase{"SaveAfterASlowLoad", true, F_RDLCK, 3000},
                                           LockCase{"LoadWhileASaveNeverEnds", false, F_WRLCK, -1},
                                           LockCase{"SaveWhileAReaderKeepsItsLock", true, F_RDLCK,
                                                    -1}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace toetsrap
