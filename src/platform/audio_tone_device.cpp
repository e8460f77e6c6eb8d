// Tones on the audio device through SDL2's audio subsystem. The program clock,
// not the audio buffer, decides when a tone sounds: the stream is anchored to
// it when the stream starts, and every tone is placed from that anchor.
#include "platform/audio_tone_device.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <utility>

#include <SDL2/SDL.h>
#include <dlfcn.h>

namespace toetsrap {

namespace {

constexpr int kRequestedRateHz = 48000;
// 10 ms at the requested rate: short enough for a prompt tone, and a whole
// number of milliseconds so that drivers pacing themselves in ms keep time.
constexpr int kRequestedBufferSamples = 480;
// New tones are placed this many buffers ahead of the write position.
constexpr int kLeadBuffers = 2;
// Peak level of a tone: a quarter of full scale, a moderate volume.
constexpr double kAmplitude = 8192;
// Every level change (tone start and end, each edge of the square) is a
// linear ramp of this length, so that tones do not crack.
constexpr double kEdgeSeconds = 0.0001;
// Tones handed over but not yet in the stream; the console keeps at most 33 unfinished.
constexpr std::size_t kHandOverCapacity = 64;
constexpr double kErrorToneHz = 200;
constexpr std::int64_t kLongestErrorToneSubticks = 2 * kSubticksPerTick;
constexpr double kSubticksPerSecond = kTicksPerSecond * kSubticksPerTick;

void discardSdlLog(void*, int, SDL_LogPriority, const char*) {}
void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A square wave at phase 0-1 (rising through zero at 0, falling at 0.5) whose
// edges are ramps halfWidth wide on either side; wider than a quarter period
// it becomes a triangle of lower peak, which is what a soft edge does there.
double softSquareLevel(double phase, double halfWidth) {
  const double triangle = phase < 0.25 ? phase : (phase < 0.75 ? 0.5 - phase : phase - 1.0);
  return std::clamp(triangle / halfWidth, -1.0, 1.0);
}

}  // namespace

void quietAudioDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    SDL_LogSetOutputFunction(discardSdlLog, nullptr);
    // The handle stays open for the whole run: were the library unloaded when
    // SDL lets go of it, the handler would be forgotten on the next load.
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
      using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
      using SetHandler = int (*)(Handler);
      if (void* set = dlsym(alsa, "snd_lib_error_set_handler")) {
        reinterpret_cast<SetHandler>(set)(discardAlsaError);
      }
    }
  });
}

bool isErrorTone(const ScheduledTone& tone) {
  return tone.frequencyHz == kErrorToneHz && tone.lengthSubticks > 0 &&
         tone.lengthSubticks <= kLongestErrorToneSubticks;
}

std::int64_t streamSampleAt(const AudioStreamInfo& info, std::int64_t subtick) {
  const double offsetSamples =
      static_cast<double>(subtick - info.anchorSubtick) * info.sampleRateHz / kSubticksPerSecond;
  return info.anchorSample + std::llround(offsetSamples);
}

void AudioToneDevice::render(std::int16_t* samples, int count, std::int64_t firstSample,
                             const std::vector<StreamTone>& tones, int sampleRateHz) {
  std::fill(samples, samples + count, std::int16_t{0});
  const std::int64_t endOfBuffer = firstSample + count;
  const double edgeSamples = kEdgeSeconds * sampleRateHz;
  for (const StreamTone& tone : tones) {
    // A pitch above half the sample rate cannot be drawn; what came out would
    // be a false, lower pitch. Such a tone keeps its time but stays silent.
    if (tone.frequencyHz * 2 >= sampleRateHz) continue;
    const std::int64_t from = std::max(tone.firstRenderedSample, firstSample);
    const std::int64_t to = std::min(tone.endSample, endOfBuffer);
    const double cyclesPerSample = tone.frequencyHz / sampleRateHz;
    const double halfWidth = kEdgeSeconds * tone.frequencyHz / 2;
    for (std::int64_t n = from; n < to; ++n) {
      const double cycles = static_cast<double>(n - tone.startSample) * cyclesPerSample;
      const double level = softSquareLevel(cycles - std::floor(cycles), halfWidth);
      const double fadeIn = static_cast<double>(n - tone.firstRenderedSample) / edgeSamples;
      const double fadeOut = static_cast<double>(tone.endSample - 1 - n) / edgeSamples;
      const double envelope = std::clamp(std::min(fadeIn, fadeOut), 0.0, 1.0);
      samples[n - firstSample] =
          static_cast<std::int16_t>(std::lround(kAmplitude * envelope * level));
    }
  }
}

AudioToneDevice::AudioToneDevice(ToneDeviceHooks hooks, AudioDeviceOptions options)
    : hooks_(std::move(hooks)), options_(options) {
  handedOver_.reserve(kHandOverCapacity);
  taken_.reserve(kHandOverCapacity);
  renderTones_.reserve(kHandOverCapacity);
  opener_ = std::thread([this] {
    openInBackground();
    SDL_TLSCleanup();  // SDL keeps its error text per thread; this one is not SDL's
  });
}

