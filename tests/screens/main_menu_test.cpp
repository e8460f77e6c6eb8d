// The main menu on the virtual machine: its texts and colours in the frame,
// and the keys it accepts, refuses with a tone, or finds typed ahead.
#include "screens/main_menu.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "support/refusals.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

using testing::backgroundRow;
using testing::bytesAt;
using testing::foregroundRow;
using testing::rowText;

constexpr std::int16_t kUntouched = -7;

struct MainMenuTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  std::int16_t choice = kUntouched;
  // Runs the menu until it returns (true) or the keys run out (false).
  bool run() {
    return testing::runOnVirtualMachine([this] { runMainMenu(p, choice); }).end ==
           testing::RunEnd::returned;
  }
  const Screen& screen() const { return p.console.screen; }
};

TEST_F(MainMenuTest, EntriesStandInTheFrameInTheirColours) {
  ASSERT_FALSE(run());
  const std::string side =
      ".                                                                             .";
  const std::vector<std::string> rows = {
      ".                                 HOOFDMENU                                   .",
      side,
      side,
      ".                             1. Start toetsrap                               .",
      side,
      ".                             2. Instrukties                                  .",
      side,
      ".                             9. Einde programma                              .",
      side,
      side,
      side,
      side,
      side,
      "................................ Maak Uw keuze ................................"};
  for (int row = 11; row <= 24; ++row)
    EXPECT_EQ(rowText(screen(), row), rows[row - 11] + " ") << "row " << row;
  EXPECT_EQ(bytesAt(screen(), 4, 7, 8), "TOETSRAP") << "the frame's title line";

  const std::string grey(80, '7');
  // The number part bright white; the label and all else light grey.
  const std::string entry = std::string(30, '7') + "fff" + std::string(47, '7');
  const std::vector<std::string> foreground = {
      std::string(30, '7') + std::string(13, 'f') + std::string(37, '7'),
      grey,
      grey,
      entry,
      grey,
      entry,
      grey,
      entry,
      grey,
      grey,
      grey,
      grey,
      grey,
      std::string(32, '7') + std::string(15, 'f') + std::string(33, '7')};
  for (int row = 11; row <= 24; ++row) {
    EXPECT_EQ(foregroundRow(screen(), row), foreground[row - 11]) << "row " << row;
    EXPECT_EQ(backgroundRow(screen(), row), std::string(80, '0')) << "row " << row;
  }
  EXPECT_EQ(rowText(screen(), 25), std::string(80, ' '));
  EXPECT_FALSE(screen().cursorVisible);
  EXPECT_EQ(p.console.attr, 0x0F);
}

struct MenuKeysCase {
  const char* name;
  std::vector<std::string> keys;
  std::int16_t choice;  // kUntouched: the keys run out first
  int tones;
};

void PrintTo(const MenuKeysCase& c, std::ostream* os) { *os << c.name; }

class MenuKeys : public MainMenuTest, public ::testing::WithParamInterface<MenuKeysCase> {};

// Keys waiting when the menu is shown are read like new ones; every refused
// key gives one 200 Hz tone of 2 ticks and leaves the screen as drawn.
TEST_P(MenuKeys, AcceptsOneTwoAndNineAndTonesForTheRest) {
  const MenuKeysCase& c = GetParam();
  VirtualMachine cleanVm;
  Shell clean{cleanVm};
  std::int16_t ignored = 0;
  EXPECT_THROW(runMainMenu(clean, ignored), VirtualIdle);

  for (const std::string& key : c.keys) vm.typeKey(key);
  EXPECT_EQ(run(), c.choice != kUntouched);
  EXPECT_EQ(choice, c.choice);
  EXPECT_TRUE(testing::onlyRefusals(vm.recordedTones(), static_cast<std::size_t>(c.tones)));
  EXPECT_EQ(screen().cells, clean.console.screen.cells);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeys,
    ::testing::Values(
        MenuKeysCase{"One", {"1"}, 1, 0}, MenuKeysCase{"Two", {"2"}, 2, 0},
        MenuKeysCase{"Nine", {"9"}, 9, 0},
        MenuKeysCase{"OtherDigitsThenTwo", {"0", "3", "4", "5", "6", "7", "8", "2"}, 2, 7},
        MenuKeysCase{"LettersEnterEscSpace", {"a", "Z", "\r", "\x1B", " "}, kUntouched, 5},
        MenuKeysCase{"ExtendedKeys",
                     {std::string("\0H", 2), std::string("\0P", 2), std::string("\0;", 2),
                      std::string("\0D", 2)},
                     kUntouched,
                     4},
        // The first accepted key wins.
        MenuKeysCase{"FirstAcceptedKeyWins", {"x", "9", "1"}, 9, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MainMenuTest, WaitsForAKeyTypedLater) {
  vm.typeAt(500, "q");
  vm.typeAt(900, "2");
  ASSERT_TRUE(run());
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(vm.nowTicks(), 900);
  ASSERT_EQ(vm.recordedTones().size(), 1u);
  EXPECT_EQ(vm.recordedTones()[0].start, Ticks{500});
}

}  // namespace
}  // namespace toetsrap
