// How long the threads of a sound's way waited for a core: the kernel's
// account of each thread (its schedstat), read every few milliseconds, so
// that a test tells a tone the scheduler held up from one the player did.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace toetsrap::testing {

class RunQueueWaits {
 public:
  struct Wait {
    std::int64_t ns = 0;    // the longest a thread waited between two readings
    std::string thread;     // its name
    std::int64_t atNs = 0;  // when the reading saw it, since the start
  };

  // Watches every thread of this process (but its own) and of `processes`.
  explicit RunQueueWaits(std::vector<pid_t> processes);
  ~RunQueueWaits();
  RunQueueWaits(const RunQueueWaits&) = delete;
  RunQueueWaits& operator=(const RunQueueWaits&) = delete;

  // Stops reading; the longest wait seen.
  Wait stop();

 private:
  void watch();
  void read(std::int64_t sinceStartNs);

  std::vector<pid_t> processes_;
  std::map<pid_t, std::int64_t> delays_;  // each thread's run_delay so far
  Wait longest_;
  pid_t self_ = 0;
  std::atomic<bool> watching_{true};
  std::thread reader_;
};

}  // namespace toetsrap::testing
