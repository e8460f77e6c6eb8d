// Preloaded into the real program by the crash tests. Once the file named by
// WAIT_FAULT_TRIGGER exists, the program's next wait (ppoll) throws an
// exception that nothing catches, or, with WAIT_FAULT=terminate, calls
// std::terminate: the two ways out that no signal can bring about. With
// WAIT_FAULT=overflow it recurses until the stack runs out. With
// WAIT_FAULT_THREAD naming a thread, the fault comes in that thread's next
// wait on a condition variable instead (the tone device's threads wait so).
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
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

const char* faultThread() { return std::getenv("WAIT_FAULT_THREAD"); }

bool triggered() {
  const char* trigger = std::getenv("WAIT_FAULT_TRIGGER");
  return trigger != nullptr && access(trigger, F_OK) == 0;
}

// The fault in the thread WAIT_FAULT_THREAD names, once triggered.
void faultInNamedThread() {
  const char* name = faultThread();
  if (name == nullptr || !triggered()) return;
  char own[16] = {};
  if (pthread_getname_np(pthread_self(), own, sizeof own) != 0 || std::strcmp(own, name) != 0)
    return;
  const char* how = std::getenv("WAIT_FAULT");
  if (how != nullptr && std::strcmp(how, "overflow") == 0) deeper(0);
  std::abort();
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*);
  static const auto real = next<Wait>("pthread_cond_wait");
  faultInNamedThread();
  return real(cond, mutex);
}

extern "C" int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                      const struct timespec* until) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
  static const auto real = next<Wait>("pthread_cond_timedwait");
  faultInNamedThread();
  return real(cond, mutex, until);
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const struct timespec* until) {
  using Wait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
  static const auto real = next<Wait>("pthread_cond_clockwait");
  faultInNamedThread();
  return real(cond, mutex, clock, until);
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
  using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  static const auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
  if (faultThread() == nullptr && triggered()) {
    const char* how = std::getenv("WAIT_FAULT");
    if (how != nullptr && std::strcmp(how, "terminate") == 0) std::terminate();
    if (how != nullptr && std::strcmp(how, "overflow") == 0) return static_cast<int>(deeper(0));
    throw std::runtime_error("a fault in the wait");
  }
  return real(fds, count, timeout, mask);
}
