// The test's own sound server and its monitor's recorder, each a child
// process started without a shell and with an environment of its own.
#include "sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

namespace toetsrap::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Readings are stamped with the steady clock, which setting the system time does not move, so
// differences between them hold.
std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Looks in fixed directories, whatever the caller's PATH says, and wants permission to execute,
// not just a file.
bool onPath(const std::string& program) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (access((dir + program).c_str(), X_OK) == 0) return true;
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

// Returns -1 when the program cannot be started; otherwise the caller owns the pid and must wait
// for it, as endChild does. Output is appended, so several children can share one log.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open above, since the actions run in the order they were added: the other way
  // round, stderr would go to the parent's stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  // The pointers borrow from args and env, which outlive the call. Both arrays must end in a null
  // pointer.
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

// Signals the child and waits for it, so that no zombie stays. The pid becomes -1, which makes a
// second call harmless; without the check for that, kill(-1) would signal every process this one
// may signal.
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
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

// A missing file counts as empty, so a caller can poll before the recorder has created it.
std::uintmax_t sizeOf(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

// Names the first missing piece, or gives "" when all were found. The server's own programs come
// first, then the clients and the ALSA plugin that both kinds need.
std::string SoundServer::unavailableReason(ServerKind kind) {
  if (kind == ServerKind::pulseAudio && !onPath("pulseaudio")) {
    return "no PulseAudio here (the pulseaudio package)";
  }
  if (kind == ServerKind::pipeWire) {
    for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"}) {
      if (!onPath(program)) {
        return std::string("no PipeWire here (") + program +
               ": the pipewire, wireplumber, pipewire-pulse and dbus packages)";
      }
    }
  }
  if (!onPath("parec") || !onPath("pactl") || !onPath("pacat")) {
    return "no client programs for the sound server here (pulseaudio-utils)";
  }
  if (!pulsePluginInstalled()) return "ALSA's pulse plugin is not installed (libasound2-plugins)";
  return "";
}

// When mkdtemp fails dir_ stays empty, which start() takes as a reason to refuse and the
// destructor as nothing to remove.
SoundServer::SoundServer(ServerKind kind, SinkFormat sink) : kind_(kind), sink_(sink) {
  // Short, because the socket's path must fit a sockaddr_un.
  char pattern[] = "/tmp/toetsrap_snd_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "runtime" / "pulse");
  // A runtime directory is expected to be open to its owner alone.
  chmod((dir_ / "runtime").c_str(), 0700);
  // The "unix:" prefix is for clients; the code that needs the bare path cuts its five characters
  // with substr(5).
  address_ = "unix:" + (dir_ / "runtime" / "pulse" / "native").string();
  std::ofstream(alsaConfigPath()) << "pcm.!default { type pulse server \"" << address_ << "\" }\n"
                                  << "ctl.!default { type pulse server \"" << address_ << "\" }\n";
  start();
}

SoundServer::~SoundServer() {
  // The watcher loops until this is false, so it must come before the join; destroying a thread
  // still joinable would end the program. The directory goes last, after the processes that keep
  // sockets and logs in it.
  recording_ = false;
  if (watcher_.joinable()) watcher_.join();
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

std::vector<std::string> SoundServer::clientEnvironment() const {
  return {"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),
          "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "PULSE_SERVER=" + address_};
}

// True only for a normal exit with status 0. A program that cannot start, dies by a signal or runs
// longer than about five seconds gives false, and the last is killed.
bool SoundServer::runToEnd(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  pid_t pid = spawn(args, env, (dir_ / "clients.log").string());
  if (pid <= 0) return false;
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(10ms);
  }
  endChild(pid, SIGKILL);
  return false;
}

bool SoundServer::startPulseAudio(const std::vector<std::string>& env) {
  // No configuration files (-n) and no session bus; it ends by itself once
  // idle for a while, should the test that started it die without stopping it.
  const pid_t pid =
      spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=20", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr", "--log-level=error", "--realtime=no",
             "--high-priority=no",
             "--load=module-null-sink sink_name=toetsrap rate=" + std::to_string(sink_.rateHz) +
                 " channels=" + std::to_string(sink_.channels) + " format=s16le",
             "--load=module-native-protocol-unix socket=" + address_.substr(5)},
            env, (dir_ / "server.log").string());
  if (pid <= 0) return false;
  pids_.push_back(pid);
  soundPids_.push_back(pid);
  return true;
}

