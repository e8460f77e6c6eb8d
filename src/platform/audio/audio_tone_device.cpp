// Tones on the audio device: on the user's sound server, spoken to directly,
// or through ALSA's library, loaded only when a sound is plausible. The
// program clock, not the audio buffer, decides when a tone sounds: the
// device's thread sleeps until a tone is due, starts the stream for it with
// the stream anchored to the clock, tops it up while the tone sounds and
// stops it again after a short tail of silence (a server's stream stops by
// itself when it runs dry).
#include "platform/audio/audio_tone_device.h"

#include "platform/audio/alsa_output.h"
#include "platform/audio/sound_server_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fnmatch.h>
#include <pthread.h>

namespace toetsrap {

namespace {

constexpr int kRateHz = 48000;
// The library's buffer. Each burst starts it nearly empty, so its length adds
// nothing before a tone; a sound server sizes its own latency after it.
constexpr unsigned kBufferMicroseconds = 30000;
// Tones go to the device as fast as it takes them; silence before a later
// tone only this far ahead of the clock.
constexpr std::int64_t kAheadSamples = kRateHz * 30 / 1000;
// Silence after the last tone, so that its fade-out has left the device
// before the stream stops.
constexpr std::int64_t kTailSamples = kRateHz * 10 / 1000;
// Silence before the first tone of a burst: a sound server mixes a stream it
// has just been handed into what its sink has already rendered ahead, and
// what falls before that is lost (some milliseconds, more under load).
constexpr std::int64_t kStartSilenceSamples = kRateHz * 10 / 1000;
// Peak level of a tone: a quarter of full scale, a moderate volume.
constexpr double kAmplitude = 8192;
// Every level change (tone start and end, each edge of the square) is a
// linear ramp of this length, so that tones do not crack.
constexpr double kEdgeSeconds = 0.0001;
// Tones handed over but not yet in the stream; the console keeps at most 33 unfinished.
constexpr std::size_t kHandOverCapacity = 64;
// A tone that finds the stream stopped starts it whole when it is at most
// this late (the thread woke late); later than that it sounds its rest.
constexpr auto kLongestLateStartSubticks =
    static_cast<std::int64_t>(kSubticksPerSecond * kAheadSamples / kRateHz);
// Tones that waited for a reopen are moved to the new stream's start, but by no
// more than this: a device that takes longer to come back sounds them cut.
constexpr auto kLongestReopenShiftSubticks = static_cast<std::int64_t>(kSubticksPerSecond);
constexpr const char* kThreadName = "toetsrap-audio";
// A running stream that takes no samples for this long has stalled.
constexpr auto kLongestStall = std::chrono::milliseconds(60);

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

// Rounded up, so that a wait for a moment never ends just before it.
std::chrono::nanoseconds durationOf(std::int64_t subticks) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
      std::ceil(static_cast<double>(subticks) * 1e9 / kSubticksPerSecond)));
}

std::chrono::nanoseconds durationOfSamples(std::int64_t samples, int rateHz) {
  return std::chrono::nanoseconds(samples * 1000000000 / rateHz);
}

bool isNonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

