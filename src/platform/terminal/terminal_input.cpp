// Reading the terminal's bytes and turning them into queued PC keys, bounded
// like a PC keyboard's buffer so that a flood holds no memory.
#include "platform/terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace toetsrap {

namespace {

constexpr std::size_t kReadBytes = 4096;
// At most this much is read in one call, so a flood that does not stop lets
// the program see its signals and its clock between reads.
constexpr std::size_t kMostBytesPerCall = 16 * kReadBytes;

}  // namespace

bool TerminalInput::read(int fd, const TerminalClock& clock, bool waiting) {
  char buffer[kReadBytes];
  std::deque<std::string> discarded;
  const std::int64_t nowMs = clock.nowMs();
  // A backlog ends once the input has kept up for as long again.
  if (backlogSinceMs_ >= 0 && nowMs - lastBacklogMs_ > kFloodMs) backlogSinceMs_ = -1;
  const bool flooded = backlogSinceMs_ >= 0 && nowMs - backlogSinceMs_ >= kFloodMs;
  const bool takeAll = waiting || flooded;
  for (std::size_t taken = 0; taken < kMostBytesPerCall;) {
    const bool held = clock.held();
    std::size_t want = sizeof buffer;
    if (!held && !takeAll) {
      const std::size_t room = kTypeAheadKeys - std::min(keys_.size(), kTypeAheadKeys);
      // A sequence begun is read to its end, else its pause would cut it.
      want = room > 0 ? room : (decoder_.deadlineMs() >= 0 ? 1 : 0);
      if (want == 0) return true;
    }
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) return true;
    if ((in.revents & POLLIN) == 0) return false;  // hung up
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    taken += static_cast<std::size_t>(n);
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock.nowMs(),
                  held ? discarded : keys_);
    discarded.clear();
    if (takeAll) {
      while (keys_.size() > kTypeAheadKeys) keys_.pop_front();
    }
    // More waited than the keys' places, or than anyone types between two
    // looks: a backlog.
    const auto got = static_cast<std::size_t>(n);
    if (takeAll ? got > kTypeAheadKeys : got == want) {
      if (backlogSinceMs_ < 0) backlogSinceMs_ = nowMs;
      lastBacklogMs_ = nowMs;
    }
    // Less than asked: all that waited has been read. The terminal driver
    // hands out at most its own buffer a call, so what is read whole goes
    // on until a look finds nothing.
    if (got < want && !takeAll) return true;
  }
  return true;
}

void TerminalInput::expire(const TerminalClock& clock) {
  // Only a sequence cut short expires; most wake-ups have none, and spare the
  // list (an allocation) and the clock.
  if (decoder_.deadlineMs() < 0) return;
  std::deque<std::string> discarded;
  decoder_.expire(clock.nowMs(), clock.held() ? discarded : keys_);
}

std::string TerminalInput::take() {
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace toetsrap
