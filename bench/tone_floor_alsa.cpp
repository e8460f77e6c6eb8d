// The floor for the tones on ALSA's default device: what any program that
// plays the same tones there costs, written as plainly as it goes. Keys on
// standard input: r a refusal, w a wrong key, c a click, k a click every 18
// ticks from then on, q the end. An argument gives milliseconds of silence
// to write before each tone.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

constexpr double kTickSeconds = 65536.0 / 1193180;

std::size_t leadIn = 0;

void play(snd_pcm_t* pcm, double hz, int subticks) {
  std::vector<short> s(leadIn +
                       static_cast<std::size_t>(std::lround(subticks * kTickSeconds / 32 * 48000)));
  for (std::size_t i = leadIn; i < s.size(); ++i) {
    s[i] = std::fmod(static_cast<double>(i) * hz / 48000, 1.0) < 0.5 ? 8192 : -8192;
  }
  snd_pcm_writei(pcm, s.data(), s.size());
  snd_pcm_drain(pcm);
  snd_pcm_prepare(pcm);
}

int main(int argc, char** argv) {
  if (argc > 1) leadIn = static_cast<std::size_t>(std::atoi(argv[1]) * 48);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) != 0 ||
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1,
                         20000) != 0) {
    return 1;
  }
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
      play(pcm, 1000, 3);
      nextClick += period;
      continue;
    }
    if (read(0, &key, 1) != 1) break;
    if (key == 'r') play(pcm, 200, 64);
    if (key == 'w') play(pcm, 200, 32);
    if (key == 'c') play(pcm, 1000, 3);
    if (key == 'k') nextClick = Clock::now() + period;
  }
  snd_pcm_close(pcm);
}
