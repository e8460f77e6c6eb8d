// The terminal machine. Signals only write their number to a self-pipe; the
// program thread reads it at its next takeKey or waitUntil. A crash or an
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
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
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

// Exactly 1193182 / 65536 ticks a second: subticks = ns * 1193182 / (2048 * 10^9).
constexpr std::int64_t kTickNumerator = 1193182;
constexpr std::int64_t kSubtickDenominatorPerSecond = 2048;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;
// How long a wait's finding that nothing waits stands in for a fresh look.
constexpr std::int64_t kSeenEmptyFreshNs = kNsPerMs;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
constexpr int kWakeSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};

// What the signal handlers may touch; set while a machine lives.
int gWakeWriteFd = -1;
int gRestoreInputFd = -1;
int gRestoreOutputFd = -1;
termios gSavedTermios{};
char gRestoreBytes[256];
std::size_t gRestoreLength = 0;
std::atomic<bool> gTerminalTaken{false};
std::terminate_handler gPreviousTerminate = nullptr;

struct sigaction gPreviousActions[NSIG];

// Async-signal-safe: normal screen, cursor shown, modes and colours reset.
void restoreTerminalRaw() {
  if (!gTerminalTaken.exchange(false)) return;
  std::size_t done = 0;
  while (done < gRestoreLength) {
    const ssize_t n = write(gRestoreOutputFd, gRestoreBytes + done, gRestoreLength - done);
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

// Whether a row of now may differ from the copy was: written since, or, when
// now's rows carry no marks of their own changes, every row. Each wake-up of
// a waiting test changes one or two rows; reading only those keeps the rest of
// both screens out of the cache.
bool rowMayDiffer(const Screen& was, const Screen& now, int row) {
  const auto r = static_cast<std::size_t>(row - 1);
  return was.rowGenerations == now.rowGenerations || was.rowGenerations[r] != now.rowGenerations[r];
}

void copyChangedRows(Screen& to, const Screen& from) {
  for (int row = 1; row <= kRows; ++row)
    if (rowMayDiffer(to, from, row)) std::copy_n(&from.at(row, 1), kColumns, &to.at(row, 1));
  to.rowGenerations = from.rowGenerations;
  to.cursorRow = from.cursorRow;
  to.cursorColumn = from.cursorColumn;
  to.cursorVisible = from.cursorVisible;
  to.generation = from.generation;
}

bool widthOne(char32_t ch) { return wcwidth(static_cast<wchar_t>(ch)) == 1; }

std::int64_t ticksSinceMidnightNow() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(wall.tv_nsec) / kNsPerSecond;
  return static_cast<std::int64_t>(seconds * kTicksPerSecond) % kTicksPerDay;
}

}  // namespace

TerminalMachine::TerminalMachine(TerminalOptions options) : options_(options) {
  originNs_ = monotonicNs();
  midnightTicks_ = ticksSinceMidnightNow();
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder_ = KeyDecoder(utf8_ ? KeyDecoder::Encoding::Utf8 : KeyDecoder::Encoding::Latin1);

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeReadFd_ = wake[0];
  gWakeWriteFd = wake[1];
  // Installed before the terminal library starts, so that it adds none of its own.
  for (const int signo : kWakeSignals) install(signo, onWakeSignal, SA_RESTART);
  for (const int signo : kCrashSignals) install(signo, onCrashSignal, SA_RESETHAND | SA_NODEFER);
  gPreviousTerminate = std::set_terminate(onTerminate);

  if (tcgetattr(options_.inputFd, &gSavedTermios) != 0) return;
  gRestoreInputFd = options_.inputFd;
  gRestoreOutputFd = options_.outputFd;
  int error = 0;
  if (setupterm(nullptr, options_.outputFd, &error) != OK &&
      setupterm(const_cast<char*>("ansi"), options_.outputFd, &error) != OK)
    return;
  cup_ = capability("cup");
  if (cup_.empty()) return;  // a terminal that cannot place the cursor cannot show a screen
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

  const std::string restore = sgr0_ + cnorm_ + rmcup_;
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
  enterProgramMode();
  ready_ = true;
  tones_ = openToneDevice(
      ToneDeviceHooks{[this] { return nowSubticks(); }, [this] { bellPending_ = true; }});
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
    for (const int signo : kWakeSignals) sigaction(signo, &gPreviousActions[signo], nullptr);
    for (const int signo : kCrashSignals) sigaction(signo, &gPreviousActions[signo], nullptr);
    close(wakeReadFd_);
    close(gWakeWriteFd);
    gWakeWriteFd = -1;
  }
}

std::int64_t TerminalMachine::monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

