// The signal handlers and their self-pipe: handlers only record, the program
// thread acts at its next event point.
#include "platform/terminal/terminal_signals.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace toetsrap {

namespace {

// Every signal whose default action ends the process is one of these, or a
// real-time signal, which is a stop signal too.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGUSR1,   SIGUSR2, SIGVTALRM,
                                SIGPROF, SIGIO,   SIGPWR, SIGSTKFLT, SIGXCPU};
// Raised by a fault in the thread that made it, or as if it were.
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int kQuitSignal = SIGQUIT;  // a crash the user asks for: a core, the terminal back
// Every write already handles its error (EPIPE, EFBIG): the signal adds nothing.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int kWakeSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
// Repeats the interruption every 100 ms until the program has ended, for a
// stop signal that came just before a blocking call began.
constexpr int kStopRepeatSignal = SIGALRM;
constexpr long kStopRepeatNs = 100000000;
// Room for restoreTerminal on the alternate stack, with the kernel's frame.
constexpr std::size_t kAltStackBytes = 64 * 1024;

// What the signal handlers may touch; set while a machine lives. Handlers on
// any thread read these, so they are atomics that never need a lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);
std::atomic<int> gWakeWriteFd{-1};
std::atomic<pid_t> gProgramThread{0};
std::atomic<int> gStopSignal{0};  // the first stop signal that arrived
int gRestoreInputFd = -1;
int gRestoreOutputFd = -1;
termios gSavedTermios{};
char gRestoreBytes[256];
std::size_t gRestoreLength = 0;
std::atomic<bool> gTerminalTaken{false};
std::terminate_handler gPreviousTerminate = nullptr;
// Armed by the first stop signal, it sends kStopRepeatSignal to the program
// thread; timer_settime, unlike setitimer, may be called in a handler.
timer_t gStopRepeatTimer{};
std::atomic<bool> gStopRepeatTimerMade{false};
// How many of the handlers below are running now, on any thread: the release
// waits for them before it closes or deletes what they use.
std::atomic<int> gHandlersRunning{0};
// The alternate stack the crash handlers run on, so that a stack overflow
// still restores the terminal, and the one the program thread had.
void* gAltStack = MAP_FAILED;
std::size_t gAltStackBytes = 0;
stack_t gPreviousAltStack{};

struct sigaction gPreviousActions[NSIG];
sigset_t gPreviousMask;  // the program thread's, for the wake signals a handler left blocked

// Held for the whole of a handler: counts it as running, keeps errno.
class InHandler {
 public:
  InHandler() { ++gHandlersRunning; }
  ~InHandler() {
    --gHandlersRunning;
    errno = savedErrno_;
  }
  InHandler(const InHandler&) = delete;
  InHandler& operator=(const InHandler&) = delete;

 private:
  int savedErrno_ = errno;
};

void wake(int signo) {
  const unsigned char b = static_cast<unsigned char>(signo);
  if (const int fd = gWakeWriteFd.load(); fd >= 0) (void)!write(fd, &b, 1);
}

// The signal stays blocked in this thread once its handler returns, until the
// program thread has read the pipe (acceptWakeSignals): a flood of it would
// otherwise be delivered at every return to the program's code, which would
// never run again.
void onWakeSignal(int signo, siginfo_t*, void* context) {
  const InHandler running;
  wake(signo);
  sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signo);
}

// The program thread must see a stop signal: only there does it interrupt the
// call that blocks (another thread, the audio library's, may have caught it).
bool passedToProgramThread(int signo) {
  const pid_t programThread = gProgramThread.load();
  if (programThread == 0 || gettid() == programThread) return false;
  syscall(SYS_tgkill, getpid(), programThread, signo);
  return true;
}

void armStopRepeat(long intervalNs) {
  if (!gStopRepeatTimerMade) return;
  itimerspec repeat{};
  repeat.it_interval.tv_nsec = intervalNs;
  repeat.it_value.tv_nsec = intervalNs;
  timer_settime(gStopRepeatTimer, 0, &repeat, nullptr);
}

