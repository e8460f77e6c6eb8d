// The terminal machine. Signals only write their number to a self-pipe; the
// program thread reads it at its next takeKey or waitUntil. A stop signal
// also interrupts whatever call the program thread is blocked in, so that a
// file system that never answers cannot keep the program. A crash or an
// uncaught exception restores the terminal with write(2) from saved bytes.
// Cells go out through our own diff rather than curses windows, which reset
// the attributes after every refresh and so cost some 35 bytes a letter.
#include "platform/terminal/terminal_machine.h"

#include "platform/audio/audio_tone_device.h"
#include "platform/codec/cp437.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string_view>
#include <utility>

// Last: they define every terminfo capability name as a macro.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace toetsrap {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;
// How long a wait's finding that nothing waits stands in for a fresh look.
constexpr std::int64_t kSeenEmptyFreshNs = kNsPerMs;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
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

// Async-signal-safe: normal screen, cursor shown, modes and colours reset.
void restoreTerminalRaw() {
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

void onStopRepeat(int signo) {
  const int savedErrno = errno;
  passedToProgramThread(signo);
  errno = savedErrno;
}

void stopRepeating() {
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

void onCrashSignal(int signo) {
  restoreTerminalRaw();
  signal(signo, SIG_DFL);
  raise(signo);
}

void onTerminate() {
  restoreTerminalRaw();
  if (gPreviousTerminate != nullptr) gPreviousTerminate();
  std::abort();
}

void install(int signo, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signo, &action, &gPreviousActions[signo]);
}

// A terminfo string without its padding marks ("$<5>"), which only tputs reads.
std::string withoutPadding(const char* cap) {
  std::string out;
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return out;
  for (std::string_view s(cap); !s.empty();) {
    if (s.starts_with("$<")) {
      const auto end = s.find('>');
      s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
      continue;
    }
    out += s.front();
    s.remove_prefix(1);
  }
  return out;
}

std::string capability(const char* name) {
  return withoutPadding(tigetstr(const_cast<char*>(name)));
}

void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    // A terminal that takes no more output must not keep a stopped program.
    if (n < 0 && errno == EINTR && gStopSignal != 0) return;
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

constexpr std::uint32_t kAllRows = (std::uint32_t{1} << kRows) - 1;

// The rows of now that may differ from the copy was, row 1 in bit 0: those
// written since, or, when now's rows carry no marks of their own changes,
// every row. Each wake-up of a waiting test changes one or two rows; reading
// only those keeps the rest of both screens out of the cache.
std::uint32_t rowsThatMayDiffer(const Screen& was, const Screen& now) {
  std::uint32_t rows = 0;
  for (std::size_t r = 0; r < kRows; ++r)
    if (was.rowGenerations[r] != now.rowGenerations[r]) rows |= std::uint32_t{1} << r;
  return rows != 0 ? rows : kAllRows;
}

void copyRows(Screen& to, const Screen& from, std::uint32_t rows) {
  for (; rows != 0; rows &= rows - 1) {
    const int row = std::countr_zero(rows) + 1;
    std::copy_n(&from.at(row, 1), kColumns, &to.at(row, 1));
  }
  to.rowGenerations = from.rowGenerations;
  to.cursorRow = from.cursorRow;
  to.cursorColumn = from.cursorColumn;
  to.cursorVisible = from.cursorVisible;
  to.generation = from.generation;
}

// Cells compare four at a time: a row of a waiting test's clock differs in
// one or two of them.
constexpr int kCellsPerWord = 4;
static_assert(sizeof(Cell) * kCellsPerWord == sizeof(std::uint64_t) &&
              kColumns % kCellsPerWord == 0);
bool sameWord(const Cell* a, const Cell* b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

bool widthOne(char32_t ch) { return wcwidth(static_cast<wchar_t>(ch)) == 1; }

Ticks ticksSinceMidnightNow() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(wall.tv_nsec) / kNsPerSecond;
  return std::chrono::floor<Ticks>(std::chrono::duration<double>(seconds)) % kTicksPerDay;
}

}  // namespace

