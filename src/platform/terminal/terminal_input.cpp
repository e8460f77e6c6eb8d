#include "platform/terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace toetsrap {

bool TerminalInput::read(int fd, const TerminalClock& clock) {
  char buffer[4096];
  std::deque<std::string> discarded;
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) return true;
    if ((in.revents & POLLIN) == 0) return false;  // hung up
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock.nowMs(),
                  clock.held() ? discarded : keys_);
    discarded.clear();
    if (n < static_cast<ssize_t>(sizeof buffer)) return true;
  }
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
