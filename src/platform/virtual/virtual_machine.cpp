// The virtual machine's devices: scripted keys, a clock that jumps to the next
// event, and the tones recorded instead of played.
#include "platform/virtual/virtual_machine.h"

#include <algorithm>

namespace toetsrap {

// A tick already past becomes now. Keys due at the same time keep the order they were added: with
// keys at 5, 9 and 9, another for 9 goes last.
void VirtualMachine::typeAt(std::int64_t tick, std::string key) {
  const Subticks at = std::max<Subticks>(now_, Ticks{tick});
  auto pos = std::upper_bound(keys_.begin(), keys_.end(), at,
                              [](Subticks t, const auto& k) { return t < k.first; });
  keys_.insert(pos, {at, std::move(key)});
}

void VirtualMachine::type(std::string_view keys) {
  for (const char ch : keys) typeKey(std::string(1, ch));
}

void VirtualMachine::typeKey(std::string key) { typeAt(nowTicks(), std::move(key)); }

bool VirtualMachine::keyWaiting() const { return !keys_.empty() && keys_.front().first <= now_; }

const Screen& VirtualMachine::screen() const {
  static const Screen blank{};
  return screen_ != nullptr ? *screen_ : blank;
}

std::string VirtualMachine::takeKey() {
  if (!keyWaiting()) {
    // Polling does not move the clock, so a loop that only polls would spin forever; the count
    // restarts when a key is taken or time advances.
    if (++emptyPollsNow_ > kBusyPollLimit) throw VirtualBusyPolling{nowTicks()};
    return "";
  }
  emptyPollsNow_ = 0;
  std::string key = std::move(keys_.front().second);
  keys_.pop_front();
  return key;
}

void VirtualMachine::advanceTo(Subticks time) {
  if (time > limit_) {
    // The clock stops at the limit, not at the time asked for.
    now_ = std::max(now_, limit_);
    throw VirtualTimeLimit{nowTicks()};
  }
  if (time > now_) emptyPollsNow_ = 0;
  now_ = std::max(now_, time);
}

void VirtualMachine::waitUntil(Subticks deadline, bool wakeOnKey) {
  if (wakeOnKey) {
    // Asked only once the queue is empty; it may add none.
    if (keys_.empty() && typist_) typist_(*this);
    if (!keys_.empty()) {
      const Subticks keyAt = std::max(now_, keys_.front().first);
      // A key due exactly at the deadline needs no wake of its own: the clock reaches that time
      // below, and the key is then waiting.
      if (keyAt < deadline) {
        advanceTo(keyAt);
        return;
      }
    }
  }
  if (deadline == kNoDeadline) throw VirtualIdle{nowTicks()};
  advanceTo(deadline);
}

}  // namespace toetsrap
