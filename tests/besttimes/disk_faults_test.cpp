// Real disk faults under the best-times file: a full tmpfs, a read-only bind
// mount, a FUSE file system that fails chosen calls, refused access, and names
// that are not regular files. Each case runs in a child process with a private
// mount namespace, so nothing outside the test sees a mount, and reports what
// the program did.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "besttimes/best_times_file.h"
#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"
#include "platform/virtual/virtual_machine.h"
#include "support/private_mounts.h"
#include "support/screen_text.h"

namespace toetsrap {
namespace {

namespace fs = std::filesystem;
using testing::bytesAt;

enum class Disk {
  Plain,           // the scratch directory itself
  ReadOnlyBind,    // a read-only bind mount of it
  FaultFs,         // the tests' FUSE file system over it
  FullTmpfs,       // an 8 KiB tmpfs, filled up after the file is written
  NonRoot,         // a read-only file, the program without root's rights
  Immutable,       // the file marked immutable
  DirectoryNamed,  // a directory in the file's place
  Fifo,            // a FIFO in the file's place, with no writer
  LinkToDevice,    // a symbolic link to /dev/zero
  LinkToFifo,      // a symbolic link to a FIFO
  LinkToFile,      // a symbolic link to a regular file, which works as the file
};

bool notRegular(Disk d) {
  return d == Disk::DirectoryNamed || d == Disk::Fifo || d == Disk::LinkToDevice ||
         d == Disk::LinkToFifo;
}
// Pass: a test of 100 s, faster than any table here; SlowPass: 1000 s, slower.
enum class Action { Load, Save, Pass, SlowPass };
enum class Initial { Table, Empty, Short };
enum class FileAfter { Unchanged, NewTable };

constexpr int kUntouched = 0;    // loadedRanks: the table kept what it held
constexpr int kNotChecked = -1;  // loadedRanks: a pass changes the table itself

struct FaultCase {
  std::string name;
  Disk disk;
  std::vector<std::string> rules = {};  // for the FUSE file system
  Initial initial;
  Action action;
  std::vector<int> codes = {};  // reported to the trap, in order
  int screens;                  // error recovery screens
  int loadedRanks;              // ranks 1..n hold the file's records, the rest what they held
  FileAfter fileAfter;
  int namePrompts = 0;     // passes only
  int closingPrompts = 0;  // passes only
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

std::string tableBytes(const std::string& prefix, std::int32_t firstSeconds) {
  std::string bytes;
  for (int rank = 1; rank <= 10; ++rank)
    bytes += recordBytes(prefix + std::to_string(rank), firstSeconds + 10 * rank);
  return bytes;
}

const std::string kOldTable = tableBytes("oud", 200);
const std::string kTail = "bytes beyond the table";
const std::string kMessage = "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN";

std::string initialBytes(Initial initial) {
  switch (initial) {
    case Initial::Table:
      return kOldTable + kTail;
    case Initial::Empty:
      return "";
    case Initial::Short:
      return kOldTable.substr(0, 3 * kRecordBytes);
  }
  return "";
}

// What the child saw; sent to the parent through a pipe.
struct Outcome {
  std::string skip;
  std::string error;
  std::vector<int> codes;
  int screens = 0;
  int namePrompts = 0;
  int closingPrompts = 0;
  int failed = 0;
  int leakedDescriptors = 0;
  std::vector<BestTimeEntry> table;  // ranks 1-10
  std::optional<std::string> fileAfter;
};

class Wire {
 public:
  void put(std::int64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void put(const std::string& s) {
    put(static_cast<std::int64_t>(s.size()));
    out_ += s;
  }
  const std::string& bytes() const { return out_; }

  explicit Wire(std::string in = "") : in_(std::move(in)) {}
  std::int64_t number() {
    std::int64_t v = 0;
    if (pos_ + sizeof v <= in_.size()) std::memcpy(&v, in_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  std::string text() {
    const auto n = static_cast<std::size_t>(number());
    std::string s = pos_ <= in_.size() ? in_.substr(pos_, n) : "";
    pos_ += n;
    return s;
  }

 private:
  std::string out_, in_;
  std::size_t pos_ = 0;
};

std::string encode(const Outcome& o) {
  Wire w;
  w.put(o.skip);
  w.put(o.error);
  w.put(static_cast<std::int64_t>(o.codes.size()));
  for (const int c : o.codes) w.put(c);
  for (const int n : {o.screens, o.namePrompts, o.closingPrompts, o.failed, o.leakedDescriptors})
    w.put(n);
  w.put(static_cast<std::int64_t>(o.table.size()));
  for (const BestTimeEntry& e : o.table) {
    w.put(e.name);
    w.put(e.seconds);
  }
  w.put(o.fileAfter.has_value() ? 1 : 0);
  w.put(o.fileAfter.value_or(""));
  return w.bytes();
}

Outcome decode(std::string bytes) {
  Wire w(std::move(bytes));
  Outcome o;
  o.skip = w.text();
  o.error = w.text();
  for (auto n = w.number(); n > 0; --n) o.codes.push_back(static_cast<int>(w.number()));
  for (int* field :
       {&o.screens, &o.namePrompts, &o.closingPrompts, &o.failed, &o.leakedDescriptors})
    *field = static_cast<int>(w.number());
  for (auto n = w.number(); n > 0; --n) {
    BestTimeEntry e;
    e.name = w.text();
    e.seconds = static_cast<std::int32_t>(w.number());
    o.table.push_back(e);
  }
  const bool hasFile = w.number() != 0;
  std::string file = w.text();
  if (hasFile) o.fileAfter = file;
  return o;
}

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || fs::is_directory(path)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out.flush());
}

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The child's side of one case: make the fault, run the action, look at the disk.
class FaultScenario {
 public:
  FaultScenario(const FaultCase& c, const fs::path& base)
      : c_(c), disk_(base / "disk"), mount_(base / "mnt") {}

