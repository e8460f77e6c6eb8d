// Tones on the audio device through SDL2's audio subsystem, loaded only when
// a sound is plausible and closed again while silent. The program clock, not
// the audio buffer, decides when a tone sounds: the stream is anchored to it
// when the stream starts, and every tone is placed from that anchor.
#include "platform/audio/audio_tone_device.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fnmatch.h>

namespace toetsrap {

namespace {

constexpr int kRequestedRateHz = 48000;
// 10 ms at the requested rate: short enough for a prompt tone, and a whole
// number of milliseconds so that drivers pacing themselves in ms keep time.
constexpr int kRequestedBufferSamples = 480;
// The silent driver corrupts its heap on close unless its buffer is a power
// of two; it plays nothing, so its pace does not matter.
constexpr int kSilentDriverBufferSamples = 512;
// New tones are placed this many buffers ahead of the write position.
constexpr int kLeadBuffers = 2;
// Peak level of a tone: a quarter of full scale, a moderate volume.
constexpr double kAmplitude = 8192;
// Every level change (tone start and end, each edge of the square) is a
// linear ramp of this length, so that tones do not crack.
constexpr double kEdgeSeconds = 0.0001;
// Tones handed over but not yet in the stream; the console keeps at most 33 unfinished.
constexpr std::size_t kHandOverCapacity = 64;
constexpr double kSubticksPerSecond = kTicksPerSecond * kSubticksPerTick;
// Tones that waited for a reopen are moved to the new stream's start, but by no
// more than this: a device that takes longer to come back sounds them cut.
constexpr auto kLongestReopenShiftSubticks = static_cast<std::int64_t>(kSubticksPerSecond);

void discardSdlLog(void*, int, SDL_LogPriority, const char*) {}
void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A square wave at phase 0-1 (rising through zero at 0, falling at 0.5) whose
// edges are ramps halfWidth wide on either side; wider than a quarter period
// it becomes a triangle of lower peak, which is what a soft edge does there.
double softSquareLevel(double phase, double halfWidth) {
  const double triangle = phase < 0.25 ? phase : (phase < 0.75 ? 0.5 - phase : phase - 1.0);
  return std::clamp(triangle / halfWidth, -1.0, 1.0);
}

std::int64_t subticksIn(std::chrono::milliseconds duration) {
  return std::llround(static_cast<double>(duration.count()) * kSubticksPerSecond / 1000);
}

std::chrono::milliseconds durationOf(std::int64_t subticks) {
  return std::chrono::milliseconds(
      std::llround(static_cast<double>(subticks) * 1000 / kSubticksPerSecond));
}

bool isNonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

// Only the calls the device makes; the library stays loaded for the rest of
// the run, so that what quietAudioDiagnostics set in it holds.
struct SdlCalls {
  decltype(&SDL_LogSetOutputFunction) logSetOutputFunction = nullptr;
  decltype(&SDL_SetHint) setHint = nullptr;
  decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) quitSubSystem = nullptr;
  decltype(&SDL_OpenAudioDevice) openAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) closeAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
  decltype(&SDL_TLSCleanup) tlsCleanup = nullptr;
  decltype(&SDL_GetCurrentAudioDriver) currentAudioDriver = nullptr;
};

