// Another process that holds a lock on a file's first bytes, as another
// program's load (F_RDLCK) or save (F_WRLCK) does, for a while or for good.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace toetsrap::testing {

class LockHolder {
 public:
  // Holds the lock for holdMs, or until this object ends (-1).
  LockHolder(const std::filesystem::path& file, short type, int holdMs = -1);
  ~LockHolder();  // ends the process, and with it the lock
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // Whether the process got the lock.
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace toetsrap::testing
