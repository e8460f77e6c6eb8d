// The real program (or `cat`, the floor) on a pseudo-terminal of 80x25 of its
// own, for the benchmarks that measure it from outside: what reaches the
// terminal, read back as a screen, its CPU time and its peak memory.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/terminal_model.h"

namespace toetsrap::bench {

inline std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What reaches the pseudo-terminal, read back as a screen.
using ScreenModel = testing::TerminalModel;

// The title screen as the README shows it, cell by cell, its marquee where
// the first step draws it: from columns 15 and 55.
inline std::array<std::array<char32_t, 80>, 25> expectedTitle() {
  constexpr std::size_t kMarqueeRow = 20;
  std::array<std::array<char32_t, 80>, 25> cells{};
  for (auto& r : cells) r.fill(' ');
  std::ifstream in(TOETSRAP_SOURCE_DIR "/doc/screens/title.txt");
  std::string line;
  for (std::size_t row = 0; row < 25 && std::getline(in, line); ++row) {
    if (row == kMarqueeRow) {
      const std::size_t first = line.find_first_not_of(' ');
      const std::size_t end = line.find("  ", first);
      const std::string marquee = " " + line.substr(first, end - first) + " ";
      line = std::string(14, ' ') + marquee + std::string(40 - marquee.size(), ' ') + marquee;
    }
    ScreenModel model;
    model.feed(line);
    cells[row] = model.cells()[0];
  }
  return cells;
}

// The binary built beside this harness, or another given in TOETSRAP_BINARY
// (to set two builds side by side).
inline const char* programPath() {
  const char* given = std::getenv("TOETSRAP_BINARY");
  return given != nullptr && *given != '\0' ? given : TOETSRAP_BINARY;
}

// Which program runs, and in which surroundings. idleFloor is the benchmark's
// own least program that waits and writes a second's digit (idle_floor.cpp).
// toneFloorAlsaLeadIn: the ALSA floor with the program's 15 ms of silence
// before each tone, which makes a tone whole on PulseAudio.
enum class Program { toetsrap, cat, idleFloor, toneFloorAlsa, toneFloorAlsaLeadIn, toneFloorPulse };

// The variables by which the program finds sound: cleared in every child, so
// that without entries of its own no sound is plausible and the program never
// loads the audio library.
inline constexpr const char* kSoundVariables[] = {"PULSE_SERVER", "AUDIODEV", "ALSA_CONFIG_PATH"};

class Child {
 public:
  // toetsrap runs in an empty scratch directory, which is also its home and
  // runtime directory (no sound server's socket), with env's "NAME=value"
  // entries on top; cat gets its terminal raw, so that every key comes back as
  // it is, or prints catFile when given.
  explicit Child(Program program, const std::string& catFile = {},
                 const std::vector<std::string>& env = {}) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    char dir[] = "/tmp/toetsrap-bench-XXXXXX";
    dir_ = mkdtemp(dir);
    // The slave stays open here too, so that what a program wrote before it
    // ended can still be read.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    startNs_ = nowNs();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
      close(master_);
      close(slave_);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      for (const char* name : kSoundVariables) unsetenv(name);
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (program == Program::toetsrap) {
        execl(programPath(), "toetsrap", static_cast<char*>(nullptr));
#ifdef TOETSRAP_IDLE_FLOOR_BINARY
      } else if (program == Program::idleFloor) {
        execl(TOETSRAP_IDLE_FLOOR_BINARY, "idle_floor", static_cast<char*>(nullptr));
#endif
#ifdef TOETSRAP_TONE_FLOOR_ALSA
      } else if (program == Program::toneFloorAlsa || program == Program::toneFloorAlsaLeadIn ||
                 program == Program::toneFloorPulse) {
        termios raw{};
        tcgetattr(0, &raw);
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        const char* floor = program == Program::toneFloorPulse ? TOETSRAP_TONE_FLOOR_PULSE
                                                               : TOETSRAP_TONE_FLOOR_ALSA;
        const char* leadInMs = program == Program::toneFloorAlsaLeadIn ? "15" : nullptr;
        execl(floor, floor, leadInMs, static_cast<char*>(nullptr));
#endif
      } else {
        termios raw{};
        tcgetattr(0, &raw);
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        if (catFile.empty())
          execlp("cat", "cat", static_cast<char*>(nullptr));
        else
          execlp("cat", "cat", catFile.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int master() const { return master_; }
  // Takes what waits on the terminal without blocking; false once it is closed.
  bool drain() {
    char buffer[65536];
    for (;;) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) return true;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      const std::string bytes(buffer, static_cast<std::size_t>(n));
      wire_ += bytes;
      screen_.feed(bytes);
      lastByteNs_ = nowNs();
    }
  }
  // Reads what arrives until quietMs pass without a byte (or limitMs in all).
  std::string read(int quietMs, int limitMs = 2000) {
    const std::size_t from = wire_.size();
    const std::int64_t endNs = nowNs() + std::int64_t{limitMs} * 1000000;
    pollfd fd{master_, POLLIN, 0};
    while (nowNs() < endNs && poll(&fd, 1, quietMs) > 0)
      if (!drain()) break;
    return wire_.substr(from);
  }
  // Waits up to limitMs for output to start, then reads it until it pauses.
  std::string readBurst(int limitMs) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, limitMs) <= 0) return {};
    return read(15, 200);
  }
  bool readUntil(const std::string& needle, int limitMs) {
    const std::size_t from = wire_.size();
    const std::int64_t endNs = nowNs() + std::int64_t{limitMs} * 1000000;
    while (nowNs() < endNs) {
      read(20, 200);
      if (wire_.find(needle, from) != std::string::npos) return true;
    }
    return false;
  }
  // Reads until the screen shows the whole title; the moment its last byte
  // arrived, or -1 after limitMs.
  std::int64_t readUntilTitle(int limitMs) {
    static const auto title = expectedTitle();
    const std::int64_t endNs = nowNs() + std::int64_t{limitMs} * 1000000;
    while (nowNs() < endNs) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      if (!drain()) return -1;
      if (screen_.cells() == title) return lastByteNs_;
    }
    return -1;
  }
  void type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) < 0) {
    }
  }
  // CPU time of all the program's threads in nanoseconds (schedstat: the
  // same sum as utime+stime, without their 10 ms steps).
  std::int64_t cpuNs() const {
    std::int64_t ns = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::ifstream in(task.path() / "schedstat");
      std::int64_t taskNs = 0;
      in >> taskNs;
      ns += taskNs;
    }
    return ns;
  }
  bool mapsLibrary(const std::string& name) const {
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find(name) != std::string::npos) return true;
    return false;
  }
  // Peak resident memory so far, in KiB.
  long peakKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  // Whether the program has ended (and then it is reaped).
  bool hasEnded() {
    if (!reaped_) reaped_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return reaped_;
  }
  void stop() {
    kill(pid_, SIGTERM);
    const std::int64_t endNs = nowNs() + 1000000000;
    while (nowNs() < endNs && waitpid(pid_, nullptr, WNOHANG) == 0) read(10, 20);
    reaped_ = waitpid(pid_, nullptr, WNOHANG) != 0;
  }
  bool reachMenu() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      type(" ");
      if (readUntil("HOOFDMENU", 300)) return true;
    }
    return false;
  }
  const std::string& wire() const { return wire_; }
  std::int64_t startNs() const { return startNs_; }
  std::int64_t lastByteNs() const { return lastByteNs_; }
  const ScreenModel& screen() const { return screen_; }
  const std::string& dir() const { return dir_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  std::string dir_;
  std::string wire_;
  std::int64_t startNs_ = 0, lastByteNs_ = 0;
  ScreenModel screen_;
};

}  // namespace toetsrap::bench
