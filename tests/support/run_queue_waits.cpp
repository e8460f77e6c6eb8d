// Reads /proc/<pid>/task/<tid>/schedstat: run time, time waited on a run
// queue (run_delay), time slices, in nanoseconds. A wait is counted once it
// ends, so a wait longer than the readings' spacing shows as one step.
#include "run_queue_waits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace toetsrap::testing {
namespace {

using namespace std::chrono_literals;

// Reads a small /proc file whole, without the allocations of a stream.
std::optional<std::string> readSmall(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 256> buffer{};
  // One read has to do: at most 255 bytes are kept, and an empty file counts as a failure like an
  // error does.
  const ssize_t n = ::read(fd, buffer.data(), buffer.size() - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::optional<std::int64_t> runDelayOf(const std::string& task) {
  const std::optional<std::string> stat = readSmall(task + "/schedstat");
  if (!stat) return std::nullopt;
  // The wait is the second field: in "5000 1200 7" the first space is at 4, parsing starts at the
  // 1 and stops at the next space, giving 1200.
  const std::size_t second = stat->find(' ');
  if (second == std::string::npos) return std::nullopt;
  std::int64_t delay = 0;
  const char* from = stat->data() + second + 1;
  if (std::from_chars(from, stat->data() + stat->size(), delay).ec != std::errc{}) {
    return std::nullopt;
  }
  return delay;
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RunQueueWaits::RunQueueWaits(std::vector<pid_t> processes) : processes_(std::move(processes)) {
  processes_.push_back(getpid());
  read(0);  // the accounts so far are the baseline
  // Started only after the baseline is in, so that delays_ and longest_ are never used by two
  // threads at once.
  reader_ = std::thread([this] { watch(); });
}

RunQueueWaits::~RunQueueWaits() { stop(); }

RunQueueWaits::Wait RunQueueWaits::stop() {
  watching_ = false;
  // The join comes before longest_ is read, as the reader writes it without a lock. A second call,
  // such as the destructor's, finds nothing to join.
  if (reader_.joinable()) reader_.join();
  return longest_;
}

void RunQueueWaits::watch() {
  // The kernel's thread id, as the task directory lists it, so that read() can skip this thread.
  self_ = static_cast<pid_t>(syscall(SYS_gettid));
  const std::int64_t startNs = steadyNs();
  while (watching_) {
    std::this_thread::sleep_for(5ms);
    read(steadyNs() - startNs);
  }
}

void RunQueueWaits::read(std::int64_t sinceStartNs) {
  for (const pid_t pid : processes_) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      // "." and ".." turn into 0 here and are skipped.
      if (tid <= 0 || tid == self_) continue;
      const std::string task = tasks + "/" + entry->d_name;
      const std::optional<std::int64_t> delay = runDelayOf(task);
      // A thread may end between the listing and this reading.
      if (!delay) continue;
      // A thread first seen now only sets its baseline. After that the growth counts: from 1000000
      // to 9500000 is a wait of 8500000 ns, possibly several shorter ones added up.
      const auto [seen, fresh] = delays_.try_emplace(tid, *delay);
      if (!fresh && *delay - seen->second > longest_.ns) {
        std::string name = readSmall(task + "/comm").value_or("?");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        longest_ = {*delay - seen->second, name, sinceStartNs};
      }
      seen->second = *delay;
    }
    closedir(dir);
  }
}

}  // namespace toetsrap::testing