TerminalMachine::TerminalMachine(TerminalOptions options) : options_(options) {
  originNs_ = monotonicNs();
  midnightTicks_ = ticksSinceMidnightNow();
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder_ = KeyDecoder(utf8_ ? KeyDecoder::Encoding::Utf8 : KeyDecoder::Encoding::Latin1);
  if (isatty(options_.inputFd) == 0 || isatty(options_.outputFd) == 0) {
    failure_ = StartFailure::notATerminal;
    return;
  }

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    failure_ = StartFailure::noSignalPipe;
    failureErrno_ = errno;
    return;
  }
  wakeReadFd_ = wake[0];
  gWakeWriteFd = wake[1];
  gStopSignal = 0;
  gProgramThread = gettid();
  // Installed before the terminal library starts, so that it adds none of its own.
  for (const int signo : kWakeSignals) install(signo, onWakeSignal, SA_RESTART);
  for (const int signo : kStopSignals) install(signo, onStopSignal, 0);
  install(kStopRepeatSignal, onStopRepeat, 0);
  for (const int signo : kCrashSignals) install(signo, onCrashSignal, SA_RESETHAND | SA_NODEFER);
  gPreviousTerminate = std::set_terminate(onTerminate);

  if (tcgetattr(options_.inputFd, &gSavedTermios) != 0) {
    failure_ = StartFailure::notATerminal;
    return;
  }
  gRestoreInputFd = options_.inputFd;
  gRestoreOutputFd = options_.outputFd;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    failure_ = StartFailure::termUnset;
    return;
  }
  termName_ = term;
  int error = 0;
  if (setupterm(nullptr, options_.outputFd, &error) != OK) {
    failure_ = error < 0    ? StartFailure::noTerminfo
               : error == 1 ? StartFailure::hardcopy
                            : StartFailure::unknownTerminal;
    return;
  }
  // Without these no screen can be shown, nor left clean where there is no
  // alternate screen.
  for (const char* needed : {"cup", "clear"}) {
    if (capability(needed).empty()) {
      failure_ = StartFailure::missingCapability;
      missingCapability_ = needed;
      del_curterm(cur_term);
      return;
    }
  }
  cup_ = capability("cup");
  cuf_ = capability("cuf");
  hpa_ = capability("hpa");
  setaf_ = capability("setaf");
  setab_ = capability("setab");
  sgr0_ = capability("sgr0");
  bold_ = capability("bold");
  reverse_ = capability("rev");
  smacs_ = capability("smacs");
  rmacs_ = capability("rmacs");
  enacs_ = capability("enacs");
  civis_ = capability("civis");
  cnorm_ = capability("cnorm");
  smcup_ = capability("smcup");
  rmcup_ = capability("rmcup");
  clear_ = capability("clear");
  bell_ = capability("bel");
  autoMargin_ = tigetflag(const_cast<char*>("am")) > 0;
  eatNewlineGlitch_ = tigetflag(const_cast<char*>("xenl")) > 0;
  const std::string acsc = capability("acsc");
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
    if (static_cast<unsigned char>(acsc[i]) < 128)
      lineDrawingChars_[static_cast<unsigned char>(acsc[i])] = acsc[i + 1];
  if (smacs_.empty() || rmacs_.empty()) std::memset(lineDrawingChars_, 0, sizeof lineDrawingChars_);
  const int terminalColours = tigetnum(const_cast<char*>("colors"));
  depth_ = setaf_.empty() || setab_.empty() ? ColourDepth::None : chooseDepth(terminalColours);

  // Without an alternate screen the shell's prompt would land inside the
  // program's last picture: leave a cleared one in default colours instead.
  const std::string restore = sgr0_ + cnorm_ + (smcup_.empty() ? clear_ : rmcup_);
  gRestoreLength = std::min(restore.size(), sizeof gRestoreBytes);
  std::memcpy(gRestoreBytes, restore.data(), gRestoreLength);

  // Keys one at a time without echo; Ctrl+C and Ctrl+Z stay signals, Ctrl+S
  // and Ctrl+Q are keys, CR stays CR.
  programTermios_ = gSavedTermios;
  programTermios_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  programTermios_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  programTermios_.c_cc[VMIN] = 1;
  programTermios_.c_cc[VTIME] = 0;
  measureSize();
  holdClock(tooSmall());
  enterProgramMode();
  ready_ = true;
  tonesToOpen_ = true;  // once the first screen is out, or at the first tone
}

