// The real program in tmux against names that are not regular files and a
// file system that never answers or answers slowly: it never waits on them,
// Ctrl+C, SIGTERM and SIGHUP end it within a second wherever it waits, with
// the terminal back, and never with the file torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "besttimes/record/best_time_record.h"
#include "support/private_mounts.h"
#include "support/scratch_directory.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

namespace fs = std::filesystem;

// The test screen stays 5 s after the last letter, and the fanfare plays first.
constexpr int kAfterTestMs = 20000;
// Within a second, with room for the polling and a loaded machine.
constexpr int kEndsWithinMs = 1500;

std::string table() {
  std::string bytes;
  for (int rank = 1; rank <= 10; ++rank)
    bytes += recordBytes("Typist" + std::to_string(rank), rank < 10 ? 100 * rank : 99999);
  return bytes;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Through the menu to a typing test, whose letters are typed all at once.
bool typeATest(TmuxSession& s) {
  if (!s.startTypingTest()) return false;
  const std::string letters = s.testLetters();
  if (letters.empty()) return false;
  s.typeText(letters);
  return true;
}

// The name entry after a test: "Kees" typed and accepted.
bool acceptKees(TmuxSession& s) {
  if (!s.waitForText(" Voer uw naam in ", kAfterTestMs)) return false;
  s.typeText("Kees");
  s.sendKeys({"Enter"});
  return true;
}

struct NameCase {
  const char* name;
  // Puts something that is not a regular file at path.
  bool (*make)(const fs::path& path);
  bool (*stillThere)(const fs::path& path);
};

bool isFifo(const fs::path& path) { return fs::is_fifo(path); }

const NameCase kNames[] = {
    {"Fifo", [](const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }, isFifo},
    {"LinkToFifo",
     [](const fs::path& p) {
       if (mkfifo((p.parent_path() / "fifo").c_str(), 0666) != 0) return false;
       fs::create_symlink("fifo", p);
       return true;
     },
     [](const fs::path& p) { return fs::is_symlink(p) && isFifo(p); }},
    {"LinkToDevZero",
     [](const fs::path& p) {
       fs::create_symlink("/dev/zero", p);
       return true;
     },
     [](const fs::path& p) { return fs::is_symlink(p) && fs::is_character_file(p); }},
    // A device node of its own, the null device's numbers.
    {"DeviceNode",
     [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     [](const fs::path& p) { return fs::is_character_file(p); }},
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }

class NotARegularFile : public ProgramInTmux, public ::testing::WithParamInterface<NameCase> {};

// The name is there but holds no table: the player is told with the error
// screen, no table is shown and nothing is saved.
TEST_P(NotARegularFile, IsNeverWaitedOnAndThePlayerIsTold) {
  const NameCase& c = GetParam();
  if (!c.make(scratch.bestTimesFile()))
    GTEST_SKIP() << "cannot make " << c.name << " here"
                 << (errno == EPERM && geteuid() != 0 ? ": needs root" : "");

  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(typeATest(s));
  s.forgetSeen();  // the title screen's own prompts
  ASSERT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN", kAfterTestMs));
  EXPECT_FALSE(s.seenSince("Voer uw naam in", 10));
  EXPECT_FALSE(s.seenSince("Druk op de spatiebalk", 10));
  s.sendKeys({"Space"});
  EXPECT_TRUE(s.waitForText("Maak Uw keuze"));
  EXPECT_TRUE(c.stillThere(scratch.bestTimesFile()));
}

INSTANTIATE_TEST_SUITE_P(Names, NotARegularFile, ::testing::ValuesIn(kNames),
                         [](const auto& test) { return std::string(test.param.name); });

// The tests' FUSE file system, mounted in a mount namespace of this test
// process only (the tmux server it starts shares it), never answering one call.
// disk/ holding BYTES as the table, and mnt/ for the test file system over
// it; returns the table's path on disk/, where a test reads what was saved.
fs::path tableOnDisk(const fs::path& root, const std::string& bytes) {
  fs::create_directory(root / "disk");
  fs::create_directory(root / "mnt");
  const fs::path file = root / "disk" / kBestTimesFileName;
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

class HangingFileSystem {
 public:
  HangingFileSystem(const fs::path& backing, const fs::path& mountPoint, const std::string& rule)
      : HangingFileSystem(backing, mountPoint, std::vector<std::string>{rule}) {}
  HangingFileSystem(const fs::path& backing, const fs::path& mountPoint,
                    const std::vector<std::string>& rules) {
#ifdef TOETSRAP_FAULTFS
    skip_ = fuseMountRefused();
    if (!skip_.empty()) return;
    // A normal user mounts through fusermount3, where everyone sees the mount.
    if (geteuid() == 0 &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))) {
      skip_ = "a private mount namespace is refused here";
      return;
    }
    int ready[2];
    if (pipe(ready) != 0) {
      skip_ = "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      std::vector<std::string> args = {TOETSRAP_FAULTFS, backing.string(), mountPoint.string(),
                                       std::to_string(ready[1])};
      args.insert(args.end(), rules.begin(), rules.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) skip_ = "the FUSE file system did not come up";
    close(ready[0]);
    mountPoint_ = mountPoint;
#else
    (void)backing;
    (void)mountPoint;
    (void)rules;
    skip_ = "built without libfuse3, so without the FUSE file system";
#endif
  }
  // Ending the server aborts the connection, which lets go of any caller.
  ~HangingFileSystem() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    unmountFuse(mountPoint_.string());
  }
  HangingFileSystem(const HangingFileSystem&) = delete;
  HangingFileSystem& operator=(const HangingFileSystem&) = delete;
  const std::string& skip() const { return skip_; }

 private:
  pid_t pid_ = -1;
  fs::path mountPoint_;
  std::string skip_;
};

