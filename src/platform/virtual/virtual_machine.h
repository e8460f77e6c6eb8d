// The virtual machine behind the console for tests: scripted keys, virtual
// time that jumps to the next event instead of sleeping, recorded tones.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/machine.h"

namespace toetsrap {

// Thrown when the program would wait for a key that no script or typist will
// ever type, or when virtual time passes the limit a test set.
struct VirtualIdle {
  std::int64_t tick = 0;
};
struct VirtualTimeLimit {
  std::int64_t tick = 0;
};
// Thrown when the program keeps polling for keys without ever waiting: on a
// real terminal that loop would keep a core busy.
struct VirtualBusyPolling {
  std::int64_t tick = 0;
};
// Empty polls in a row at one moment before the machine calls it busy polling.
inline constexpr int kBusyPollLimit = 10000;

class VirtualMachine final : public Machine, private ToneDevice {
 public:
  using Typist = std::function<void(VirtualMachine&)>;

  // A key in PC form becomes waiting at the start of the given tick.
  void typeAt(std::int64_t tick, std::string key);
  // Each byte of keys is one key, waiting now.
  void type(std::string_view keys);
  // One key (for example std::string("\0K", 2)), waiting now.
  void typeKey(std::string key);
  bool keyWaiting() const;
  bool keysScripted() const { return !keys_.empty(); }
  // Called whenever the program waits for a key and none is scripted.
  void setTypist(Typist typist) { typist_ = std::move(typist); }
  void setTimeLimitTicks(std::int64_t tick) { limit_ = Ticks{tick}; }
  void setTicksSinceMidnight(std::int64_t ticks) { midnightTicks_ = Ticks{ticks}; }
  void setMonochrome(bool mono) { monochrome_ = mono; }

  // Whole ticks since the origin.
  std::int64_t nowTicks() const { return std::chrono::floor<Ticks>(now_).count(); }
  // The screen as last presented at an event point (the console's own buffer).
  const Screen& screen() const;
  bool presented() const { return screen_ != nullptr; }
  const std::vector<ScheduledTone>& recordedTones() const { return tones_; }
  void clearRecordedTones() { tones_.clear(); }

  Subticks nowSubticks() override { return now_; }
  Ticks ticksSinceMidnightAtOrigin() override { return midnightTicks_; }
  std::string takeKey() override;
  void waitUntil(Subticks deadline, bool wakeOnKey) override;
  void present(const Screen& screen) override { screen_ = &screen; }
  ToneDevice& tones() override { return *this; }
  bool monochrome() override { return monochrome_; }

 private:
  void play(const ScheduledTone& tone) override { tones_.push_back(tone); }
  void advanceTo(Subticks time);

  Subticks now_{};
  Ticks midnightTicks_{};
  Subticks limit_ = Subticks::max();
  bool monochrome_ = false;
  std::deque<std::pair<Subticks, std::string>> keys_;  // ordered by time
  Typist typist_;
  const Screen* screen_ = nullptr;
  int emptyPollsNow_ = 0;  // empty takeKey calls since time last moved
  std::vector<ScheduledTone> tones_;
};

}  // namespace toetsrap
