// The machine behind the console for users: a real terminal described by
// ncursesw's terminfo, cells written by our own diff with the fewest bytes,
// keys read and decoded by us, the monotonic clock, and the terminal restored
// on every way out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include <termios.h>

#include "platform/codec/key_decoder.h"
#include "platform/terminal/terminal_render.h"
#include "shell/console/machine.h"

namespace toetsrap {

struct TerminalOptions {
  int inputFd = 0;
  int outputFd = 1;
};

// The notice shown instead of the screen while the terminal is too small.
inline constexpr const char* kTooSmallNotice = "Venster te klein";

// Why the machine could not take the terminal; each has its own message.
enum class StartFailure {
  none,
  notATerminal,       // standard input or output is not a terminal
  termUnset,          // TERM is unset or empty
  noTerminfo,         // no terminfo database could be found
  unknownTerminal,    // terminfo does not know TERM's value
  hardcopy,           // TERM names a printing terminal
  missingCapability,  // the terminal lacks a capability the screen needs
  noSignalPipe,       // the self-pipe for signals could not be made
};

class TerminalMachine final : public Machine {
 public:
  // One at a time: the signal handlers reach it through the process.
  explicit TerminalMachine(TerminalOptions options = {});
  ~TerminalMachine() override;
  TerminalMachine(const TerminalMachine&) = delete;
  TerminalMachine& operator=(const TerminalMachine&) = delete;

  // False when the terminal library could not drive this terminal; then
  // failure() says why and failureMessage() says it in one line.
  bool ready() const { return ready_; }
  StartFailure failure() const { return failure_; }
  std::string failureMessage() const;

  Subticks nowSubticks() override;
  Ticks ticksSinceMidnightAtOrigin() override { return midnightTicks_; }
  std::string takeKey() override;
  void waitUntil(Subticks deadline, bool wakeOnKey) override;
  void present(const Screen& screen) override;
  // Before the terminal is ready there is no tone device: tones fall silent.
  ToneDevice& tones() override {
    if (tonesToOpen_) openTones();
    return tones_ ? *tones_ : silence_;
  }
  bool monochrome() override { return depth_ == ColourDepth::None; }
  void endIfStopPending() override;

 private:
  std::int64_t nowMs();
  std::int64_t monotonicNs();
  // Handles signals and reads whatever input waits; returns whether a resize
  // or a return from suspension happened. Throws ProgramEnd on a stop signal.
  bool pump();
  bool pumpReady(bool signalsWaiting, bool inputWaiting);
  void readInput();
  void suspend();
  void resize();
  void ringPendingBell();
  void enterProgramMode();
  void measureSize();
  bool tooSmall() const { return terminalRows_ < kRows || terminalColumns_ < kColumns; }
  // The program's clock stands still while held (too small, suspended).
  void holdClock(bool hold);

  // Output: what the terminal holds is tracked so that only changes go out.
  // A capability with its parameters. The last few are kept: the clock writes
  // the same few moves every second, and the terminal library parses the
  // capability afresh on every call.
  // Kept among the last few made: valid until that many more are made.
  const std::string& param(const std::string& cap, int first, int second = 0);
  void moveTo(int row, int column);  // 0-based
  void setLook(const CellColours& look, bool lineDrawing);
  void putCell(int row, int column, const Cell& cell);
  void drawNotice();
  void show();  // writes the differences to the screen last presented
  void flush();

  TerminalOptions options_;
  bool ready_ = false;
  StartFailure failure_ = StartFailure::none;
  std::string termName_;                // TERM's value, for the messages
  const char* missingCapability_ = "";  // the first needed one the terminal lacks
  int failureErrno_ = 0;
  std::int64_t originNs_ = 0;  // real time; nowMs() counts from here
  std::int64_t heldNs_ = 0;    // time excluded from the program's clock
  std::int64_t holdStartNs_ = -1;
  Ticks midnightTicks_{};
  int wakeReadFd_ = -1;     // the self-pipe the signal handlers write to
  bool seenEmpty_ = false;  // the last wait found nothing to read, at seenEmptyNs_
  std::int64_t seenEmptyNs_ = 0;
  termios programTermios_{};
  bool utf8_ = false;
  ColourDepth depth_ = ColourDepth::None;
  KeyDecoder decoder_;
  std::deque<std::string> keys_;
  void openTones();
  bool tonesToOpen_ = false;
  std::unique_ptr<ToneDevice> tones_;
  struct Silence final : ToneDevice {
    void play(const ScheduledTone&) override {}
  } silence_;
  std::atomic<bool> bellPending_{false};

  // Terminal capabilities, padding removed.
  std::string cup_, cuf_, hpa_, setaf_, setab_, sgr0_, bold_, reverse_, smacs_, rmacs_, enacs_;
  std::string civis_, cnorm_, smcup_, rmcup_, clear_, bell_;
  char lineDrawingChars_[128] = {};  // VT100 letter -> the terminal's character
  bool autoMargin_ = false, eatNewlineGlitch_ = false;
  int terminalRows_ = 0, terminalColumns_ = 0;

  struct ParamMemo {
    const std::string* cap = nullptr;
    int first = 0, second = 0;
    std::string text;
  };
  std::array<ParamMemo, 8> paramMemos_;
  std::size_t nextParamMemo_ = 0;

  std::string out_;                     // bytes of the present being built
  int wireRow_ = -1, wireColumn_ = -1;  // the terminal's cursor; -1 unknown
  CellColours wireLook_;
  bool wireLookKnown_ = false;
  bool wireLineDrawing_ = false;

  Screen latest_;  // the screen last presented, when latestValid_
  bool latestValid_ = false;
  std::uint32_t rowsSinceShown_ = 0;  // rows presented since the last show, row 1 in bit 0
  Screen shown_;                      // what the terminal shows, when shownValid_
  bool shownValid_ = false;
  bool fullRedraw_ = true;  // the terminal's content is unknown (start, resize, fg)
  bool noticeShown_ = false;
  int cursorMode_ = -1;  // the cursor visibility last set
  int endStatus_ = 0;    // non-zero: a stop signal arrived
};

}  // namespace toetsrap
