// The tone device of the terminal machine: square waves on the audio device,
// or the terminal's bell for the error tones when there is no audio device.
#pragma once

#include <functional>
#include <memory>

#include "shell/machine.h"

namespace toetsrap {

struct ToneDeviceHooks {
  // The program clock in 1/32 tick, the one the queue schedules tones on.
  std::function<std::int64_t()> nowSubticks;
  // Rings the terminal's bell (used when no audio device answers).
  std::function<void()> ringBell;
};

// Opens the device in the background so that the first screen never waits.
std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks);

}  // namespace toetsrap
