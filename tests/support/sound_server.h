// A sound server of a test's own, as a desktop has one: PulseAudio with a null
// sink, in a scratch runtime directory (nothing of the user's configuration
// read or touched), taking clients of this user as a desktop's does, an ALSA configuration that
// routes the default device to it through ALSA's pulse plugin, and a recording of what the sink
// plays (its monitor), so that a test hears what a listener would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace toetsrap::testing {

class SoundServer {
 public:
  static constexpr int kRateHz = 48000;

  // Empty when the server and its recorder are installed, and for the route
  // through ALSA also ALSA's pulse plugin; otherwise why a test must skip.
  static std::string unavailableReason();
  static std::string unavailableThroughAlsaReason();

  // Starts the server; running() tells whether it answers.
  SoundServer();
  ~SoundServer();  // stops the recording and the server, removes the directory
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool running() const { return serverPid_ > 0; }
  // The audio device going away and coming back, on the same address.
  void stop();
  bool start();

  // The server's socket, as the program finds it in PULSE_SERVER.
  std::string socketPath() const { return (dir_ / "native").string(); }
  // ALSA_CONFIG_PATH=..., for the program or for this process.
  std::string alsaConfigPath() const { return (dir_ / "asound.conf").string(); }
  std::vector<std::string> environment() const;

  // Records the sink's monitor from now on (mono, 16 bit, kRateHz); false when
  // no sound arrives from it.
  bool startRecording();
  std::vector<std::int16_t> stopRecording();
  // The steady-clock time (ns) at which recorded sample 0 was played, at the
  // latest: taken from how fast the recording has been arriving.
  std::int64_t recordingEpochNs() const { return epochNs_; }
  // Polls the recording's length to sharpen recordingEpochNs().
  void sampleRecordingClock();

 private:
  std::filesystem::path dir_;
  std::string address_;  // unix:<dir>/native
  pid_t serverPid_ = -1;
  pid_t recorderPid_ = -1;
  std::int64_t epochNs_ = 0;
};

}  // namespace toetsrap::testing