bool SoundServer::startPipeWire(std::vector<std::string> env) {
  // The session manager needs a session bus: one of the server's own.
  const std::string bus = "unix:path=" + (dir_ / "bus").string();
  std::filesystem::remove(dir_ / "bus");
  const pid_t busPid =
      spawn({"dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"}, env,
            (dir_ / "bus.log").string());
  if (busPid <= 0) return false;
  pids_.push_back(busPid);
  for (int i = 0; i < 200 && access((dir_ / "bus").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::erase_if(env,
                [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  // No Bluetooth: its monitor wants systemd's login records, and where there
  // are none (a system not booted with systemd) the session manager drops out.
  const std::filesystem::path bluetooth =
      dir_ / "home" / "config" / "wireplumber" / "bluetooth.lua.d";
  std::filesystem::create_directories(bluetooth);
  std::ofstream(bluetooth / "51-toetsrap.lua") << "bluez_monitor.enabled = false\n";
  // The same for the session manager from 0.5 on, which reads .conf files only.
  const std::filesystem::path confDir =
      dir_ / "home" / "config" / "wireplumber" / "wireplumber.conf.d";
  std::filesystem::create_directories(confDir);
  std::ofstream(confDir / "51-toetsrap.conf")
      << "wireplumber.profiles = {\n  main = {\n    monitor.bluez = disabled\n  }\n}\n";
  for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse"}) {
    const pid_t pid = spawn({program}, env, (dir_ / "server.log").string());
    if (pid <= 0) return false;
    pids_.push_back(pid);
    if (program != std::string_view("wireplumber")) soundPids_.push_back(pid);
    // The session manager and the service find the server by its socket.
    for (int i = 0; i < 200 && access((dir_ / "runtime" / "pipewire-0").c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  return true;
}

bool SoundServer::start() {
  if (dir_.empty()) return false;
  if (running()) return true;
  const std::filesystem::path socket = address_.substr(5);
  std::filesystem::remove(socket);
  std::filesystem::remove(dir_ / "runtime" / "pipewire-0");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + (dir_ / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                        "XDG_CONFIG_HOME=" + (dir_ / "home" / "config").string(),
                                        "XDG_STATE_HOME=" + (dir_ / "home" / "state").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  const bool spawned = kind_ == ServerKind::pulseAudio ? startPulseAudio(env) : startPipeWire(env);
  bool answers = false;
  const auto deadline = Clock::now() + 10s;
  while (spawned && !answers && Clock::now() < deadline) {
    answers = access(socket.c_str(), F_OK) == 0;
    if (!answers) std::this_thread::sleep_for(10ms);
  }
  const std::vector<std::string> client = clientEnvironment();
  // PipeWire's service makes its sinks on request, as a desktop's settings do.
  if (answers && kind_ == ServerKind::pipeWire) {
    answers = runToEnd(
        {"pactl", "load-module", "module-null-sink", "sink_name=toetsrap",
         "rate=" + std::to_string(sink_.rateHz), "channels=" + std::to_string(sink_.channels)},
        client);
  }
  // PipeWire makes the sink after it has answered; until then the sink is
  // "Not supported", which a busy machine makes last: asked again until the
  // deadline.
  for (bool set = false; answers && !set;) {
    set = runToEnd({"pactl", "set-default-sink", "toetsrap"}, client);
    if (!set && Clock::now() >= deadline) answers = false;
    if (!set) std::this_thread::sleep_for(50ms);
  }
  // The silent stream that keeps the sink running.
  const pid_t silence = answers ? spawn({"pacat", "--device=toetsrap", "--raw", "--format=s16le",
                                         "--rate=48000", "--channels=1", "/dev/zero"},
                                        client, (dir_ / "silence.log").string())
                                : -1;
  if (silence > 0) pids_.push_back(silence);
  if (silence <= 0) {
    stop();
    return false;
  }
  return true;
}

// Gives the last 2000 bytes of each log: one of 5000 bytes is shown from byte 3000. Missing and
// empty logs are left out.
std::string SoundServer::logs() const {
  std::string text;
  for (const char* name : {"bus.log", "server.log", "clients.log", "silence.log"}) {
    std::ifstream in(dir_ / name);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!log.empty())
      text +=
          std::string("\n") + name + ":\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  }
  return text;
}

void SoundServer::stop() {
  endChild(recorderPid_, SIGKILL);
  // The last started first: the silent stream, then the service, the
  // session manager, the server and its bus.
  while (!pids_.empty()) {
    endChild(pids_.back(), SIGTERM);
    pids_.pop_back();
  }
  soundPids_.clear();
}

void SoundServer::signalServer(int signo) {
  // All but the silent stream, which is a client.
  for (std::size_t i = 0; i + 1 < pids_.size(); ++i) kill(pids_[i], signo);
}

bool SoundServer::startRecording() {
  if (!running()) return false;
  const std::filesystem::path file = dir_ / "monitor.raw";
  std::filesystem::remove(file);
  recorderPid_ =
      spawn({"parec", "--device=toetsrap.monitor", "--raw", "--format=s16le",
             "--rate=" + std::to_string(sink_.rateHz),
             "--channels=" + std::to_string(sink_.channels), "--latency-msec=20", file.string()},
            clientEnvironment(), (dir_ / "recorder.log").string());
  if (recorderPid_ <= 0) return false;
  // Room for a minute of readings, touched now: a page fault of the
  // watcher's waits for whatever holds the process's memory map meanwhile,
  // and a fresh recording (the first take) would otherwise take them all.
  readings_.assign(30000, Reading{});
  readings_.clear();
  const auto deadline = Clock::now() + 5s;
  while (sizeOf(file) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  if (sizeOf(file) == 0) return false;
  recording_ = true;
  watcher_ = std::thread([this] { watchRecording(); });
  std::vector<pid_t> sound = soundPids_;
  sound.push_back(recorderPid_);
  waits_.emplace(std::move(sound));
  std::this_thread::sleep_for(50ms);
  return true;
}

// Runs on the watcher's thread, which adds to readings_ without a lock; readers must wait until it
// has been joined.
void SoundServer::watchRecording() {
  const std::filesystem::path file = dir_ / "monitor.raw";
  // A sample is two bytes per channel. The division below drops a frame not yet fully written: in
  // stereo, 4002 bytes are 1000 frames.
  const auto frameBytes = static_cast<std::uintmax_t>(2 * sink_.channels);
  while (recording_) {
    readings_.push_back({steadyNs(), static_cast<std::int64_t>(sizeOf(file) / frameBytes)});
    std::this_thread::sleep_for(2ms);
  }
}

// Each reading that already includes the sample gives an estimate: its time less the playing time
// of the frames from the sample on. At 48000 Hz, a reading of 4900 frames puts sample 100 at 100
// ms earlier. Late writes and late readings only push an estimate later, so the smallest is the
// best. INT64_MAX means that no reading got that far.
std::int64_t SoundServer::playedAtNs(std::int64_t sample) const {
  std::int64_t best = INT64_MAX;
  for (const Reading& r : readings_) {
    if (r.frames > sample)
      best = std::min(best, r.ns - (r.frames - sample) * 1000000000 / sink_.rateHz);
  }
  return best;
}

std::int64_t SoundServer::longestStallNs(std::int64_t* atNs) const {
  std::int64_t longest = 0;
  for (std::size_t i = 1; i < readings_.size(); ++i) {
    if (readings_[i].ns - readings_[i - 1].ns <= longest) continue;
    longest = readings_[i].ns - readings_[i - 1].ns;
    *atNs = readings_[i - 1].ns - readings_.front().ns;
  }
  return longest;
}

std::vector<std::int16_t> SoundServer::stopRecording(std::string* tooBusy) {
  recording_ = false;
  if (watcher_.joinable()) watcher_.join();
  const RunQueueWaits::Wait waited = waits_ ? waits_->stop() : RunQueueWaits::Wait{};
  waits_.reset();
  if (tooBusy != nullptr) {
    // A recording that kept pace holds as much as the time it spans; one that
    // lost samples on the way holds less. PipeWire's null sink runs some
    // tenths of a percent slow against the computer's clock, which is no loss.
    const std::int64_t last = readings_.empty() ? 0 : readings_.back().frames - 1;
    const std::int64_t spanNs = last * 1000000000 / sink_.rateHz;
    const bool whole =
        last > 0 && playedAtNs(last) - playedAtNs(0) - spanNs < 10000000 + spanNs / 100;
    // Idle, the watcher's 2 ms sleeps take under 3 ms; held up for 8 ms, a
    // player's 20 ms buffer and the server alike may have run dry.
    constexpr std::int64_t kLongestFairStallNs = 8000000;
    std::int64_t stallAtNs = 0;
    const std::int64_t stallNs = longestStallNs(&stallAtNs);
    const auto heldUp = [](const std::string& what, std::int64_t atNs) {
      std::ostringstream why;
      why << what << ", " << std::fixed << std::setprecision(1) << static_cast<double>(atNs) / 1e9
          << " s into the recording";
      return why.str();
    };
    tooBusy->clear();
    if (!whole) {
      *tooBusy = "the recording lost samples";
    } else if (stallNs > kLongestFairStallNs) {
      *tooBusy = heldUp("a thread was held up for " + std::to_string(stallNs / 1000000) + " ms",
                        stallAtNs);
    } else if (waited.ns > kLongestFairStallNs) {
      *tooBusy = heldUp("the thread " + waited.thread + " waited " +
                            std::to_string(waited.ns / 1000000) + " ms for a core",
                        waited.atNs);
    }
  }
  endChild(recorderPid_, SIGINT);
  std::ifstream in(dir_ / "monitor.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  const auto stride = static_cast<std::size_t>(2 * sink_.channels);
  std::vector<std::int16_t> samples(bytes.size() / stride);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<std::int16_t>(static_cast<unsigned char>(bytes[stride * i]) |
                                  (static_cast<unsigned char>(bytes[stride * i + 1]) << 8));
  }
  return samples;
}

}  // namespace toetsrap::testing
