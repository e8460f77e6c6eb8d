// Loading and saving the best-times file in place. Every failing system call
// goes to the trap with its failure code; the sequence then takes its next step.
#include "besttimes/best_times_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "besttimes/failure_trap.h"
#include "besttimes/result_ranking.h"

namespace toetsrap {

namespace {

constexpr int kNotOpen = -1;
// A file system may fail a call with EINTR without any stop signal (a resize
// interrupted it); such a call is retried, but not forever.
constexpr int kInterruptRetries = 100;

// Another program saves its table in well under this; a lock held longer
// (a hung disk, a foreign program) costs the pass its load or save, not a hang.
constexpr long kLockWaitMs = 2000;
constexpr long kLockPollMs = 5;

void reportErrno(Shell& p) { reportFailure(p, errnoToFailureCode(errno)); }

// After a call failed with EINTR: ends the program when a stop signal
// interrupted it; otherwise tells whether the call may be tried again.
bool retryInterrupted(Shell& p, int& retries) {
  if (errno != EINTR) return false;
  p.console.machine.endIfStopPending();
  return ++retries <= kInterruptRetries;
}

// Opens without ever waiting: O_NONBLOCK keeps a FIFO or a device from
// blocking the open, and only a regular file is kept open. Anything else
// counts as refused access, except at the existence test, which only asks
// whether the name is there. Returns kNotOpen when nothing is open.
int openFile(Shell& p, const BestTimesState& bestTimes, int flags) {
  const bool existenceTest = (flags & O_ACCMODE) == O_RDONLY;
  int retries = 0;
  struct stat st = {};
  // Looked at first, so that a device is not even opened.
  while (fstatat(bestTimes.bestTimesDirFd, kBestTimesFileName, &st, 0) != 0) {
    if (!retryInterrupted(p, retries)) break;
  }
  bool regular = st.st_mode == 0 || S_ISREG(st.st_mode);  // 0: not there, or not known
  int fd = kNotOpen;
  if (regular) {
    while ((fd = openat(bestTimes.bestTimesDirFd, kBestTimesFileName,
                        flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)) < 0) {
      if (!retryInterrupted(p, retries)) {
        reportErrno(p);
        return kNotOpen;
      }
    }
    // It may have been replaced since it was looked at.
    if (fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      const int error = errno;
      close(fd);
      reportFailure(p, errnoToFailureCode(error));
      return kNotOpen;
    }
    regular = S_ISREG(st.st_mode);
  }
  if (regular) return fd;
  if (fd != kNotOpen) close(fd);
  if (!existenceTest) reportFailure(p, kPathFileAccess);
  return kNotOpen;
}

void closeFile(Shell& p, int& fd) {
  if (fd == kNotOpen) return;
  // Linux releases the descriptor even when close reports an error, so an
  // interrupted close is not tried again.
  if (close(fd) != 0) {
    if (errno == EINTR) p.console.machine.endIfStopPending();
    reportErrno(p);
  }
  fd = kNotOpen;
}

// Reads up to len bytes at offset; bytes past the end of the file stay zero.
// done tells how many the file had.
bool readAt(Shell& p, int fd, std::uint8_t* data, std::size_t len, off_t offset,
            std::size_t& done) {
  done = 0;
  int retries = 0;
  while (done < len) {
    const ssize_t n = pread(fd, data + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && retryInterrupted(p, retries)) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes all of data at offset, finishing short writes; false with errno set,
// and done telling how many bytes were written before the failure.
bool writeAt(Shell& p, int fd, const std::uint8_t* data, std::size_t len, off_t offset,
             std::size_t& done) {
  done = 0;
  int retries = 0;
  while (done < len) {
    const ssize_t n = pwrite(fd, data + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && retryInterrupted(p, retries)) continue;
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
  if (!writeAt(p, fd, reinterpret_cast<const std::uint8_t*>(old.data()),
               std::min(written, old.size()), 0, restored))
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
// write), waiting at most kLockWaitMs for another program to let go. The lock
// belongs to the open file, not the process, so it goes with the close, and
// with the descriptor when the program ends in any way at all. A file system
// that keeps no locks is used as before, unlocked. Reports a lock that cannot
// be had (a failure the trap passes over) and returns false.
bool lockTable(Shell& p, int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = kTableBytes;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int retries = 0;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    const int error = errno;
    if (error == EINTR && retryInterrupted(p, retries)) continue;
    if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) return true;
    const bool held = error == EAGAIN || error == EACCES;
    if (!held || elapsedMsSince(start) >= kLockWaitMs) {
      reportFailure(p, errnoToFailureCode(held ? EAGAIN : error));
      return false;
    }
    const timespec pause{0, kLockPollMs * 1000000};
    if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) p.console.machine.endIfStopPending();
  }
}

bool flushToDisk(Shell& p, int fd) {
  int retries = 0;
  while (fsync(fd) != 0)
    if (!retryInterrupted(p, retries)) return false;
  return true;
}

}  // namespace

void loadBestTimes(Shell& p, BestTimesState& bestTimes) {
  bestTimes.bestTimesOnDisk.reset();
  // 1-3: the existence test opens read-only, so a missing file is never created.
  int fd = openFile(p, bestTimes, O_RDONLY);
  closeFile(p, fd);
  if (bestTimes.bestTimesFailed != 0) return;

  fd = openFile(p, bestTimes, O_RDWR | O_CREAT);
  if (bestTimes.bestTimesFailed != 0) {
    closeFile(p, fd);
    return;
  }

  // Under a shared lock, so a table another program is writing is never read
  // half old, half new. A file that is not open needs none: its reads fail.
  if (fd != kNotOpen && !lockTable(p, fd, F_RDLCK)) {
    closeFile(p, fd);
    return;
  }
  bool complete = true;
  std::string onDisk;
  for (int k = 1; k <= kRecords; ++k) {
    // A file that is not open fails each read with EBADF, a silent failure.
    BestTimeRecord record{};
    std::size_t got = 0;
    if (!readAt(p, fd, record.data(), record.size(), static_cast<off_t>((k - 1) * kRecordBytes),
                got)) {
      // The entry keeps what it held before the load.
      reportErrno(p);
      complete = false;
      continue;
    }
    if (onDisk.size() == static_cast<std::size_t>((k - 1) * kRecordBytes))
      onDisk.append(reinterpret_cast<const char*>(record.data()), got);
    bestTimes.bestTimesTable[k] = BestTimeEntry{recordName(record), recordSeconds(record)};
  }
  closeFile(p, fd);
  if (complete) bestTimes.bestTimesOnDisk = std::move(onDisk);
}

void saveBestTimes(Shell& p, BestTimesState& bestTimes, int newEntryRank) {
  int fd = openFile(p, bestTimes, O_RDWR | O_CREAT);
  if (bestTimes.bestTimesFailed != 0) {
    closeFile(p, fd);
    return;
  }
  // The lock is held from the read below until the close, so no other
  // program saves between the two and loses this one's result or its own.
  if (fd != kNotOpen && !lockTable(p, fd, F_WRLCK)) {
    closeFile(p, fd);
    return;
  }
  std::array<std::uint8_t, kTableBytes> table{};
  std::size_t found = 0;
  // A file that is not open is left to the writes below, which fail.
  if (fd != kNotOpen && !readAt(p, fd, table.data(), table.size(), 0, found)) {
    // Without the table as it stands, nothing is written over it.
    reportErrno(p);
    closeFile(p, fd);
    return;
  }
  const std::string onDisk(reinterpret_cast<const char*>(table.data()), found);
  if (fd != kNotOpen && bestTimes.bestTimesOnDisk && onDisk != *bestTimes.bestTimesOnDisk) {
    // Another program saved since this pass loaded: its table is the one to
    // keep, with this pass's entry ranked into it.
    const std::optional<BestTimeEntry> entry =
        newEntryRank != 0 ? std::optional(bestTimes.bestTimesTable[newEntryRank]) : std::nullopt;
    for (int k = 1; k <= kRecords; ++k) {
      BestTimeRecord record{};
      std::copy_n(table.begin() + (k - 1) * kRecordBytes, kRecordBytes, record.begin());
      bestTimes.bestTimesTable[k] = BestTimeEntry{recordName(record), recordSeconds(record)};
    }
    if (entry) admitBestTime(bestTimes, *entry);
  }

  for (int k = 1; k <= kRecords; ++k) {
    const BestTimeEntry& entry = bestTimes.bestTimesTable[k];
    const BestTimeRecord record = encodeRecord(entry.name, entry.seconds);
    std::copy(record.begin(), record.end(), table.begin() + (k - 1) * kRecordBytes);
  }

  // One positional write rather than ten, so a save is not torn between records.
  std::size_t written = 0;
  if (!writeAt(p, fd, table.data(), table.size(), 0, written)) {
    const int error = errno;
    undoTornWrite(p, fd, onDisk, written);
    reportFailure(p, errnoToFailureCode(error));
  }
  if (!flushToDisk(p, fd)) reportErrno(p);
  closeFile(p, fd);
}

}  // namespace toetsrap
