// A sound server of a test's own, as a desktop has one: PulseAudio, or
// PipeWire with its session manager and its PulseAudio service, each in a
// scratch runtime directory (nothing of the user's configuration read or
// touched), with a null sink kept running by a silent stream, as a desktop's
// other streams do, an ALSA configuration that routes the default device to
// it through ALSA's pulse plugin, and a recording of what the sink plays (its
// monitor), so that a test hears what a listener would.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "run_queue_waits.h"

namespace toetsrap::testing {

enum class ServerKind { pulseAudio, pipeWire };

inline void PrintTo(ServerKind kind, std::ostream* os) {
  *os << (kind == ServerKind::pulseAudio ? "PulseAudio" : "PipeWire");
}

struct SinkFormat {
  int rateHz = 48000;
  int channels = 1;
};

class SoundServer {
 public:
  // Empty when the server, its recorder and ALSA's pulse plugin are
  // installed; otherwise why a test must skip.
  static std::string unavailableReason(ServerKind kind);

  // Starts the server; running() tells whether it answers.
  explicit SoundServer(ServerKind kind = ServerKind::pulseAudio, SinkFormat sink = {});
  ~SoundServer();  // stops the recording and the server, removes the directory
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool running() const { return !pids_.empty(); }
  // What the server and its clients said, for a test whose server did not start.
  std::string logs() const;
  // The audio device going away and coming back, on the same address.
  void stop();
  bool start();
  // The server frozen (SIGSTOP), as a machine that stalls it does, and thawed.
  void freeze() { signalServer(SIGSTOP); }
  void thaw() { signalServer(SIGCONT); }

  const SinkFormat& sink() const { return sink_; }
  // ALSA_CONFIG_PATH and PULSE_SERVER, for the program or for this process.
  std::string alsaConfigPath() const { return (dir_ / "asound.conf").string(); }
  std::string address() const { return address_; }
  std::vector<std::string> environment() const;

  // Records the sink's monitor from now on, at the sink's rate; false when
  // no sound arrives from it.
  bool startRecording();
  // The first channel of what was recorded. `tooBusy` tells why the
  // recording cannot judge the sound's timing, empty when it can: samples
  // lost on the way, a thread of this process held up for longer than a
  // stream's buffer, or a thread of the program's or the server's that
  // waited as long for a core: a gap or a late tone may then be the
  // scheduler's and not the player's.
  std::vector<std::int16_t> stopRecording(std::string* tooBusy = nullptr);
  // The steady-clock time (ns) at which a recorded sample was played, at the
  // latest: taken from when the recording had grown past it, so that a sink
  // whose clock drifts from the computer's does not shift what follows.
  std::int64_t playedAtNs(std::int64_t sample) const;

 private:
  void watchRecording();
  void signalServer(int signo);
  bool startPulseAudio(const std::vector<std::string>& env);
  bool startPipeWire(std::vector<std::string> env);
  bool runToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env);
  std::vector<std::string> clientEnvironment() const;

  ServerKind kind_;
  SinkFormat sink_;
  std::filesystem::path dir_;
  std::string address_;      // unix:<dir>/native
  std::vector<pid_t> pids_;  // the server's processes, last started first
  // Those the sound goes through (not the bus, the session manager or the
  // silent stream): their threads' waits for a core spoil a take.
  std::vector<pid_t> soundPids_;
  pid_t recorderPid_ = -1;
  // How long the recording was, and when: sampled while it runs.
  // The longest time between two of the watcher's readings, 2 ms apart, and
  // how far into the recording it began.
  std::int64_t longestStallNs(std::int64_t* atNs) const;

  struct Reading {
    std::int64_t ns;
    std::int64_t frames;
  };
  std::vector<Reading> readings_;
  std::atomic<bool> recording_{false};
  std::thread watcher_;
  std::optional<RunQueueWaits> waits_;
};

}  // namespace toetsrap::testing
