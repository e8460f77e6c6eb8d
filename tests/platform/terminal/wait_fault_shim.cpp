// Preloaded into the real program by the crash tests. Once the file named by
// WAIT_FAULT_TRIGGER exists, the program's next wait (ppoll) throws an
// exception that nothing catches, or, with WAIT_FAULT=terminate, calls
// std::terminate: the two ways out that no signal can bring about. With
// WAIT_FAULT=overflow it recurses until the stack runs out.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

// Each call keeps a page of the stack in use; the stack ends long before the depth.
[[gnu::noinline]] std::size_t deeper(std::size_t depth) {
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  if (depth > (std::size_t{1} << 40)) return 0;
  return deeper(depth + 1) + static_cast<std::size_t>(page[0]);
}

}  // namespace

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
  using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  static const auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
  const char* trigger = std::getenv("WAIT_FAULT_TRIGGER");
  if (trigger != nullptr && access(trigger, F_OK) == 0) {
    const char* how = std::getenv("WAIT_FAULT");
    if (how != nullptr && std::strcmp(how, "terminate") == 0) std::terminate();
    if (how != nullptr && std::strcmp(how, "overflow") == 0) return static_cast<int>(deeper(0));
    throw std::runtime_error("a fault in the wait");
  }
  return real(fds, count, timeout, mask);
}
