// The program's clock read by the tone device's thread while the program
// thread holds and releases it: a window made too small and big again on a
// real pseudo-terminal, with tones going to a real sound server. Run under
// the thread sanitizer, a read that is not safe against the hold shows here.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/terminal_machine.h"
#include "support/scoped_env.h"
#include "support/sound_server.h"

namespace toetsrap {
namespace {

using testing::ScopedEnv;
using testing::SoundServer;

TEST(TerminalClockWithSoundServer, StandsStillWhileHeldAndIsSafeToReadFromTheToneThread) {
  if (const std::string why = SoundServer::unavailableReason(testing::ServerKind::pulseAudio);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  SoundServer server;
  ASSERT_TRUE(server.running());
  ScopedEnv alsa("ALSA_CONFIG_PATH", server.alsaConfigPath());
  ScopedEnv pulse("PULSE_SERVER", server.address());
  ScopedEnv term("TERM", std::string("xterm-256color"));
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  // Drains what the machine writes, so that it never waits on the terminal.
  std::thread drain([master] {
    char buffer[4096];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
  });
  {
    TerminalMachine machine(TerminalOptions{slave, slave});
    ASSERT_TRUE(machine.ready());
    // The window's size changes as a user's drag does it, then the signal.
    auto resize = [&](unsigned short rows, unsigned short columns) {
      size.ws_row = rows;
      size.ws_col = columns;
      ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
      raise(SIGWINCH);
      machine.waitUntil(machine.nowSubticks(), false);
    };
    // Drains what the machine writes, so that it never waits on the terminal.
    for (int round = 0; round < 20; ++round) {
      const Subticks now = machine.nowSubticks();
      for (int i = 0; i < 4; ++i)
        machine.tones().play(
            ScheduledTone{440.0 + 100.0 * i, now + Ticks{i}, Ticks{1}, ToneKind::wrongKey});
      resize(10, 40);
      const Subticks held = machine.nowSubticks();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(machine.nowSubticks(), held);
      resize(25, 80);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_GT(machine.nowSubticks(), held);
    }
    machine.tones().play(ScheduledTone{200, machine.nowSubticks(), Ticks{1}, ToneKind::wrongKey});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  close(slave);  // the drain's read then fails
  drain.join();
  close(master);
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace toetsrap