void TerminalMachine::openTones() {
  tonesToOpen_ = false;
  tones_ = openToneDevice(
      ToneDeviceHooks{[this] { return nowSubticks().count(); }, [this] { bellPending_ = true; }});
}

std::string TerminalMachine::failureMessage() const {
  // TERM is the user's text: shown printable only, so it cannot drive the terminal.
  std::string type;
  for (const char ch : termName_.substr(0, 64)) type += ch >= ' ' && ch <= '~' ? ch : '?';
  const std::string quoted = "'" + type + "'";
  std::string why;
  switch (failure_) {
    case StartFailure::none:
      return {};
    case StartFailure::notATerminal:
      why = "standard input and output must be a terminal";
      break;
    case StartFailure::termUnset:
      why = "TERM is not set, so the terminal type is unknown";
      break;
    case StartFailure::noTerminfo:
      why = "no terminfo database found to describe terminal type " + quoted;
      break;
    case StartFailure::unknownTerminal:
      why = "terminal type " + quoted + " is not known to terminfo";
      break;
    case StartFailure::hardcopy:
      why = "terminal type " + quoted + " is a printing terminal without a screen";
      break;
    case StartFailure::missingCapability:
      why = "terminal type " + quoted + " lacks the capability '" + missingCapability_ + "' (" +
            (std::strcmp(missingCapability_, "cup") == 0 ? "moving the cursor"
                                                         : "clearing the screen") +
            ")";
      break;
    case StartFailure::noSignalPipe:
      why = std::string("no pipe for signals: ") + std::strerror(failureErrno_);
      break;
  }
  return "toetsrap: cannot start: " + why;
}

void TerminalMachine::enterProgramMode() {
  tcsetattr(options_.inputFd, TCSANOW, &programTermios_);
  gTerminalTaken = true;
  out_ += smcup_ + enacs_ + sgr0_;
  wireLookKnown_ = false;
  wireLineDrawing_ = false;
  wireRow_ = wireColumn_ = -1;
  cursorMode_ = -1;
  fullRedraw_ = true;  // these bytes go out with the first screen
}

TerminalMachine::~TerminalMachine() {
  tones_.reset();
  if (gTerminalTaken) {
    show();  // the last screen, as the program left it
    flush();
  }
  restoreTerminalRaw();
  if (ready_) del_curterm(cur_term);
  if (wakeReadFd_ >= 0) {
    std::set_terminate(gPreviousTerminate);
    stopRepeating();
    for (const int signo : kWakeSignals) sigaction(signo, &gPreviousActions[signo], nullptr);
    for (const int signo : kStopSignals) sigaction(signo, &gPreviousActions[signo], nullptr);
    sigaction(kStopRepeatSignal, &gPreviousActions[kStopRepeatSignal], nullptr);
    for (const int signo : kCrashSignals) sigaction(signo, &gPreviousActions[signo], nullptr);
    close(wakeReadFd_);
    close(gWakeWriteFd);
    gWakeWriteFd = -1;
    gProgramThread = 0;
  }
}

std::int64_t TerminalMachine::monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

Subticks TerminalMachine::nowSubticks() {
  const std::int64_t elapsedNs =
      (holdStartNs_ >= 0 ? holdStartNs_ : monotonicNs()) - originNs_ - heldNs_;
  return toSubticks(std::chrono::nanoseconds{elapsedNs});
}

std::int64_t TerminalMachine::nowMs() { return (monotonicNs() - originNs_) / kNsPerMs; }

bool TerminalMachine::pump() {
  // A wait that has just found nothing to read spares this look: what came in
  // meanwhile is read at the next one, a moment later.
  if (std::exchange(seenEmpty_, false) && monotonicNs() - seenEmptyNs_ < kSeenEmptyFreshNs)
    return pumpReady(false, false);
  // One look at both the self-pipe and the terminal; only what is ready is read.
  pollfd fds[2] = {{wakeReadFd_, POLLIN, 0}, {options_.inputFd, POLLIN, 0}};
  if (poll(fds, 2, 0) <= 0) return pumpReady(false, false);
  return pumpReady(fds[0].revents != 0, fds[1].revents != 0);
}