// The system call a process is blocked in, from /proc (-1 when running or gone).
long blockedIn(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

// Until the program has stayed in the same call for a while.
bool staysBlockedIn(TmuxSession& s, long call, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int seen = 0;
  while (std::chrono::steady_clock::now() < end) {
    seen = blockedIn(s.pid()) == call ? seen + 1 : 0;
    if (seen >= 20) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

enum class Where { OpenHangs, ReadHangs, FsyncHangs, PauseAfterTheTest, KeyWait };

struct StopCase {
  const char* name;
  Where where;
  int signo;
  bool asKey;  // Ctrl+C typed rather than the signal sent
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class StopSignals : public ProgramInTmux, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignals, EndTheProgramWithinASecondWithTheTerminalRestored) {
  const StopCase& c = GetParam();
  const fs::path file = tableOnDisk(scratch.path(), table());

  const char* rule = c.where == Where::OpenHangs    ? "open:hang"
                     : c.where == Where::ReadHangs  ? "read:hang"
                     : c.where == Where::FsyncHangs ? "fsync:hang"
                                                    : nullptr;
  std::optional<HangingFileSystem> fuse;
  if (rule != nullptr) {
    fuse.emplace(scratch.path() / "disk", scratch.path() / "mnt", rule);
    if (!fuse->skip().empty()) GTEST_SKIP() << fuse->skip();
  }
  {
    TmuxSession s(programBinary(), (scratch.path() / (rule != nullptr ? "mnt" : "disk")).string());
    if (c.where == Where::KeyWait) {
      ASSERT_TRUE(s.startTypingTest());
    } else {
      ASSERT_TRUE(typeATest(s));
    }
    switch (c.where) {
      case Where::OpenHangs:
        ASSERT_TRUE(staysBlockedIn(s, SYS_openat, kAfterTestMs));
        break;
      case Where::ReadHangs:
        ASSERT_TRUE(staysBlockedIn(s, SYS_pread64, kAfterTestMs));
        break;
      case Where::FsyncHangs:
        ASSERT_TRUE(acceptKees(s));
        ASSERT_TRUE(staysBlockedIn(s, SYS_fsync, 5000));
        break;
      case Where::PauseAfterTheTest:
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_FALSE(s.waitForText("BESTE TIJDEN", 10)) << "the pause is already over";
        break;
      case Where::KeyWait:
        break;
    }
    if (c.asKey)
      s.sendKeys({"C-c"});
    else
      s.signal(c.signo);
    ASSERT_TRUE(s.waitForExit(kEndsWithinMs));
    EXPECT_EQ(s.exitStatus(), 128 + c.signo);
    EXPECT_TRUE(s.terminalRestored());
  }
  fuse.reset();
  // Interrupted before the save, the file keeps its table; during the flush,
  // the whole new table had already been written.
  const std::string after = contents(file);
  if (c.where == Where::FsyncHangs) {
    ASSERT_EQ(after.size(), 190u);
    EXPECT_EQ(after.substr(0, 4), "Kees");
    EXPECT_EQ(after.substr(19), table().substr(0, 9 * kRecordBytes));
  } else {
    EXPECT_EQ(after, table());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopSignals,
    ::testing::Values(StopCase{"CtrlCWhileTheOpenHangs", Where::OpenHangs, SIGINT, true},
                      StopCase{"SighupWhileTheOpenHangs", Where::OpenHangs, SIGHUP, false},
                      StopCase{"SigtermWhileAReadHangs", Where::ReadHangs, SIGTERM, false},
                      StopCase{"CtrlCWhileTheFlushHangs", Where::FsyncHangs, SIGINT, true},
                      StopCase{"SigtermInThePauseAfterTheTest", Where::PauseAfterTheTest, SIGTERM,
                               false},
                      StopCase{"SighupInTheTypingTestsKeyWait", Where::KeyWait, SIGHUP, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A stop signal while the disk has taken only part of the save: the part
// written is put back first, and only then does the program end, so the
// file is never left half old, half new.
class SlowOrTornSave : public ProgramInTmux {};

TEST_F(SlowOrTornSave, AStopSignalDuringACutShortWriteUndoesItBeforeTheEnd) {
  const fs::path file = tableOnDisk(scratch.path(), table());
  // 7 bytes a write; the third write waits until a signal interrupts it.
  std::optional<HangingFileSystem> fuse;
  fuse.emplace(scratch.path() / "disk", scratch.path() / "mnt",
               std::vector<std::string>{"shortwrite:7", "write:hang#3"});
  if (!fuse->skip().empty()) GTEST_SKIP() << fuse->skip();
  {
    TmuxSession s(programBinary(), (scratch.path() / "mnt").string());
    ASSERT_TRUE(typeATest(s));
    ASSERT_TRUE(acceptKees(s));
    ASSERT_TRUE(staysBlockedIn(s, SYS_pwrite64, 5000));
    s.signal(SIGTERM);
    ASSERT_TRUE(s.waitForExit(kEndsWithinMs));
    EXPECT_EQ(s.exitStatus(), 128 + SIGTERM);
    EXPECT_TRUE(s.terminalRestored());
  }
  fuse.reset();
  EXPECT_EQ(contents(file), table());
}

// A disk that takes seconds a write: the bottom line says that the program
// is saving, and Ctrl+C ends it as soon as the write is done, the table
// written whole, without waiting for the flush.
TEST_F(SlowOrTornSave, ASlowSaveSaysSoAndCtrlCEndsItOnceTheWriteIsDone) {
  const fs::path file = tableOnDisk(scratch.path(), table());
  std::optional<HangingFileSystem> fuse;
  fuse.emplace(scratch.path() / "disk", scratch.path() / "mnt",
               std::vector<std::string>{"write:slow3000", "fsync:slow8000"});
  if (!fuse->skip().empty()) GTEST_SKIP() << fuse->skip();
  {
    TmuxSession s(programBinary(), (scratch.path() / "mnt").string());
    ASSERT_TRUE(typeATest(s));
    ASSERT_TRUE(acceptKees(s));
    EXPECT_TRUE(s.waitForText(" Bezig met opslaan ", 2500));
    EXPECT_EQ(cellsOf(s.row(24), 31, 19), " Bezig met opslaan ");
    s.sendKeys({"C-c"});
    // The write in hand takes its 3 s; the flush's 8 s are not waited for.
    ASSERT_TRUE(s.waitForExit(3000 + kEndsWithinMs));
    EXPECT_EQ(s.exitStatus(), 128 + SIGINT);
    EXPECT_TRUE(s.terminalRestored());
  }
  fuse.reset();
  const std::string after = contents(file);
  ASSERT_EQ(after.size(), 190u);
  EXPECT_EQ(after.substr(0, 4), "Kees");
  EXPECT_EQ(after.substr(19), table().substr(0, 9 * kRecordBytes));
}

// A disk that takes seconds a read: Ctrl+C during the load ends the program
// once the read in hand is done, not after all ten.
TEST_F(SlowOrTornSave, CtrlCDuringASlowLoadEndsItOnceTheReadInHandIsDone) {
  const fs::path file = tableOnDisk(scratch.path(), table());
  std::optional<HangingFileSystem> fuse;
  fuse.emplace(scratch.path() / "disk", scratch.path() / "mnt",
               std::vector<std::string>{"read:slow2000"});
  if (!fuse->skip().empty()) GTEST_SKIP() << fuse->skip();
  {
    TmuxSession s(programBinary(), (scratch.path() / "mnt").string());
    ASSERT_TRUE(typeATest(s));
    ASSERT_TRUE(staysBlockedIn(s, SYS_pread64, kAfterTestMs));
    s.sendKeys({"C-c"});
    ASSERT_TRUE(s.waitForExit(2000 + kEndsWithinMs));
    EXPECT_EQ(s.exitStatus(), 128 + SIGINT);
    EXPECT_TRUE(s.terminalRestored());
  }
  fuse.reset();
  EXPECT_EQ(contents(file), table());
}

// A table the program may read but not write (the read-write open refused,
// as for a read-only file of another user), and a flush refused with an
// errno of no disk kind, as a FUSE file system may answer.
struct NotWritableCase {
  const char* name;
  std::vector<std::string> rules;
  bool beatable;   // else every time is 0 s, which no test beats
  bool nameEntry;  // the name is typed before the error screen
  bool told;       // the error screen, else the table and the closing prompt
};

std::ostream& operator<<(std::ostream& os, const NotWritableCase& c) { return os << c.name; }

class TableNotWritable : public ProgramInTmux,
                         public ::testing::WithParamInterface<NotWritableCase> {};

TEST_P(TableNotWritable, IsShownAsOnDiskAndAResultItCannotKeepIsTold) {
  const NotWritableCase& c = GetParam();
  std::string before;
  for (int rank = 1; rank <= 10; ++rank) before += recordBytes("Typist" + std::to_string(rank), 0);
  if (c.beatable) before = table();
  const fs::path file = tableOnDisk(scratch.path(), before);
  std::optional<HangingFileSystem> fuse;
  fuse.emplace(scratch.path() / "disk", scratch.path() / "mnt", c.rules);
  if (!fuse->skip().empty()) GTEST_SKIP() << fuse->skip();
  {
    TmuxSession s(programBinary(), (scratch.path() / "mnt").string());
    ASSERT_TRUE(typeATest(s));
    s.forgetSeen();
    if (c.nameEntry) {
      ASSERT_TRUE(acceptKees(s));
    }
    if (c.told) {
      ASSERT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN", kAfterTestMs));
      EXPECT_EQ(s.seenSince(" Voer uw naam in ", 10), c.nameEntry);
      EXPECT_FALSE(s.seenSince("Druk op de spatiebalk", 10));
    } else {
      ASSERT_TRUE(s.waitForText(" Druk op de spatiebalk ", kAfterTestMs));
      EXPECT_EQ(cellsOf(s.row(11), 25, 31), " 1.  Typist1" + std::string(15, ' ') + "0:00");
      EXPECT_EQ(cellsOf(s.row(20), 25, 31), "10.  Typist10" + std::string(14, ' ') + "0:00");
    }
    s.sendKeys({"Space"});
    EXPECT_TRUE(s.waitForText(kMenuText));
  }
  fuse.reset();
  if (!c.nameEntry) {
    EXPECT_EQ(contents(file), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, TableNotWritable,
    ::testing::Values(
        NotWritableCase{
            "ReadWriteOpenRefusedAndATimeThatEnters", {"open:EACCES#2"}, true, false, true},
        NotWritableCase{
            "ReadWriteOpenRefusedAndNoTimeThatEnters", {"open:EACCES#2"}, false, false, false},
        NotWritableCase{"FlushRefusedWithEpermAfterANewTime", {"fsync:EPERM"}, true, true, true},
        NotWritableCase{
            "CloseRefusedWithEinvalAfterANewTime", {"close:EINVAL#3"}, true, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A second name of a private file of the player's, as another user makes
// where fs.protected_hardlinks is 0: a file with two names is no
// table, never shown or written; the player is told.
TEST_F(ProgramInTmux, AHardLinkToAPrivateFileIsNeverReadOrWritten) {
  const fs::path secret = scratch.path() / "secret";
  std::ofstream(secret, std::ios::binary) << table();
  chmod(secret.c_str(), 0600);
  ASSERT_EQ(link(secret.c_str(), scratch.bestTimesFile().c_str()), 0) << std::strerror(errno);
  auto session = start();
  TmuxSession& s = *session;
  ASSERT_TRUE(typeATest(s));
  s.forgetSeen();
  ASSERT_TRUE(s.waitForText("HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN", kAfterTestMs));
  EXPECT_FALSE(s.seenSince("Typist1", 10));
  s.sendKeys({"Space"});
  EXPECT_TRUE(s.waitForText(kMenuText));
  EXPECT_EQ(contents(secret), table());
}

// The type of a lock another open file holds on the table (F_UNLCK for none).
short lockHeldOn(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const short type = fcntl(fd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : -1;
  close(fd);
  return type;
}

class LockOfAnEndingProgram : public ProgramInTmux, public ::testing::WithParamInterface<int> {};

// The save lets go of its lock before it flushes, so a flush that hangs
// holds no other program up; however the program ends then, even by a
// signal it cannot handle, no lock stays behind.
TEST_P(LockOfAnEndingProgram, IsNeverLeftBehindWhenTheFlushHangs) {
  const int signo = GetParam();
  tableOnDisk(scratch.path(), table());
  HangingFileSystem fuse(scratch.path() / "disk", scratch.path() / "mnt", "fsync:hang");
  if (!fuse.skip().empty()) GTEST_SKIP() << fuse.skip();
  const fs::path file = scratch.path() / "mnt" / kBestTimesFileName;
  ASSERT_EQ(lockHeldOn(file), F_UNLCK);

  TmuxSession s(programBinary(), (scratch.path() / "mnt").string());
  ASSERT_TRUE(typeATest(s));
  ASSERT_TRUE(acceptKees(s));
  ASSERT_TRUE(staysBlockedIn(s, SYS_fsync, 5000));
  EXPECT_EQ(lockHeldOn(file), F_UNLCK);
  s.signal(signo);
  ASSERT_TRUE(s.waitForExit(kEndsWithinMs));
  EXPECT_EQ(s.exitStatus(), 128 + signo);
  EXPECT_EQ(lockHeldOn(file), F_UNLCK);
}

INSTANTIATE_TEST_SUITE_P(Signals, LockOfAnEndingProgram,
                         ::testing::Values(SIGKILL, SIGTERM, SIGSEGV),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

}  // namespace
}  // namespace toetsrap::testing
