// The real program on a pseudo-terminal of 80x25: start-up until the first
// screen is written, idle CPU in the menu and in a running typing test, bytes
// on the wire per typed letter and per wrong key, and peak resident memory.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Just enough of a terminal to read the program's words back: the program's
// own output uses cursor addressing, forward moves, column moves and text.
class ScreenModel {
 public:
  void feed(const std::string& bytes) {
    for (const char ch : bytes) byte(static_cast<unsigned char>(ch));
  }
  std::string row(int r) const {  // 1-based; non-ASCII glyphs as '?'
    std::string out;
    for (const char32_t c : cells_[static_cast<std::size_t>(r - 1)])
      out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }

 private:
  void put(char32_t c) {
    if (row_ < 25 && column_ < 80) cells_[row_][column_] = c;
    ++column_;
  }
  void byte(unsigned char b) {
    if (state_ == 1) {  // after ESC
      state_ = b == '[' ? 2 : b == '(' || b == ')' ? 3 : 0;
      params_.clear();
      return;
    }
    if (state_ == 3) {
      state_ = 0;
      return;
    }
    if (state_ == 2) {
      if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
        params_ += static_cast<char>(b);
        return;
      }
      state_ = 0;
      csi(static_cast<char>(b));
      return;
    }
    if (pending_ > 0) {
      code_ = (code_ << 6) | (b & 0x3F);
      if (--pending_ == 0) put(code_);
      return;
    }
    if (b == 0x1B)
      state_ = 1;
    else if (b == '\r')
      column_ = 0;
    else if (b == '\n')
      ++row_;
    else if (b >= 0xC0) {
      pending_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      code_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
    } else if (b >= 0x20 && b < 0x7F) {
      put(b);
    }
  }
  void csi(char final) {
    std::vector<int> n;
    int v = -1;
    for (const char c : params_) {
      if (c == ';') {
        n.push_back(v);
        v = -1;
      } else if (c >= '0' && c <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (c - '0');
      }
    }
    n.push_back(v);
    auto arg = [&](std::size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
    if (final == 'H') {
      row_ = arg(0) - 1;
      column_ = arg(1) - 1;
    } else if (final == 'C') {
      column_ += arg(0);
    } else if (final == 'G') {
      column_ = arg(0) - 1;
    } else if (final == 'd') {
      row_ = arg(0) - 1;
    } else if (final == 'J' && n[0] == 2) {
      for (auto& r : cells_) r.fill(' ');
    }
  }

  std::array<std::array<char32_t, 80>, 25> cells_ = [] {
    std::array<std::array<char32_t, 80>, 25> c{};
    for (auto& r : c) r.fill(' ');
    return c;
  }();
  std::size_t row_ = 0, column_ = 0;
  int state_ = 0, pending_ = 0;
  char32_t code_ = 0;
  std::string params_;
};

class Child {
 public:
  Child() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    char dir[] = "/tmp/toetsrap-bench-XXXXXX";
    dir_ = mkdtemp(dir);
    startNs_ = nowNs();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execl(TOETSRAP_BINARY, "toetsrap", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // Reads what arrives until quietMs pass without a byte (or limitMs in all).
  std::string read(int quietMs, int limitMs = 2000) {
    std::string out;
    const std::int64_t endNs = nowNs() + std::int64_t{limitMs} * 1000000;
    char buffer[65536];
    pollfd fd{master_, POLLIN, 0};
    while (nowNs() < endNs && poll(&fd, 1, quietMs) > 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      lastByteNs_ = nowNs();
    }
    screen_.feed(out);
    return out;
  }
  // Waits up to limitMs for output to start, then reads it until it pauses.
  std::string readBurst(int limitMs) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, limitMs) <= 0) return {};
    return read(15, 200);
  }
  bool readUntil(const std::string& needle, int limitMs) {
    std::string seen;
    const std::int64_t endNs = nowNs() + std::int64_t{limitMs} * 1000000;
    while (nowNs() < endNs) {
      seen += read(20, 200);
      if (seen.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  void type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) < 0) {
    }
  }
  std::int64_t cpuNs() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    std::int64_t ns = 0;
    in >> ns;
    return ns;
  }
  // Ends the program and returns its peak resident memory in KiB.
  long stopAndPeakKiB() {
    kill(pid_, SIGTERM);
    rusage usage{};
    int status = 0;
    wait4(pid_, &status, 0, &usage);
    reaped_ = true;
    return usage.ru_maxrss;
  }
  bool reachMenu() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      type(" ");
      if (readUntil("HOOFDMENU", 300)) return true;
    }
    return false;
  }
  std::int64_t startNs() const { return startNs_; }
  std::int64_t lastByteNs() const { return lastByteNs_; }
  const ScreenModel& screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string dir_;
  std::int64_t startNs_ = 0, lastByteNs_ = 0;
  ScreenModel screen_;
};

