// The test's own PulseAudio server and its monitor's recorder, each a child
// process started without a shell and with an environment of its own.
#include "sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace toetsrap::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    if (access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

bool pulsePluginInstalled() {
  for (const char* dir :
       {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
        "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib"}) {
    if (access((std::string(dir) + "/libasound_module_pcm_pulse.so").c_str(), R_OK) == 0)
      return true;
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void endChild(pid_t& pid, int signo) {
  if (pid <= 0) return;
  kill(pid, signo);
  int status = 0;
  // A server that ignores the polite signal is killed after a second.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

std::uintmax_t sizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

std::string SoundServer::unavailableReason() {
  if (!onPath("pulseaudio")) return "no sound server here (the pulseaudio package)";
  if (!onPath("parec")) return "no recorder for the sound server here (pulseaudio-utils)";
  return "";
}

std::string SoundServer::unavailableThroughAlsaReason() {
  if (std::string why = unavailableReason(); !why.empty()) return why;
  if (!pulsePluginInstalled()) return "ALSA's pulse plugin is not installed (libasound2-plugins)";
  return "";
}

SoundServer::SoundServer() {
  // Short, because the socket's path must fit a sockaddr_un.
  char pattern[] = "/tmp/toetsrap_pa_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "runtime");
  chmod((dir_ / "runtime").c_str(), 0700);
  address_ = "unix:" + (dir_ / "native").string();
  std::ofstream(alsaConfigPath()) << "pcm.!default { type pulse server \"" << address_ << "\" }\n"
                                  << "ctl.!default { type pulse server \"" << address_ << "\" }\n";
  start();
}

SoundServer::~SoundServer() {
  endChild(recorderPid_, SIGINT);
  stop();
  if (!dir_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
}

std::vector<std::string> SoundServer::environment() const {
  return {"ALSA_CONFIG_PATH=" + alsaConfigPath(), "PULSE_SERVER=" + address_};
}

bool SoundServer::start() {
  if (dir_.empty()) return false;
  if (running()) return true;
  std::filesystem::remove(dir_ / "native");
  // No configuration files (-n), no session bus; it ends by itself once idle
  // for a while, should the test that started it die without stopping it. The sink
  // is mono at the rate the program asks for, so that what is recorded is what
  // was played, sample for sample.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                        "XDG_CONFIG_HOME=" + (dir_ / "home").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  serverPid_ = spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=20",
                      "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                      "--log-level=error", "--realtime=no", "--high-priority=no",
                      "--load=module-null-sink sink_name=toetsrap rate=48000 channels=1 "
                      "format=s16le",
                      "--load=module-native-protocol-unix socket=" + (dir_ / "native").string()},
                     env, (dir_ / "server.log").string());
  if (serverPid_ <= 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (access((dir_ / "native").c_str(), F_OK) == 0) return true;
    int status = 0;
    if (waitpid(serverPid_, &status, WNOHANG) == serverPid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  endChild(serverPid_, SIGKILL);
  return false;
}

void SoundServer::stop() {
  endChild(recorderPid_, SIGKILL);
  endChild(serverPid_, SIGTERM);
}

bool SoundServer::startRecording() {
  if (!running()) return false;
  const std::filesystem::path file = dir_ / "monitor.raw";
  std::filesystem::remove(file);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()};
  recorderPid_ = spawn(
      {"parec", "--server=" + address_, "--device=toetsrap.monitor", "--raw", "--format=s16le",
       "--rate=48000", "--channels=1", "--latency-msec=5", (dir_ / "monitor.raw").string()},
      env, (dir_ / "recorder.log").string());
  if (recorderPid_ <= 0) return false;
  epochNs_ = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (sizeOf(file) > 0) {
      for (int i = 0; i < 20; ++i) {
        sampleRecordingClock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void SoundServer::sampleRecordingClock() {
  const std::int64_t now = steadyNs();
  const auto samples = static_cast<std::int64_t>(sizeOf(dir_ / "monitor.raw") / 2);
  const std::int64_t epoch = now - samples * 1000000000 / kRateHz;
  // What has arrived was played before now: the earliest estimate is the best bound.
  if (epochNs_ == 0 || epoch < epochNs_) epochNs_ = epoch;
}

std::vector<std::int16_t> SoundServer::stopRecording() {
  endChild(recorderPid_, SIGINT);
  std::ifstream in(dir_ / "monitor.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

}  // namespace toetsrap::testing