// Installed without SA_RESTART: the call it interrupts fails with EINTR.
void onStopSignal(int signo) {
  const InHandler running;
  if (passedToProgramThread(signo)) return;
  int none = 0;
  if (gStopSignal.compare_exchange_strong(none, signo)) armStopRepeat(kStopRepeatNs);
  wake(signo);
}

// Before a stop signal has armed the repeat, the alarm came from outside:
// then it ends the program as a stop signal.
void onStopRepeat(int signo) {
  if (gStopSignal.load() == 0) {
    onStopSignal(signo);
    return;
  }
  const InHandler running;
  passedToProgramThread(signo);
}

void onCrashSignal(int signo) {
  restoreTerminal();
  signal(signo, SIG_DFL);
  raise(signo);
}

void onTerminate() {
  restoreTerminal();
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

template <typename Each>
void forEachStopSignal(Each each) {
  for (const int signo : kStopSignals) each(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) each(signo);
}

// Every signal a handler of ours takes.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  forEachStopSignal([&](int signo) { sigaddset(&set, signo); });
  for (const int signo : kWakeSignals) sigaddset(&set, signo);
  for (const int signo : kCrashSignals) sigaddset(&set, signo);
  sigaddset(&set, kStopRepeatSignal);
  sigaddset(&set, kQuitSignal);
  return set;
}

// The action for signo: the other handled signals wait while it runs, so no
// handler ever runs inside another.
struct sigaction actionFor(int signo, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = handledSignals();
  sigdelset(&action.sa_mask, signo);
  return action;
}

struct sigaction wakeAction(int signo) {
  struct sigaction action = actionFor(signo, nullptr, SA_RESTART | SA_SIGINFO);
  action.sa_sigaction = onWakeSignal;
  return action;
}

// Keeps the action it replaces, to be put back at the release.
void install(int signo, void (*handler)(int), int flags) {
  const struct sigaction action = actionFor(signo, handler, flags);
  sigaction(signo, &action, &gPreviousActions[signo]);
}

void putBack(int signo) { sigaction(signo, &gPreviousActions[signo], nullptr); }

void releaseAltStack() {
  if (gAltStack == MAP_FAILED) return;
  sigaltstack(&gPreviousAltStack, nullptr);
  munmap(gAltStack, gAltStackBytes);
  gAltStack = MAP_FAILED;
}