// Until the first screen (the title screen drawn before its first pause) is on the wire.
void BM_StartupToFirstScreen(benchmark::State& state) {
  for (auto _ : state) {
    Child child;
    child.read(30, 3000);
    state.SetIterationTime(static_cast<double>(child.lastByteNs() - child.startNs()) / 1e9);
    state.counters["peak_KiB"] = static_cast<double>(child.stopAndPeakKiB());
  }
}
BENCHMARK(BM_StartupToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kIdleSeconds = 10;

void idleCpu(benchmark::State& state, bool inTest) {
  for (auto _ : state) {
    Child child;
    if (!child.reachMenu()) {
      state.SkipWithError("the menu did not appear");
      return;
    }
    if (inTest) {
      child.type("1");
      child.read(300, 3000);  // the test screen and its words
    }
    child.read(200, 1000);
    const std::int64_t cpuBefore = child.cpuNs();
    const std::int64_t wallBefore = nowNs();
    child.read(kIdleSeconds * 1000, kIdleSeconds * 1000);  // keeps the pty drained
    const double cpuShare =
        static_cast<double>(child.cpuNs() - cpuBefore) / static_cast<double>(nowNs() - wallBefore);
    state.counters["cpu_percent"] = cpuShare * 100;
    state.counters["peak_KiB"] = static_cast<double>(child.stopAndPeakKiB());
  }
}
void BM_IdleCpuInMenu(benchmark::State& state) { idleCpu(state, false); }
void BM_IdleCpuInTypingTest(benchmark::State& state) { idleCpu(state, true); }
BENCHMARK(BM_IdleCpuInMenu)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleCpuInTypingTest)->Unit(benchmark::kSecond)->Iterations(1);

// A whole test typed at five letters a second, keys placed between the clock's
// updates so that those are left out; every twentieth letter a wrong key first.
void BM_BytesPerKeyInATypingTest(benchmark::State& state) {
  for (auto _ : state) {
    Child child;
    if (!child.reachMenu()) {
      state.SkipWithError("the menu did not appear");
      return;
    }
    child.type("1");
    child.read(300, 3000);
    std::string letters;
    for (int row = 5; row <= 9; ++row)
      for (const char c : child.screen().row(row))
        if (c >= 'A' && c <= 'Z') letters += c;
    if (letters.size() < 100) {
      state.SkipWithError("no typing test words on rows 5-9");
      return;
    }
    std::size_t letterBytes = 0, letterKeys = 0, wrongBytes = 0, wrongKeys = 0;
    auto keyBytes = [&](const std::string& key) {
      child.type(key);
      return child.read(15, 150).size();
    };
    std::size_t next = 0;
    while (next < letters.size()) {
      child.readBurst(1100);  // the clock's update
      const std::int64_t clockNs = child.lastByteNs();
      for (int k = 0; k < 5 && next < letters.size(); ++k) {
        const std::int64_t dueNs = clockNs + (60 + 190 * k) * std::int64_t{1000000};
        while (nowNs() < dueNs) child.read(1, static_cast<int>((dueNs - nowNs()) / 1000000) + 1);
        // The last letter ends the test with its fanfare and pause: not counted.
        if (next + 1 == letters.size()) {
          child.type(std::string(1, letters[next++]));
          break;
        }
        if (next % 20 == 10 && k < 4) {
          wrongBytes += keyBytes("#");
          ++wrongKeys;
          continue;
        }
        letterBytes += keyBytes(std::string(1, letters[next++]));
        ++letterKeys;
      }
    }
    state.counters["bytes_per_letter"] =
        static_cast<double>(letterBytes) / static_cast<double>(letterKeys);
    state.counters["bytes_per_wrong_key"] =
        static_cast<double>(wrongBytes) / static_cast<double>(wrongKeys ? wrongKeys : 1);
    state.counters["peak_KiB"] = static_cast<double>(child.stopAndPeakKiB());
  }
}
BENCHMARK(BM_BytesPerKeyInATypingTest)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
