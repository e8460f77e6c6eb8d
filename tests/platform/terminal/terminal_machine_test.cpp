// The terminal machine on a real pseudo-terminal: keys typed on it come out in
// PC form and in order, the clock wakes waits on time, stop signals end the
// program, and the screen reaches the wire as glyphs with minimal writes.
#include "platform/terminal/terminal_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "support/pty_terminal.h"

namespace toetsrap {
namespace {

using namespace std::string_literals;

std::int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

class TerminalMachineTest : public testing::PtyTerminalTest {
 protected:
  void SetUp() override {
    PtyTerminalTest::SetUp();
    if (HasFatalFailure()) return;
    machine_ = std::make_unique<TerminalMachine>(TerminalOptions{slave_, slave_});
    ASSERT_TRUE(machine_->ready());
  }
  void TearDown() override {
    machine_.reset();
    PtyTerminalTest::TearDown();
  }

  void typeBytes(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Presents the screen and lets the machine wait, which is when it writes.
  void show(const Screen& screen) {
    machine_->present(screen);
    machine_->waitUntil(machine_->nowSubticks(), false);
  }
  // What the machine has written so far, once it has been quiet for a while.
  std::string wire() {
    std::string out;
    char buffer[8192];
    pollfd fd{master_, POLLIN, 0};
    while (poll(&fd, 1, 50) > 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Keys until count have arrived or a second has passed.
  std::vector<std::string> keys(std::size_t count) {
    std::vector<std::string> out;
    const Subticks limit = machine_->nowSubticks() + Ticks{18};
    while (out.size() < count && machine_->nowSubticks() < limit) {
      std::string key = machine_->takeKey();
      if (key.empty())
        machine_->waitUntil(limit, true);
      else
        out.push_back(std::move(key));
    }
    return out;
  }

  std::unique_ptr<TerminalMachine> machine_;
};

// On something that is not a terminal the machine is not ready and has no
// audio device; a tone played then is silent, not a crash.
TEST(TerminalMachineWithoutTerminal, IsNotReadyAndItsTonesFallSilent) {
  const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    TerminalMachine machine(TerminalOptions{fd, fd});
    EXPECT_FALSE(machine.ready());
    machine.tones().play(ScheduledTone{200, Subticks{0}, Ticks{2}, ToneKind::refusedKey});
  }
  close(fd);
}

TEST_F(TerminalMachineTest, KeysFromTheTerminalInPcFormAndInOrder) {
  typeBytes("a\r\x7f\t\x1b[3~\xc3\xa9\x1bOP");
  EXPECT_EQ(keys(7), (std::vector<std::string>{"a", "\r", "\b", "\t", "\0S"s, "\x82", "\0;"s}));
}

TEST_F(TerminalMachineTest, TypedAheadKeysTakenAsTheyComeAreNeverDropped) {
  std::string typed;
  for (int i = 0; i < 500; ++i) typed += static_cast<char>('a' + i % 26);
  typeBytes(typed);
  const std::vector<std::string> got = keys(typed.size());
  std::string joined;
  for (const std::string& k : got) joined += k;
  EXPECT_EQ(joined, typed);
}

// While the program waits for something else (a tone's room, a pause), no
// more keys wait than a keyboard's buffer holds: the last ones typed, each
// whole, however many bytes it has.
TEST_F(TerminalMachineTest, KeysTypedWhileTheProgramWaitsKeepTheLastFifteenWhole) {
  const std::vector<std::pair<std::string, std::string>> kinds = {{"a", "a"},
                                                                  {"\x1b[D", "\0K"s},
                                                                  {"\xc3\xa9", "\x82"},
                                                                  {"\x1b[3~", "\0S"s},
                                                                  {"\x1bOP", "\0;"s}};
  constexpr int kKeys = 5000;  // more bytes than the terminal holds, read in pieces
  std::string typed;
  std::vector<std::string> expected;
  for (int i = 0; i < kKeys; ++i) {
    const auto& [bytes, key] = kinds[static_cast<std::size_t>(i * 7 % 5)];
    typed += bytes;
    if (i >= kKeys - static_cast<int>(kTypeAheadKeys)) expected.push_back(key);
  }
  std::atomic<bool> written{false};
  std::thread typist([&] {
    for (std::size_t done = 0; done < typed.size();) {
      const ssize_t n = write(master_, typed.data() + done, typed.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    written = true;
  });
  while (!written) machine_->waitUntil(machine_->nowSubticks() + Subticks{8}, false);
  typist.join();
  // Until the terminal holds no more unread bytes, however slowly a busy
  // machine lets the program read them.
  int unread = 0;
  do {
    machine_->waitUntil(machine_->nowSubticks() + Subticks{8}, false);
  } while (ioctl(slave_, FIONREAD, &unread) == 0 && unread > 0);
  EXPECT_EQ(keys(expected.size() + 1), expected);
}

TEST_F(TerminalMachineTest, LoneEscArrivesAfterThePause) {
  typeBytes("\x1b");
  const std::int64_t startMs = monotonicMs();
  std::vector<std::string> got = keys(1);
  const std::int64_t elapsedMs = monotonicMs() - startMs;
  EXPECT_EQ(got, (std::vector<std::string>{"\x1b"}));
  EXPECT_GE(elapsedMs, kEscapeTimeoutMs - 5);  // the pause is measured from the read
  EXPECT_LT(elapsedMs, 500);
}

// A wait without wakeOnKey lasts until the deadline, and keys typed meanwhile wait.
TEST_F(TerminalMachineTest, WaitLastsUntilTheDeadlineAndKeepsKeys) {
  typeBytes("x");
  const Subticks deadline = machine_->nowSubticks() + Subticks{6};
  machine_->waitUntil(deadline, false);
  EXPECT_GE(machine_->nowSubticks(), deadline);
  EXPECT_LT(machine_->nowSubticks(), deadline + Ticks{9});
  EXPECT_EQ(machine_->takeKey(), "x");
}

TEST_F(TerminalMachineTest, ClockStartsAtTheOriginAndNeverGoesBack) {
  const Subticks first = machine_->nowSubticks();
  EXPECT_GE(first, Subticks{0});
  EXPECT_LT(first, Ticks{18});
  EXPECT_LE(first, machine_->nowSubticks());
  EXPECT_GE(machine_->ticksSinceMidnightAtOrigin(), Ticks{0});
  EXPECT_LT(machine_->ticksSinceMidnightAtOrigin(), kTicksPerDay);
}

struct StopCase {
  int signo;
};
class TerminalStopSignals : public TerminalMachineTest,
                            public ::testing::WithParamInterface<int> {};

TEST_P(TerminalStopSignals, EndTheProgramAtTheNextKeyPoll) {
  raise(GetParam());
  try {
    machine_->takeKey();
    ADD_FAILURE() << "no ProgramEnd";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 128 + GetParam());
  }
}

// Caught by another thread (the audio library's, say), a stop signal still
// interrupts the call the program thread is blocked in: the call fails with
// EINTR instead of starting again, and the machine then ends the program.
TEST_P(TerminalStopSignals, InterruptTheProgramThreadsBlockedCallWhereverTheyArrive) {
  EXPECT_NO_THROW(machine_->endIfStopPending()) << "no stop signal has come yet";
  int never[2];
  ASSERT_EQ(pipe(never), 0);
  std::atomic<bool> returned{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(pthread_self(), GetParam());
    // Should the read stay blocked, it gets a byte rather than hanging the test.
    for (int i = 0; i < 200 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) (void)!write(never[1], "x", 1);
  });
  char byte = 0;
  const ssize_t n = read(never[0], &byte, 1);
  const int error = errno;
  returned = true;
  other.join();
  close(never[0]);
  close(never[1]);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, EINTR);
  try {
    machine_->endIfStopPending();
    ADD_FAILURE() << "no ProgramEnd";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.status, 128 + GetParam());
  }
}

// A terminal that takes no more output (nobody reads the pseudo-terminal)
// blocks the screen's write; a stop signal ends the program all the same.
TEST_P(TerminalStopSignals, EndTheProgramWhileTheTerminalTakesNoOutput) {
  // Fill the terminal's output buffer through a non-blocking descriptor of its own.
  const int filler = open(ptsname(master_), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  // The terminal moves output on in the background, so until a pause frees no room.
  const std::string chunk(4096, 'f');
  for (bool wrote = true; wrote;) {
    wrote = false;
    while (write(filler, chunk.data(), chunk.size()) > 0) wrote = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(filler);
  std::atomic<bool> returned{false};
  std::atomic<bool> drained{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), GetParam());
    // Should the write stay blocked, reading the terminal lets it go on.
    for (int i = 0; i < 200 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drained = !returned;
    char buffer[4096];
    pollfd out{master_, POLLIN, 0};
    while (!returned)
      if (poll(&out, 1, 10) > 0 && read(master_, buffer, sizeof buffer) <= 0) break;
  });
  Screen screen;
  screen.generation = 1;
  bool ended = false;
  try {
    machine_->present(screen);
    // The screen goes out when the program next waits.
    machine_->waitUntil(machine_->nowSubticks() + Ticks{10 * 18}, true);
  } catch (const ProgramEnd& end) {
    ended = end.status == 128 + GetParam();
  }
  returned = true;
  other.join();
  // Room again for what the machine writes when it goes.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  while (read(master_, buffer, sizeof buffer) > 0) {
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(drained) << "the write stayed blocked until the terminal was read";
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalStopSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// Control-byte cells show the PC's symbols; no raw control byte is written.
TEST_F(TerminalMachineTest, ControlBytesShowAsGlyphs) {
  Screen s;
  s.at(3, 3).ch = 0x01;
  s.at(3, 4).ch = 0x0D;
  s.at(3, 5).ch = 0x1B;
  s.generation = 1;
  show(s);
  const std::string out = wire();
  EXPECT_NE(out.find("\u263A\u266A\u2190"), std::string::npos);
  EXPECT_EQ(out.find('\x01'), std::string::npos);
}

// Only what changed is written: nothing for an unchanged screen, about one
// byte for a letter right behind the previous write.
TEST_F(TerminalMachineTest, WritesOnlyWhatChanged) {
  Screen s;
  for (int column = 5; column <= 20; ++column) s.at(5, column) = Cell{'x', 0x17};
  s.generation = 1;
  show(s);
  EXPECT_NE(wire().find("xxxxxxxxxxxxxxxx"), std::string::npos);
  show(s);
  EXPECT_EQ(wire().size(), 0u);

  s.at(5, 5) = Cell{'a', 0x1F};
  s.generation = 2;
  show(s);
  wire();
  std::size_t bytes = 0;
  for (int column = 6; column <= 20; ++column) {
    s.at(5, column) = Cell{'a', 0x1F};
    ++s.generation;
    show(s);
    const std::string out = wire();
    EXPECT_NE(out.find('a'), std::string::npos) << "column " << column;
    bytes += out.size();
  }
  EXPECT_LE(bytes, 15u * 4) << "bytes for 15 letters";
}

// Each move is the shortest from where the cursor stands (xterm's: forward,
// to a column, or to a row and column), also when the same cell was reached
// before from elsewhere.
TEST_F(TerminalMachineTest, MovesCountFromWhereTheCursorStands) {
  Screen s;
  s.generation = 1;
  show(s);
  wire();
  struct Step {
    int column;
    char letter;
    const char* bytes;
  };
  const Step steps[] = {
      {3, 'a', "\x1b[5;3Ha"}, {10, 'b', "\x1b[6Cb"}, {8, 'c', "\x1b[8Gc"},
      {10, 'd', "\x1b[1Cd"},  {3, 'e', "\x1b[3Ge"},  {10, 'f', "\x1b[6Cf"},
  };
  for (const Step& step : steps) {
    s.at(5, step.column).ch = static_cast<std::uint8_t>(step.letter);
    ++s.generation;
    show(s);
    EXPECT_EQ(wire(), step.bytes) << "letter " << step.letter;
  }
}

// Rows marked as changed by any screen presented since the last write go out,
// not only those of the latest one.
TEST_F(TerminalMachineTest, RowsChangedByEveryPresentBetweenWaitsGoOut) {
  Screen s;
  s.generation = 1;
  show(s);
  wire();
  const std::string words[] = {"abc", "xyz"};
  const int rows[] = {3, 7};
  for (int i = 0; i < 2; ++i) {
    for (std::size_t k = 0; k < words[i].size(); ++k)
      s.at(rows[i], 2 + static_cast<int>(k)).ch = static_cast<std::uint8_t>(words[i][k]);
    ++s.generation;
    s.rowGenerations[static_cast<std::size_t>(rows[i] - 1)] = s.generation;
    machine_->present(s);
  }
  machine_->waitUntil(machine_->nowSubticks(), false);
  const std::string out = wire();
  EXPECT_NE(out.find("abc"), std::string::npos) << "the row of the earlier present";
  EXPECT_NE(out.find("xyz"), std::string::npos);
}

// Until the program waits nothing is written; then the terminal's mode and
// only the latest of the screens presented meanwhile, in one piece.
TEST_F(TerminalMachineTest, ScreensPresentedBetweenWaitsGoOutTogether) {
  auto screenWith = [](const std::string& word, std::uint64_t generation) {
    Screen s;
    for (std::size_t i = 0; i < word.size(); ++i)
      s.at(3, 3 + static_cast<int>(i)).ch = static_cast<std::uint8_t>(word[i]);
    s.generation = generation;
    return s;
  };
  machine_->present(screenWith("early", 1));
  machine_->present(screenWith("later", 2));
  EXPECT_EQ(wire(), "");
  machine_->waitUntil(machine_->nowSubticks(), false);
  const std::string out = wire();
  EXPECT_EQ(out.find("\x1b[?1049h"), 0u) << "the alternate screen first";
  EXPECT_NE(out.find("later"), std::string::npos);
  EXPECT_EQ(out.find("early"), std::string::npos) << "a screen already replaced went out";
}

// The screen last presented reaches the terminal when the machine ends, before
// the terminal is given back.
TEST_F(TerminalMachineTest, TheLastScreenGoesOutWhenTheMachineEnds) {
  Screen s;
  for (int column = 2; column <= 6; ++column) s.at(2, column).ch = 'z';
  s.generation = 1;
  machine_->present(s);
  machine_.reset();
  const std::string out = wire();
  const std::size_t word = out.find("zzzzz");
  ASSERT_NE(word, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1049l", word), std::string::npos);
}

}  // namespace
}  // namespace toetsrap
