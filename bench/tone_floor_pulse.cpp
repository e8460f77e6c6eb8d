// The floor for the tones through the sound server's simple client library,
// loaded at run time as a package that does not depend on it would: what any
// program that plays the same tones that way costs. Keys on standard input
// as for tone_floor_alsa.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

constexpr double kTickSeconds = 65536.0 / 1193180;

struct SampleSpec {
  int format;  // 3: signed 16 bit, little endian
  std::uint32_t rate;
  std::uint8_t channels;
};
using New = void* (*)(const char*, const char*, int, const char*, const char*, const SampleSpec*,
                      const void*, const void*, int*);
using Write = int (*)(void*, const void*, std::size_t, int*);
using Drain = int (*)(void*, int*);

Write writeTo = nullptr;
Drain drain = nullptr;

void play(void* stream, double hz, int subticks) {
  std::vector<short> s(static_cast<std::size_t>(std::lround(subticks * kTickSeconds / 32 * 48000)));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = std::fmod(static_cast<double>(i) * hz / 48000, 1.0) < 0.5 ? 8192 : -8192;
  }
  int error = 0;
  writeTo(stream, s.data(), s.size() * sizeof(short), &error);
  drain(stream, &error);
}

int main() {
  void* library = dlopen("libpulse-simple.so.0", RTLD_NOW);
  if (library == nullptr) return 1;
  const auto open = reinterpret_cast<New>(dlsym(library, "pa_simple_new"));
  writeTo = reinterpret_cast<Write>(dlsym(library, "pa_simple_write"));
  drain = reinterpret_cast<Drain>(dlsym(library, "pa_simple_drain"));
  const SampleSpec format{3, 48000, 1};
  int error = 0;
  void* stream =
      open(nullptr, "floor", 1 /* playback */, nullptr, "tones", &format, nullptr, nullptr, &error);
  if (stream == nullptr) return 1;
  using Clock = std::chrono::steady_clock;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(18 * kTickSeconds));
  Clock::time_point nextClick = Clock::time_point::max();
  for (char key = 0; key != 'q';) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextClick - Clock::now());
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1,
             nextClick == Clock::time_point::max()
                 ? -1
                 : std::max<int>(0, static_cast<int>(wait.count()))) == 0) {
      play(stream, 1000, 3);
      nextClick += period;
      continue;
    }
    if (read(0, &key, 1) != 1) break;
    if (key == 'r') play(stream, 200, 64);
    if (key == 'w') play(stream, 200, 32);
    if (key == 'c') play(stream, 1000, 3);
    if (key == 'k') nextClick = Clock::now() + period;
  }
}
