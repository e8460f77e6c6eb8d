/*
 * Forks a child that takes the lock and reports one byte through a pipe; the constructor waits for
 * that byte, so held() is settled once it returns, and the destructor kills and reaps the child.
 */
#include "support/lock_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace toetsrap::testing {

LockHolder::LockHolder(const std::filesystem::path& file, short type, int holdMs) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    const int fd = open(file.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    if (holdMs < 0) {
      for (;;) pause();
    }
    const timespec hold{holdMs / 1000, (holdMs % 1000) * 1000000L};
    nanosleep(&hold, nullptr);
    _exit(0);
  }
  // The parent must close its own write end first, or a child that died without reporting would
  // leave the read below waiting forever.
  close(ready[1]);
  char ok = 0;
  held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
}

LockHolder::~LockHolder() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace toetsrap::testing
