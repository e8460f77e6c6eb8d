// The terminal machine. Signals only write their number to a self-pipe; the
// program thread reads it at its next takeKey or waitUntil. A crash or an
// uncaught exception restores the terminal with write(2) from saved bytes.
#include "platform/terminal_machine.h"

#include "platform/audio_tone_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <langinfo.h>
#include <ncursesw/curses.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string_view>

// Last: it defines every terminfo capability name as a macro.
#include <ncursesw/term.h>

namespace toetsrap {

namespace {

// Exactly 1193182 / 65536 ticks a second: subticks = ns * 1193182 / (2048 * 10^9).
constexpr std::int64_t kTickNumerator = 1193182;
// 65536 / 2048 = 32, so one tick holds 32 subticks.
constexpr std::int64_t kSubtickDenominatorPerSecond = 2048;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
constexpr int kWakeSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};

// What the signal handlers may touch; set while a machine lives.
int gWakeWriteFd = -1;
int gRestoreInputFd = -1;
int gRestoreOutputFd = -1;
termios gSavedTermios{};
// Filled in advance, because a signal handler may not look up terminfo strings or allocate memory.
char gRestoreBytes[256];
std::size_t gRestoreLength = 0;
std::atomic<bool> gTerminalTaken{false};
std::terminate_handler gPreviousTerminate = nullptr;

struct sigaction gPreviousActions[NSIG];

// Async-signal-safe: normal screen, cursor shown, modes and colours reset.
void restoreTerminalRaw() {
  // The exchange lets one caller through for each time the flag is set, so a crash during a
  // restore does not start a second one.
  if (!gTerminalTaken.exchange(false)) return;
  std::size_t done = 0;
  while (done < gRestoreLength) {
    const ssize_t n = write(gRestoreOutputFd, gRestoreBytes + done, gRestoreLength - done);
    // A failed write ends the loop, but the saved modes are still put back below.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(gRestoreInputFd, TCSANOW, &gSavedTermios);
}

void onWakeSignal(int signo) {
  // The handler can run between a failing call and the test of its errno, so it must leave errno
  // as it found it.
  const int savedErrno = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  // The pipe does not block: when it is full the byte is dropped and the handler still returns.
  if (gWakeWriteFd >= 0) (void)!write(gWakeWriteFd, &b, 1);
  errno = savedErrno;
}

void onCrashSignal(int signo) {
  restoreTerminalRaw();
  // Raising the signal again under its default action gives the process the end it would have had,
  // after the terminal is restored.
  signal(signo, SIG_DFL);
  raise(signo);
}

void onTerminate() {
  restoreTerminalRaw();
  // Runs after the restore, so whatever the previous handler prints lands on the normal screen.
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
void appendCapability(const char* name) {
  char* cap = tigetstr(const_cast<char*>(name));
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return;
  for (std::string_view s(cap); !s.empty();) {
    if (s.starts_with("$<")) {
      const auto end = s.find('>');
      s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
      continue;
    }
    // Bytes beyond the buffer's 256 are dropped.
    if (gRestoreLength < sizeof gRestoreBytes) gRestoreBytes[gRestoreLength++] = s.front();
    s.remove_prefix(1);
  }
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

// Takes the process's signals first, then the terminal. An early return leaves wakeReadFd_
// negative or screen_ null, and the other methods and the destructor test these before using what
// depends on them.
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

  // Must come before newterm, which changes the modes.
  tcgetattr(options_.inputFd, &gSavedTermios);
  gRestoreInputFd = options_.inputFd;
  gRestoreOutputFd = options_.outputFd;
  // Curses gets its own duplicates, numbered 3 or higher, so closing these streams later leaves
  // the caller's descriptors open.
  out_ = fdopen(fcntl(options_.outputFd, F_DUPFD_CLOEXEC, 3), "w");
  in_ = fdopen(fcntl(options_.inputFd, F_DUPFD_CLOEXEC, 3), "r");
  if (out_ == nullptr || in_ == nullptr) return;
  screen_ = newterm(nullptr, out_, in_);
  if (screen_ == nullptr) screen_ = newterm("ansi", out_, in_);
  if (screen_ == nullptr) return;

  gRestoreLength = 0;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) appendCapability(cap);
  // Set after the bytes are complete, so a crash handler cannot send a half-filled buffer.
  gTerminalTaken = true;

  cbreak();  // Ctrl+C and Ctrl+Z stay signals
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Curses must not interpret keys: readInput takes the raw bytes and decoder_ turns them into
  // keys.
  keypad(stdscr, FALSE);
  typeahead(-1);  // never cut a refresh short for waiting input
  leaveok(stdscr, TRUE);
  if (has_colors() && start_color() == OK) {
    palette_ = choosePalette(COLORS, COLOR_PAIRS);
    for (const PairColours& p : pairsToDefine(palette_))
      init_pair(p.pair, p.foreground, p.background);
  }
  // The bell hook just sets a flag; ringPendingBell makes the curses call later, from waitUntil or
  // present.
  tones_ = openToneDevice(
      ToneDeviceHooks{[this] { return nowSubticks(); }, [this] { bellPending_ = true; }});
}

TerminalMachine::~TerminalMachine() {
  // The device's hooks hold this, so it goes before the rest is taken down.
  tones_.reset();
  if (screen_ != nullptr) {
    curs_set(1);
    endwin();
    delscreen(screen_);
  }
  if (gTerminalTaken.exchange(false)) tcsetattr(options_.inputFd, TCSANOW, &gSavedTermios);
  if (out_ != nullptr) std::fclose(out_);
  if (in_ != nullptr) std::fclose(in_);
  // A negative descriptor means the pipe was not made and no handler was installed. Otherwise the
  // handlers go first, so that none writes to a closed pipe.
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

// Multiplying all the nanoseconds by 1193182 would overflow 64 bits after a little over two hours.
// For 1.5 s, scaled is 1193182, whole is 582 and carry is 1246; carry and the half second add 291,
// giving 873 subticks.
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
  bool woken = false;
  unsigned char signals[64];
  // Reads until the pipe is empty, so signals that piled up are handled in one call.
  for (ssize_t n; wakeReadFd_ >= 0 && (n = read(wakeReadFd_, signals, sizeof signals)) > 0;) {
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
        // The first stop signal decides the exit status, by the shell's convention: SIGINT, number
        // 2, gives 130.
        endStatus_ = 128 + signo;
      }
    }
  }
  if (endStatus_ != 0) throw ProgramEnd{endStatus_};
  readInput();
  decoder_.expire(nowMs(), keys_);
  // Tested again because readInput sets the status when the terminal has gone away.
  if (endStatus_ != 0) throw ProgramEnd{endStatus_};
  return woken;
}