AudioToneDevice::~AudioToneDevice() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  settled_.notify_all();
  if (opener_.joinable()) opener_.join();
  // Closing stops SDL's audio thread before anything the callback uses goes.
  if (deviceId_ != 0) SDL_CloseAudioDevice(deviceId_);
  if (audioInitialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioToneDevice::openInBackground() {
  auto fail = [this] {
    {
      std::lock_guard lock(mutex_);
      state_ = State::failed;
      handedOver_.clear();
    }
    settled_.notify_all();
  };
  if (options_.openDelay.count() > 0) {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, options_.openDelay, [this] { return stopping_; });
    if (stopping_) {
      lock.unlock();
      fail();
      return;
    }
  }
  quietAudioDiagnostics();
  // Audio brings up SDL's event loop, which would take Ctrl+C and SIGTERM for
  // itself; the terminal machine handles those.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    fail();
    return;
  }
  audioInitialised_ = true;

  SDL_AudioSpec wanted{};
  wanted.freq = kRequestedRateHz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = kRequestedBufferSamples;
  wanted.callback = audioCallback;
  wanted.userdata = this;
  SDL_AudioSpec obtained{};
  deviceId_ =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (deviceId_ == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioInitialised_ = false;
    fail();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    info_.sampleRateHz = obtained.freq;
    info_.bufferSamples = obtained.samples;
    info_.leadSamples = static_cast<std::int64_t>(kLeadBuffers) * obtained.samples;
  }
  // The first callback anchors the stream and declares the device open.
  SDL_PauseAudioDevice(deviceId_, 0);
}

void AudioToneDevice::play(const ScheduledTone& tone) {
  State now;
  {
    std::lock_guard lock(mutex_);
    now = state_;
    if (now != State::failed) {
      if (handedOver_.size() >= kHandOverCapacity) {
        // Only while the device is slow to open do tones pile up here.
        const std::int64_t nowSubtick = hooks_.nowSubticks();
        std::erase_if(handedOver_, [nowSubtick](const ScheduledTone& t) {
          return t.startSubtick + t.lengthSubticks <= nowSubtick;
        });
        if (handedOver_.size() >= kHandOverCapacity) handedOver_.erase(handedOver_.begin());
      }
      handedOver_.push_back(tone);
    }
  }
  if (now == State::failed && isErrorTone(tone)) hooks_.ringBell();
}

AudioToneDevice::State AudioToneDevice::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AudioToneDevice::waitUntilSettled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, timeout, [this] { return state_ != State::opening; });
}

AudioStreamInfo AudioToneDevice::streamInfo() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void AudioToneDevice::audioCallback(void* self, std::uint8_t* stream, int lengthBytes) {
  static_cast<AudioToneDevice*>(self)->fill(reinterpret_cast<std::int16_t*>(stream),
                                            lengthBytes / static_cast<int>(sizeof(std::int16_t)));
}

void AudioToneDevice::fill(std::int16_t* samples, int count) {
  AudioStreamInfo info;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::opening) {
      // Stream sample 0 is being written now; a tone due now goes the lead behind it.
      info_.anchorSubtick = hooks_.nowSubticks();
      info_.anchorSample = info_.leadSamples;
      state_ = State::open;
      first = true;
    }
    std::swap(taken_, handedOver_);
    if (taken_.empty() && renderTones_.empty()) keepAnchorOnClock();
    info = info_;
  }
  if (first) settled_.notify_all();
  for (const ScheduledTone& tone : taken_) {
    StreamTone placed;
    placed.frequencyHz = tone.frequencyHz;
    placed.startSample = streamSampleAt(info, tone.startSubtick);
    placed.endSample = streamSampleAt(info, tone.startSubtick + tone.lengthSubticks);
    // What is already written cannot be changed: a tone that came late plays
    // its rest, one that is over is dropped.
    if (placed.endSample <= writtenSamples_) continue;
    placed.firstRenderedSample = std::max(placed.startSample, writtenSamples_);
    lastToneEndSubtick_ = tone.startSubtick + tone.lengthSubticks;
    if (renderTones_.size() >= kHandOverCapacity) renderTones_.erase(renderTones_.begin());
    renderTones_.push_back(placed);
  }
  taken_.clear();
  render(samples, count, writtenSamples_, renderTones_, info.sampleRateHz);
  writtenSamples_ += count;
  samplesWritten_.store(writtenSamples_, std::memory_order_release);
  std::erase_if(renderTones_,
                [this](const StreamTone& t) { return t.endSample <= writtenSamples_; });
}

void AudioToneDevice::keepAnchorOnClock() {
  // A device's clock and the program's never run quite alike (and some drivers
  // pace themselves loosely), so a fixed anchor would let new tones sound ever
  // later, or be cut. While silent, and past the joint where a tone queued
  // back to back could still arrive, the anchor is moved back onto the clock.
  const std::int64_t nowSubtick = hooks_.nowSubticks();
  const double bufferSubticks =
      static_cast<double>(info_.bufferSamples) * kSubticksPerSecond / info_.sampleRateHz;
  if (nowSubtick < lastToneEndSubtick_ + bufferSubticks) return;
  const std::int64_t wanted = writtenSamples_ + info_.leadSamples;
  if (std::abs(streamSampleAt(info_, nowSubtick) - wanted) <= info_.bufferSamples / 2) return;
  info_.anchorSubtick = nowSubtick;
  info_.anchorSample = wanted;
}

std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks) {
  return std::make_unique<AudioToneDevice>(std::move(hooks), AudioDeviceOptions{});
}

}  // namespace toetsrap
