// The machine behind the console for users: a real terminal described by
// terminfo, cells written by our own screen writer with the fewest bytes,
// keys read and decoded by us, the monotonic clock, and the terminal restored
// on every way out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <termios.h>

#include "platform/terminal/output/screen_writer.h"
#include "platform/terminal/terminal_clock.h"
#include "platform/terminal/terminal_input.h"
#include "platform/terminal/terminal_modes.h"
#include "platform/terminal/terminfo_loader.h"
#include "shell/machine.h"

namespace toetsrap {

struct TerminalOptions {
  int inputFd = 0;
  int outputFd = 1;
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

  Subticks nowSubticks() override { return clock_.nowSubticks(); }
  Ticks ticksSinceMidnightAtOrigin() override { return clock_.ticksSinceMidnightAtOrigin(); }
  std::string takeKey() override;
  void waitUntil(Subticks deadline, bool wakeOnKey) override;
  void present(const Screen& screen) override;
  // Before the terminal is ready there is no tone device: tones fall silent.
  ToneDevice& tones() override {
    if (tonesToOpen_) openTones();
    return tones_ ? *tones_ : silence_;
  }
  bool monochrome() override {
    return !writer_ || writer_->capabilities().depth == ColourDepth::None;
  }
  void endIfStopPending() override;

 private:
  // Handles signals and reads whatever input waits; returns whether a resize
  // or a return from suspension happened. Throws ProgramEnd on a stop signal.
  bool pump();
  // waiting: the program waits for something other than a key
  // (TerminalInput::read).
  bool pumpReady(bool signalsWaiting, bool inputWaiting, bool waiting = false);
  void suspend();
  void retake();  // the program's modes and screen again, after a stop from outside
  void resize();
  void ringPendingBell();
  void enterProgramMode();
  void measureSize();
  bool tooSmall() const { return size_.rows < kRows || size_.columns < kColumns; }
  void show();  // writes the differences to the screen last presented
  void flush();
  void openTones();

  TerminalOptions options_;
  bool ready_ = false;
  StartFailure failure_ = StartFailure::none;
  StartFailureDetail failureDetail_;  // what the failure's message names
  TerminalClock clock_;
  int wakeReadFd_ = -1;     // the self-pipe the signal handlers write to
  bool seenEmpty_ = false;  // the last wait found nothing to read, at seenEmptyNs_
  std::int64_t seenEmptyNs_ = 0;
  termios programTermios_{};
  bool utf8_ = false;
  TerminalInput input_;
  bool tonesToOpen_ = false;
  // Standard error while the program has the terminal, when it is the
  // terminal: what the audio libraries print there would land on the screen.
  int savedStderr_ = -1;
  std::unique_ptr<ToneDevice> tones_;
  struct Silence final : ToneDevice {
    void play(const ScheduledTone&) override {}
  } silence_;
  std::atomic<bool> bellPending_{false};
  // Woken when the tone device's own threads ask for the bell, so that it
  // rings while the program waits.
  int bellWakeFd_ = -1;

  std::optional<ScreenWriter> writer_;  // once terminfo describes the terminal
  TerminalSize size_;
  TerminalSize terminfoSize_;  // for a terminal whose driver tells none
  int endStatus_ = 0;          // non-zero: a stop signal arrived
};

}  // namespace toetsrap
