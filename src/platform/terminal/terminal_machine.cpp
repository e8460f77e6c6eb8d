// The terminal machine: the signals, the terminal's modes, the clock, the
// keys and the screen writer put together on one terminal.
#include "platform/terminal/terminal_machine.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/audio/audio_tone_device.h"
#include "platform/terminal/start_limits.h"
#include "platform/terminal/terminal_signals.h"

namespace toetsrap {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
// How long a wait's finding that nothing waits stands in for a fresh look.
constexpr std::int64_t kSeenEmptyFreshNs = 1000000;

bool localeIsUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

bool widthOne(char32_t ch) { return wcwidth(static_cast<wchar_t>(ch)) == 1; }

void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    // A terminal that takes no more output must not keep a stopped program.
    if (n < 0 && errno == EINTR && stopSignal() != 0) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
      continue;
    }
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TerminalMachine::TerminalMachine(TerminalOptions options)
    : options_(options),
      utf8_(localeIsUtf8()),
      input_(utf8_ ? KeyDecoder::Encoding::Utf8 : KeyDecoder::Encoding::Latin1) {
  if (isatty(options_.inputFd) == 0 || isatty(options_.outputFd) == 0) {
    failure_ = StartFailure::notATerminal;
    return;
  }
  wakeReadFd_ = takeSignals();
  if (wakeReadFd_ < 0) {
    failure_ = StartFailure::noSignalPipe;
    failureDetail_.error = errno;
    return;
  }
  termios saved{};
  if (tcgetattr(options_.inputFd, &saved) != 0) {
    failure_ = StartFailure::notATerminal;
    return;
  }
  keepForRestore(options_.inputFd, options_.outputFd, saved);
  TerminfoLoad load = loadTerminfo(options_.outputFd, utf8_);
  failureDetail_.termName = load.termName;
  if (load.failure != StartFailure::none) {
    failure_ = load.failure;
    failureDetail_.missingCapability = load.missingCapability;
    failureDetail_.error = load.error;
    return;
  }
  // Every pass over the best times opens the file anew, long after the start.
  if (const DescriptorRoom fds =
          descriptorsAvailable(kLaterDescriptors + kSoundDescriptors + kPassDescriptors);
      !fds.enough) {
    failure_ = StartFailure::tooFewDescriptors;
    failureDetail_.descriptorLimit = fds.limit;
    failureDetail_.descriptorsNeeded = fds.needed;
    releaseTerminfo();
    return;
  }
  terminfoSize_ = load.size;
  for (auto& [bytes, key] : load.keySequences) input_.addSequence(std::move(bytes), std::move(key));
  const TerminalCapabilities& caps =
      writer_.emplace(std::move(load.capabilities), widthOne).capabilities();
  // The screen is cleared in default colours before the alternate screen is
  // left: where there is none, or it is switched off (GNU screen's default)
  // though terminfo names one, the shell's prompt would land inside the
  // program's last picture.
  keepRestoreBytes(caps.sgr0 + caps.cnorm + caps.rmkx + caps.clear + caps.rmcup);
  programTermios_ = programModes(saved);
  measureSize();
  clock_.hold(tooSmall());
  enterProgramMode();
  ready_ = true;
  tonesToOpen_ = true;  // once the first screen is out, or at the first tone
}

void TerminalMachine::openTones() {
  tonesToOpen_ = false;
  if (isatty(STDERR_FILENO) == 1) {
    // Only once it can be put back: the end's messages go to the terminal.
    savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (const int devNull = savedStderr_ < 0 ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        devNull >= 0) {
      dup2(devNull, STDERR_FILENO);
      close(devNull);
    }
  }
  bellWakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const SignalsKeptFromNewThreads keptFromTheToneThread;
  tones_ = openToneDevice(ToneDeviceHooks{[this] { return nowSubticks(); },
                                          [this] {
                                            bellPending_ = true;
                                            if (bellWakeFd_ >= 0) eventfd_write(bellWakeFd_, 1);
                                          }});
}

std::string TerminalMachine::failureMessage() const {
  return startFailureMessage(failure_, failureDetail_);
}

void TerminalMachine::enterProgramMode() {
  applyModes(options_.inputFd, programTermios_);
  markTerminalTaken();
  if (writer_) writer_->enter();  // these bytes go out with the first screen
}

TerminalMachine::~TerminalMachine() {
  tones_.reset();
  if (bellWakeFd_ >= 0) close(bellWakeFd_);
  if (terminalTaken()) {
    show();  // the last screen, as the program left it
    flush();
  }
  restoreTerminal();
  if (savedStderr_ >= 0) {
    dup2(savedStderr_, STDERR_FILENO);
    close(savedStderr_);
  }
  if (ready_) releaseTerminfo();
  if (wakeReadFd_ >= 0) releaseSignals(wakeReadFd_);
}

bool TerminalMachine::pump() {
  // A wait that has just found nothing to read spares this look: what came in
  // meanwhile is read at the next one, a moment later.
  if (std::exchange(seenEmpty_, false) &&
      TerminalClock::monotonicNs() - seenEmptyNs_ < kSeenEmptyFreshNs)
    return pumpReady(false, false);
  // One look at both the self-pipe and the terminal; only what is ready is read.
  pollfd fds[2] = {{wakeReadFd_, POLLIN, 0}, {options_.inputFd, POLLIN, 0}};
  if (poll(fds, 2, 0) <= 0) return pumpReady(false, false);
  return pumpReady(fds[0].revents != 0, fds[1].revents != 0);
}