  Outcome run() {
    // A normal user mounts FUSE through fusermount3, outside any namespace,
    // and needs one only for tmpfs and bind mounts.
    const bool mounts = c_.disk == Disk::ReadOnlyBind || c_.disk == Disk::FullTmpfs;
    if (geteuid() == 0 || mounts)
      if (std::string why = testing::enterPrivateMounts(); !why.empty()) return skip(why);
    const fs::path dir = prepare();
    if (!out_.skip.empty() || !out_.error.empty()) return out_;
    act(dir);
    inspect(dir);
    teardown();
    return out_;
  }

 private:
  Outcome& skip(std::string why) {
    out_.skip = std::move(why);
    return out_;
  }
  void error(std::string what) {
    if (out_.error.empty()) out_.error = std::move(what);
  }

  fs::path prepare() {
    const fs::path file = disk_ / kBestTimesFileName;
    if (c_.disk == Disk::DirectoryNamed) {
      fs::create_directory(file);
      return disk_;
    }
    if (c_.disk == Disk::Fifo && mkfifo(file.c_str(), 0666) != 0) error(failed("mkfifo"));
    if (c_.disk == Disk::LinkToFifo && mkfifo((disk_ / "fifo").c_str(), 0666) != 0)
      error(failed("mkfifo"));
    if (c_.disk == Disk::LinkToFifo || c_.disk == Disk::LinkToDevice || c_.disk == Disk::LinkToFile)
      fs::create_symlink(c_.disk == Disk::LinkToFifo     ? fs::path("fifo")
                         : c_.disk == Disk::LinkToDevice ? fs::path("/dev/zero")
                                                         : fs::path("real.hs"),
                         file);
    if (c_.disk == Disk::LinkToFile && !writeFile(disk_ / "real.hs", initialBytes(c_.initial)))
      error(failed("writing the file"));
    if (c_.disk == Disk::LinkToFile || notRegular(c_.disk)) return disk_;
    if (c_.disk == Disk::FullTmpfs) return prepareFullTmpfs();
    if (!writeFile(file, initialBytes(c_.initial))) error(failed("writing the file"));
    switch (c_.disk) {
      case Disk::ReadOnlyBind:
        if (mount(disk_.c_str(), mount_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, mount_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          skip(failed("read-only bind mount refused"));
        return mount_;
      case Disk::FaultFs:
        startFaultFs();
        return mount_;
      case Disk::NonRoot:
        dropRootRights(file);
        return disk_;
      case Disk::Immutable:
        setImmutable(file, true);
        return disk_;
      default:
        return disk_;
    }
  }

  fs::path prepareFullTmpfs() {
    if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=8k") != 0) {
      skip(failed("tmpfs mount refused"));
      return mount_;
    }
    if (!writeFile(mount_ / kBestTimesFileName, initialBytes(c_.initial)))
      error(failed("writing the file"));
    // Fill every page that is left, in big pieces and then byte by byte.
    const int fd = open((mount_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string chunk(4096, 'f');
    for (std::size_t len : {chunk.size(), std::size_t{1}})
      while (write(fd, chunk.data(), len) > 0) {
      }
    if (errno != ENOSPC) error(failed("filling the tmpfs"));
    close(fd);
    return mount_;
  }

  void startFaultFs() {
#ifdef TOETSRAP_FAULTFS
    int ready[2];
    if (pipe(ready) != 0) return error(failed("pipe"));
    faultFsPid_ = fork();
    if (faultFsPid_ == 0) {
      close(ready[0]);
      std::vector<std::string> args = {TOETSRAP_FAULTFS, disk_.string(), mount_.string(),
                                       std::to_string(ready[1])};
      args.insert(args.end(), c_.rules.begin(), c_.rules.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ready[1]);
    char byte = 0;
    // The file system writes one byte once it answers; end of file means it died.
    if (read(ready[0], &byte, 1) != 1)
      skip("the FUSE file system did not come up (mount refused?)");
    close(ready[0]);
#else
    skip("built without libfuse3, so without the FUSE file system");
#endif
  }

  void dropRootRights(const fs::path& file) {
    constexpr uid_t kNobody = 65534;
    chmod(file.c_str(), 0444);
    chmod(disk_.c_str(), 0755);
    chmod(disk_.parent_path().c_str(), 0755);
    if (geteuid() != 0) return;  // a normal user has no rights to drop
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      skip(failed("dropping root's rights refused"));
    // Changing credentials hides /proc/self/fd, which counts the open files.
    prctl(PR_SET_DUMPABLE, 1);
  }

  void setImmutable(const fs::path& file, bool on) {
    if (on && geteuid() != 0) {
      skip("marking a file immutable needs root");
      return;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      if (on) skip(failed("reading the file's flags refused"));
    } else {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0 && on)
        skip(failed("this file system cannot mark a file immutable"));
    }
    if (fd >= 0) close(fd);
  }

  void act(const fs::path& dir) {
    VirtualMachine vm;
    Shell p{vm};
    BestTimesState bestTimes;
    bestTimes.bestTimesDirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (bestTimes.bestTimesDirFd < 0) return error(failed("opening the directory"));
    static Outcome* current;
    current = &out_;
    p.failureTrap = [&shell = p, &state = bestTimes](int code) {
      current->codes.push_back(code);
      failureTrap(shell, state, code);
    };
    // Answers whatever screen waits for a key, and counts which one it was.
    vm.setTypist([this](VirtualMachine& m) {
      const Screen& s = m.screen();
      std::string keys = " ";
      if (bytesAt(s, 15, 21, 40) == kMessage) {
        ++out_.screens;
      } else if (bytesAt(s, 24, 33, 17) == " Voer uw naam in ") {
        ++out_.namePrompts;
        keys = "Kees\r";
      } else if (bytesAt(s, 24, 30, 23) == " Druk op de spatiebalk ") {
        ++out_.closingPrompts;
      }
      for (const char ch : keys) m.typeAt(m.nowTicks() + 1, std::string(1, ch));
    });
    for (int rank = 1; rank <= 10; ++rank)
      bestTimes.bestTimesTable[rank] = {"vorig" + std::to_string(rank), 500 + 10 * rank};

    const int descriptors = openDescriptors();
    switch (c_.action) {
      case Action::Load:
        loadBestTimes(p, bestTimes);
        break;
      case Action::Save:
        for (int rank = 1; rank <= 10; ++rank)
          bestTimes.bestTimesTable[rank] = {"nieuw" + std::to_string(rank), 90 + 10 * rank};
        saveBestTimes(p, bestTimes);
        break;
      case Action::Pass:
      case Action::SlowPass:
        rankFinishedTest(p, bestTimes, c_.action == Action::Pass ? 100 : 1000);
        break;
    }
    out_.leakedDescriptors = openDescriptors() - descriptors;
    out_.failed = bestTimes.bestTimesFailed;
    out_.table.assign(bestTimes.bestTimesTable.begin() + 1, bestTimes.bestTimesTable.end());
    close(bestTimes.bestTimesDirFd);
  }

  void inspect(const fs::path& dir) {
    const fs::path file = (c_.disk == Disk::FullTmpfs ? dir : disk_) / kBestTimesFileName;
    const fs::file_status link = fs::symlink_status(file);
    const fs::file_status target = fs::status(file);
    if (c_.disk == Disk::DirectoryNamed && !fs::is_directory(target))
      error("the directory named like the file is gone");
    if ((c_.disk == Disk::Fifo || c_.disk == Disk::LinkToFifo) && !fs::is_fifo(target))
      error("the FIFO named like the file is gone");
    if ((c_.disk == Disk::LinkToDevice || c_.disk == Disk::LinkToFifo ||
         c_.disk == Disk::LinkToFile) &&
        !fs::is_symlink(link))
      error("the symbolic link was replaced");
    // Reading a FIFO or a device here would wait or never end.
    if (!notRegular(c_.disk)) out_.fileAfter = readFile(file);
  }

  void teardown() {
    if (c_.disk == Disk::Immutable) setImmutable(disk_ / kBestTimesFileName, false);
    if (c_.disk == Disk::FaultFs && geteuid() != 0) {
      // The server ends once unmounted; left mounted, it is ended here.
      if (!testing::unmountFuse(mount_.string())) {
        error("fusermount3 could not unmount");
        kill(faultFsPid_, SIGTERM);
      }
    } else if (c_.disk == Disk::ReadOnlyBind || c_.disk == Disk::FaultFs ||
               c_.disk == Disk::FullTmpfs)
      if (umount2(mount_.c_str(), 0) != 0) error(failed("unmounting"));
    if (faultFsPid_ > 0) {
      int status = 0;
      waitpid(faultFsPid_, &status, 0);
    }
  }

  const FaultCase& c_;
  fs::path disk_, mount_;
  pid_t faultFsPid_ = -1;
  Outcome out_;
};

Outcome setUpError(std::string what) {
  Outcome o;
  o.error = std::move(what);
  return o;
}

// Runs the case in a child process and brings back what it saw.
Outcome runIsolated(const FaultCase& c, const fs::path& base) {
  int channel[2];
  if (pipe(channel) != 0) return setUpError(failed("pipe"));
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    alarm(30);  // a case that waits for ever fails instead of hanging the run
    const std::string bytes = encode(FaultScenario(c, base).run());
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(channel[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(channel[0], buf, sizeof buf)) > 0;) bytes.append(buf, n);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return setUpError("the child ended with status " + std::to_string(status));
  return decode(bytes);
}

// A base directory of its own for each case: the disk and the mount point.
class FaultDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "toetsrap-fault-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    fs::create_directory(base_ / "disk");
    fs::create_directory(base_ / "mnt");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  fs::path base_;
};

class DiskFaultTest : public FaultDirectories, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DiskFaultTest, ShowsTheRightScreenEndsAtTheRightStepAndLosesNothing) {
  const FaultCase& c = GetParam();
  if (c.disk == Disk::FaultFs)
    if (const std::string why = testing::fuseMountRefused(); !why.empty()) GTEST_SKIP() << why;