// The crash handlers' own stack, so that a stack overflow still restores the terminal.
void takeAltStack() {
  const long least = sysconf(_SC_SIGSTKSZ);
  gAltStackBytes = std::max(kAltStackBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
  gAltStack =
      mmap(nullptr, gAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (gAltStack == MAP_FAILED) return;  // the handlers then run where they can
  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = gAltStackBytes;
  if (sigaltstack(&alt, &gPreviousAltStack) != 0) {
    munmap(gAltStack, gAltStackBytes);
    gAltStack = MAP_FAILED;
  }
}

// The signals the program thread takes that come from outside it: the crash
// signals of a fault stay open in every thread, so the thread that faults
// restores the terminal.
sigset_t signalsFromOutside() {
  sigset_t set;
  sigemptyset(&set);
  forEachStopSignal([&](int signo) { sigaddset(&set, signo); });
  for (const int signo : kWakeSignals) sigaddset(&set, signo);
  sigaddset(&set, kStopRepeatSignal);
  sigaddset(&set, kQuitSignal);
  return set;
}

}  // namespace

int takeSignals() {
  int wakePipe[2];
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  sigevent toProgramThread{};
  toProgramThread.sigev_notify = SIGEV_THREAD_ID;
  toProgramThread.sigev_signo = kStopRepeatSignal;
  toProgramThread._sigev_un._tid = gettid();  // sigev_notify_thread_id, which glibc 2.36 lacks
  // Without a timer (no pending signal allowed: ulimit -i 0) a stop signal is
  // not repeated; it still ends every wait of the program's own.
  gStopRepeatTimerMade = timer_create(CLOCK_MONOTONIC, &toProgramThread, &gStopRepeatTimer) == 0;
  gStopSignal = 0;
  gProgramThread = gettid();
  gWakeWriteFd = wakePipe[1];
  takeAltStack();
  // Installed before the terminal library starts, so that it adds none of its own.
  pthread_sigmask(SIG_BLOCK, nullptr, &gPreviousMask);
  for (const int signo : kWakeSignals) {
    const struct sigaction action = wakeAction(signo);
    sigaction(signo, &action, &gPreviousActions[signo]);
  }
  forEachStopSignal([](int signo) { install(signo, onStopSignal, 0); });
  install(kStopRepeatSignal, onStopRepeat, 0);
  constexpr int kCrashFlags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (const int signo : kCrashSignals) install(signo, onCrashSignal, kCrashFlags);
  install(kQuitSignal, onCrashSignal, kCrashFlags);
  for (const int signo : kIgnoredSignals) install(signo, SIG_IGN, 0);
  gPreviousTerminate = std::set_terminate(onTerminate);
  return wakePipe[0];
}

void releaseSignals(int wakeReadFd) {
  std::set_terminate(gPreviousTerminate);
  stopRepeating();
  for (const int signo : kWakeSignals) putBack(signo);
  acceptWakeSignals();  // what a handler left blocked, as the thread had it
  forEachStopSignal(putBack);
  putBack(kStopRepeatSignal);
  for (const int signo : kCrashSignals) putBack(signo);
  putBack(kQuitSignal);
  for (const int signo : kIgnoredSignals) putBack(signo);
  // A handler that starts on another thread from now finds nothing to use;
  // one that already has them finishes before they are closed, so none
  // writes to a descriptor closed or already reused.
  const int wakeWriteFd = gWakeWriteFd.exchange(-1);
  gProgramThread = 0;
  const bool timerMade = gStopRepeatTimerMade.exchange(false);
  while (gHandlersRunning.load() != 0) sched_yield();
  close(wakeWriteFd);
  close(wakeReadFd);
  if (timerMade) timer_delete(gStopRepeatTimer);
  releaseAltStack();
}

void keepForRestore(int inputFd, int outputFd, const termios& saved) {
  gSavedTermios = saved;
  gRestoreInputFd = inputFd;
  gRestoreOutputFd = outputFd;
}

void keepRestoreBytes(std::string_view bytes) {
  gRestoreLength = std::min(bytes.size(), sizeof gRestoreBytes);
  std::memcpy(gRestoreBytes, bytes.data(), gRestoreLength);
}

void markTerminalTaken() { gTerminalTaken = true; }

bool terminalTaken() { return gTerminalTaken; }

void restoreTerminal() {
  if (!gTerminalTaken.exchange(false)) return;
  std::size_t done = 0;
  while (done < gRestoreLength) {
    const ssize_t n = write(gRestoreOutputFd, gRestoreBytes + done, gRestoreLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(gRestoreInputFd, TCSANOW, &gSavedTermios);
}

void acceptWakeSignals() {
  sigset_t wakeSignals;
  sigemptyset(&wakeSignals);
  for (const int signo : kWakeSignals)
    if (sigismember(&gPreviousMask, signo) == 0) sigaddset(&wakeSignals, signo);
  pthread_sigmask(SIG_UNBLOCK, &wakeSignals, nullptr);
}

int stopSignal() { return gStopSignal.load(); }

void stopRepeating() { armStopRepeat(0); }

void stopUntilContinued() {
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until fg
  // Back to our handler; the action the process had stays kept for the release.
  const struct sigaction action = wakeAction(SIGTSTP);
  sigaction(SIGTSTP, &action, nullptr);
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
  const sigset_t set = signalsFromOutside();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace toetsrap
