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

#include "platform/audio/alsa_output.h"
#include "platform/audio/sound_output.h"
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

// Opens the device in the background, on the sound server the environment
// names or else through the audio library, so that the first screen never
// waits and a machine without sound never maps the library.
std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks);

// Whether ALSA could have sound here: an audio configuration of the user's
// (ALSA_CONFIG_PATH or ~/.asoundrc), a playback device under soundDeviceDir,
// or a sound server's socket (for ALSA's plugin for it). Without any, the
// audio library is never loaded.
bool audioIsPlausible(const std::string& soundDeviceDir = "/dev/snd");

// The tones that fall back to the bell without an audio device: the refusals
// and wrong keys; the click and the fanfare then stay silent.
bool ringsTheBell(const ScheduledTone& tone);

// Where the program clock sits in the output stream: the stream sample due at
// a program time. Set when a burst of sound starts; moved only while nothing
// sounds, so that tones queued back to back stay exactly as far apart.
struct StreamAnchor {
  std::int64_t subtick = 0;  // a program time ...
  std::int64_t sample = 0;   // ... and the stream sample due then
};

struct AudioStreamInfo {
  int sampleRateHz = 0;
  int periodSamples = 0;          // how often the stream is topped up while it runs
  std::int64_t aheadSamples = 0;  // silence before a later tone, written ahead of the clock
  StreamAnchor anchor;
};

// The stream sample at which a program-clock moment is due. Computed from the
// anchor every time, so that no rounding accumulates over a long run.
std::int64_t streamSampleAt(const AudioStreamInfo& info, std::int64_t subtick);

struct AudioDeviceOptions {
  // Waited before each open of the device: stands in for a slow audio device.
  std::chrono::milliseconds openDelay{0};
  // With nothing queued for this long the device is closed, so that the audio
  // library lets go of the sound server; the next play() opens it again.
  std::chrono::milliseconds closeWhenSilentFor{2000};
  // A device that failed is tried again by the first play() this long after.
  std::chrono::milliseconds retryFailedAfter{2000};
  // The sound server's sockets, tried first in turn (see soundServerSockets()).
  std::vector<std::string> serverSockets;
  // Then ALSA: its library, the device opened in it, and where playback
  // devices are looked for.
  std::string alsaLibrary = "libasound.so.2";
  std::string pcmName = "default";
  std::string soundDeviceDir = "/dev/snd";
};

// The stream runs only while a tone sounds: between tones the device stays
// open but stopped, and its thread sleeps until the next tone is due.
class AudioToneDevice final : public ToneDevice {
 public:
  // open: ready to sound; closed: shut while silent, reopened by play();
  // failed: no device (the bell), tried again by a later play().
  enum class State { opening, open, closed, failed };

  AudioToneDevice(ToneDeviceHooks hooks, AudioDeviceOptions options);
  ~AudioToneDevice() override;
  AudioToneDevice(const AudioToneDevice&) = delete;
  AudioToneDevice& operator=(const AudioToneDevice&) = delete;

  void play(const ScheduledTone& tone) override;

  State state() const;
  // Waits until the device is open, closed or has failed; false on timeout.
  bool waitUntilSettled(std::chrono::milliseconds timeout);
  // Valid once state() is open; the anchor moves with every burst of sound.
  AudioStreamInfo streamInfo() const;
  // Every anchor since the device was last opened, oldest first: the stream
  // (what the audio library was handed, from sample 0) mapped onto the clock.
  std::vector<StreamAnchor> anchors() const;
  // Samples handed to the audio library since the device was last opened.
  std::int64_t samplesWritten() const { return samplesWritten_.load(std::memory_order_acquire); }
  // How long, as the library said at the latest burst's start, until what is
  // written first is heard (the device's and a sound server's latency).
  std::int64_t startLatencySamples() const {
    return startLatencySamples_.load(std::memory_order_acquire);
  }
  // Whether the stream is running (a tone sounding, or its tail). On a sound
  // server, which plays out by itself, it turns false only when the device
  // next looks: at the next tone, or when it closes.
  bool sounding() const { return sounding_.load(std::memory_order_acquire); }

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
  void loadAlsa();
  bool openStream(std::unique_lock<std::mutex>& lock);
  void closeStream();
  bool silentLongEnough() const;  // with mutex_ held
  // With mutex_ held: moves the handed-over tones into the stream.
  // A tone later than longestLateSubticks sounds its rest only.
  void placeHandedOver(std::int64_t nowSubtick, std::int64_t longestLateSubticks);
  void setAnchor(std::int64_t subtick, std::int64_t sample);  // with mutex_ held
  // Unlocked: hands the stream up to sample `to` to the library; false when
  // the device has gone.
  bool writeUpTo(std::int64_t to);
  // What the burst waits for next; with mutex_ held.
  std::chrono::nanoseconds stepBurst(std::unique_lock<std::mutex>& lock);
  std::chrono::nanoseconds deviceGone(std::unique_lock<std::mutex>& lock);  // with mutex_ held

  ToneDeviceHooks hooks_;
  AudioDeviceOptions options_;

  mutable std::mutex mutex_;  // guards the members from here to handedOver_
  std::condition_variable settled_;
  std::condition_variable wake_;  // the background thread's: stop, a tone, reopen
  State state_ = State::opening;
  bool stopping_ = false;
  bool reopening_ = false;               // the stream being opened follows a closed one
  std::int64_t silentSinceSubtick_ = 0;  // when the last burst ended
  std::int64_t lastPlayEndSubtick_ = 0;  // where the latest tone handed over ends
  std::int64_t failedAtSubtick_ = 0;     // when the device last failed
  bool retryPossible_ = false;           // a server to ask, or ALSA's library loaded
  AudioStreamInfo info_;
  std::vector<StreamAnchor> anchors_;
  std::vector<ScheduledTone> handedOver_;  // from play(), not yet taken by the stream

  // Owned by the background thread (and the destructor, once it has joined).
  std::vector<StreamTone> renderTones_;
  std::vector<std::int16_t> buffer_;
  std::int64_t writtenSamples_ = 0;
  std::int64_t tailEndSample_ = -1;  // once the last tone is written, where its tail ends
  bool burst_ = false;               // the stream runs for a tone (or its tail)
  bool started_ = false;             // the library's stream started
  std::atomic<std::int64_t> samplesWritten_{0};  // writtenSamples_, for other threads
  std::atomic<bool> sounding_{false};
  std::int64_t burstFirstSample_ = 0;
  std::chrono::steady_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point lastProgressAt_;
  std::atomic<std::int64_t> startLatencySamples_{0};
  bool alsaPlausible_ = false;
  bool alsaLoadTried_ = false;  // by the background thread only
  AlsaLibraryHandle alsa_;
  std::atomic<bool> giveUp_{false};  // set on closing: no wait for a server outlasts it
  std::unique_ptr<SoundOutput> output_;
  std::thread background_;
};

}  // namespace toetsrap