bool audioIsPlausible(const std::string& soundDeviceDir) {
  if (isNonEmpty(std::getenv("ALSA_CONFIG_PATH")) || isNonEmpty(std::getenv("PULSE_SERVER"))) {
    return true;
  }
  if (const char* home = std::getenv("HOME");
      isNonEmpty(home) && pathExists(std::filesystem::path(home) / ".asoundrc")) {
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
      static_cast<double>(subtick - info.anchor.subtick) * info.sampleRateHz / kSubticksPerSecond;
  return info.anchor.sample + std::llround(offsetSamples);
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
  renderTones_.reserve(kHandOverCapacity);
  alsaPlausible_ = audioIsPlausible(options_.soundDeviceDir);
  if (!alsaPlausible_ && options_.serverSockets.empty()) {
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
  giveUp_.store(true, std::memory_order_relaxed);
  wake_.notify_all();
  if (background_.joinable()) background_.join();
  closeStream();
}

void AudioToneDevice::runInBackground() {
  pthread_setname_np(pthread_self(), kThreadName);
  // A sound server is spoken to directly; ALSA's library is loaded only
  // where there is none, or it does not answer.
  if (options_.serverSockets.empty()) loadAlsa();
  std::unique_lock lock(mutex_);
  retryPossible_ = !options_.serverSockets.empty() || alsa_ != nullptr;
  if (!retryPossible_) {
    // Without the library no later try can do better: the bell for good.
    state_ = State::failed;
    handedOver_.clear();
    settled_.notify_all();
    return;
  }
  while (!stopping_) {
    if (state_ == State::opening) {
      if (!openStream(lock) && !stopping_) {
        state_ = State::failed;
        failedAtSubtick_ = hooks_.nowSubticks();
        handedOver_.clear();
        settled_.notify_all();
      }
      continue;
    }
    if (state_ != State::open) {
      wake_.wait(lock, [this] { return stopping_ || state_ == State::opening; });
      continue;
    }
    const std::chrono::nanoseconds wait = stepBurst(lock);
    if (stopping_ || wait.count() == 0) continue;
    wake_.wait_for(lock, wait);
  }
}

bool AudioToneDevice::openStream(std::unique_lock<std::mutex>& lock) {
  if (options_.openDelay.count() > 0) {
    wake_.wait_for(lock, options_.openDelay, [this] { return stopping_; });
  }
  if (stopping_) return false;
  lock.unlock();
  std::unique_ptr<SoundOutput> output;
  if (!options_.serverSockets.empty()) {
    const std::vector<unsigned char> cookie = soundServerCookie();
    for (const std::string& socketPath : options_.serverSockets) {
      output = openSoundServerOutput(socketPath, kRateHz, cookie, giveUp_);
      if (output) break;
    }
  }
  if (!output && alsaPlausible_) {
    loadAlsa();
    if (alsa_) output = openAlsaOutput(*alsa_, options_.pcmName, kRateHz, kBufferMicroseconds);
  }
  if (!output) {
    lock.lock();
    return false;
  }
  output_ = std::move(output);
  const std::int64_t bufferFrames = output_->bufferSamples();
  // A new stream starts at sample 0.
  writtenSamples_ = 0;
  samplesWritten_.store(0, std::memory_order_release);
  renderTones_.clear();
  buffer_.assign(static_cast<std::size_t>(bufferFrames), 0);
  burst_ = false;
  started_ = false;
  tailEndSample_ = -1;
  lock.lock();
  info_.sampleRateHz = kRateHz;
  info_.periodSamples = static_cast<int>(output_->periodSamples());
  info_.aheadSamples = std::min(kAheadSamples, bufferFrames);
  info_.anchor = StreamAnchor{hooks_.nowSubticks(), 0};
  anchors_.clear();
  silentSinceSubtick_ = info_.anchor.subtick;
  state_ = State::open;
  settled_.notify_all();
  return true;
}

void AudioToneDevice::closeStream() {
  output_.reset();
  burst_ = false;
  started_ = false;
  sounding_.store(false, std::memory_order_release);
}

bool AudioToneDevice::silentLongEnough() const {
  // A tone that waited for a reopen sounds later than the clock says it ends.
  return handedOver_.empty() && !burst_ &&
         hooks_.nowSubticks() >= std::max(lastPlayEndSubtick_, silentSinceSubtick_) +
                                     subticksIn(options_.closeWhenSilentFor);
}

void AudioToneDevice::setAnchor(std::int64_t subtick, std::int64_t sample) {
  info_.anchor = StreamAnchor{subtick, sample};
  if (!anchors_.empty() && anchors_.back().sample == sample) anchors_.pop_back();
  anchors_.push_back(info_.anchor);
}

void AudioToneDevice::placeHandedOver(std::int64_t nowSubtick, std::int64_t longestLateSubticks) {
  for (const ScheduledTone& tone : handedOver_) {
    StreamTone placed;
    placed.frequencyHz = tone.frequencyHz;
    placed.startSample = streamSampleAt(info_, tone.start.count());
    if (renderTones_.empty() && placed.startSample < writtenSamples_) {
      // Nothing sounds, so nothing queued back to back can be put out of step:
      // a tone that finds the stream already written past its start moves the
      // anchor rather than losing its beginning.
      setAnchor(std::max(tone.start.count(), nowSubtick - longestLateSubticks), writtenSamples_);
      placed.startSample = streamSampleAt(info_, tone.start.count());
    }
    placed.endSample = streamSampleAt(info_, tone.start.count() + tone.length.count());
    // What is already written cannot be changed: a tone that came late plays
    // its rest, one that is over is dropped.
    if (placed.endSample <= writtenSamples_) continue;
    placed.firstRenderedSample = std::max(placed.startSample, writtenSamples_);
    if (renderTones_.size() >= kHandOverCapacity) renderTones_.erase(renderTones_.begin());
    renderTones_.push_back(placed);
    tailEndSample_ = -1;
  }
  handedOver_.clear();
}

bool AudioToneDevice::writeUpTo(std::int64_t to) {
  const int rate = kRateHz;
  while (writtenSamples_ < to) {
    // Before the start, less than the buffer, where the stream would start by itself.
    const auto room = static_cast<std::int64_t>(buffer_.size()) -
                      (started_ || !output_->needsStart() ? 0 : std::int64_t{info_.periodSamples});
    const auto count = static_cast<int>(std::min<std::int64_t>(to - writtenSamples_, room));
    render(buffer_.data(), count, writtenSamples_, renderTones_, rate);
    const std::int64_t written = output_->write(buffer_.data(), count);
    if (written == -EAGAIN) {
      // The device is full; the next step goes on. One that has taken nothing
      // for several periods has stalled (a sound server's plugin can leave a
      // stream that way): started afresh, it loses what it held.
      if (started_ && std::chrono::steady_clock::now() - lastProgressAt_ > kLongestStall) {
        if (!output_->restart()) return false;
        started_ = false;
        continue;
      }
      break;
    }
    if (written == -EPIPE || written == -ESTRPIPE) {
      // Ran dry (the thread was held up) or the machine slept: start again.
      if (!output_->recover(written)) return false;
      started_ = false;
      continue;
    }
    if (written < 0) return false;
    writtenSamples_ += written;
    samplesWritten_.store(writtenSamples_, std::memory_order_release);
    lastProgressAt_ = std::chrono::steady_clock::now();
    if (!started_) {
      if (!output_->start()) return false;
      started_ = true;
      startedAt_ = std::chrono::steady_clock::now();
    }
    // When the burst's first sample is heard, by what the library says now
    // (a sound server's latency is known only once it has answered).
    if (std::int64_t delay = 0; output_->delay(delay)) {
      const std::chrono::duration<double> sinceStart =
          std::chrono::steady_clock::now() - startedAt_;
      const auto latency =
          std::llround(sinceStart.count() * rate) + delay - (writtenSamples_ - burstFirstSample_);
      startLatencySamples_.store(std::max<std::int64_t>(0, latency), std::memory_order_release);
    }
    if (written < count) break;
  }
  return true;
}

std::chrono::nanoseconds AudioToneDevice::stepBurst(std::unique_lock<std::mutex>& lock) {
  const std::int64_t now = hooks_.nowSubticks();
  if (!burst_) {
    if (handedOver_.empty()) {
      if (!silentLongEnough()) {
        const std::int64_t closeAt = std::max(lastPlayEndSubtick_, silentSinceSubtick_) +
                                     subticksIn(options_.closeWhenSilentFor);
        return std::max(durationOf(closeAt - now), std::chrono::nanoseconds(1000000));
      }
      // Closed, the library lets go of the sound server and its own threads.
      lock.unlock();
      closeStream();
      lock.lock();
      if (handedOver_.empty()) {
        state_ = State::closed;
        settled_.notify_all();
      } else {
        state_ = State::opening;
        reopening_ = true;
      }
      return {};
    }
    std::int64_t earliest = handedOver_.front().start.count();
    for (const ScheduledTone& t : handedOver_) earliest = std::min(earliest, t.start.count());
    if (earliest > now) return durationOf(earliest - now);
    // A burst starts: the earliest tone due sounds from its first sample.
    const std::int64_t longestLate =
        reopening_ ? kLongestReopenShiftSubticks : kLongestLateStartSubticks;
    reopening_ = false;
    burstFirstSample_ = writtenSamples_;
    started_ = false;
    setAnchor(std::max(earliest, now - longestLate), writtenSamples_ + kStartSilenceSamples);
    placeHandedOver(now, longestLate);
    if (renderTones_.empty()) {
      silentSinceSubtick_ = now;
      return {};
    }
    burst_ = true;
    sounding_.store(true, std::memory_order_release);
  } else {
    if (renderTones_.empty() && !output_->needsTail() &&
        streamSampleAt(info_, now) >= writtenSamples_) {
      // The stream ran dry when the clock passed the end of what was
      // written, and the server has played it out: that burst is over.
      lock.unlock();
      const bool alive = output_->playOut();
      lock.lock();
      if (!alive) return deviceGone(lock);
      burst_ = false;
      started_ = false;
      sounding_.store(false, std::memory_order_release);
      silentSinceSubtick_ =
          info_.anchor.subtick +
          std::llround(static_cast<double>(writtenSamples_ - info_.anchor.sample) *
                       kSubticksPerSecond / info_.sampleRateHz);
      return {};
    }
    placeHandedOver(now, kLongestLateStartSubticks);
  }

  const std::int64_t clockSample = streamSampleAt(info_, now);
  std::int64_t to = writtenSamples_;
  if (!renderTones_.empty()) {
    std::int64_t lastEnd = 0;
    std::int64_t nextSound = renderTones_.front().endSample;
    for (const StreamTone& t : renderTones_) {
      lastEnd = std::max(lastEnd, t.endSample);
      nextSound = std::min(nextSound, std::max(t.firstRenderedSample, writtenSamples_));
    }
    // The tones as far as the device takes them, silence before a later one
    // only as the clock goes, and none past the last tone yet: one queued back
    // to back may still come.
    to = nextSound <= clockSample + info_.aheadSamples ? lastEnd : clockSample + info_.aheadSamples;
  } else if (tailEndSample_ < 0) {
    if (!output_->needsTail()) {
      // The server plays out by itself: the thread sleeps until another tone
      // comes, or it is time to close.
      const std::int64_t closeAt = lastPlayEndSubtick_ + subticksIn(options_.closeWhenSilentFor);
      return std::max(durationOf(closeAt - now), std::chrono::nanoseconds(1000000));
    }
    if (clockSample < writtenSamples_) {
      return durationOfSamples(writtenSamples_ - clockSample, info_.sampleRateHz);
    }
    tailEndSample_ = writtenSamples_ + kTailSamples;
    to = tailEndSample_;
  } else {
    to = tailEndSample_;
  }

  lock.unlock();
  bool alive = writeUpTo(to);
  std::erase_if(renderTones_,
                [this](const StreamTone& t) { return t.endSample <= writtenSamples_; });
  const bool tailWritten =
      renderTones_.empty() && tailEndSample_ >= 0 && writtenSamples_ >= tailEndSample_;
  if (alive && tailWritten) {
    // Played out to its end, then stopped: between tones the stream costs
    // nothing until the next one. The wait is the device's (a sound server
    // plays what it holds).
    alive = output_->playOut();
    started_ = false;
  }
  const bool drained = tailWritten;
  lock.lock();
  if (!alive) return deviceGone(lock);
  if (drained) {
    burst_ = false;
    sounding_.store(false, std::memory_order_release);
    silentSinceSubtick_ = hooks_.nowSubticks();
    return {};
  }
  // The device takes a period's worth each period; waking more often only
  // finds it full. A server, given the last tone, needs nothing more.
  if (renderTones_.empty() && !output_->needsTail()) return {};
  return durationOfSamples(info_.periodSamples, info_.sampleRateHz);
}

std::chrono::nanoseconds AudioToneDevice::deviceGone(std::unique_lock<std::mutex>& lock) {
  // The bell until a later play() finds the device back.
  lock.unlock();
  closeStream();
  lock.lock();
  renderTones_.clear();
  handedOver_.clear();
  state_ = State::failed;
  failedAtSubtick_ = hooks_.nowSubticks();
  settled_.notify_all();
  return {};
}

void AudioToneDevice::play(const ScheduledTone& tone) {
  // Without a plausible sound there is no thread to tell and nothing to retry
  // (the test clock plays a click every second).
  if (!background_.joinable()) {
    if (ringsTheBell(tone)) hooks_.ringBell();
    return;
  }
  State now;
  {
    std::lock_guard lock(mutex_);
    now = state_;
    if (now == State::failed) {
      // A device that went away may be back: tried again in the background,
      // at most once per retry interval.
      if (retryPossible_ &&
          hooks_.nowSubticks() >= failedAtSubtick_ + subticksIn(options_.retryFailedAfter)) {
        state_ = State::opening;
        reopening_ = false;
      }
    } else {
      if (handedOver_.size() >= kHandOverCapacity) {
        // Only while the device is slow to open do tones pile up here.
        const std::int64_t nowSubtick = hooks_.nowSubticks();
        std::erase_if(handedOver_, [nowSubtick](const ScheduledTone& t) {
          return t.start.count() + t.length.count() <= nowSubtick;
        });
        if (handedOver_.size() >= kHandOverCapacity) handedOver_.erase(handedOver_.begin());
      }
      handedOver_.push_back(tone);
      lastPlayEndSubtick_ = std::max(lastPlayEndSubtick_, tone.start.count() + tone.length.count());
      if (now == State::closed) {
        state_ = State::opening;
        reopening_ = true;
      }
    }
  }
  wake_.notify_all();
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

std::vector<StreamAnchor> AudioToneDevice::anchors() const {
  std::lock_guard lock(mutex_);
  return anchors_;
}

void AudioToneDevice::loadAlsa() {
  if (!alsaLoadTried_) alsa_ = loadAlsaLibrary(options_.alsaLibrary);
  alsaLoadTried_ = true;
}

std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks) {
  AudioDeviceOptions options;
  options.serverSockets = soundServerSockets();
  return std::make_unique<AudioToneDevice>(std::move(hooks), std::move(options));
}

}  // namespace toetsrap
