// The process's signal actions around terminal machines on a real
// pseudo-terminal: what the process had comes back at each release, also
// after a Ctrl+Z, and signals handled on other threads while machines come
// and go touch nothing a machine has let go of.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "platform/terminal/terminal_machine.h"
#include "support/pty_terminal.h"

namespace toetsrap {
namespace {

// The process's own actions, which no machine may lose.
void processOwnStop(int) {}
void processOwnResize(int) {}

// A child that continues this process whenever it is stopped, as fg would,
// for as long as it lives.
class Waker {
 public:
  Waker() {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    while (getppid() == parent) {
      usleep(20000);
      kill(parent, SIGCONT);
    }
    _exit(0);
  }
  ~Waker() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class TerminalSignalActions : public testing::PtyTerminalTest {
 protected:
  // Puts handler in place for signo for the test, the old action back after it.
  void keepOwnAction(int signo, void (*handler)(int)) {
    struct sigaction own = {};
    own.sa_handler = handler;
    own.sa_flags = SA_RESTART;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(signo, &own, &before_[signo]), 0);
    restore_[signo] = true;
  }
  static void (*currentHandler(int signo))(int) {
    struct sigaction now = {};
    sigaction(signo, nullptr, &now);
    return now.sa_handler;
  }
  ~TerminalSignalActions() override {
    for (int signo = 1; signo < NSIG; ++signo)
      if (restore_[signo]) sigaction(signo, &before_[signo], nullptr);
  }

 private:
  struct sigaction before_[NSIG] = {};
  bool restore_[NSIG] = {};
};

// Two machines one after the other, the first stopped by Ctrl+Z and continued:
// each release gives the process back the action it had for SIGTSTP.
TEST_F(TerminalSignalActions, EachReleaseRestoresTheStopActionAlsoAfterACtrlZ) {
  keepOwnAction(SIGTSTP, processOwnStop);
  const Waker waker;
  ASSERT_TRUE(waker.started());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      TerminalMachine machine(TerminalOptions{slave_, slave_});
      ASSERT_TRUE(machine.ready());
      EXPECT_NE(currentHandler(SIGTSTP), processOwnStop);
      if (round == 1) {
        raise(SIGTSTP);     // Ctrl+Z: the machine's handler wakes the program
        machine.takeKey();  // gives the terminal back, stops, takes it again
        EXPECT_NE(currentHandler(SIGTSTP), processOwnStop) << "Ctrl+Z works once only";
      }
    }
    EXPECT_EQ(currentHandler(SIGTSTP), processOwnStop);
  }
}

// Handlers that run on another thread while machines are made and released:
// the machine's descriptors and thread id are handed over as a whole (the
// thread sanitizer's suite shows a torn hand-over), and the process's own
// action is back after each machine.
TEST_F(TerminalSignalActions, SignalsOnAnotherThreadWhileMachinesComeAndGo) {
  keepOwnAction(SIGWINCH, processOwnResize);
  std::atomic<bool> done{false};
  std::thread resizer([&] {
    while (!done) {
      raise(SIGWINCH);  // handled on this thread
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 50; ++round) {
    {
      TerminalMachine machine(TerminalOptions{slave_, slave_});
      if (!machine.ready()) {
        ADD_FAILURE() << "machine " << round << " not ready";
        break;
      }
      machine.takeKey();
    }
    EXPECT_EQ(currentHandler(SIGWINCH), processOwnResize);
  }
  done = true;
  resizer.join();
}

}  // namespace
}  // namespace toetsrap