namespace {

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Null when the library or one of its calls is missing: then there is no audio device.
std::unique_ptr<SdlCalls> loadSdl(const std::string& libraryName) {
  void* library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto calls = std::make_unique<SdlCalls>();
  const bool complete = resolve(library, "SDL_LogSetOutputFunction", calls->logSetOutputFunction) &&
                        resolve(library, "SDL_SetHint", calls->setHint) &&
                        resolve(library, "SDL_InitSubSystem", calls->initSubSystem) &&
                        resolve(library, "SDL_QuitSubSystem", calls->quitSubSystem) &&
                        resolve(library, "SDL_OpenAudioDevice", calls->openAudioDevice) &&
                        resolve(library, "SDL_CloseAudioDevice", calls->closeAudioDevice) &&
                        resolve(library, "SDL_PauseAudioDevice", calls->pauseAudioDevice) &&
                        resolve(library, "SDL_TLSCleanup", calls->tlsCleanup) &&
                        resolve(library, "SDL_GetCurrentAudioDriver", calls->currentAudioDriver);
  if (complete) return calls;
  dlclose(library);  // nothing of it was called
  return nullptr;
}

// Keeps what the audio libraries print (SDL's log, ALSA's error handler) off
// the terminal. Called before every open; the first call does the work.
void quietAudioDiagnostics(const SdlCalls& sdl) {
  static std::once_flag once;
  std::call_once(once, [&sdl] {
    sdl.logSetOutputFunction(discardSdlLog, nullptr);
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

}  // namespace

bool audioIsPlausible(const std::string& soundDeviceDir) {
  if (isNonEmpty(std::getenv("SDL_AUDIODRIVER")) || isNonEmpty(std::getenv("PULSE_SERVER"))) {
    return true;
  }
  if (const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR"); isNonEmpty(runtimeDir)) {
    const std::filesystem::path dir(runtimeDir);
    if (pathExists(dir / "pulse" / "native") || pathExists(dir / "pipewire-0")) return true;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(soundDeviceDir, error)) {
    if (fnmatch("pcmC*D*p", entry.path().filename().c_str(), 0) == 0) return true;
  }
  return false;
}

bool ringsTheBell(const ScheduledTone& tone) {
  return tone.kind == ToneKind::refusedKey || tone.kind == ToneKind::wrongKey;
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
    : hooks_(std::move(hooks)), options_(std::move(options)) {
  handedOver_.reserve(kHandOverCapacity);
  taken_.reserve(kHandOverCapacity);
  renderTones_.reserve(kHandOverCapacity);
  if (!audioIsPlausible(options_.soundDeviceDir)) {
    state_ = State::failed;  // the bell from the first tone on, and no library mapped
    return;
  }
  background_ = std::thread([this] { runInBackground(); });
}

AudioToneDevice::~AudioToneDevice() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (background_.joinable()) background_.join();
  closeStream();
}

void AudioToneDevice::runInBackground() {
  sdl_ = loadSdl(options_.sdlLibrary);
  std::unique_lock lock(mutex_);
  bool running = sdl_ != nullptr && openStream(lock);
  while (running) {
    while (!stopping_ && !silentLongEnough()) {
      const std::int64_t closeAtSubtick = std::max(lastPlayEndSubtick_, silentSinceSubtick_) +
                                          subticksIn(options_.closeWhenSilentFor);
      const auto remaining = durationOf(closeAtSubtick - hooks_.nowSubticks());
      wake_.wait_for(lock, std::max(remaining, std::chrono::milliseconds(50)));
    }
    if (stopping_) break;
    // SDL's audio thread wakes every buffer even when there is nothing to play.
    state_ = State::closing;
    lock.unlock();
    closeStream();
    lock.lock();
    if (handedOver_.empty()) {
      state_ = State::closed;
      settled_.notify_all();
      wake_.wait(lock, [this] { return stopping_ || state_ != State::closed; });
      if (stopping_) break;
    }
    state_ = State::opening;
    reopening_ = true;
    running = openStream(lock);
  }
  if (!running) {
    state_ = State::failed;
    handedOver_.clear();
    settled_.notify_all();
  }
  lock.unlock();
  if (sdl_) sdl_->tlsCleanup();  // SDL keeps its error text per thread; this one is not SDL's
}

bool AudioToneDevice::openStream(std::unique_lock<std::mutex>& lock) {
  if (options_.openDelay.count() > 0) {
    wake_.wait_for(lock, options_.openDelay, [this] { return stopping_; });
  }
  if (stopping_) return false;
  lock.unlock();
  quietAudioDiagnostics(*sdl_);
  // Audio brings up SDL's event loop, which would take Ctrl+C and SIGTERM for
  // itself; the terminal machine handles those.
  sdl_->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_AudioSpec obtained{};
  if (sdl_->initSubSystem(SDL_INIT_AUDIO) == 0) {
    audioInitialised_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = kRequestedRateHz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    const char* driver = sdl_->currentAudioDriver();
    const bool silentDriver = driver != nullptr && std::string_view(driver) == "dummy";
    wanted.samples = silentDriver ? kSilentDriverBufferSamples : kRequestedBufferSamples;
    wanted.callback = audioCallback;
    wanted.userdata = this;
    // A new stream starts at sample 0; no callback runs until the device is open.
    writtenSamples_ = 0;
    samplesWritten_.store(0, std::memory_order_release);
    renderTones_.clear();
    deviceId_ =
        sdl_->openAudioDevice(nullptr, 0, &wanted, &obtained,
                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  if (deviceId_ == 0) {
    closeStream();
    lock.lock();
    return false;
  }
  lock.lock();
  info_.sampleRateHz = obtained.freq;
  info_.bufferSamples = obtained.samples;
  info_.leadSamples = static_cast<std::int64_t>(kLeadBuffers) * obtained.samples;
  lock.unlock();
  // The first callback anchors the stream and declares the device open.
  sdl_->pauseAudioDevice(deviceId_, 0);
  lock.lock();
  return true;
}

void AudioToneDevice::closeStream() {
  // Closing stops SDL's audio thread before anything the callback uses goes.
  if (deviceId_ != 0) sdl_->closeAudioDevice(deviceId_);
  deviceId_ = 0;
  if (audioInitialised_) sdl_->quitSubSystem(SDL_INIT_AUDIO);
  audioInitialised_ = false;
}

bool AudioToneDevice::silentLongEnough() const {
  // A tone that waited for a reopen sounds later than the clock says it ends.
  return handedOver_.empty() && streamSilent_ &&
         hooks_.nowSubticks() >= std::max(lastPlayEndSubtick_, silentSinceSubtick_) +
                                     subticksIn(options_.closeWhenSilentFor);
}

void AudioToneDevice::play(const ScheduledTone& tone) {
  State now;
  bool reopen = false;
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
      lastPlayEndSubtick_ = std::max(lastPlayEndSubtick_, tone.startSubtick + tone.lengthSubticks);
      if (now == State::closed) {
        state_ = State::opening;
        reopen = true;
      }
    }
  }
  if (reopen) wake_.notify_all();
  if (now == State::failed && ringsTheBell(tone)) hooks_.ringBell();
}

AudioToneDevice::State AudioToneDevice::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AudioToneDevice::waitUntilSettled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return settled_.wait_for(lock, timeout, [this] {
    return state_ == State::open || state_ == State::closed || state_ == State::failed;
  });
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
    if (state_ == State::closing) {
      // Tones handed over now wait for the next stream, where they sound whole.
      std::fill(samples, samples + count, std::int16_t{0});
      return;
    }
    if (state_ == State::opening) {
      // Stream sample 0 is being written now; a tone due now goes the lead behind it.
      const std::int64_t nowSubtick = hooks_.nowSubticks();
      info_.anchorSubtick = nowSubtick;
      if (reopening_) {
        // Tones that came while the device was closed start with the stream,
        // whole and as far apart as queued; the anchor goes back onto the
        // clock in the next silence.
        for (const ScheduledTone& t : handedOver_) {
          info_.anchorSubtick = std::min(info_.anchorSubtick, t.startSubtick);
        }
        info_.anchorSubtick =
            std::max(info_.anchorSubtick, nowSubtick - kLongestReopenShiftSubticks);
      }
      info_.anchorSample = info_.leadSamples;
      state_ = State::open;
      reopening_ = false;
      first = true;
    }
    std::swap(taken_, handedOver_);
    const bool silent = taken_.empty() && renderTones_.empty();
    if (silent && !streamSilent_) silentSinceSubtick_ = hooks_.nowSubticks();
    streamSilent_ = silent;
    if (silent) keepAnchorOnClock();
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
  if (static_cast<double>(nowSubtick - lastToneEndSubtick_) < bufferSubticks) return;
  const std::int64_t wanted = writtenSamples_ + info_.leadSamples;
  if (std::abs(streamSampleAt(info_, nowSubtick) - wanted) <= info_.bufferSamples / 2) return;
  info_.anchorSubtick = nowSubtick;
  info_.anchorSample = wanted;
}

std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks) {
  return std::make_unique<AudioToneDevice>(std::move(hooks), AudioDeviceOptions{});
}

}  // namespace toetsrap
