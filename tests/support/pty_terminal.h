// A test fixture that stands for the player's terminal: an 80x25 pseudo
// terminal with a UTF-8 locale and a colour terminal type, closed after.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

namespace toetsrap::testing {

class PtyTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm-256color", 1);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    std::setlocale(LC_ALL, "C");
  }

  int master_ = -1;  // the player's side: keys in, the screen out
  int slave_ = -1;   // the program's side
};

}  // namespace toetsrap::testing
