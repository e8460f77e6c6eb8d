// ALSA's calls behind the tone device's stream: the device paces the stream
// by the clock and never waits in the library, save for a drain at the end
// of a burst, which lasts as long as the device's own short buffer.
#include "platform/audio/alsa_output.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

namespace toetsrap {

struct AlsaLibrary {
  decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_pcm_set_params) setParams = nullptr;
  decltype(&snd_pcm_get_params) getParams = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_start) start = nullptr;
  decltype(&snd_pcm_state) state = nullptr;
  decltype(&snd_pcm_delay) delay = nullptr;
  decltype(&snd_pcm_drain) drain = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_nonblock) nonblock = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
};

void AlsaLibraryDeleter::operator()(AlsaLibrary* library) const { delete library; }

namespace {

void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

class AlsaOutput final : public SoundOutput {
 public:
  AlsaOutput(const AlsaLibrary& alsa, snd_pcm_t* pcm, std::int64_t bufferFrames,
             std::int64_t periodFrames)
      : alsa_(alsa), pcm_(pcm), bufferFrames_(bufferFrames), periodFrames_(periodFrames) {}
  ~AlsaOutput() override { alsa_.close(pcm_); }
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  std::int64_t bufferSamples() const override { return bufferFrames_; }
  std::int64_t periodSamples() const override { return periodFrames_; }
  // Filled before its start, the library would start the stream by itself,
  // which a sound server's plugin does not always follow through.
  bool needsStart() const override { return true; }
  bool needsTail() const override { return true; }

  std::int64_t write(const std::int16_t* samples, std::int64_t count) override {
    return alsa_.writei(pcm_, samples, static_cast<snd_pcm_uframes_t>(count));
  }
  bool start() override {
    // The stream would wait for a full buffer; a tone sounds at once.
    return alsa_.state(pcm_) != SND_PCM_STATE_PREPARED || alsa_.start(pcm_) == 0;
  }
  bool delay(std::int64_t& samples) override {
    snd_pcm_sframes_t frames = 0;
    if (alsa_.delay(pcm_, &frames) != 0) return false;
    samples = frames;
    return true;
  }
  bool playOut() override {
    // Played out to its end, then stopped: a stream left running dry would not
    // start again on a sound server's plugin until it was set up anew, and one
    // stopped before its end would lose what the server still held.
    bool alive = alsa_.nonblock(pcm_, 0) == 0;
    alsa_.drain(pcm_);
    return alive && alsa_.nonblock(pcm_, 1) == 0 && alsa_.prepare(pcm_) == 0;
  }
  bool restart() override { return alsa_.drop(pcm_) >= 0 && alsa_.prepare(pcm_) >= 0; }
  bool recover(std::int64_t error) override {
    return alsa_.recover(pcm_, static_cast<int>(error), 1) >= 0;
  }

 private:
  const AlsaLibrary& alsa_;
  snd_pcm_t* pcm_;
  std::int64_t bufferFrames_;
  std::int64_t periodFrames_;
};

}  // namespace

AlsaLibraryHandle loadAlsaLibrary(const std::string& libraryName) {
  void* library = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  AlsaLibraryHandle calls(new AlsaLibrary);
  const bool complete = resolve(library, "snd_lib_error_set_handler", calls->setErrorHandler) &&
                        resolve(library, "snd_pcm_open", calls->open) &&
                        resolve(library, "snd_pcm_close", calls->close) &&
                        resolve(library, "snd_pcm_set_params", calls->setParams) &&
                        resolve(library, "snd_pcm_get_params", calls->getParams) &&
                        resolve(library, "snd_pcm_writei", calls->writei) &&
                        resolve(library, "snd_pcm_start", calls->start) &&
                        resolve(library, "snd_pcm_state", calls->state) &&
                        resolve(library, "snd_pcm_delay", calls->delay) &&
                        resolve(library, "snd_pcm_drain", calls->drain) &&
                        resolve(library, "snd_pcm_drop", calls->drop) &&
                        resolve(library, "snd_pcm_nonblock", calls->nonblock) &&
                        resolve(library, "snd_pcm_prepare", calls->prepare) &&
                        resolve(library, "snd_pcm_recover", calls->recover);
  if (!complete) {
    dlclose(library);  // nothing of it was called
    return nullptr;
  }
  calls->setErrorHandler(discardAlsaError);
  return calls;
}

std::unique_ptr<SoundOutput> openAlsaOutput(const AlsaLibrary& alsa, const std::string& pcmName,
                                            int rateHz, unsigned bufferMicroseconds) {
  snd_pcm_t* pcm = nullptr;
  if (alsa.open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) != 0) {
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  const bool ready = alsa.setParams(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                    static_cast<unsigned>(rateHz), 1, bufferMicroseconds) == 0 &&
                     alsa.getParams(pcm, &bufferFrames, &periodFrames) == 0 && periodFrames > 0;
  if (!ready) {
    alsa.close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaOutput>(alsa, pcm, static_cast<std::int64_t>(bufferFrames),
                                      static_cast<std::int64_t>(periodFrames));
}

}  // namespace toetsrap
