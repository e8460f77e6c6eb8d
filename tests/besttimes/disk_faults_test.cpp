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
  HardLink,        // the file a second name of a private file
};

bool notRegular(Disk d) {
  return d == Disk::DirectoryNamed || d == Disk::Fifo || d == Disk::LinkToDevice ||
         d == Disk::LinkToFifo;
}
// Pass: a test of 100 s, faster than any table here; SlowPass: 1000 s, slower.
enum class Action { Load, Save, Pass, SlowPass };
enum class Initial { Table, Empty, Short };
// NewTable: the Save action's table; PassTable: the pass's new time, 100 s
// as Kees at rank 1.
enum class FileAfter { Unchanged, NewTable, PassTable };
// What the Load or the Save action came back with; passes are judged by what
// the player saw.
enum class Found { Whole, ReadOnly, None, Saved, NotSaved, Pass };

struct FaultCase {
  std::string name;
  Disk disk;
  std::vector<std::string> rules = {};  // for the FUSE file system
  Initial initial;
  Action action;
  Found found = Found::Pass;
  int code = 0;     // Load, Save: the outcome's code
  int screens = 0;  // passes: error recovery screens
  FileAfter fileAfter = FileAfter::Unchanged;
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
// The pass's new time, 100 s, enters at rank 1 under the name the typist gave.
const std::string kPassTable = recordBytes("Kees", 100) + kOldTable.substr(0, 9 * kRecordBytes);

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
  int found = -1;  // Found
  int code = 0;
  int screens = 0;
  int namePrompts = 0;
  int closingPrompts = 0;
  int failed = 0;
  int leakedDescriptors = 0;
  int heldWhileWaiting = 0;          // waits for a key with a lock or a descriptor of the file held
  std::vector<BestTimeEntry> table;  // ranks 1-10: the outcome's, or the pass's last shown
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
  for (const int n : {o.found, o.code, o.screens, o.namePrompts, o.closingPrompts, o.failed,
                      o.leakedDescriptors, o.heldWhileWaiting})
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
  for (int* field : {&o.found, &o.code, &o.screens, &o.namePrompts, &o.closingPrompts, &o.failed,
                     &o.leakedDescriptors, &o.heldWhileWaiting})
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

// A process beside the child that looks, when asked, for a lock on the
// table's bytes: its open of the file is an open file of its own, so any lock
// the child holds shows. The FUSE file system neither counts nor fails its calls.
class LockProbe {
 public:
  LockProbe() {
    int ask[2];
    int answer[2];
    if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ask[1]);
      close(answer[0]);
      serve(ask[0], answer[1]);
      _exit(0);
    }
    close(ask[0]);
    close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~LockProbe() {
    close(ask_);
    close(answer_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LockProbe(const LockProbe&) = delete;
  LockProbe& operator=(const LockProbe&) = delete;
  pid_t pid() const { return pid_; }

  bool lockHeld(const fs::path& file) {
    const std::string line = file.string() + "\n";
    std::int32_t held = 0;
    if (write(ask_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        read(answer_, &held, sizeof held) != sizeof held)
      return true;  // a probe that cannot answer counts against the program
    return held != 0;
  }

 private:
  static void serve(int ask, int answer) {
    std::string path;
    char ch = 0;
    while (read(ask, &ch, 1) == 1) {
      if (ch != '\n') {
        path += ch;
        continue;
      }
      std::int32_t held = 0;
      // Never waits on a FIFO; a name that is no regular file holds no table lock.
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat st = {};
      if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = kTableBytes;
        if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) held = 1;
      }
      if (fd >= 0) close(fd);
      path.clear();
      if (write(answer, &held, sizeof held) != sizeof held) return;
    }
  }

  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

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
    probe_.emplace();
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
    if (c_.disk == Disk::HardLink) {
      if (!writeFile(disk_ / "private", initialBytes(c_.initial)))
        error(failed("writing the file"));
      chmod((disk_ / "private").c_str(), 0600);
      if (link((disk_ / "private").c_str(), file.c_str()) != 0) error(failed("link"));
      return disk_;
    }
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
                                       std::to_string(ready[1]),
                                       "exempt:" + std::to_string(probe_->pid())};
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
    const int descriptors = openDescriptors();
    // Answers whatever screen waits for a key, and counts which one it was;
    // meanwhile neither a lock nor a descriptor of the file may be held.
    vm.setTypist([this, descriptors, file = dir / kBestTimesFileName](VirtualMachine& m) {
      if (probe_->lockHeld(file) || openDescriptors() > descriptors) ++out_.heldWhileWaiting;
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

    BestTimesTable table = bestTimes.bestTimesTable;
    switch (c_.action) {
      case Action::Load: {
        const LoadOutcome loaded = loadBestTimes(p, bestTimes);
        out_.found = static_cast<int>(loaded.found == LoadFound::whole      ? Found::Whole
                                      : loaded.found == LoadFound::readOnly ? Found::ReadOnly
                                                                            : Found::None);
        out_.code = loaded.code;
        table = loaded.table;
        break;
      }
      case Action::Save: {
        for (int rank = 1; rank <= 10; ++rank)
          bestTimes.bestTimesTable[rank] = {"nieuw" + std::to_string(rank), 90 + 10 * rank};
        // As after a load that read the file as it is.
        const SaveOutcome saved =
            saveBestTimes(p, bestTimes, initialBytes(c_.initial).substr(0, kTableBytes), 0);
        out_.found = static_cast<int>(saved.saved ? Found::Saved : Found::NotSaved);
        out_.code = saved.code;
        table = saved.table;
        break;
      }
      case Action::Pass:
      case Action::SlowPass:
        rankFinishedTest(p, bestTimes, c_.action == Action::Pass ? 100 : 1000);
        out_.found = static_cast<int>(Found::Pass);
        table = bestTimes.bestTimesTable;
        break;
    }
    out_.leakedDescriptors = openDescriptors() - descriptors;
    out_.failed = bestTimes.bestTimesFailed;
    out_.table.assign(table.begin() + 1, table.end());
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
  std::optional<LockProbe> probe_;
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

std::string foundName(int found) {
  static const char* names[] = {"Whole", "ReadOnly", "None", "Saved", "NotSaved", "Pass"};
  return found >= 0 && found < 6 ? names[found] : "nothing";
}

TEST_P(DiskFaultTest, ComesBackWithWhatItFoundShowsTheRightScreenAndLosesNothing) {
  const FaultCase& c = GetParam();
  if (c.disk == Disk::FaultFs)
    if (const std::string why = testing::fuseMountRefused(); !why.empty()) GTEST_SKIP() << why;

  const Outcome o = runIsolated(c, base_);
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  ASSERT_EQ(o.error, "");

  EXPECT_EQ(foundName(o.found), foundName(static_cast<int>(c.found)));
  EXPECT_EQ(o.code, c.code);
  EXPECT_EQ(o.screens, c.screens);
  EXPECT_EQ(o.failed, c.screens > 0 ? 1 : 0);
  EXPECT_EQ(o.leakedDescriptors, 0);
  EXPECT_EQ(o.heldWhileWaiting, 0) << "a screen waited with the file or its lock held";
  EXPECT_EQ(o.namePrompts, c.namePrompts);
  EXPECT_EQ(o.closingPrompts, c.closingPrompts);

  // A table shown or read is the file's, whole; none is no table at all.
  ASSERT_EQ(o.table.size(), 10u);
  const bool filesTable = c.found == Found::Whole || c.found == Found::ReadOnly ||
                          (c.action == Action::SlowPass && c.closingPrompts == 1);
  for (int rank = 1; rank <= 10 && c.initial == Initial::Table; ++rank) {
    SCOPED_TRACE(rank);
    const BestTimeEntry& e = o.table[rank - 1];
    if (filesTable) {
      EXPECT_EQ(e.name, recordName(encodeRecord("oud" + std::to_string(rank), 0)));
      EXPECT_EQ(e.seconds, 200 + 10 * rank);
    } else if (c.found == Found::None) {
      EXPECT_EQ(e.name, "");
    }
  }

  if (notRegular(c.disk)) {
    EXPECT_EQ(o.fileAfter, std::nullopt);  // checked in the child: still there, untouched
  } else if (c.fileAfter == FileAfter::Unchanged) {
    EXPECT_EQ(o.fileAfter, initialBytes(c.initial));
  } else {
    const std::string before = initialBytes(c.initial);
    const std::string tail = before.size() > 190 ? before.substr(190) : "";
    EXPECT_EQ(o.fileAfter,
              (c.fileAfter == FileAfter::NewTable ? tableBytes("nieuw", 90) : kPassTable) + tail);
  }
}

const FaultCase kCases[] = {
    // Disk full: the empty file needs a new page that the tmpfs no longer has.
    {.name = "FullDiskSaveToEmptyFile",
     .disk = Disk::FullTmpfs,
     .initial = Initial::Empty,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskFull},
    // A short file grows within the page it already has: the save succeeds.
    {.name = "FullDiskSaveToShortFile",
     .disk = Disk::FullTmpfs,
     .initial = Initial::Short,
     .action = Action::Save,
     .found = Found::Saved,
     .fileAfter = FileAfter::NewTable},
    // Write-protected: the read-write open is refused, and the table is read
    // read-only. A time that would enter it is told before any name is typed;
    // a slower one sees the table as it is on disk.
    {.name = "WriteProtectedLoadReadsReadOnly",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::ReadOnly,
     .code = kDiskWriteProtected},
    {.name = "WriteProtectedSave",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskWriteProtected},
    {.name = "WriteProtectedPassTellsBeforeTheName",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1},
    {.name = "WriteProtectedSlowPassShowsTheTable",
     .disk = Disk::ReadOnlyBind,
     .initial = Initial::Table,
     .action = Action::SlowPass,
     .closingPrompts = 1},
    // Drive not ready.
    {.name = "NoMediumAtTheExistenceTest",
     .disk = Disk::FaultFs,
     .rules = {"open:ENOMEDIUM"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDiskNotReady},
    {.name = "NoDeviceAtTheReadWriteOpen",
     .disk = Disk::FaultFs,
     .rules = {"open:ENXIO@2"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDiskNotReady},
    {.name = "NoMediumAtTheSavesWrite",
     .disk = Disk::FaultFs,
     .rules = {"write:ENOMEDIUM"},
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskNotReady},
    {.name = "NoDeviceAtTheSavesOpen",
     .disk = Disk::FaultFs,
     .rules = {"open:ENXIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskNotReady},
    // Media errors at every kind of call.
    {.name = "MediaErrorAtOpen",
     .disk = Disk::FaultFs,
     .rules = {"open:EIO"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDiskMediaError},
    {.name = "MediaErrorAtTheExistenceTestsClose",
     .disk = Disk::FaultFs,
     .rules = {"close:EIO"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDiskMediaError},
    {.name = "MediaErrorAtEveryRead",
     .disk = Disk::FaultFs,
     .rules = {"read:EIO"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDiskMediaError},
    // A table read in part is no table: never shown.
    {.name = "MediaErrorFromTheFourthRead",
     .disk = Disk::FaultFs,
     .rules = {"read:EIO@4"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDiskMediaError},
    {.name = "MediaErrorFromTheFourthReadOfAPass",
     .disk = Disk::FaultFs,
     .rules = {"read:EIO@4"},
     .initial = Initial::Table,
     .action = Action::SlowPass,
     .screens = 1},
    {.name = "MediaErrorAtTheWrite",
     .disk = Disk::FaultFs,
     .rules = {"write:EIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskMediaError},
    // The table reached the file before the flush or the close failed.
    {.name = "MediaErrorAtTheFlush",
     .disk = Disk::FaultFs,
     .rules = {"fsync:EIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskMediaError,
     .fileAfter = FileAfter::NewTable},
    {.name = "MediaErrorAtTheSavesClose",
     .disk = Disk::FaultFs,
     .rules = {"close:EIO"},
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::NotSaved,
     .code = kDiskMediaError,
     .fileAfter = FileAfter::NewTable},
    {.name = "ShortWritesAreFinished",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7"},
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::Saved,
     .fileAfter = FileAfter::NewTable},
    // A file system that fails every read with EINTR, with no signal behind
    // it: each read is tried again, but not for ever; then there is no table.
    {.name = "EndlesslyInterruptedReadsGiveNoTable",
     .disk = Disk::FaultFs,
     .rules = {"read:EINTR"},
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::None,
     .code = kDeviceIoError},
    // A save torn by a failure after short writes is put back as it was.
    {.name = "TornSaveIsUndone",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7", "write:EIO#2"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1,
     .namePrompts = 1},
    // A failure the trap would pass over still loses the result: it is told.
    {.name = "TornSaveFailingSilentlyIsUndoneAndReported",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7", "write:EACCES#5"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1,
     .namePrompts = 1},
    // The short file had grown by the torn write and is cut back to its length.
    {.name = "TornSaveOfAShortFileIsUndoneAndCutBack",
     .disk = Disk::FaultFs,
     .rules = {"shortwrite:7", "write:ENOSPC#10"},
     .initial = Initial::Short,
     .action = Action::Pass,
     .screens = 1},
    // A failing save replaces the table on screen; no closing prompt follows.
    {.name = "MediaErrorAtThePassesSave",
     .disk = Disk::FaultFs,
     .rules = {"write:EIO"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1,
     .namePrompts = 1},
    // A flush or a close that fails with an errno of no disk kind, as a FUSE
    // file system may answer: a new time in it is told; without one, nothing
    // is lost and the closing prompt follows.
    {.name = "FlushFailingWithEpermAfterANewTimeIsTold",
     .disk = Disk::FaultFs,
     .rules = {"fsync:EPERM"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1,
     .fileAfter = FileAfter::PassTable,
     .namePrompts = 1},
    {.name = "FlushFailingWithEinvalAfterANewTimeIsTold",
     .disk = Disk::FaultFs,
     .rules = {"fsync:EINVAL"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1,
     .fileAfter = FileAfter::PassTable,
     .namePrompts = 1},
    {.name = "CloseFailingWithEinvalAfterANewTimeIsTold",
     .disk = Disk::FaultFs,
     .rules = {"close:EINVAL#3"},
     .initial = Initial::Table,
     .action = Action::Pass,
     .screens = 1,
     .fileAfter = FileAfter::PassTable,
     .namePrompts = 1},
    {.name = "FlushFailingWithEinvalWithoutANewTimePassesOver",
     .disk = Disk::FaultFs,
     .rules = {"fsync:EINVAL"},
     .initial = Initial::Table,
     .action = Action::SlowPass,
     .closingPrompts = 1},
    // A symbolic link to a regular file works as the file.
    {.name = "LinkToFileLoad",
     .disk = Disk::LinkToFile,
     .initial = Initial::Table,
     .action = Action::Load,
     .found = Found::Whole},
    {.name = "LinkToFileSave",
     .disk = Disk::LinkToFile,
     .initial = Initial::Table,
     .action = Action::Save,
     .found = Found::Saved,
     .fileAfter = FileAfter::NewTable},
};

// Files that may be read but not written (a read-only file without root's
// rights, an immutable file) and names that are no table (a directory, a
// FIFO, links to a FIFO and a device, a second name of a private file), with
// every action. The first are read read-only and shown as they are; a time
// that would enter them is told at once, before any name is typed. The
// second are never waited on, read or written: the load finds no table (as
// a missing file) and every pass tells the player so.
std::vector<FaultCase> refusedCases() {
  const std::pair<const char*, Disk> disks[] = {
      {"ReadOnlyFileWithoutRoot", Disk::NonRoot},
      {"ImmutableFile", Disk::Immutable},
      {"DirectoryInTheFilesPlace", Disk::DirectoryNamed},
      {"Fifo", Disk::Fifo},
      {"LinkToFifo", Disk::LinkToFifo},
      {"LinkToDevice", Disk::LinkToDevice},
      {"SecondNameOfAPrivateFile", Disk::HardLink},
  };
  std::vector<FaultCase> cases;
  for (const auto& [diskName, disk] : disks) {
    const bool readable = disk == Disk::NonRoot || disk == Disk::Immutable;
    const std::string name = diskName;
    const FaultCase base{
        .name = "", .disk = disk, .initial = Initial::Table, .action = Action::Load};
    FaultCase c = base;
    c.name = name + "Load";
    c.found = readable ? Found::ReadOnly : Found::None;
    c.code = readable ? kPathFileAccess : kFileNotFound;
    cases.push_back(c);
    c = base;
    c.name = name + "Save";
    c.action = Action::Save;
    c.found = Found::NotSaved;
    c.code = readable ? kPathFileAccess : kFileNotFound;
    cases.push_back(c);
    c = base;
    c.name = name + "Pass";
    c.action = Action::Pass;
    c.screens = 1;
    cases.push_back(c);
    c = base;
    c.name = name + "SlowPass";
    c.action = Action::SlowPass;
    c.screens = readable ? 0 : 1;
    c.closingPrompts = readable ? 1 : 0;
    cases.push_back(c);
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
// either the old table or the complete new one, the pass returns to the main
// loop, and no screen waits with the file held. The error screen comes for
// every failure that leaves the file's table unread, and for every failure of
// the save, which carries a new time; only a silent failure at a close of
// the load passes unseen, since the table was read whole.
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

  const FaultCase c{
      .name = "",
      .disk = Disk::FaultFs,
      .rules = {std::string(f.call.op) + ":" + f.errnoName + "#" + std::to_string(f.call.n)},
      .initial = Initial::Table,
      .action = Action::Pass};
  const Outcome o = runIsolated(c, base_);
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  ASSERT_EQ(o.error, "");

  const Step step = f.call.step;
  // An interrupted call is tried again, except close, which has let go of the file.
  const bool retried = f.error == EINTR && std::string(f.call.op) != "close";
  const bool disk = !retried && isDiskFailure(errnoToFailureCode(f.error));
  const bool loadsClose = step == Step::Existence && std::string(f.call.op) == "close";
  // The table was read whole before a silent failure at a close of the load.
  const bool passedOver = (loadsClose || step == Step::LoadClose) && !disk;
  const bool told = !retried && !passedOver;
  const bool written = !told || step == Step::Flush || step == Step::SaveClose;

  EXPECT_EQ(o.screens, told ? 1 : 0);
  EXPECT_EQ(o.failed, told ? 1 : 0);
  EXPECT_EQ(o.namePrompts, !told || step >= Step::SaveOpen ? 1 : 0);
  EXPECT_EQ(o.closingPrompts, told ? 0 : 1);
  EXPECT_EQ(o.leakedDescriptors, 0);
  EXPECT_EQ(o.heldWhileWaiting, 0) << "a screen waited with the file or its lock held";
  EXPECT_EQ(o.fileAfter, (written ? kPassTable : kOldTable) + kTail);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, PassFaultTest, ::testing::ValuesIn(passFaults()),
                         [](const auto& test) {
                           std::ostringstream name;
                           name << test.param;
                           return name.str();
                         });

}  // namespace
}  // namespace toetsrap