std::int64_t TerminalMachine::nowSubticks() {
  const std::int64_t elapsedNs = monotonicNs() - originNs_;
  // Split so that nothing overflows: whole seconds, then the rest.
  const std::int64_t seconds = elapsedNs / kNsPerSecond;
  const std::int64_t restNs = elapsedNs % kNsPerSecond;
  const std::int64_t scaled = seconds * kTickNumerator;
  const std::int64_t whole = scaled / kSubtickDenominatorPerSecond;
  const std::int64_t carry = scaled % kSubtickDenominatorPerSecond;
  return whole + (carry * kNsPerSecond + restNs * kTickNumerator) /
                     (kSubtickDenominatorPerSecond * kNsPerSecond);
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
  if (endStatus_ != 0) throw ProgramEnd{endStatus_};
  if (inputWaiting) readInput();
  decoder_.expire(nowMs(), keys_);
  if (endStatus_ != 0) throw ProgramEnd{endStatus_};
  return woken;
}

void TerminalMachine::readInput() {
  char buffer[4096];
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
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), nowMs(), keys_);
    if (n < static_cast<ssize_t>(sizeof buffer)) return;
  }
}

std::string TerminalMachine::takeKey() {
  pump();
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void TerminalMachine::waitUntil(std::int64_t deadlineSubticks, bool wakeOnKey) {
  ringPendingBell();
  show();  // what the program presented goes out before it sleeps
  flush();
  for (;;) {
    if (wakeOnKey && !keys_.empty()) return;
    std::int64_t wakeNs = -1;
    if (deadlineSubticks != kNoDeadline) {
      // The first nanosecond at which the clock shows the deadline.
      const long double ns = static_cast<long double>(deadlineSubticks) *
                             (kSubtickDenominatorPerSecond * kNsPerSecond) / kTickNumerator;
      wakeNs = originNs_ + static_cast<std::int64_t>(ns) + 1;
    }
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
    if (deadlineSubticks != kNoDeadline && nowSubticks() >= deadlineSubticks) return;
  }
}

void TerminalMachine::suspend() {
  restoreTerminalRaw();
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until fg
  install(SIGTSTP, onWakeSignal, SA_RESTART);
  measureSize();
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
  fullRedraw_ = true;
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

std::string TerminalMachine::param(const std::string& cap, int first, int second) {
  for (const ParamMemo& memo : paramMemos_)
    if (memo.cap == &cap && memo.first == first && memo.second == second) return memo.text;
  ParamMemo& memo = paramMemos_[nextParamMemo_++ % paramMemos_.size()];
  memo = ParamMemo{&cap, first, second, tiparm(cap.c_str(), first, second)};
  return memo.text;
}

void TerminalMachine::moveTo(int row, int column) {
  if (row == wireRow_ && column == wireColumn_) return;
  std::string best = param(cup_, row, column);
  if (row == wireRow_ && wireColumn_ >= 0) {
    if (column > wireColumn_ && !cuf_.empty()) {
      std::string forward = param(cuf_, column - wireColumn_);
      if (forward.size() < best.size()) best = std::move(forward);
    }
    if (!hpa_.empty()) {
      std::string across = param(hpa_, column);
      if (across.size() < best.size()) best = std::move(across);
    }
  }
  out_ += best;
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
  const std::string_view notice(kTooSmallNotice);
  moveTo(0, 0);
  out_ += notice.substr(0, static_cast<std::size_t>(std::max(0, terminalColumns_ - 1)));
  wireRow_ = wireColumn_ = -1;
  if (cursorMode_ != 0) out_ += civis_;
  cursorMode_ = 0;
}

// Kept until the program next waits: what it draws between two waits reaches
// the terminal as one write of the differences.
void TerminalMachine::present(const Screen& screen) {
  if (!ready_ || (latestValid_ && screen.generation == latest_.generation)) return;
  if (latestValid_)
    copyChangedRows(latest_, screen);
  else
    latest_ = screen;
  latestValid_ = true;
}

void TerminalMachine::show() {
  if (!ready_ || !latestValid_) return;
  const Screen& screen = latest_;
  if (shownValid_ && !fullRedraw_ && screen.generation == shown_.generation) return;
  if (terminalRows_ < kRows || terminalColumns_ < kColumns) {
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
  static_assert(sizeof(Cell) == 2, "rows compare as bytes");
  for (int row = 1; row <= kRows; ++row) {
    if (!all && (!rowMayDiffer(shown_, screen, row) ||
                 std::memcmp(&screen.at(row, 1), &shown_.at(row, 1), kColumns * sizeof(Cell)) == 0))
      continue;  // most rows are as they were
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.at(row, column);
      if (all || !(cell == shown_.at(row, column))) putCell(row - 1, column - 1, cell);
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
    copyChangedRows(shown_, screen);
  shownValid_ = true;
  fullRedraw_ = false;
  noticeShown_ = false;
}

}  // namespace toetsrap
