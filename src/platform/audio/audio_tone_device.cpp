// Tones on ALSA's default device, loaded only when a sound is plausible. The
// device's thread sleeps until a tone is due, writes the burst of tones that
// follow it back to back, waits while the clock is inside the burst for one
// more to join it, and then drains the stream: each burst ends the same way,
// heard whole, whatever plugin or sound server is behind the device.
#include "platform/audio/audio_tone_device.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/alsa_output.h"
#include "platform/audio/burst_plan.h"
#include "platform/audio/square_wave.h"

namespace toetsrap {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRateHz = 48000;
// Silence before the first tone of a burst: a sound server mixes a stream it
// has just been handed into what its sink has already rendered ahead, and
// what falls before that is lost.
constexpr std::int64_t kLeadInSamples = kRateHz * 15 / 1000;
// Samples handed to the library in one call, so that no single call lasts
// long while the device is well.
constexpr std::size_t kPieceSamples = kRateHz * 20 / 1000;
// A library call that has not returned after this long means a device that
// hangs: the bell answers until it returns.
constexpr auto kHungAfter = 250ms;
// The most the destructor waits for the thread; one still in the library
// then is left behind.
constexpr auto kLongestQuit = 50ms;
// Tones waiting for the thread; the console keeps at most 33 unfinished.
constexpr std::size_t kQueueCapacity = 64;
constexpr const char* kThreadName = "toetsrap-audio";

std::chrono::nanoseconds realTime(Subticks span) {
  return std::max(std::chrono::ceil<std::chrono::nanoseconds>(span), std::chrono::nanoseconds(0));
}

Subticks subticksIn(std::chrono::milliseconds span) { return std::chrono::round<Subticks>(span); }

bool isNonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

struct AudioToneDevice::Shared {
  Shared(std::function<Subticks()> clock, AudioDeviceOptions deviceOptions)
      : now(std::move(clock)), options(std::move(deviceOptions)) {}

