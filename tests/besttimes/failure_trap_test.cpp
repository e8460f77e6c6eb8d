// The failure trap: which codes bring up the error recovery screen, that it
// comes once per pass, what it shows and how it waits; and the errno mapping.
#include "besttimes/failure_trap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/virtual/virtual_machine.h"
#include "screens/frame.h"
#include "shell/console.h"
#include "support/screen_text.h"

namespace toetsrap {
namespace {

using testing::backgroundRow;
using testing::bytesAt;
using testing::foregroundRow;
using testing::screenText;

const std::string kMessage = "HIGH-SCORES KUNNEN NIET BEHANDELD WORDEN";

struct FailureTrapTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  BestTimesState bestTimes;
  int typistCalls = 0;
  Screen shownWhileWaiting;  // the screen as the user saw it while the trap waited

  void SetUp() override {
    // Pressing a key is what ends the wait, so each wait shows up as one call.
    typeWhenWaiting("x");
  }
  void typeWhenWaiting(std::string key) {
    vm.setTypist([this, key](VirtualMachine& m) {
      ++typistCalls;
      shownWhileWaiting = m.screen();
      m.typeAt(m.nowTicks() + 1, key);
    });
  }
  bool messageShown() const { return bytesAt(p.console.screen, 15, 21, 40) == kMessage; }
};

TEST(ErrnoToFailureCode, MapsDiskErrorsOntoTheFiveCodesAndTheRestOutsideThem) {
  const struct {
    int error;
    int code;
  } cases[] = {
      {ENOENT, kFileNotFound},
      {ENOSPC, kDiskFull},
      {EDQUOT, kDiskFull},
      {EFBIG, kDiskFull},
      {EROFS, kDiskWriteProtected},
      {ENOMEDIUM, kDiskNotReady},
      {ENXIO, kDiskNotReady},
      {ENODEV, kDiskNotReady},
      {ENOTCONN, kDiskNotReady},
      {ESTALE, kDiskNotReady},
      {EHOSTDOWN, kDiskNotReady},
      {EHOSTUNREACH, kDiskNotReady},
      {ETIMEDOUT, kDiskNotReady},
      {ECONNRESET, kDiskNotReady},
      {ENETDOWN, kDiskNotReady},
      {ENOLINK, kDiskNotReady},
      {EIO, kDiskMediaError},
      {EREMOTEIO, kDiskMediaError},
      {EUCLEAN, kDiskMediaError},
      {EBADMSG, kDiskMediaError},
      {EMEDIUMTYPE, kDiskMediaError},
      // Silent: refused access (a read-only file) and everything that is not the disk.
      {EACCES, kPathFileAccess},
      {EPERM, kPathFileAccess},
      {EISDIR, kPathFileAccess},
      {ETXTBSY, kPathFileAccess},
      {ENOTDIR, kPathNotFound},
      {ELOOP, kPathNotFound},
      {ENAMETOOLONG, kPathNotFound},
      {EMFILE, kTooManyFiles},
      {ENFILE, kTooManyFiles},
      {EBADF, kBadFileNumber},
      {ENOMEM, kDeviceIoError},
      {EINTR, kDeviceIoError},
      {ESPIPE, kDeviceIoError},
      {EAGAIN, kDeviceIoError},
      {EINVAL, kDeviceIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(errnoToFailureCode(c.error), c.code);
  }
}

TEST_F(FailureTrapTest, OnlyTheFiveDiskCodesShowTheScreenAndSetTheFlag) {
  const struct {
    int code;
    bool shown;
  } cases[] = {
      {53, true},  {61, true},  {70, true},  {71, true},  {72, true},  {0, false},
      {5, false},  {6, false},  {52, false}, {54, false}, {57, false}, {62, false},
      {67, false}, {73, false}, {75, false}, {76, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    clearScreen(p);
    bestTimes.bestTimesFailed = 0;
    typistCalls = 0;
    failureTrap(p, bestTimes, c.code);
    EXPECT_EQ(messageShown(), c.shown);
    EXPECT_EQ(bestTimes.bestTimesFailed, c.shown ? 1 : 0);
    EXPECT_EQ(typistCalls, c.shown ? 1 : 0);
    if (!c.shown) {
      EXPECT_EQ(screenText(p.console.screen), std::string(24, '\n'));
    }
  }
}

TEST_F(FailureTrapTest, ShowsTheScreenOncePerPassForTheFirstFailure) {
  failureTrap(p, bestTimes, kDiskFull);
  EXPECT_EQ(typistCalls, 1);
  for (const int code : {kDiskMediaError, kFileNotFound, kDiskFull, kPathFileAccess})
    failureTrap(p, bestTimes, code);
  EXPECT_EQ(typistCalls, 1);
  EXPECT_EQ(bestTimes.bestTimesFailed, 1);

  // The next pass starts with the flag cleared, and the screen comes again.
  clearScreen(p);
  bestTimes.bestTimesFailed = 0;
  failureTrap(p, bestTimes, kDiskWriteProtected);
  EXPECT_EQ(typistCalls, 2);
  EXPECT_TRUE(messageShown());
}

// The console's own failures reach no room: counted, and passed over.
TEST_F(FailureTrapTest, AConsoleFailureShowsNothing) {
  moveCursor(p, 26, 1, false);
  EXPECT_EQ(p.failuresReported, 1u);
  EXPECT_EQ(typistCalls, 0);
  EXPECT_EQ(screenText(p.console.screen), std::string(24, '\n'));
}

TEST_F(FailureTrapTest, PassesOverEverythingWhileTheFlagIsSet) {
  bestTimes.bestTimesFailed = 1;
  failureTrap(p, bestTimes, kFileNotFound);
  EXPECT_EQ(typistCalls, 0);
  EXPECT_FALSE(messageShown());
  EXPECT_EQ(bestTimes.bestTimesFailed, 1);
}

TEST_F(FailureTrapTest, DrawsHeadingMessageAndPromptInBrightWhite) {
  failureTrap(p, bestTimes, kDiskNotReady);
  const Screen& s = shownWhileWaiting;
  EXPECT_EQ(bytesAt(s, 9, 35, 12), "BESTE TIJDEN");
  EXPECT_EQ(bytesAt(s, 15, 21, 40), kMessage);
  EXPECT_EQ(bytesAt(s, 24, 25, 32), " Druk op een willekeurige toets ");
  // Inside the frame, rows 9 and 15 hold nothing but their texts.
  EXPECT_EQ(bytesAt(s, 9, 2, 77), std::string(33, ' ') + "BESTE TIJDEN" + std::string(32, ' '));
  EXPECT_EQ(bytesAt(s, 15, 2, 77), std::string(19, ' ') + kMessage + std::string(18, ' '));
  struct Text {
    int row, first, last;
  };
  const Text texts[] = {{9, 35, 46}, {15, 21, 60}, {24, 25, 56}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.row);
    const int len = t.last - t.first + 1;
    EXPECT_EQ(foregroundRow(s, t.row).substr(t.first - 1, len), std::string(len, 'f'));
    EXPECT_EQ(backgroundRow(s, t.row), std::string(80, '0'));
  }
  EXPECT_FALSE(s.cursorVisible);
}

TEST_F(FailureTrapTest, IsTheFrameWithTheThreeTextsOverItAndNothingElse) {
  VirtualMachine frameVm;
  Shell framed{frameVm};
  drawFramedScreen(framed);
  Screen expected = framed.console.screen;
  const struct {
    int row, column;
    std::string text;
  } texts[] = {
      {9, 35, "BESTE TIJDEN"}, {15, 21, kMessage}, {24, 25, " Druk op een willekeurige toets "}};
  for (const auto& t : texts)
    for (std::size_t i = 0; i < t.text.size(); ++i)
      expected.at(t.row, t.column + static_cast<int>(i)) =
          Cell{static_cast<std::uint8_t>(t.text[i]), 0x0f};

  // Whatever stood on the screen before is gone.
  setColors(p, 4, 1);
  putText(p, "testscherm");
  failureTrap(p, bestTimes, kDiskMediaError);
  EXPECT_EQ(screenText(shownWhileWaiting), screenText(expected));
  EXPECT_TRUE(shownWhileWaiting.cells == expected.cells);
}

TEST_F(FailureTrapTest, WaitsForAFreshKeyOfAnyKindWithoutATone) {
  // Keys typed during the end of the test are discarded, not taken as the answer.
  vm.type("ab ");
  vm.typeKey(std::string("\0;", 2));
  typeWhenWaiting(std::string("\0K", 2));
  failureTrap(p, bestTimes, kFileNotFound);
  EXPECT_EQ(typistCalls, 1);
  // The extended key ended the wait and was consumed whole.
  EXPECT_FALSE(vm.keyWaiting());
  EXPECT_TRUE(vm.recordedTones().empty());
  // The screen stays as it was when the trap returns.
  EXPECT_TRUE(messageShown());
}

}  // namespace
}  // namespace toetsrap
