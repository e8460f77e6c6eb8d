#include "platform/terminal/terminal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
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
constexpr suseconds_t kStopRepeatUs = 100000;

// What the signal handlers may touch; set while a machine lives.
int gWakeWriteFd = -1;
int gRestoreInputFd = -1;
int gRestoreOutputFd = -1;
termios gSavedTermios{};
char gRestoreBytes[256];
std::size_t gRestoreLength = 0;
std::atomic<bool> gTerminalTaken{false};
std::terminate_handler gPreviousTerminate = nullptr;
volatile sig_atomic_t gStopSignal = 0;  // the first stop signal that arrived
pid_t gProgramThread = 0;

struct sigaction gPreviousActions[NSIG];

void onWakeSignal(int signo) {
  const int savedErrno = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  if (gWakeWriteFd >= 0) (void)!write(gWakeWriteFd, &b, 1);
  errno = savedErrno;
}

// The program thread must see a stop signal: only there does it interrupt the
// call that blocks (another thread, the audio library's, may have caught it).
bool passedToProgramThread(int signo) {
  if (gProgramThread == 0 || gettid() == gProgramThread) return false;
  syscall(SYS_tgkill, getpid(), gProgramThread, signo);
  return true;
}

// Installed without SA_RESTART: the call it interrupts fails with EINTR.
void onStopSignal(int signo) {
  const int savedErrno = errno;
  if (!passedToProgramThread(signo)) {
    if (gStopSignal == 0) {
      gStopSignal = signo;
      itimerval repeat{};
      repeat.it_interval.tv_usec = kStopRepeatUs;
      repeat.it_value.tv_usec = kStopRepeatUs;
      setitimer(ITIMER_REAL, &repeat, nullptr);
    }
    const unsigned char b = static_cast<unsigned char>(signo);
    if (gWakeWriteFd >= 0) (void)!write(gWakeWriteFd, &b, 1);
  }
  errno = savedErrno;
}

// Before a stop signal has armed the repeat, the alarm came from outside:
// then it ends the program as a stop signal.
void onStopRepeat(int signo) {
  if (gStopSignal == 0) {
    onStopSignal(signo);
    return;
  }
  const int savedErrno = errno;
  passedToProgramThread(signo);
  errno = savedErrno;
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

void install(int signo, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signo, &action, &gPreviousActions[signo]);
}

void putBack(int signo) { sigaction(signo, &gPreviousActions[signo], nullptr); }

template <typename Each>
void forEachStopSignal(Each each) {
  for (const int signo : kStopSignals) each(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) each(signo);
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
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  gWakeWriteFd = wake[1];
  gStopSignal = 0;
  gProgramThread = gettid();
  // Installed before the terminal library starts, so that it adds none of its own.
  for (const int signo : kWakeSignals) install(signo, onWakeSignal, SA_RESTART);
  forEachStopSignal([](int signo) { install(signo, onStopSignal, 0); });
  install(kStopRepeatSignal, onStopRepeat, 0);
  for (const int signo : kCrashSignals) install(signo, onCrashSignal, SA_RESETHAND | SA_NODEFER);
  install(kQuitSignal, onCrashSignal, SA_RESETHAND | SA_NODEFER);
  for (const int signo : kIgnoredSignals) install(signo, SIG_IGN, 0);
  gPreviousTerminate = std::set_terminate(onTerminate);
  return wake[0];
}

void releaseSignals(int wakeReadFd) {
  std::set_terminate(gPreviousTerminate);
  stopRepeating();
  for (const int signo : kWakeSignals) putBack(signo);
  forEachStopSignal(putBack);
  putBack(kStopRepeatSignal);
  for (const int signo : kCrashSignals) putBack(signo);
  putBack(kQuitSignal);
  for (const int signo : kIgnoredSignals) putBack(signo);
  close(wakeReadFd);
  close(gWakeWriteFd);
  gWakeWriteFd = -1;
  gProgramThread = 0;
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

int stopSignal() { return gStopSignal; }

void stopRepeating() {
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

void stopUntilContinued() {
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until fg
  install(SIGTSTP, onWakeSignal, SA_RESTART);
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
  const sigset_t set = signalsFromOutside();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace toetsrap
