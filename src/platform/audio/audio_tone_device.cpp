// Tones on ALSA's default device, loaded only when a sound is plausible. The
// device's thread sleeps until a tone is due. A stream readied in advance is
// started with a lead-in of silence alone, and its tones are written only
// once the server has answered, so that a server that does not answer holds
// the thread up before it has been handed a sound it would play late. A tone
// due while the stream still plays what it was given is written behind it,
// after the silence between them, so that it sounds on time, and one due as
// it runs dry behind a fresh lead-in; once the last tone has played, a tail
// of silence follows and the stream is readied again for the next tone. A
// second thread of the device's own rings the bell for the keys whose tones
// a device stuck in the library holds.
#include "platform/audio/audio_tone_device.h"

#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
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
// Silence before the first tone of a fresh stream: a sound server mixes a
// stream it has just been handed into what its sink has already rendered
// ahead, and what falls before that is lost.
constexpr auto kLeadIn = 15ms;
// A tone is written behind what the stream holds only while the stream will
// still be playing when it arrives.
constexpr auto kAppendMargin = 4ms;
// Samples handed to the library in one call, so that no single call lasts
// long while the device is well.
constexpr std::size_t kPieceSamples = kRateHz * 20 / 1000;
// Silence behind the last tone written, sent when the tone ends on the
// clock (the lead-in before it is heard): a sound server may hold back the
// end of a stream that is shorter than its period until more comes, and the
// tone's end would then sound late, cut off from the rest. Longer than such
// a period.
constexpr auto kTail = 8ms;
// A library call that has not returned after this long means a device that
// hangs: the bell answers until it returns.
constexpr auto kHungAfter = 250ms;
// A device that worked and went away (a sound server restarting) is tried
// again this often in the background, while the program has asked for a
// tone recently.
constexpr auto kRetryGoneAfter = 250ms;
constexpr auto kRetryWhileAskedWithin = 5s;
// Tones waiting for the thread; the console keeps at most 33 unfinished.
constexpr std::size_t kQueueCapacity = 64;
// How often the stream's end is put off while the device says it still
// plays, before it is readied all the same.
constexpr int kMostSettles = 3;
// The program's end waits this long at most for a cut tone's fade to be
// heard and the device let go of (what a stream's buffer holds, and more).
constexpr auto kLongestEnd = 80ms;
constexpr const char* kThreadName = "toetsrap-audio";
constexpr const char* kWatchThreadName = "toetsrap-bell";
// Room for the crash handlers, which restore the terminal, with the
// kernel's frame.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

std::chrono::nanoseconds realTime(Subticks span) {
  return std::max(std::chrono::ceil<std::chrono::nanoseconds>(span), std::chrono::nanoseconds(0));
}

template <typename Duration>
Subticks subticksIn(Duration span) {
  return std::chrono::round<Subticks>(span);
}

bool isNonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// A stack of the calling thread's own for the signal handlers, so that a
// stack overflow on it still restores the terminal; a thread starts without.
class SignalStack {
 public:
  SignalStack() {
    const long least = sysconf(_SC_SIGSTKSZ);
    bytes_ = std::max(kSignalStackBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
    memory_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) return;  // the handlers then run where they can
    stack_t stack{};
    stack.ss_sp = memory_;
    stack.ss_size = bytes_;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory_, bytes_);
      memory_ = MAP_FAILED;
    }
  }
  ~SignalStack() {
    if (memory_ == MAP_FAILED) return;
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    munmap(memory_, bytes_);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  void* memory_ = MAP_FAILED;
  std::size_t bytes_ = 0;
};

