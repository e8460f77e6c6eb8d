// Preloaded into the real program by the crash tests. Once the file named by
// WAIT_FAULT_TRIGGER exists, the program's next wait (ppoll) throws an
// exception that nothing catches, or, with WAIT_FAULT=terminate, calls
// std::terminate: the two ways out that no signal can bring about.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
  using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  static const auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
  const char* trigger = std::getenv("WAIT_FAULT_TRIGGER");
  if (trigger != nullptr && access(trigger, F_OK) == 0) {
    const char* how = std::getenv("WAIT_FAULT");
    if (how != nullptr && std::strcmp(how, "terminate") == 0) std::terminate();
    throw std::runtime_error("a fault in the wait");
  }
  return real(fds, count, timeout, mask);
}