  const Outcome o = runIsolated(c, base_);
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  ASSERT_EQ(o.error, "");

  EXPECT_EQ(o.codes, c.codes);
  EXPECT_EQ(o.screens, c.screens);
  EXPECT_EQ(o.failed, c.screens > 0 ? 1 : 0);
  EXPECT_EQ(o.leakedDescriptors, 0);
  EXPECT_EQ(o.namePrompts, c.namePrompts);
  EXPECT_EQ(o.closingPrompts, c.closingPrompts);

  if (c.loadedRanks != kNotChecked) {
    ASSERT_EQ(o.table.size(), 10u);
    for (int rank = 1; rank <= 10; ++rank) {
      SCOPED_TRACE(rank);
      const BestTimeEntry& e = o.table[rank - 1];
      if (c.action == Action::Save) {
        EXPECT_EQ(e.name, "nieuw" + std::to_string(rank));
      } else if (rank <= c.loadedRanks) {
        EXPECT_EQ(e.name, recordName(encodeRecord("oud" + std::to_string(rank), 0)));
        EXPECT_EQ(e.seconds, 200 + 10 * rank);
      } else {
        EXPECT_EQ(e.name, "vorig" + std::to_string(rank));
        EXPECT_EQ(e.seconds, 500 + 10 * rank);
      }
    }
  }

