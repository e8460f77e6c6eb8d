// Keys from the terminal: what waits is read, decoded into PC form and
// queued, never more than a PC keyboard's buffer holds. While the clock is
// held, what is typed counts for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/codec/key_decoder.h"
#include "platform/terminal/terminal_clock.h"

namespace toetsrap {

// Keys that wait to be taken, as many as a PC keyboard's buffer holds.
inline constexpr std::size_t kTypeAheadKeys = 15;
// How long input may wait unread before what the program cannot keep up with is dropped.
inline constexpr std::int64_t kFloodMs = 300;

class TerminalInput {
 public:
  explicit TerminalInput(KeyDecoder::Encoding encoding) : decoder_(encoding) {}
  // A sequence the terminal's own entry names for a key (KeyDecoder::addSequence).
  void addSequence(std::string bytes, std::string key) {
    decoder_.addSequence(std::move(bytes), std::move(key));
  }

  // Reads what waits on fd; false when the terminal has gone. Only as many
  // bytes are read as there are places for keys (a key has one byte at
  // least; a key begun is read to its end, one more at most), so that a
  // paste goes in at the program's pace with every key in order. When the
  // program waits for something else (waiting: a pause, a tone's room), all that waits
  // is read and each key beyond kTypeAheadKeys pushes out the oldest: what
  // it cannot keep up with is dropped, whole keys, and the last ones typed
  // are kept. So it is too when input has kept coming faster than the
  // program takes it for kFloodMs (a paste far beyond what any screen takes):
  // then the keys typed after it, Esc among them, are not held up behind it.
  // One call reads a bounded amount, so a flood never holds it.
  bool read(int fd, const TerminalClock& clock, bool waiting);
  // Ends a sequence cut short once its pause is over.
  void expire(const TerminalClock& clock);
  // When the sequence cut short expires, in the clock's milliseconds; -1: none.
  std::int64_t deadlineMs() const { return decoder_.deadlineMs(); }

  bool empty() const { return keys_.empty(); }
  std::string take();

 private:
  KeyDecoder decoder_;
  std::deque<std::string> keys_;
  // Since when input has come faster than the program takes it (-1: it has
  // not), and when it last did.
  std::int64_t backlogSinceMs_ = -1;
  std::int64_t lastBacklogMs_ = 0;
};

}  // namespace toetsrap
