// Loading and saving the best-times file in place. Every failing system call
// goes to the trap with its failure code; the sequence then takes its next step.
#include "besttimes/best_times_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "besttimes/failure_trap.h"

namespace toetsrap {

namespace {

constexpr int kNotOpen = -1;

void reportErrno(Program& p) { reportFailure(p, errnoToFailureCode(errno)); }

int openFile(Program& p, int flags) {
  const int fd = openat(p.bestTimesDirFd, kBestTimesFileName, flags | O_CLOEXEC, 0666);
  if (fd < 0) reportErrno(p);
  return fd;
}

void closeFile(Program& p, int& fd) {
  if (fd == kNotOpen) return;
  // Linux releases the descriptor even when close reports an error.
  if (close(fd) != 0) reportErrno(p);
  fd = kNotOpen;
}

// Reads up to len bytes at offset; bytes past the end of the file stay zero.
bool readAt(int fd, std::uint8_t* data, std::size_t len, off_t offset) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd, data + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes all of data at offset, finishing short writes; false with errno set.
bool writeAt(int fd, const std::uint8_t* data, std::size_t len, off_t offset) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pwrite(fd, data + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void loadBestTimes(Program& p) {
  // 1-3: the existence test opens read-only, so a missing file is never created.
  int fd = openFile(p, O_RDONLY);
  closeFile(p, fd);
  if (p.bestTimesFailed != 0) return;

  fd = openFile(p, O_RDWR | O_CREAT);
  if (p.bestTimesFailed != 0) {
    closeFile(p, fd);
    return;
  }

  for (int k = 1; k <= 10; ++k) {
    // A file that is not open fails each read with EBADF, a silent failure.
    BestTimeRecord record{};
    if (!readAt(fd, record.data(), record.size(), static_cast<off_t>((k - 1) * kRecordBytes))) {
      // The entry keeps what it held before the load.
      reportErrno(p);
      continue;
    }
    p.bestTimesTable[k] = BestTimeEntry{recordName(record), recordSeconds(record)};
  }
  closeFile(p, fd);
}

void saveBestTimes(Program& p) {
  int fd = openFile(p, O_RDWR | O_CREAT);
  if (p.bestTimesFailed != 0) {
    closeFile(p, fd);
    return;
  }

  std::array<std::uint8_t, kTableBytes> table{};
  for (int k = 1; k <= 10; ++k) {
    const BestTimeEntry& entry = p.bestTimesTable[k];
    const BestTimeRecord record = encodeRecord(entry.name, entry.seconds);
    std::copy(record.begin(), record.end(), table.begin() + (k - 1) * kRecordBytes);
  }

  // One positional write rather than ten, so a save is not torn between records.
  if (!writeAt(fd, table.data(), table.size(), 0)) reportErrno(p);
  if (fsync(fd) != 0) reportErrno(p);
  closeFile(p, fd);
}

}  // namespace toetsrap
