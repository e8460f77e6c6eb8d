// The ALSA calls behind a playback stream, resolved from the library at run
// time; each failure comes back as a value, never as a message on the screen.
#include "platform/audio/alsa_output.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cerrno>

namespace toetsrap {

struct AlsaLibrary {
  decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_pcm_set_params) setParams = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_start) start = nullptr;
  decltype(&snd_pcm_state) state = nullptr;
  decltype(&snd_pcm_drain) drain = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_avail) avail = nullptr;
  decltype(&snd_pcm_get_params) getParams = nullptr;
};

void AlsaLibraryDeleter::operator()(AlsaLibrary* library) const { delete library; }

namespace {

// The library's buffer: how far ahead the stream is written, and so about
// how long a tone waits in it before it is heard.
constexpr unsigned kBufferMicroseconds = 20000;

// Takes the place of ALSA's own handler, which prints to standard error.
void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

snd_pcm_t* pcmOf(void* pcm) { return static_cast<snd_pcm_t*>(pcm); }

}  // namespace

AlsaLibraryHandle loadAlsaLibrary(const std::string& libraryName) {
  void* library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  AlsaLibraryHandle calls(new AlsaLibrary);
  const bool complete = resolve(library, "snd_lib_error_set_handler", calls->setErrorHandler) &&
                        resolve(library, "snd_pcm_open", calls->open) &&
                        resolve(library, "snd_pcm_close", calls->close) &&
                        resolve(library, "snd_pcm_set_params", calls->setParams) &&
                        resolve(library, "snd_pcm_writei", calls->writei) &&
                        resolve(library, "snd_pcm_start", calls->start) &&
                        resolve(library, "snd_pcm_state", calls->state) &&
                        resolve(library, "snd_pcm_drain", calls->drain) &&
                        resolve(library, "snd_pcm_prepare", calls->prepare) &&
                        resolve(library, "snd_pcm_recover", calls->recover) &&
                        resolve(library, "snd_pcm_avail", calls->avail) &&
                        resolve(library, "snd_pcm_get_params", calls->getParams);
  if (!complete) {
    dlclose(library);  // nothing of it was called
    return nullptr;
  }
  calls->setErrorHandler(discardAlsaError);
  return calls;
}

std::unique_ptr<AlsaOutput> AlsaOutput::open(const AlsaLibrary& alsa, const std::string& pcmName,
                                             int rateHz) {
  snd_pcm_t* pcm = nullptr;
  if (alsa.open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0) != 0) return nullptr;
  // With one channel a frame is one sample: at 48000 Hz the 20000 microseconds are 960 of them.
  // The 1 after the rate lets ALSA resample when the device runs at another rate.
  if (alsa.setParams(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                     static_cast<unsigned>(rateHz), 1, kBufferMicroseconds) != 0) {
    alsa.close(pcm);
    return nullptr;
  }
  return std::unique_ptr<AlsaOutput>(new AlsaOutput(alsa, pcm));
}

AlsaOutput::~AlsaOutput() { alsa_.close(pcmOf(pcm_)); }

bool AlsaOutput::write(std::span<const std::int16_t> samples) {
  while (!samples.empty()) {
    // The stream was opened in blocking mode, yet a call may still take fewer samples than
    // offered; the loop then offers the rest.
    const snd_pcm_sframes_t taken =
        alsa_.writei(pcmOf(pcm_), samples.data(), static_cast<snd_pcm_uframes_t>(samples.size()));
    if (taken < 0) {
      // Ran dry (the thread was held up) or the machine slept: start again.
      if (alsa_.recover(pcmOf(pcm_), static_cast<int>(taken), 1) < 0) return false;
      // The failed call took nothing from the span, so the same samples are offered again.
      continue;
    }
    samples = samples.subspan(static_cast<std::size_t>(taken));
  }
  // A burst shorter than the buffer would otherwise wait for the drain.
  return alsa_.state(pcmOf(pcm_)) != SND_PCM_STATE_PREPARED || alsa_.start(pcmOf(pcm_)) == 0;
}

void AlsaOutput::drain() { alsa_.drain(pcmOf(pcm_)); }

long AlsaOutput::unplayedFrames() {
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  const snd_pcm_sframes_t room = alsa_.avail(pcmOf(pcm_));
  if (room < 0 || alsa_.getParams(pcmOf(pcm_), &buffer, &period) != 0) return 0;
  return static_cast<long>(buffer) - static_cast<long>(room);
}

bool AlsaOutput::prepare() { return alsa_.prepare(pcmOf(pcm_)) == 0; }

}  // namespace toetsrap