  std::mutex mutex;                  // guards everything here
  std::condition_variable wake;      // the thread's: a tone, a retry, stopping
  std::condition_variable finished;  // the destructor's
  // The program clock: called only with the mutex held and before stopping,
  // since the machine that owns it may be gone once the device has closed.
  std::function<Subticks()> now;
  const AudioDeviceOptions options;
  std::deque<ScheduledTone> queue;
  bool openWanted = true;  // open without waiting for a tone
  bool failed = false;     // the bell, until retried
  bool failedForGood = false;
  Subticks failedAt{};
  Subticks silentSince{};
  std::optional<Steady::time_point> inLibrarySince;
  bool stopping = false;
  bool done = false;
};

namespace {

using Shared = AudioToneDevice::Shared;

// The device's thread: it alone calls the library, never with the mutex held.
class Player {
 public:
  explicit Player(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  void run() {
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock lock(s_->mutex);
    while (!s_->stopping) step(lock);
    inLibrary(lock, [this] { output_.reset(); });
    s_->done = true;
    s_->finished.notify_all();
  }

 private:
  // Runs a library call with the mutex released, stamped so that play() can
  // tell a call that hangs.
  template <typename Call>
  void inLibrary(std::unique_lock<std::mutex>& lock, Call call) {
    s_->inLibrarySince = Steady::now();
    lock.unlock();
    call();
    lock.lock();
    s_->inLibrarySince.reset();
  }

  void step(std::unique_lock<std::mutex>& lock) {
    if (s_->failed) {
      s_->wake.wait(lock, [this] { return s_->stopping || !s_->failed; });
      return;
    }
    if (!output_ && (s_->openWanted || !s_->queue.empty())) {
      open(lock);
      return;
    }
    if (s_->queue.empty()) {
      if (!output_) {
        s_->wake.wait(lock);
        return;
      }
      const Subticks closeAt = s_->silentSince + subticksIn(s_->options.closeWhenSilentFor);
      const Subticks now = s_->now();
      if (now < closeAt) {
        s_->wake.wait_for(lock, realTime(closeAt - now));
      } else {
        inLibrary(lock, [this] { output_.reset(); });  // lets go of the sound server
      }
      return;
    }
    const Subticks now = s_->now();
    const BurstStep next = nextBurstStep(std::vector(s_->queue.begin(), s_->queue.end()), now);
    switch (next.kind) {
      case BurstStep::Kind::wait:
        s_->wake.wait_for(lock, realTime(next.until - now));
        return;
      case BurstStep::Kind::drop:
        s_->queue.erase(s_->queue.begin(), s_->queue.begin() + static_cast<long>(next.count));
        return;
      case BurstStep::Kind::play:
        playBurst(lock, next.count);
        return;
    }
  }

  void open(std::unique_lock<std::mutex>& lock) {
    s_->openWanted = false;
    bool noLibrary = false;
    inLibrary(lock, [&] {
      if (!alsa_) alsa_ = loadAlsaLibrary(s_->options.alsaLibrary);
      noLibrary = !alsa_;
      if (alsa_) output_ = AlsaOutput::open(*alsa_, s_->options.pcmName, kRateHz);
    });
    if (s_->stopping) return;
    if (!output_) {
      // Without the library no later try can do better: the bell for good.
      s_->failedForGood = noLibrary;
      fail(lock);
      return;
    }
    s_->silentSince = s_->now();
  }

  void fail(std::unique_lock<std::mutex>& lock) {
    if (output_) inLibrary(lock, [this] { output_.reset(); });
    if (s_->stopping) return;
    s_->failed = true;
    s_->failedAt = s_->now();
    s_->queue.clear();
  }

  // Takes `count` joined tones from the queue into the samples.
  Subticks takeRun(std::size_t count) {
    std::vector<ScheduledTone> run(s_->queue.begin(), s_->queue.begin() + static_cast<long>(count));
    s_->queue.erase(s_->queue.begin(), s_->queue.begin() + static_cast<long>(count));
    appendRun(samples_, run, kRateHz);
    return endOf(run.back());
  }

  bool write(std::unique_lock<std::mutex>& lock) {
    bool alive = true;
    for (std::size_t from = 0; alive && from < samples_.size() && !s_->stopping;
         from += kPieceSamples) {
      const std::span<const std::int16_t> piece =
          std::span(samples_).subspan(from, std::min(kPieceSamples, samples_.size() - from));
      inLibrary(lock, [&] { alive = output_->write(piece); });
    }
    return alive;
  }

  void playBurst(std::unique_lock<std::mutex>& lock, std::size_t count) {
    samples_.assign(kLeadInSamples, 0);
    Subticks runEnd = takeRun(count);
    while (true) {
      if (!write(lock)) {
        fail(lock);
        return;
      }
      // A tone joins the burst only if it is queued before the clock passes
      // the burst's end; the stream still holds the burst's tail then.
      while (!s_->stopping && s_->queue.empty() && s_->now() < runEnd) {
        s_->wake.wait_for(lock, realTime(runEnd - s_->now()));
      }
      if (s_->stopping) return;
      if (s_->queue.empty() || startOf(s_->queue.front()) != runEnd) break;
      samples_.clear();
      runEnd = takeRun(joinedRun(std::vector(s_->queue.begin(), s_->queue.end())));
    }
    bool alive = true;
    inLibrary(lock, [&] { alive = output_->drain(); });
    if (s_->stopping) return;
    if (!alive) {
      fail(lock);
      return;
    }
    s_->silentSince = s_->now();
  }

  std::shared_ptr<Shared> s_;
  AlsaLibraryHandle alsa_;
  std::unique_ptr<AlsaOutput> output_;
  std::vector<std::int16_t> samples_;
};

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

AudioToneDevice::AudioToneDevice(ToneDeviceHooks hooks, AudioDeviceOptions options)
    : hooks_(std::move(hooks)) {
  if (!audioIsPlausible(options.soundDeviceDir)) return;  // the bell, and no library mapped
  // The library and the sound server's client in it print on standard error:
  // where that is the terminal, it goes nowhere while the device lives.
  if (isatty(STDERR_FILENO) == 1) {
    savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC); devNull >= 0) {
      dup2(devNull, STDERR_FILENO);
      close(devNull);
    }
  }
  shared_ = std::make_shared<Shared>(hooks_.now, std::move(options));
  std::thread([shared = shared_] { Player(shared).run(); }).detach();
}

AudioToneDevice::~AudioToneDevice() {
  if (!shared_) return;
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  // A thread still in the library is left to finish there by itself.
  if (!shared_->finished.wait_for(lock, kLongestQuit, [this] { return shared_->done; })) return;
  lock.unlock();
  if (savedStderr_ >= 0) {
    dup2(savedStderr_, STDERR_FILENO);
    close(savedStderr_);
  }
}

void AudioToneDevice::play(const ScheduledTone& tone) {
  bool bell = !shared_;
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    const bool hung = s.inLibrarySince && Steady::now() - *s.inLibrarySince > kHungAfter;
    if (s.failed) {
      // A device that went away may be back: tried again in the background,
      // at most once per retry interval.
      bell = true;
      if (!s.failedForGood && s.now() >= s.failedAt + subticksIn(s.options.retryFailedAfter)) {
        s.failed = false;
        s.openWanted = true;
      }
    } else if (hung) {
      bell = true;
    } else {
      if (s.queue.size() >= kQueueCapacity) s.queue.pop_front();
      s.queue.push_back(tone);
    }
  }
  if (shared_) shared_->wake.notify_all();
  if (bell && ringsTheBell(tone)) hooks_.ringBell();
}

std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks) {
  return std::make_unique<AudioToneDevice>(std::move(hooks), AudioDeviceOptions{});
}

}  // namespace toetsrap
