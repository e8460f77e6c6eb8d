// Loading and saving the best-times file in place. Every way out closes the
// file, which lets go of its lock; a failure comes back as the outcome's code.
#include "besttimes/best_times_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "besttimes/failure_trap.h"
#include "besttimes/save_decision.h"
#include "shell/machine.h"

namespace toetsrap {

namespace {

constexpr int kNotOpen = -1;
// A file system may fail a call with EINTR without any stop signal (a resize
// interrupted it); such a call is retried, but not forever.
constexpr int kInterruptRetries = 100;

// Another program holds the lock for a read or a write of 190 bytes (its
// flush to the disk comes after it lets go), so even a disk slowed down to
// seconds a call is waited out. A lock held longer (a hung disk, a user
// keeping a lock) ends in the error screen, never in a hang.
constexpr long kLockWaitMs = 20000;
constexpr long kLockPollMs = 5;

// After a call failed with EINTR: ends the program when a stop signal
// interrupted it; otherwise tells whether the call may be tried again.
bool retryInterrupted(Shell& p, int& retries) {
  if (errno != EINTR) return false;
  p.console.machine.endIfStopPending();
  return ++retries <= kInterruptRetries;
}

// Whose symbolic links are followed: the player's own, and root's, who can
// write anything anyway. A link that another user put in a shared directory
// (or swapped in for the file) is never followed, so it cannot send the save
// into a file of the player's.
bool trustedLink(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// Links followed in one open at most, as the kernel's own limit.
constexpr int kMaxLinks = 40;
// In place of open flags: the walk opens a directory to go on from.
constexpr int kAsDirectory = -1;

enum class Opened { file, missing, notTheTable, failed };

struct OpenResult {
  Opened what = Opened::failed;
  int fd = kNotOpen;  // Opened::file
  int error = 0;      // Opened::failed
};

OpenResult openFailed(int error) {
  return OpenResult{error == ENOENT ? Opened::missing : Opened::failed, kNotOpen, error};
}

// One open, name by name: every name is looked at through a descriptor of
// its own (O_PATH, which opens no device), a link is followed only when it is
// trusted, and the file is opened only when it is the regular file looked at.
// So nothing can be swapped in between a check and the open.
class Walk {
 public:
  explicit Walk(Shell& p) : p_(p) {}
  ~Walk() {
    for (const int fd : directories_) close(fd);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // path under dir: the regular file opened with flags (its descriptor
  // belongs to the caller), or with kAsDirectory a directory (it belongs to
  // the walk).
  OpenResult open(int dir, std::string_view path, int flags) {
    if (!path.empty() && path.front() == '/') {
      const int root = call([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
      if (root < 0) return openFailed(errno);
      directories_.push_back(root);
      dir = root;
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      const std::string_view name = path.substr(at, slash - at);
      if (!name.empty() && name != ".") names.emplace_back(name);
      at = slash + 1;
    }
    if (names.empty()) {
      if (flags != kAsDirectory) return OpenResult{Opened::notTheTable};
      return OpenResult{Opened::file, dir};
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      const OpenResult step = openName(dir, names[i], kAsDirectory);
      if (step.what != Opened::file) return step;
      dir = step.fd;
    }
    return openName(dir, names.back(), flags);
  }

 private:
  OpenResult openName(int dir, const std::string& name, int flags) {
    for (;;) {
      const int look =
          call([&] { return openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
      if (look < 0) return openFailed(errno);
      struct stat seen = {};
      if (fstat(look, &seen) != 0) {
        const int error = errno;
        close(look);
        return openFailed(error);
      }
      if (S_ISLNK(seen.st_mode)) {
        const bool trusted = trustedLink(seen);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = trusted ? readlinkat(look, "", target.data(), target.size()) : -1;
        const int error = errno;
        close(look);
        if (!trusted) return OpenResult{Opened::notTheTable};
        if (n < 0) return openFailed(error);
        if (++links_ > kMaxLinks) return openFailed(ELOOP);
        target.resize(static_cast<std::size_t>(n));
        return open(dir, target, flags);
      }
      if (flags == kAsDirectory) {
        if (!S_ISDIR(seen.st_mode)) {
          close(look);
          return openFailed(ENOTDIR);
        }
        directories_.push_back(look);
        return OpenResult{Opened::file, look};
      }
      // A second name may be another user's hard link to a file of the
      // player's: it proves nothing about whose table it is.
      if (!S_ISREG(seen.st_mode) || seen.st_nlink > 1) {
        close(look);
        return OpenResult{Opened::notTheTable};
      }
      // O_NONBLOCK, in case it is no longer the file looked at: nothing waits.
      const int fd = call([&] {
        return openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      });
      const int error = errno;
      close(look);
      if (fd < 0 && error != ELOOP) return openFailed(error);
      struct stat opened = {};
      if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev &&
          opened.st_ino == seen.st_ino) {
        if (opened.st_nlink > 1) {
          close(fd);
          return OpenResult{Opened::notTheTable};
        }
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
          return OpenResult{Opened::file, fd};
        const int flagsError = errno;
        close(fd);
        return openFailed(flagsError);
      }
      // Swapped since it was looked at: look again.
      if (fd >= 0) close(fd);
      if (++links_ > kMaxLinks) return openFailed(ELOOP);
    }
  }

  template <typename Call>
  int call(Call f) {
    int result;
    while ((result = f()) < 0 && retryInterrupted(p_, retries_)) {
    }
    return result;
  }

  Shell& p_;
  int retries_ = 0;
  int links_ = 0;
  std::vector<int> directories_;  // opened on the way, closed with the walk
};

OpenResult openTable(Shell& p, const BestTimesState& bestTimes, int flags) {
  Walk walk(p);
  return walk.open(bestTimes.bestTimesDirFd, kBestTimesFileName, flags);
}

// The file's descriptor: closed on every way out, an ending program's too,
// and with it goes the lock.
class TableFile {
 public:
  explicit TableFile(int fd) : fd_(fd) {}
  ~TableFile() {
    if (fd_ != kNotOpen) ::close(fd_);
  }
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;
  int fd() const { return fd_; }
  // The close as a step of its own: 0, or its failure code. Linux releases
  // the descriptor even when close reports an error, so an interrupted close
  // is not tried again.
  int close(Shell& p) {
    if (fd_ == kNotOpen) return 0;
    const int result = ::close(fd_);
    const int error = errno;
    fd_ = kNotOpen;
    if (result == 0) return 0;
    if (error == EINTR) p.console.machine.endIfStopPending();
    return errnoToFailureCode(error);
  }

 private:
  int fd_;
};

// Reads up to len bytes at offset; bytes past the end of the file stay zero.
// done tells how many the file had. A slow disk may finish a read that a
// stop signal came during: the stop ends the program before the next read.
bool readAt(Shell& p, int fd, std::uint8_t* data, std::size_t len, off_t offset,
            std::size_t& done) {
  done = 0;
  int retries = 0;
  while (done < len) {
    p.console.machine.endIfStopPending();
    const ssize_t n = pread(fd, data + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && retryInterrupted(p, retries)) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What a write does when a stop signal interrupts it.
enum class OnStop {
  fail,    // fails with EINTR and keeps the end in stop, for the caller to undo first
  finish,  // goes on: the undo of a torn write, which must not be left halfway
};

// Writes all of data at offset, finishing short writes; false with errno set,
// and done telling how many bytes were written before the failure.
bool writeAt(Shell& p, int fd, const std::uint8_t* data, std::size_t len, off_t offset,
             std::size_t& done, OnStop onStop, std::optional<ProgramEnd>& stop) {
  done = 0;
  int retries = 0;
  while (done < len) {
    const ssize_t n = pwrite(fd, data + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      if (onStop == OnStop::fail && !stop) {
        try {
          p.console.machine.endIfStopPending();
        } catch (const ProgramEnd& end) {
          stop = end;
          errno = EINTR;
          return false;
        }
      }
      if (++retries <= kInterruptRetries) continue;
      errno = EINTR;
    }
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A write that failed halfway (after short writes) leaves the file neither old
// nor new: the bytes it held go back over the part already written, and a
// file that grew is cut back to its old length. Best effort: when this fails
// too, nothing more can be done.
void undoTornWrite(Shell& p, int fd, const std::string& old, std::size_t written) {
  if (written == 0) return;
  std::size_t restored = 0;
  std::optional<ProgramEnd> ignored;
  if (!writeAt(p, fd, reinterpret_cast<const std::uint8_t*>(old.data()),
               std::min(written, old.size()), 0, restored, OnStop::finish, ignored))
    return;
  if (written > old.size()) (void)!ftruncate(fd, static_cast<off_t>(old.size()));
}

long elapsedMsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
  return static_cast<long>(ns / 1000000);
}

// Locks the table's bytes for this open file (F_RDLCK to read, F_WRLCK to
// write), waiting at most kLockWaitMs for another program to let go; a stop
// signal ends the wait and the program. The lock belongs to the open file,
// not the process, so it goes with the close, and with the descriptor when
// the program ends in any way at all. A file system that keeps no locks is
// used as before, unlocked. Returns 0, or the failure code of a lock that
// cannot be had: a drive not ready when it stays held.
int lockTable(Shell& p, int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = kTableBytes;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int retries = 0;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    const int error = errno;
    if (error == EINTR && retryInterrupted(p, retries)) continue;
    if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) return 0;
    if (error != EAGAIN && error != EACCES) return errnoToFailureCode(error);
    if (elapsedMsSince(start) >= kLockWaitMs) return kDiskNotReady;
    // Every turn, not only after an interrupted sleep: a signal that lands
    // during the lock call itself would otherwise wait out the whole limit.
    const timespec pause{0, kLockPollMs * 1000000};
    (void)nanosleep(&pause, nullptr);
    p.console.machine.endIfStopPending();
  }
}

void unlockTable(int fd) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = kTableBytes;
  (void)fcntl(fd, F_OFD_SETLK, &lock);
}

bool flushToDisk(Shell& p, int fd) {
  int retries = 0;
  while (fsync(fd) != 0)
    if (!retryInterrupted(p, retries)) return false;
  return true;
}

LoadOutcome noTable(int code) { return LoadOutcome{LoadFound::none, {}, {}, code}; }

// An open for reading and writing refused for a file that may still be read.
bool writingRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The code of a file the walk did not open.
int notOpenedCode(const OpenResult& opened) {
  if (opened.what == Opened::failed) return errnoToFailureCode(opened.error);
  return kFileNotFound;  // nothing by that name, or nothing that is a table
}

}  // namespace

LoadOutcome loadBestTimes(Shell& p, const BestTimesState& bestTimes) {
  // The existence test opens read-only, so a missing file is never created.
  OpenResult opened = openTable(p, bestTimes, O_RDONLY);
  if (opened.what != Opened::file) return noTable(notOpenedCode(opened));
  {
    TableFile probe(opened.fd);
    if (const int code = probe.close(p); isDiskFailure(code)) return noTable(code);
  }

  // Never O_CREAT, so a file deleted since the test above is told and not
  // made anew. A file that may be read but not written is read all the same.
  LoadOutcome loaded;
  loaded.found = LoadFound::whole;
  opened = openTable(p, bestTimes, O_RDWR);
  if (opened.what == Opened::failed && writingRefused(opened.error)) {
    loaded = LoadOutcome{LoadFound::readOnly, {}, {}, errnoToFailureCode(opened.error)};
    opened = openTable(p, bestTimes, O_RDONLY);
  }
  if (opened.what != Opened::file) return noTable(notOpenedCode(opened));
  TableFile file(opened.fd);

  // Under a shared lock, so a table another program is writing is never read
  // half old, half new.
  if (const int code = lockTable(p, file.fd(), F_RDLCK); code != 0) return noTable(code);
  for (int k = 1; k <= kRecords; ++k) {
    BestTimeRecord record{};
    std::size_t got = 0;
    if (!readAt(p, file.fd(), record.data(), record.size(),
                static_cast<off_t>((k - 1) * kRecordBytes), got))
      return noTable(errnoToFailureCode(errno));
    if (loaded.bytes.size() == static_cast<std::size_t>((k - 1) * kRecordBytes))
      loaded.bytes.append(reinterpret_cast<const char*>(record.data()), got);
    loaded.table[k] = BestTimeEntry{recordName(record), recordSeconds(record)};
  }
  // The table is read; only a disk failure at the close puts it in doubt.
  if (const int code = file.close(p); isDiskFailure(code)) return noTable(code);
  return loaded;
}

SaveOutcome saveBestTimes(Shell& p, const BestTimesState& bestTimes, const std::string& loadedBytes,
                          int newEntryRank) {
  // Never O_CREAT: a file gone since the load is a failure to tell.
  const OpenResult opened = openTable(p, bestTimes, O_RDWR);
  TableFile file(opened.what == Opened::file ? opened.fd : kNotOpen);

  // What the save finds: the lock is held from the read below until the
  // table is written, so no other program saves between the two and loses
  // this one's result or its own.
  SaveFinding finding;
  std::array<std::uint8_t, kTableBytes> table{};
  if (opened.what == Opened::missing) {
    finding.found = SaveFound::missing;
  } else if (opened.what == Opened::notTheTable) {
    finding.found = SaveFound::notTheTable;
  } else if (opened.what == Opened::failed) {
    finding = SaveFinding{SaveFound::failed, {}, errnoToFailureCode(opened.error)};
  } else if (const int code = lockTable(p, file.fd(), F_WRLCK); code != 0) {
    finding = SaveFinding{code == kDiskNotReady ? SaveFound::busy : SaveFound::failed, {}, code};
  } else if (std::size_t found = 0; !readAt(p, file.fd(), table.data(), table.size(), 0, found)) {
    finding = SaveFinding{SaveFound::failed, {}, errnoToFailureCode(errno)};
  } else {
    finding.bytes.assign(reinterpret_cast<const char*>(table.data()), found);
  }

  const SaveDecision decision =
      decideSave(loadedBytes, finding, bestTimes.bestTimesTable, newEntryRank);
  if (decision.failure != 0) return SaveOutcome{false, {}, false, 0, decision.failure};
  for (int k = 1; k <= kRecords; ++k) {
    const BestTimeEntry& entry = decision.table[k];
    const BestTimeRecord record = encodeRecord(entry.name, entry.seconds);
    std::copy(record.begin(), record.end(), table.begin() + (k - 1) * kRecordBytes);
  }

  // One positional write rather than ten, so a save is not torn between
  // records. A stop signal in the middle of it ends the program, but only
  // once the torn write is undone.
  std::size_t written = 0;
  std::optional<ProgramEnd> stop;
  if (!writeAt(p, file.fd(), table.data(), table.size(), 0, written, OnStop::fail, stop)) {
    const int error = errno;
    undoTornWrite(p, file.fd(), finding.bytes, written);
    if (stop) throw *stop;
    return SaveOutcome{
        false, {}, false, 0, saveFailureCode(errnoToFailureCode(error), newEntryRank)};
  }
  // The other programs may read the table before it is on the disk: what
  // they read is the same, and a slow flush holds none of them up. A stop
  // signal that came during a slow write ends the program now: the table is
  // written whole.
  unlockTable(file.fd());
  p.console.machine.endIfStopPending();
  int code = flushToDisk(p, file.fd()) ? 0 : errnoToFailureCode(errno);
  if (const int closed = file.close(p); code == 0) code = closed;
  return SaveOutcome{code == 0, decision.table, decision.merged, decision.newEntryRank,
                     saveFailureCode(code, newEntryRank)};
}

}  // namespace toetsrap
