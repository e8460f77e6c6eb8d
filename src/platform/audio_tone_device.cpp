// Temporary stand-in until the audio device lands: silence.
#include "platform/audio_tone_device.h"

namespace toetsrap {

namespace {
class SilentToneDevice final : public ToneDevice {
 public:
  void play(const ScheduledTone&) override {}
};
}  // namespace

std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks) {
  return std::make_unique<SilentToneDevice>();
}

}  // namespace toetsrap