bool TerminalMachine::pumpReady(bool signalsWaiting, bool inputWaiting) {
  bool woken = false;
  unsigned char signals[64];
  for (ssize_t n; signalsWaiting && wakeReadFd_ >= 0 &&
                  (n = read(wakeReadFd_, signals, sizeof signals)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      const int signo = signals[i];
      if (signo == SIGWINCH || signo == SIGCONT) {
        woken = true;
        if (signo == SIGWINCH) resize();
        fullRedraw_ = true;
      } else if (signo == SIGTSTP) {
        suspend();
        woken = true;
      } else if (endStatus_ == 0) {
        endStatus_ = 128 + signo;
      }
    }
  }
  endIfStopPending();
  if (inputWaiting) readInput();
  // Only a sequence cut short expires; most wake-ups have none, and spare the
  // list (an allocation) and the clock.
  if (decoder_.deadlineMs() >= 0) {
    std::deque<std::string> discarded;  // keys typed while held count for nothing
    decoder_.expire(nowMs(), holdStartNs_ >= 0 ? discarded : keys_);
  }
  endIfStopPending();
  return woken;
}

void TerminalMachine::endIfStopPending() {
  if (endStatus_ == 0 && gStopSignal != 0) endStatus_ = 128 + gStopSignal;
  if (endStatus_ == 0) return;
  stopRepeating();
  throw ProgramEnd{endStatus_};
}

void TerminalMachine::readInput() {
  char buffer[4096];
  std::deque<std::string> discarded;
  for (;;) {
    pollfd in{options_.inputFd, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) return;
    if ((in.revents & POLLIN) == 0) {
      endStatus_ = 128 + SIGHUP;  // the terminal went away
      return;
    }
    const ssize_t n = read(options_.inputFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      endStatus_ = 128 + SIGHUP;
      return;
    }
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), nowMs(),
                  holdStartNs_ >= 0 ? discarded : keys_);
    discarded.clear();
    if (n < static_cast<ssize_t>(sizeof buffer)) return;
  }
}

