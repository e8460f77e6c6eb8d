// The tone device of the terminal machine: square waves on the audio device,
// or the terminal's bell for the error tones when there is no audio device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/console/machine.h"

namespace toetsrap {

struct ToneDeviceHooks {
  // The program clock in 1/32 tick, the one the queue schedules tones on.
  // Also called from the device's own threads, to anchor the stream to it.
  std::function<std::int64_t()> nowSubticks;
  // Rings the terminal's bell (used when no audio device answers). Called
  // only from the thread that calls play().
  std::function<void()> ringBell;
};

// Loads the audio library and opens the device in the background, so that the
// first screen never waits and a machine without sound never maps the library.
std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks);

// Whether this machine could have sound at all: an audio driver chosen in
// SDL_AUDIODRIVER, a playback device under soundDeviceDir, or a sound server's
// socket. Without any, the audio library is never loaded.
bool audioIsPlausible(const std::string& soundDeviceDir = "/dev/snd");

// The tones that fall back to the bell without an audio device: the refusals
// and wrong keys; the click and the fanfare then stay silent.
bool ringsTheBell(const ScheduledTone& tone);

// Where the program clock sits in the output stream. Set when the stream
// starts; moved only while nothing sounds, when the stream has drifted off
// the clock.
struct AudioStreamInfo {
  int sampleRateHz = 0;
  int bufferSamples = 0;           // one callback's worth
  std::int64_t leadSamples = 0;    // headroom ahead of the write position, for new tones
  std::int64_t anchorSubtick = 0;  // a program time ...
  std::int64_t anchorSample = 0;   // ... and the stream sample due then
};

// The stream sample at which a program-clock moment is due. Computed from the
// anchor every time, so that no rounding accumulates over a long run.
std::int64_t streamSampleAt(const AudioStreamInfo& info, std::int64_t subtick);

struct AudioDeviceOptions {
  // Waited before each open of the device: stands in for a slow audio device.
  std::chrono::milliseconds openDelay{0};
  // With nothing queued for this long the device is closed, so that the audio
  // library's thread stops waking; the next play() opens it again.
  std::chrono::milliseconds closeWhenSilentFor{2000};
  // The audio library loaded, and where playback devices are looked for.
  std::string sdlLibrary = "libSDL2-2.0.so.0";
  std::string soundDeviceDir = "/dev/snd";
};

struct SdlCalls;  // the audio library's entry points, found when it is loaded

class AudioToneDevice final : public ToneDevice {
 public:
  // open: the stream runs; closed: shut while silent, reopened by play();
  // closing: on the way there, play() tones wait for the reopen.
  enum class State { opening, open, closing, closed, failed };

  AudioToneDevice(ToneDeviceHooks hooks, AudioDeviceOptions options);
  ~AudioToneDevice() override;
  AudioToneDevice(const AudioToneDevice&) = delete;
  AudioToneDevice& operator=(const AudioToneDevice&) = delete;

  void play(const ScheduledTone& tone) override;

  State state() const;
  // Waits until the device is open, closed or has failed; false on timeout.
  bool waitUntilSettled(std::chrono::milliseconds timeout);
  // Valid once state() is open; the anchor may have moved since.
  AudioStreamInfo streamInfo() const;
  // Samples handed to the audio library so far: the stream's write position.
  std::int64_t samplesWritten() const { return samplesWritten_.load(std::memory_order_acquire); }

 private:
  // A tone placed in the stream (sample positions).
  struct StreamTone {
    double frequencyHz = 0;
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    std::int64_t firstRenderedSample = 0;  // later than startSample when it came late
  };
  // Renders the tones over stream samples [firstSample, firstSample + count):
  // square waves with softened edges, silence elsewhere.
  static void render(std::int16_t* samples, int count, std::int64_t firstSample,
                     const std::vector<StreamTone>& tones, int sampleRateHz);

  void runInBackground();
  bool openStream(std::unique_lock<std::mutex>& lock);
  void closeStream();
  bool silentLongEnough() const;  // with mutex_ held
  void fill(std::int16_t* samples, int count);
  void keepAnchorOnClock();  // with mutex_ held, from the callback
  static void audioCallback(void* self, std::uint8_t* stream, int lengthBytes);

  ToneDeviceHooks hooks_;
  AudioDeviceOptions options_;

  mutable std::mutex mutex_;  // guards the members from here to handedOver_
  std::condition_variable settled_;
  std::condition_variable wake_;  // the background thread's: stop, reopen
  State state_ = State::opening;
  bool stopping_ = false;
  bool reopening_ = false;               // the stream being opened follows a closed one
  bool streamSilent_ = false;            // nothing was left to render at the last callback
  std::int64_t silentSinceSubtick_ = 0;  // when the stream last fell silent
  std::int64_t lastPlayEndSubtick_ = 0;  // where the latest tone handed over ends
  AudioStreamInfo info_;
  std::vector<ScheduledTone> handedOver_;  // from play(), not yet taken by the stream

  // Owned by the audio callback alone.
  std::vector<StreamTone> renderTones_;
  std::vector<ScheduledTone> taken_;
  std::int64_t writtenSamples_ = 0;
  std::int64_t lastToneEndSubtick_ = 0;
  std::atomic<std::int64_t> samplesWritten_{0};  // the same, for other threads

  // Owned by the background thread (and the destructor, once it has joined).
  std::unique_ptr<SdlCalls> sdl_;
  std::uint32_t deviceId_ = 0;
  bool audioInitialised_ = false;
  std::thread background_;
};

}  // namespace toetsrap