void TerminalMachine::readInput() {
  char buffer[4096];
  for (;;) {
    pollfd in{options_.inputFd, POLLIN, 0};
    // A zero timeout: this takes what is waiting and does not block; waitUntil does the waiting.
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
    // A short read means the waiting input was taken; a full buffer may have left more behind.
    if (n < static_cast<ssize_t>(sizeof buffer)) return;
  }
}

// Returns an empty string when no key is waiting, and throws ProgramEnd through pump when a stop
// is due.
std::string TerminalMachine::takeKey() {
  pump();
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void TerminalMachine::waitUntil(std::int64_t deadlineSubticks, bool wakeOnKey) {
  ringPendingBell();
  for (;;) {
    if (pump()) return;  // resized or back from suspension: the caller presents
    if (wakeOnKey && !keys_.empty()) return;
    std::int64_t wakeNs = -1;
    if (deadlineSubticks != kNoDeadline) {
      if (nowSubticks() >= deadlineSubticks) return;
      // The first nanosecond at which the clock shows the deadline.
      const long double ns = static_cast<long double>(deadlineSubticks) *
                             (kSubtickDenominatorPerSecond * kNsPerSecond) / kTickNumerator;
      // The cast cuts the fraction off, hence the 1: subtick 1 falls at 1716418.79 ns, so the wait
      // ends at 1716419.
      wakeNs = originNs_ + static_cast<std::int64_t>(ns) + 1;
    }
    const std::int64_t escapeMs = decoder_.deadlineMs();
    // An undecided escape sequence has its own deadline; the earlier of the two ends the wait, so
    // that pump can expire it.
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
    // The result is not needed, since the loop checks everything again. A signal that lands after
    // pump has left a byte in the pipe, so this returns at once instead of sleeping through it.
    ppoll(fds, 2, timeoutPtr, nullptr);
  }
}

void TerminalMachine::suspend() {
  // endwin gives the terminal back, so a crash from here until the program resumes has nothing to
  // restore.
  gTerminalTaken = false;
  endwin();
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until fg
  install(SIGTSTP, onWakeSignal, SA_RESTART);
  gTerminalTaken = true;
  reset_prog_mode();
  resize();
  // Matches neither 0 nor 1, so the next draw sets the cursor again.
  cursorMode_ = -1;
  fullRedraw_ = true;
}

void TerminalMachine::resize() {
  winsize size{};
  // A driver that reports zero rows or columns leaves curses at the size it had.
  if (ioctl(options_.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  fullRedraw_ = true;
}

void TerminalMachine::ringPendingBell() {
  // Several requests since the last call make one beep.
  if (screen_ != nullptr && bellPending_.exchange(false)) beep();
}

// Rows and columns count from 1 here and from 0 in curses. An invisible cell is still drawn, with
// an empty glyph in its colours, so that it covers what stood there.
void TerminalMachine::drawCell(int row, int column, const Cell& cell) {
  const CellColours look = colours(palette_, cell.attr);
  const CellGlyph glyph = look.invisible ? CellGlyph{} : glyphFor(cell.ch, utf8_, widthOne);
  const attr_t attrs = (look.bold ? A_BOLD : 0) | (look.reverse ? A_REVERSE : 0);
  if (glyph.wide != 0) {
    const wchar_t text[2] = {static_cast<wchar_t>(glyph.wide), L'\0'};
    cchar_t wide{};
    setcchar(&wide, text, attrs, look.pair, nullptr);
    mvadd_wch(row - 1, column - 1, &wide);
  } else if (glyph.lineDrawing != 0) {
    mvaddch(row - 1, column - 1, NCURSES_ACS(glyph.lineDrawing) | attrs | COLOR_PAIR(look.pair));
  } else {
    // Without the unsigned cast a negative char would spread into the attribute bits.
    mvaddch(row - 1, column - 1,
            static_cast<chtype>(static_cast<unsigned char>(glyph.ascii)) | attrs |
                COLOR_PAIR(look.pair));
  }
}

void TerminalMachine::drawNotice() {
  erase();
  const std::string_view notice(kTooSmallNotice);
  // Cut to the width of the window, so the notice does not wrap.
  mvaddnstr(0, 0, notice.data(), std::min<int>(COLS, static_cast<int>(notice.size())));
  if (cursorMode_ != 0) curs_set(0);
  cursorMode_ = 0;
  leaveok(stdscr, TRUE);
  refresh();
}

void TerminalMachine::present(const Screen& screen) {
  if (screen_ == nullptr) return;
  ringPendingBell();
  // An unchanged generation means the same picture, unless a redraw is due.
  if (shownValid_ && !fullRedraw_ && screen.generation == shown_.generation) return;
  if (LINES < kRows || COLS < kColumns) {
    // The program goes on underneath; its whole screen comes back once it fits.
    if (!noticeShown_ || fullRedraw_) drawNotice();
    noticeShown_ = true;
    // The notice has replaced the cells, so shown_ no longer describes the terminal and the next
    // fitting screen is drawn whole.
    shownValid_ = false;
    fullRedraw_ = false;
    return;
  }
  const bool all = !shownValid_ || fullRedraw_ || noticeShown_;
  if (all) {
    erase();
    // Makes refresh repaint the whole terminal instead of relying on what curses believes is
    // there.
    if (fullRedraw_) clearok(curscr, TRUE);
  }
  for (int row = 1; row <= kRows; ++row)
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.at(row, column);
      if (all || !(cell == shown_.at(row, column))) drawCell(row, column, cell);
    }
  const int mode = screen.cursorVisible ? 1 : 0;
  if (mode != cursorMode_) curs_set(mode);
  cursorMode_ = mode;
  leaveok(stdscr, screen.cursorVisible ? FALSE : TRUE);
  // Comes after the cells, because drawing them moves the curses cursor.
  if (screen.cursorVisible) move(screen.cursorRow - 1, screen.cursorColumn - 1);
  refresh();
  // Kept for the next call, which compares its cells with these.
  shown_ = screen;
  shownValid_ = true;
  fullRedraw_ = false;
  noticeShown_ = false;
}

}  // namespace toetsrap