std::string TerminalMachine::takeKey() {
  pump();
  if (holdStartNs_ >= 0 || keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void TerminalMachine::waitUntil(Subticks deadline, bool wakeOnKey) {
  ringPendingBell();
  show();  // what the program presented goes out before it sleeps
  flush();
  // The audio device's thread starts only now, so that neither it nor the
  // library it may load competes with the first screen.
  if (tonesToOpen_) openTones();
  for (;;) {
    if (wakeOnKey && holdStartNs_ < 0 && !keys_.empty()) return;
    std::int64_t wakeNs = -1;
    // While held the clock stands still: only a resize or a signal goes on.
    if (deadline != kNoDeadline && holdStartNs_ < 0)
      wakeNs = originNs_ + heldNs_ + toRealTime(deadline).count();
    const std::int64_t escapeMs = decoder_.deadlineMs();
    if (escapeMs >= 0) {
      const std::int64_t escapeNs = originNs_ + escapeMs * kNsPerMs;
      if (wakeNs < 0 || escapeNs < wakeNs) wakeNs = escapeNs;
    }
    pollfd fds[2] = {{options_.inputFd, POLLIN, 0}, {wakeReadFd_, POLLIN, 0}};
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (wakeNs >= 0) {
      const std::int64_t leftNs = std::max<std::int64_t>(0, wakeNs - monotonicNs());
      timeout.tv_sec = static_cast<time_t>(leftNs / kNsPerSecond);
      timeout.tv_nsec = static_cast<long>(leftNs % kNsPerSecond);
      timeoutPtr = &timeout;
    }
    // The wait looks at the terminal and the self-pipe before it sleeps, so
    // only what it found ready is read: one call per wake-up when idle.
    const int ready = ppoll(fds, 2, timeoutPtr, nullptr);
    seenEmpty_ = ready == 0;
    seenEmptyNs_ = monotonicNs();
    if (pumpReady(ready > 0 && fds[1].revents != 0, ready > 0 && fds[0].revents != 0))
      return;  // resized or back from suspension: the caller presents
    if (deadline != kNoDeadline && nowSubticks() >= deadline) return;
  }
}

void TerminalMachine::suspend() {
  holdClock(true);  // stopped time is not the program's
  restoreTerminalRaw();
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until fg
  install(SIGTSTP, onWakeSignal, SA_RESTART);
  measureSize();
  holdClock(tooSmall());
  enterProgramMode();
}

void TerminalMachine::measureSize() {
  winsize size{};
  if (ioctl(options_.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    terminalRows_ = size.ws_row;
    terminalColumns_ = size.ws_col;
  } else {
    terminalRows_ = tigetnum(const_cast<char*>("lines"));
    terminalColumns_ = tigetnum(const_cast<char*>("cols"));
  }
}

void TerminalMachine::resize() {
  measureSize();
  holdClock(tooSmall());
  fullRedraw_ = true;
}

void TerminalMachine::holdClock(bool hold) {
  if (hold == (holdStartNs_ >= 0)) return;
  const std::int64_t now = monotonicNs();
  if (hold) {
    holdStartNs_ = now;
  } else {
    heldNs_ += now - holdStartNs_;
    holdStartNs_ = -1;
  }
}

void TerminalMachine::ringPendingBell() {
  if (!ready_ || !bellPending_.exchange(false)) return;
  out_ += bell_;
}

void TerminalMachine::flush() {
  if (out_.empty()) return;
  writeAll(options_.outputFd, out_.data(), out_.size());
  out_.clear();
}

const std::string& TerminalMachine::param(const std::string& cap, int first, int second) {
  for (const ParamMemo& memo : paramMemos_)
    if (memo.cap == &cap && memo.first == first && memo.second == second) return memo.text;
  ParamMemo& memo = paramMemos_[nextParamMemo_++ % paramMemos_.size()];
  memo = ParamMemo{&cap, first, second, tiparm(cap.c_str(), first, second)};
  return memo.text;
}

void TerminalMachine::moveTo(int row, int column) {
  if (row == wireRow_ && column == wireColumn_) return;
  // The three candidates stay among the kept strings while they are compared;
  // the clock's move each second is found there without building it again.
  static_assert(std::tuple_size_v<decltype(paramMemos_)> >= 3);
  const std::string* best = &param(cup_, row, column);
  if (row == wireRow_ && wireColumn_ >= 0) {
    if (column > wireColumn_ && !cuf_.empty()) {
      const std::string& forward = param(cuf_, column - wireColumn_);
      if (forward.size() < best->size()) best = &forward;
    }
    if (!hpa_.empty()) {
      const std::string& across = param(hpa_, column);
      if (across.size() < best->size()) best = &across;
    }
  }
  out_ += *best;
  wireRow_ = row;
  wireColumn_ = column;
}

void TerminalMachine::setLook(const CellColours& look, bool lineDrawing) {
  if (!wireLookKnown_ || (wireLook_.bold && !look.bold) || (wireLook_.reverse && !look.reverse)) {
    out_ += sgr0_;  // attributes only go off all together
    wireLook_ = CellColours{};
    wireLookKnown_ = true;
    wireLineDrawing_ = wireLineDrawing_ && sgr0_.find("\x1b(B") == std::string::npos;
  }
  if (look.bold && !wireLook_.bold) out_ += bold_;
  if (look.reverse && !wireLook_.reverse) out_ += reverse_;
  if (look.foreground >= 0 && look.foreground != wireLook_.foreground)
    out_ += param(setaf_, look.foreground);
  if (look.background >= 0 && look.background != wireLook_.background)
    out_ += param(setab_, look.background);
  wireLook_ = look;
  if (lineDrawing != wireLineDrawing_) out_ += lineDrawing ? smacs_ : rmacs_;
  wireLineDrawing_ = lineDrawing;
}

void TerminalMachine::putCell(int row, int column, const Cell& cell) {
  // With automatic margins and no pending wrap, the last cell would scroll.
  if (row == terminalRows_ - 1 && column == terminalColumns_ - 1 && autoMargin_ &&
      !eatNewlineGlitch_)
    return;
  const CellColours look = colours(depth_, cell.attr);
  CellGlyph glyph = look.invisible ? CellGlyph{} : glyphFor(cell.ch, utf8_, widthOne);
  const char drawn =
      glyph.lineDrawing != 0 ? lineDrawingChars_[static_cast<int>(glyph.lineDrawing)] : 0;
  moveTo(row, column);
  setLook(look, drawn != 0);
  if (glyph.wide != 0)
    out_ += utf8Encode(glyph.wide);
  else if (drawn != 0)
    out_ += drawn;
  else
    out_ += glyph.ascii;
  ++wireColumn_;
  if (wireColumn_ >= terminalColumns_)
    wireRow_ = wireColumn_ = -1;  // wrap state differs by terminal
}

void TerminalMachine::drawNotice() {
  setLook(CellColours{}, false);
  out_ += sgr0_ + clear_;
  wireRow_ = wireColumn_ = -1;
  const std::string noticeRows[] = {
      std::string(kTooSmallNotice) + ": " + std::to_string(terminalColumns_) + " x " +
          std::to_string(terminalRows_),
      "minstens " + std::to_string(kColumns) + " x " + std::to_string(kRows) + " nodig"};
  for (int row = 0; row < 2 && row < terminalRows_; ++row) {
    moveTo(row, 0);
    out_ += noticeRows[row].substr(0, static_cast<std::size_t>(std::max(0, terminalColumns_ - 1)));
    wireRow_ = wireColumn_ = -1;
  }
  if (cursorMode_ != 0) out_ += civis_;
  cursorMode_ = 0;
}

// Kept until the program next waits: what it draws between two waits reaches
// the terminal as one write of the differences.
void TerminalMachine::present(const Screen& screen) {
  if (!ready_ || (latestValid_ && screen.generation == latest_.generation)) return;
  if (latestValid_) {
    const std::uint32_t rows = rowsThatMayDiffer(latest_, screen);
    copyRows(latest_, screen, rows);
    rowsSinceShown_ |= rows;
  } else {
    latest_ = screen;
    rowsSinceShown_ = kAllRows;
  }
  latestValid_ = true;
}

void TerminalMachine::show() {
  if (!ready_ || !latestValid_) return;
  const Screen& screen = latest_;
  if (shownValid_ && !fullRedraw_ && screen.generation == shown_.generation) return;
  if (tooSmall()) {
    // The program goes on underneath; its whole screen comes back once it fits.
    if (!noticeShown_ || fullRedraw_) drawNotice();
    noticeShown_ = true;
    shownValid_ = false;
    fullRedraw_ = false;
    flush();
    return;
  }
  const bool all = !shownValid_ || fullRedraw_ || noticeShown_;
  if (all) {
    setLook(CellColours{}, false);
    out_ += sgr0_ + clear_;
    wireLookKnown_ = false;
    wireRow_ = wireColumn_ = -1;
  }
  // Only rows presented since the last show can differ from what it showed.
  const std::uint32_t rows = all ? kAllRows : rowsSinceShown_;
  for (std::uint32_t left = rows; left != 0; left &= left - 1) {
    const int row = std::countr_zero(left) + 1;
    const Cell* now = &screen.at(row, 1);
    const Cell* was = &shown_.at(row, 1);
    for (int word = 0; word < kColumns; word += kCellsPerWord) {
      if (!all && sameWord(now + word, was + word)) continue;  // most cells are as they were
      for (int column = word; column < word + kCellsPerWord; ++column)
        if (all || !(now[column] == was[column])) putCell(row - 1, column, now[column]);
    }
  }
  const int mode = screen.cursorVisible ? 1 : 0;
  if (mode != cursorMode_) out_ += mode != 0 ? cnorm_ : civis_;
  cursorMode_ = mode;
  if (screen.cursorVisible) moveTo(screen.cursorRow - 1, screen.cursorColumn - 1);
  flush();
  if (all)
    shown_ = screen;
  else
    copyRows(shown_, screen, rows);
  rowsSinceShown_ = 0;
  shownValid_ = true;
  fullRedraw_ = false;
  noticeShown_ = false;
}

}  // namespace toetsrap
