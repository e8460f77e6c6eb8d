// The tone device of the terminal machine: square waves on ALSA's default
// device, or the terminal's bell for the error tones when there is no device.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/machine.h"
#include "shell/program_time.h"

namespace toetsrap {

struct ToneDeviceHooks {
  // The program clock the queue schedules tones on; also called from the
  // device's own thread, with the device's mutex held. The lock order is the
  // device's mutex before the clock's (TerminalClock's): now may take the
  // clock's lock, and nothing that holds the clock's lock may call the device.
  std::function<Subticks()> now;
  // Rings the terminal's bell (used when no audio device answers). Called
  // from the thread that calls play(), and from the device's own threads
  // (with its mutex held) for a key whose tone the device took and cannot
  // play: it notes the bell and wakes the program thread, no more.
  std::function<void()> ringBell;
};

struct AudioDeviceOptions {
  std::string alsaLibrary = "libasound.so.2";
  std::string pcmName = "default";
  std::string soundDeviceDir = "/dev/snd";  // where playback devices are looked for
  // With nothing queued for this long the device is closed, so that the audio
  // library lets go of the sound server; the next tone opens it again.
  std::chrono::milliseconds closeWhenSilentFor{2000};
  // A device that never opened is tried again by the first tone this long
  // after (one that worked and went away is looked for more often).
  std::chrono::milliseconds retryFailedAfter{2000};
};

// Opens the device in the background, so that neither the first screen nor
// the program's end ever waits for it.
std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks);

// Whether ALSA could have sound here: an audio configuration of the user's
// (ALSA_CONFIG_PATH or ~/.asoundrc), a playback device under soundDeviceDir,
// or a sound server's socket (for ALSA's plugin for it). Without any, the
// audio library is never loaded.
bool audioIsPlausible(const std::string& soundDeviceDir = "/dev/snd");

// The tones that fall back to the bell without an audio device: the refusals
// and wrong keys; the click and the fanfare then stay silent.
bool ringsTheBell(const ScheduledTone& tone);

// Tones are played by a thread of the device's own, which alone calls the
// audio library. A device stuck in the library counts as absent (the bell)
// and never holds up play(). The destructor waits for the thread to fade a
// tone it cuts and let go of the device (tens of milliseconds at most), but
// not for a call that hangs: that thread is left in the library, and exit()
// then ends the process without destroying static objects under it.
class AudioToneDevice final : public ToneDevice {
 public:
  AudioToneDevice(ToneDeviceHooks hooks, AudioDeviceOptions options);
  ~AudioToneDevice() override;
  AudioToneDevice(const AudioToneDevice&) = delete;
  AudioToneDevice& operator=(const AudioToneDevice&) = delete;

  void play(const ScheduledTone& tone) override;

  struct Shared;  // between the device and its threads

 private:
  void stop();

  ToneDeviceHooks hooks_;
  std::shared_ptr<Shared> shared_;  // null without a plausible sound: the bell
  std::thread player_;              // calls the library
  std::thread watcher_;             // rings the bell for what a stuck player holds
};

}  // namespace toetsrap