  if (notRegular(c.disk)) {
    EXPECT_EQ(o.fileAfter, std::nullopt);  // checked in the child: still there, untouched
  } else if (c.fileAfter == FileAfter::Unchanged) {
    EXPECT_EQ(o.fileAfter, initialBytes(c.initial));
  } else {
    const std::string before = initialBytes(c.initial);
    EXPECT_EQ(o.fileAfter,
              tableBytes("nieuw", 90) + (before.size() > 190 ? before.substr(190) : ""));
  }
}

const std::vector<int> kReadsOfAFileNotOpen(10, kBadFileNumber);

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const FaultCase kCases[] = {
    // Disk full: the empty file needs a new page that the tmpfs no longer has.
    {.name = "FullDiskSaveToEmptyFile",
     .disk = Disk::FullTmpfs,
     .initial = Initial::Empty,
     .action = Action::Save,
     .codes = {kDiskFull},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    // A short file grows within the page it already has: the save succeeds.
    {.name = "FullDiskSaveToShortFile",
     .disk = Disk::FullTmpfs,
     .initial = Initial::Short,
     .action = Action::Save,
     .screens = 0,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::NewTable},
    // Write-protected: the read-write open of the load already fails.
    {.name = "WriteProtectedLoad",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = {kDiskWriteProtected},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "WriteProtectedSave",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::Save,
     .codes = {kDiskWriteProtected},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "WriteProtectedPassEndsAfterTheLoad",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::Pass,
     .codes = {kDiskWriteProtected},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    // Drive not ready.
    {.name = "NoMediumAtTheExistenceTest",
     .disk = Disk::FaultFs,
     .rules = {"open:ENOMEDIUM"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = {kDiskNotReady},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "NoDeviceAtTheReadWriteOpen",
     .disk = Disk::FaultFs,
     .rules = {"open:ENXIO@2"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = {kDiskNotReady},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "NoMediumAtTheSavesWrite",
     .disk = Disk::FaultFs,
     .rules = {"write:ENOMEDIUM"},
     .initial = Initial::Table,
     .action = Action::Save,
     .codes = {kDiskNotReady},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "NoDeviceAtTheSavesOpen",
     .disk = Disk::FaultFs,
     .rules = {"open:ENXIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .codes = {kDiskNotReady},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    // Media errors at every kind of call.
    {.name = "MediaErrorAtOpen",
     .disk = Disk::FaultFs,
     .rules = {"open:EIO"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "MediaErrorAtTheExistenceTestsClose",
     .disk = Disk::FaultFs,
     .rules = {"close:EIO"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    // Every record read fails; the screen comes once and the table keeps its entries.
    {.name = "MediaErrorAtEveryRead",
     .disk = Disk::FaultFs,
     .rules = {"read:EIO"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = std::vector<int>(10, kDiskMediaError),
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    {.name = "MediaErrorFromTheFourthRead",
     .disk = Disk::FaultFs,
     .rules = {"read:EIO@4"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = std::vector<int>(7, kDiskMediaError),
     .screens = 1,
     .loadedRanks = 3,
     .fileAfter = FileAfter::Unchanged},
    {.name = "MediaErrorAtTheWrite",
     .disk = Disk::FaultFs,
     .rules = {"write:EIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    // The table reached the disk before the flush or the close failed.
    {.name = "MediaErrorAtTheFlush",
     .disk = Disk::FaultFs,
     .rules = {"fsync:EIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::NewTable},
    {.name = "MediaErrorAtTheSavesClose",
     .disk = Disk::FaultFs,
     .rules = {"close:EIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::NewTable},
    {.name = "ShortWritesAreFinished",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7"},
     .initial = Initial::Table,
     .action = Action::Save,
     .screens = 0,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::NewTable},
    // A file system that fails every read with EINTR, with no signal behind
    // it: each read is tried again, but not for ever, then passed over.
    {.name = "EndlesslyInterruptedReadsArePassedOver",
     .disk = Disk::FaultFs,
     .rules = {"read:EINTR"},
     .initial = Initial::Table,
     .action = Action::Load,
     .codes = std::vector<int>(10, kDeviceIoError),
     .screens = 0,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::Unchanged},
    // A save torn by a failure after short writes is put back as it was.
    {.name = "TornSaveIsUndone",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7", "write:EIO#2"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kNotChecked,
     .fileAfter = FileAfter::Unchanged,
     .namePrompts = 1},
    // A failure the trap would pass over still loses the result: it is told.
    {.name = "TornSaveFailingSilentlyIsUndoneAndReported",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7", "write:EACCES#5"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .codes = {kDiskWriteProtected},
     .screens = 1,
     .loadedRanks = kNotChecked,
     .fileAfter = FileAfter::Unchanged,
     .namePrompts = 1},
    // The short file had grown by the torn write and is cut back to its length.
    {.name = "TornSaveOfAShortFileIsUndoneAndCutBack",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7", "write:ENOSPC#10"},
     .initial = Initial::Short,
     .action = Action::Pass,
     .codes = {kDiskFull},
     .screens = 1,
     .loadedRanks = kNotChecked,
     .fileAfter = FileAfter::Unchanged},
    // A failing save replaces the table on screen; no closing prompt follows.
    {.name = "MediaErrorAtThePassesSave",
     .disk = Disk::FaultFs,
     .rules = {"write:EIO"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .codes = {kDiskMediaError},
     .screens = 1,
     .loadedRanks = kNotChecked,
     .fileAfter = FileAfter::Unchanged,
     .namePrompts = 1},
    // A symbolic link to a regular file works as the file.
    {.name = "LinkToFileLoad",
     .disk = Disk::LinkToFile,
     .initial = Initial::Table,
     .action = Action::Load,
     .screens = 0,
     .loadedRanks = 10,
     .fileAfter = FileAfter::Unchanged},
    {.name = "LinkToFileSave",
     .disk = Disk::LinkToFile,
     .initial = Initial::Table,
     .action = Action::Save,
     .screens = 0,
     .loadedRanks = kUntouched,
     .fileAfter = FileAfter::NewTable},
};

// Silent failures, every disk with every action: access refused (a read-only
// file without root's rights, an immutable file, a directory in the file's
// place) and names that are not regular files, never waited on, read or
// written. The existence test finds the name; the open for reading and
// writing is refused, and the reads of the file not open fail with EBADF. The
// table keeps what it held and nothing is shown. A table that was not read is
// never saved over the file, so a pass whose time would enter it (the table
// kept from before) tells the player at once, as a write-protected disk,
// before any name is typed; a slower time shows the table and the closing
// prompt. A save without a new time passes a refused open over. A save that
// finds no regular file at the name, though, finds the table the load read
// gone from it: that is reported as a missing file.
std::vector<FaultCase> refusedCases() {
  const std::pair<const char*, Disk> disks[] = {
      {"ReadOnlyFileWithoutRoot", Disk::NonRoot},
      {"ImmutableFile", Disk::Immutable},
      {"DirectoryInTheFilesPlace", Disk::DirectoryNamed},
      {"Fifo", Disk::Fifo},
      {"LinkToFifo", Disk::LinkToFifo},
      {"LinkToDevice", Disk::LinkToDevice},
  };
  const std::vector<int> refusedOpen = {kPathFileAccess};
  const std::vector<int> refusedLoad = refusedOpen + kReadsOfAFileNotOpen;
  const struct {
    const char* name;
    Action action;
    std::vector<int> codes;
    int screens, namePrompts, closingPrompts;
  } actions[] = {
      {"Load", Action::Load, refusedLoad, 0, 0, 0},
      // A save whose open fails writes nothing.
      {"Save", Action::Save, refusedOpen, 0, 0, 0},
      {"Pass", Action::Pass, refusedLoad + std::vector<int>{kDiskWriteProtected}, 1, 0, 0},
      {"SlowPass", Action::SlowPass, refusedLoad, 0, 0, 1},
  };
  std::vector<FaultCase> cases;
  for (const auto& [diskName, disk] : disks)
    for (const auto& a : actions) {
      const bool gone = a.action == Action::Save && notRegular(disk);
      cases.push_back({.name = std::string(diskName) + a.name,
                       .disk = disk,
                       .initial = Initial::Table,
                       .action = a.action,
                       .codes = gone ? std::vector<int>{kFileNotFound} : a.codes,
                       .screens = gone ? 1 : a.screens,
                       .loadedRanks = kUntouched,
                       .fileAfter = FileAfter::Unchanged,
                       .namePrompts = a.namePrompts,
                       .closingPrompts = a.closingPrompts});
    }
  return cases;
}

std::vector<FaultCase> allCases() {
  std::vector<FaultCase> cases(std::begin(kCases), std::end(kCases));
  for (FaultCase& c : refusedCases()) cases.push_back(std::move(c));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, DiskFaultTest, ::testing::ValuesIn(allCases()),
                         [](const auto& test) { return test.param.name; });

// One fault at each call of a whole pass in turn, over a complete table, with
// each silent kind and each disk kind. Whatever fails, the file is afterwards
// either the old table or the complete new one, and the pass returns to the
// main loop. The error screen comes for the disk kinds, and for a silent kind
// that leaves the new time unsaved: a load not read whole (then before the
// name entry) or a save's failed open or write.
enum class Step { Existence, LoadOpen, Read, LoadClose, SaveOpen, Write, Flush, SaveClose };

struct PassCall {
  Step step;
  const char* op;  // as the FUSE file system counts it
  int n;
};

struct PassFault {
  PassCall call;
  const char* errnoName;
  int error;
};

std::ostream& operator<<(std::ostream& os, const PassFault& f) {
  return os << f.call.op << f.call.n << "_" << f.errnoName;
}

std::vector<PassCall> passCalls() {
  std::vector<PassCall> calls = {
      {Step::Existence, "open", 1}, {Step::Existence, "close", 1}, {Step::LoadOpen, "open", 2}};
  for (int k = 1; k <= 10; ++k) calls.push_back({Step::Read, "read", k});
  calls.insert(calls.end(), {{Step::LoadClose, "close", 2},
                             {Step::SaveOpen, "open", 3},
                             {Step::Write, "write", 1},
                             {Step::Flush, "fsync", 1},
                             {Step::SaveClose, "close", 3}});
  return calls;
}

std::vector<PassFault> passFaults() {
  const std::pair<const char*, int> errors[] = {
      {"EACCES", EACCES},       {"EPERM", EPERM},       {"EBADF", EBADF},   {"EINTR", EINTR},
      {"ESPIPE", ESPIPE},       {"ENOENT", ENOENT},     {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
      {"ENOMEDIUM", ENOMEDIUM}, {"ENOTCONN", ENOTCONN}, {"EIO", EIO}};
  std::vector<PassFault> faults;
  for (const PassCall& call : passCalls())
    for (const auto& [name, error] : errors) faults.push_back({call, name, error});
  return faults;
}

class PassFaultTest : public FaultDirectories, public ::testing::WithParamInterface<PassFault> {};

TEST_P(PassFaultTest, LeavesTheOldOrTheWholeNewTableAndTellsOfEveryResultNotSaved) {
  const PassFault& f = GetParam();
  if (const std::string why = testing::fuseMountRefused(); !why.empty()) GTEST_SKIP() << why;

  const FaultCase c{"",
                    Disk::FaultFs,
                    {std::string(f.call.op) + ":" + f.errnoName + "#" + std::to_string(f.call.n)},
                    Initial::Table,
                    Action::Pass,
                    {},
                    0,
                    kNotChecked,
                    FileAfter::Unchanged};
  const Outcome o = runIsolated(c, base_);
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  ASSERT_EQ(o.error, "");

  const Step step = f.call.step;
  const int code = errnoToFailureCode(f.error);
  // An interrupted call is tried again, except close, which has let go of the file.
  const bool retried = f.error == EINTR && std::string(f.call.op) != "close";
  const bool disk = !retried && isDiskFailure(code);
  const bool silent = !retried && !disk;
  const bool loadFailed = disk && step <= Step::LoadClose;
  // The load did not read all ten records, so nothing may be saved.
  const bool loadIncomplete = silent && (step == Step::LoadOpen || step == Step::Read);
  const bool saveFailed = !retried && (step == Step::SaveOpen || step == Step::Write);
  const bool newTable = !loadFailed && !loadIncomplete && !saveFailed;
  const bool told = disk || loadIncomplete || saveFailed;

  std::vector<int> codes;
  if (!retried) codes.push_back(silent && saveFailed ? kDiskWriteProtected : code);
  if (silent && step == Step::LoadOpen) codes = codes + kReadsOfAFileNotOpen;
  if (loadIncomplete) codes.push_back(kDiskWriteProtected);
  EXPECT_EQ(o.codes, codes);
  EXPECT_EQ(o.screens, told ? 1 : 0);
  EXPECT_EQ(o.failed, told ? 1 : 0);
  EXPECT_EQ(o.namePrompts, loadFailed || loadIncomplete ? 0 : 1);
  EXPECT_EQ(o.closingPrompts, told ? 0 : 1);
  EXPECT_EQ(o.leakedDescriptors, 0);

  // The new result, 100 s, enters at rank 1 under the name the typist gave.
  const std::string newBytes =
      recordBytes("Kees", 100) + kOldTable.substr(0, 9 * kRecordBytes) + kTail;
  EXPECT_EQ(o.fileAfter, newTable ? newBytes : initialBytes(Initial::Table));
}

INSTANTIATE_TEST_SUITE_P(EveryCall, PassFaultTest, ::testing::ValuesIn(passFaults()),
                         [](const auto& test) {
                           std::ostringstream name;
                           name << test.param;
                           return name.str();
                         });

}  // namespace
}  // namespace toetsrap
