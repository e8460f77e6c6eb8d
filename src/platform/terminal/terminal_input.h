// Keys from the terminal: what waits is read, decoded into PC form and
// queued. While the clock is held, what is typed counts for nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/codec/key_decoder.h"
#include "platform/terminal/terminal_clock.h"

namespace toetsrap {

class TerminalInput {
 public:
  explicit TerminalInput(KeyDecoder::Encoding encoding) : decoder_(encoding) {}

  // Reads all that waits on fd; false when the terminal has gone.
  bool read(int fd, const TerminalClock& clock);
  // Ends a sequence cut short once its pause is over.
  void expire(const TerminalClock& clock);
  // When the sequence cut short expires, in the clock's milliseconds; -1: none.
  std::int64_t deadlineMs() const { return decoder_.deadlineMs(); }

  bool empty() const { return keys_.empty(); }
  std::string take();

 private:
  KeyDecoder decoder_;
  std::deque<std::string> keys_;
};

}  // namespace toetsrap