// At exit() while the device's thread is stuck in the audio library: the
// process ends without destroying the static objects the library may use.
void endWithoutStaticObjects(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

struct AudioToneDevice::Shared {
  Shared(ToneDeviceHooks deviceHooks, AudioDeviceOptions deviceOptions)
      : now(std::move(deviceHooks.now)),
        ringBell(std::move(deviceHooks.ringBell)),
        options(std::move(deviceOptions)) {}

  std::mutex mutex;               // guards everything here
  std::condition_variable wake;   // the player's: a tone, a retry, stopping
  std::condition_variable watch;  // the watcher's: a key's tone held, stopping
  std::condition_variable ended;  // the destructor's: the player is done
  // The program's hooks: called only with the mutex held and before
  // stopping, since the machine that owns them may be gone once the device
  // has closed.
  std::function<Subticks()> now;
  std::function<void()> ringBell;
  const AudioDeviceOptions options;
  std::deque<ScheduledTone> queue;
  // The run being written holds a tone that rings the bell without a device.
  bool bellInFlight = false;
  bool openWanted = true;  // open without waiting for a tone
  bool failed = false;     // the bell, until retried
  bool failedForGood = false;
  bool worked = false;  // opened once: a failure means a device gone
  Subticks failedAt{};
  Subticks askedAt{};  // the last tone asked for
  Subticks silentSince{};
  std::optional<Steady::time_point> inLibrarySince;
  bool stopping = false;
  bool playerDone = false;
  bool abandoned = false;  // the destructor did not wait for the player

  bool bellToneQueued() const { return std::ranges::any_of(queue, ringsTheBell); }
  // The keys whose tones the device took and cannot play get the bell, once.
  void bellForHeldKeys() {
    const bool owed = bellInFlight || bellToneQueued();
    std::erase_if(queue, ringsTheBell);
    bellInFlight = false;
    if (owed && !stopping) ringBell();
  }
};

namespace {

using Shared = AudioToneDevice::Shared;

// The device's thread: it alone calls the library, never with the mutex held.
class Player {
 public:
  explicit Player(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  void run() {
    pthread_setname_np(pthread_self(), kThreadName);
    const SignalStack signalStack;
    std::unique_lock lock(s_->mutex);
    while (!s_->stopping) step(lock);
    finish(lock);
    s_->playerDone = true;
    s_->ended.notify_all();
  }

 private:
  // Runs a library call with the mutex released, stamped so that play() can
  // tell a call that hangs.
  template <typename Call>
  void inLibrary(std::unique_lock<std::mutex>& lock, Call call) {
    s_->inLibrarySince = Steady::now();
    if (s_->bellInFlight || s_->bellToneQueued()) s_->watch.notify_all();
    lock.unlock();
    call();
    lock.lock();
    s_->inLibrarySince.reset();
  }

  // When the stream will have played all it was given, on the program clock;
  // a tone goes behind it only before then.
  Subticks playsUntil() const { return writtenEnd_ + subticksIn(kLeadIn); }
  // When it is readied again: later while the device says it still plays.
  Subticks playedOutAt() const { return std::max(playsUntil(), settledAt_); }
  // When the tail goes behind what was written, unless a tone joins it.
  Subticks tailAt() const { return writtenEnd_; }
  // What the thread waits for while the stream plays: its tail, then its end.
  Subticks streamEvent() const {
    return tailed_ ? playedOutAt() : std::min(tailAt(), playedOutAt());
  }

  void step(std::unique_lock<std::mutex>& lock) {
    if (s_->failed) {
      waitToRetry(lock);
      return;
    }
    if (!output_ && (s_->openWanted || !s_->queue.empty())) {
      open(lock);
      return;
    }
    const Subticks now = s_->now();
    if (running_ && !tailed_ && now >= tailAt() &&
        (s_->queue.empty() || startOf(s_->queue.front()) > writtenEnd_)) {
      writeTail(lock);
      return;
    }
    if (running_ && now >= playedOutAt() &&
        (s_->queue.empty() || startOf(s_->queue.front()) > now)) {
      refresh(lock);
      return;
    }
    if (s_->queue.empty()) {
      if (running_) {
        s_->wake.wait_for(lock, realTime(streamEvent() - now));
      } else if (!output_) {
        s_->wake.wait(lock);
      } else if (const Subticks closeAt =
                     s_->silentSince + subticksIn(s_->options.closeWhenSilentFor);
                 now < closeAt) {
        s_->wake.wait_for(lock, realTime(closeAt - now));
      } else {
        inLibrary(lock, [this] { output_.reset(); });  // lets go of the sound server
      }
      return;
    }
    const BurstStep next = nextBurstStep(std::vector(s_->queue.begin(), s_->queue.end()), now);
    switch (next.kind) {
      case BurstStep::Kind::wait:
        s_->wake.wait_for(
            lock, realTime((running_ ? std::min(next.until, streamEvent()) : next.until) - now));
        return;
      case BurstStep::Kind::drop: {
        const auto stale = s_->queue.begin() + static_cast<long>(next.count);
        const bool owed = std::any_of(s_->queue.begin(), stale, ringsTheBell);
        s_->queue.erase(s_->queue.begin(), stale);
        if (owed) s_->ringBell();
        return;
      }
      case BurstStep::Kind::play:
        if (!running_) {
          start(lock);
        } else if (justStarted_ || now + subticksIn(kAppendMargin) < playsUntil()) {
          playRun(lock, next.count);
        } else {
          // About to run dry: the run goes behind a fresh lead-in.
          writeLeadIn(lock);
        }
        return;
    }
  }

  void waitToRetry(std::unique_lock<std::mutex>& lock) {
    if (s_->failedForGood) {
      s_->wake.wait(lock, [this] { return s_->stopping; });
      return;
    }
    // One that never opened is tried again by a tone (see play()).
    if (!s_->worked) {
      s_->wake.wait(lock);
      return;
    }
    const Subticks now = s_->now();
    const Subticks retryAt = s_->failedAt + subticksIn(kRetryGoneAfter);
    if (now < retryAt) {
      s_->wake.wait_for(lock, realTime(retryAt - now));
    } else if (now - s_->askedAt <= subticksIn(kRetryWhileAskedWithin)) {
      s_->failed = false;
      s_->openWanted = true;
    } else {
      s_->wake.wait(lock);  // until a tone is asked for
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
    running_ = false;
    prepared_ = output_ != nullptr;  // a stream opens ready
    if (!output_) {
      // Without the library no later try can do better: the bell for good.
      s_->failedForGood = noLibrary;
      fail(lock);
      return;
    }
    s_->worked = true;
    s_->silentSince = s_->now();
  }

  void fail(std::unique_lock<std::mutex>& lock) {
    if (output_) inLibrary(lock, [this] { output_.reset(); });
    running_ = false;
    prepared_ = false;
    if (s_->stopping) return;
    s_->failed = true;
    s_->failedAt = s_->now();
    s_->bellForHeldKeys();
    s_->queue.clear();
  }

  // A stream readied since its last run starts with the lead-in alone. The
  // start waits for the server's answer, so a server that does not answer
  // (one that is frozen) holds the thread up before it has been handed a
  // sound it would play late; the run goes behind the lead-in at the next
  // step, once what went stale meanwhile has been dropped.
  void start(std::unique_lock<std::mutex>& lock) {
    if (!prepared_ && !prepare(lock)) return;
    if (!writeLeadIn(lock)) return;
    prepared_ = false;
    running_ = true;
  }

  // Silence alone: the run due goes behind it at the next step. It also goes
  // behind the tail of a stream about to run dry, as a fresh start would,
  // without the stream being readied: so the run due as it winds down (a key
  // right after the click) waits neither for a new stream, which a server is
  // slow to make and slower to play, nor behind the tail. What a server
  // drops of a stream that has just run dry falls in the lead-in.
  bool writeLeadIn(std::unique_lock<std::mutex>& lock) {
    samples_.assign(static_cast<std::size_t>(samplesBetween({}, subticksIn(kLeadIn), kRateHz)), 0);
    if (!write(lock)) return false;
    justStarted_ = true;
    tailed_ = true;  // silence alone so far
    writtenEnd_ = s_->now();
    settledAt_ = {};
    settles_ = 0;
    return true;
  }

  // Writes `count` joined tones from the queue behind what the stream holds,
  // after the silence between them. A run that is late sounds whole from now.
  void playRun(std::unique_lock<std::mutex>& lock, std::size_t count) {
    std::vector<ScheduledTone> run(s_->queue.begin(), s_->queue.begin() + static_cast<long>(count));
    s_->queue.erase(s_->queue.begin(), s_->queue.begin() + static_cast<long>(count));
    const Subticks from = startOf(run.front());
    justStarted_ = false;
    tailed_ = false;
    const auto gap = std::max<std::int64_t>(0, samplesBetween(writtenEnd_, from, kRateHz));
    samples_.assign(static_cast<std::size_t>(gap), 0);
    appendRun(samples_, run, kRateHz);
    writtenEnd_ = std::max(from, writtenEnd_) + (endOf(run.back()) - from);
    s_->bellInFlight = std::ranges::any_of(run, ringsTheBell);
    write(lock);
    s_->bellInFlight = false;
  }

  bool writeTail(std::unique_lock<std::mutex>& lock) {
    tailed_ = true;
    samples_.assign(static_cast<std::size_t>(samplesBetween({}, subticksIn(kTail), kRateHz)), 0);
    writtenEnd_ += subticksIn(kTail);
    return write(lock);
  }

  // Hands samples_ to the device; the end stops it between pieces, and then
  // the last level written is where the fade goes (see finish).
  bool write(std::unique_lock<std::mutex>& lock) {
    bool alive = true;
    std::size_t from = 0;
    for (; alive && from < samples_.size() && !s_->stopping; from += kPieceSamples) {
      const std::span<const std::int16_t> piece =
          std::span(samples_).subspan(from, std::min(kPieceSamples, samples_.size() - from));
      inLibrary(lock, [&] { alive = output_->write(piece); });
    }
    cutAt_.reset();
    if (alive && from < samples_.size() && from > 0) cutAt_ = samples_[from - 1];
    if (!alive && !s_->stopping) fail(lock);
    return alive && !s_->stopping;
  }

  // At the end: a tone the end cuts fades as any tone's end does, and what
  // still sounds is heard out before the device is let go of. A server
  // drops what a stream holds when its client goes, at whatever level.
  void finish(std::unique_lock<std::mutex>& lock) {
    if (!output_) return;
    const bool sounding = running_ && !s_->abandoned && s_->now() < playedOutAt();
    if (sounding && cutAt_) {
      samples_.clear();
      appendFadeOut(samples_, *cutAt_, kRateHz);
      inLibrary(lock, [&] { output_->write(samples_); });
    }
    if (sounding) inLibrary(lock, [this] { output_->drain(); });
    inLibrary(lock, [this] { output_.reset(); });
  }

  bool prepare(std::unique_lock<std::mutex>& lock) {
    bool alive = true;
    inLibrary(lock, [&] { alive = output_->prepare(); });
    if (s_->stopping) return false;
    if (!alive) {
      fail(lock);
      return false;
    }
    prepared_ = true;
    return true;
  }

  // The stream has played everything: it is readied at once, so that the
  // next tone does not wait for it.
  void refresh(std::unique_lock<std::mutex>& lock) {
    if (!tailed_ && !writeTail(lock)) return;
    // The clock's account of the stream is an estimate: while the device
    // has more than the tail's silence still to take, its end is put off by
    // as much. Readying the stream then drops only silence, with no drain to
    // wait for. A sound server's account may stop short of the last few
    // frames for good; they are silence, and no reason to wait.
    long unplayed = 0;
    inLibrary(lock, [&] { unplayed = output_->unplayedFrames(); });
    if (s_->stopping) return;
    if (unplayed > samplesBetween({}, subticksIn(kTail), kRateHz) && settles_ < kMostSettles) {
      ++settles_;
      settledAt_ = s_->now() +
                   subticksIn(std::chrono::microseconds(static_cast<std::int64_t>(unplayed) *
                                                        1000000 / kRateHz)) +
                   subticksIn(1ms);
      return;
    }
    running_ = false;
    justStarted_ = false;
    if (!prepare(lock)) return;
    s_->silentSince = s_->now();
  }

  std::shared_ptr<Shared> s_;
  AlsaLibraryHandle alsa_;
  std::unique_ptr<AlsaOutput> output_;
  bool prepared_ = false;     // ready for a fresh start
  bool justStarted_ = false;  // holds the lead-in alone: the run due goes behind it
  bool running_ = false;      // started, and maybe still playing
  bool tailed_ = false;       // what was written ends in the tail's silence
  int settles_ = 0;           // how often the end was put off (see refresh)
  Subticks settledAt_{};      // the end put off to this time
  // The level of the last sample written when the end stopped a run.
  std::optional<std::int16_t> cutAt_;
  Subticks writtenEnd_{};  // where what was written ends, on the tones' clock
  std::vector<std::int16_t> samples_;
};

// The watcher's thread: while the player is stuck in the library for longer
// than a call takes, the keys whose tones it holds get the bell.
void watchForHeldKeys(const std::shared_ptr<Shared>& s) {
  pthread_setname_np(pthread_self(), kWatchThreadName);
  const SignalStack signalStack;
  std::unique_lock lock(s->mutex);
  while (!s->stopping) {
    if (!s->inLibrarySince || !(s->bellInFlight || s->bellToneQueued())) {
      s->watch.wait(lock);
    } else if (const Steady::time_point hungAt = *s->inLibrarySince + kHungAfter;
               Steady::now() < hungAt) {
      s->watch.wait_until(lock, hungAt);
    } else {
      s->bellForHeldKeys();
    }
  }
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

AudioToneDevice::AudioToneDevice(ToneDeviceHooks hooks, AudioDeviceOptions options)
    : hooks_(std::move(hooks)) {
  if (!audioIsPlausible(options.soundDeviceDir)) return;  // the bell, and no library mapped
  shared_ = std::make_shared<Shared>(hooks_, std::move(options));
  try {
    watcher_ = std::thread([shared = shared_] { watchForHeldKeys(shared); });
    player_ = std::thread([shared = shared_] { Player(shared).run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a tight limit on memory or processes): the bell.
    stop();
    shared_.reset();
  }
}

AudioToneDevice::~AudioToneDevice() {
  if (shared_) stop();
}

void AudioToneDevice::stop() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.wake.notify_all();
  s.watch.notify_all();
  // The player fades a tone the end cuts and lets go of the device; the end
  // waits for that, but never for a call that hangs.
  const Steady::time_point giveUpAt = Steady::now() + kLongestEnd;
  while (player_.joinable() && !s.playerDone && Steady::now() < giveUpAt &&
         !(s.inLibrarySince && Steady::now() - *s.inLibrarySince > kHungAfter)) {
    s.ended.wait_until(lock, giveUpAt);
  }
  const bool playerDone = s.playerDone;
  s.abandoned = !playerDone;
  lock.unlock();
  if (watcher_.joinable()) watcher_.join();
  if (!player_.joinable()) return;
  if (playerDone) {
    player_.join();
    return;
  }
  // Stuck in the library: it is left there, and the process's exit then
  // destroys nothing it may use.
  player_.detach();
  on_exit(endWithoutStaticObjects, nullptr);
}

void AudioToneDevice::play(const ScheduledTone& tone) {
  bool bell = !shared_;
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    const bool hung = s.inLibrarySince && Steady::now() - *s.inLibrarySince > kHungAfter;
    s.askedAt = s.now();
    if (s.failed) {
      // A device that went away may be back: tried again at once when the
      // last try is a retry interval old.
      bell = true;
      if (!s.failedForGood && s.now() >= s.failedAt + subticksIn(s.options.retryFailedAfter)) {
        s.failed = false;
        s.openWanted = true;
      }
    } else if (hung) {
      bell = true;
    } else {
      if (s.queue.size() >= kQueueCapacity) {
        bell = ringsTheBell(s.queue.front());
        s.queue.pop_front();
      }
      s.queue.push_back(tone);
      if (s.inLibrarySince && ringsTheBell(tone)) s.watch.notify_all();
    }
  }
  if (shared_) shared_->wake.notify_all();
  if (bell && ringsTheBell(tone)) hooks_.ringBell();
}

std::unique_ptr<ToneDevice> openToneDevice(ToneDeviceHooks hooks) {
  return std::make_unique<AudioToneDevice>(std::move(hooks), AudioDeviceOptions{});
}

}  // namespace toetsrap