bool TerminalMachine::pumpReady(bool signalsWaiting, bool inputWaiting, bool waiting) {
  bool woken = false;
  // One read a call: under a flood of signals the pipe never empties, and the
  // program must still reach its next event point. The same signals in one
  // read are acted on once.
  unsigned char signals[64];
  const ssize_t n =
      signalsWaiting && wakeReadFd_ >= 0 ? read(wakeReadFd_, signals, sizeof signals) : 0;
  if (n > 0) acceptWakeSignals();
  bool resized = false, continued = false, stopped = false;
  for (ssize_t i = 0; i < n; ++i) {
    const int signo = signals[i];
    if (signo == SIGWINCH) {
      resized = true;
    } else if (signo == SIGCONT) {
      continued = true;
    } else if (signo == SIGTSTP) {
      stopped = true;
    } else if (endStatus_ == 0) {
      endStatus_ = 128 + signo;
    }
  }
  if (stopped && endStatus_ == 0) suspend();
  // Whatever stopped the program (Ctrl+Z, SIGSTOP from a debugger or a
  // script), the shell has put back its own modes: the terminal is taken again.
  if (continued && !stopped && endStatus_ == 0) retake();
  if (resized) resize();
  if (resized || continued || stopped) {
    woken = true;
    if (writer_) writer_->redrawAll();
  }
  endIfStopPending();
  if (inputWaiting && !input_.read(options_.inputFd, clock_, waiting))
    endStatus_ = 128 + SIGHUP;  // the terminal went away
  input_.expire(clock_);
  endIfStopPending();
  return woken;
}

void TerminalMachine::endIfStopPending() {
  if (endStatus_ == 0 && stopSignal() != 0) endStatus_ = 128 + stopSignal();
  if (endStatus_ == 0) return;
  stopRepeating();
  throw ProgramEnd{endStatus_};
}

std::string TerminalMachine::takeKey() {
  pump();
  if (clock_.held() || input_.empty()) return {};
  return input_.take();
}

void TerminalMachine::waitUntil(Subticks deadline, bool wakeOnKey) {
  ringPendingBell();
  show();  // what the program presented goes out before it sleeps
  flush();
  // The audio device's thread starts only now, so that neither it nor the
  // library it may load competes with the first screen.
  if (tonesToOpen_) openTones();
  for (;;) {
    if (wakeOnKey && !clock_.held() && !input_.empty()) return;
    std::int64_t wakeNs = -1;
    // While held the clock stands still: only a resize or a signal goes on.
    if (deadline != kNoDeadline && !clock_.held()) wakeNs = clock_.wakeNsFor(deadline);
    const std::int64_t escapeMs = input_.deadlineMs();
    if (escapeMs >= 0) {
      const std::int64_t escapeNs = clock_.nsOfMs(escapeMs);
      if (wakeNs < 0 || escapeNs < wakeNs) wakeNs = escapeNs;
    }
    pollfd fds[3] = {
        {options_.inputFd, POLLIN, 0}, {wakeReadFd_, POLLIN, 0}, {bellWakeFd_, POLLIN, 0}};
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (wakeNs >= 0) {
      const std::int64_t leftNs = std::max<std::int64_t>(0, wakeNs - TerminalClock::monotonicNs());
      timeout.tv_sec = static_cast<time_t>(leftNs / kNsPerSecond);
      timeout.tv_nsec = static_cast<long>(leftNs % kNsPerSecond);
      timeoutPtr = &timeout;
    }
    // The wait looks at the terminal and the self-pipe before it sleeps, so
    // only what it found ready is read: one call per wake-up when idle.
    const int ready = ppoll(fds, bellWakeFd_ >= 0 ? 3 : 2, timeoutPtr, nullptr);
    if (ready > 0 && fds[2].revents != 0) {
      eventfd_t count = 0;
      eventfd_read(bellWakeFd_, &count);
      ringPendingBell();
      flush();
    }
    seenEmpty_ = ready == 0;
    seenEmptyNs_ = TerminalClock::monotonicNs();
    // A wait that is not for a key leaves the keys waiting: what comes
    // meanwhile beyond the buffer's keys is dropped.
    if (pumpReady(ready > 0 && fds[1].revents != 0, ready > 0 && fds[0].revents != 0, !wakeOnKey))
      return;  // resized or back from suspension: the caller presents
    if (deadline != kNoDeadline && nowSubticks() >= deadline) return;
  }
}

void TerminalMachine::suspend() {
  clock_.hold(true);  // stopped time is not the program's
  restoreTerminal();
  stopUntilContinued();
  retake();
}

void TerminalMachine::retake() {
  measureSize();
  clock_.hold(tooSmall());
  enterProgramMode();
}

void TerminalMachine::measureSize() { size_ = driverSize(options_.outputFd, terminfoSize_); }

void TerminalMachine::resize() {
  measureSize();
  clock_.hold(tooSmall());
  if (writer_) writer_->redrawAll();
}

void TerminalMachine::ringPendingBell() {
  if (!ready_ || !bellPending_.exchange(false)) return;
  writer_->bell();
}

void TerminalMachine::flush() {
  if (!writer_ || writer_->bytes().empty()) return;
  std::string& out = writer_->bytes();
  writeAll(options_.outputFd, out.data(), out.size());
  out.clear();
}

void TerminalMachine::present(const Screen& screen) {
  if (ready_) writer_->present(screen);
}

void TerminalMachine::show() {
  if (ready_) writer_->show(size_.rows, size_.columns);
}

}  // namespace toetsrap
