// Start-up settings: the console state every screen expects.
#include <gtest/gtest.h>

#include "app/driver.h"
#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "shell/random.h"
#include "support/screen_text.h"

namespace toetsrap {
namespace {

// Checks applyStartupSettings by first putting a virtual machine or its Shell in a state the
// settings must undo or detect, such as queued keys, function-key texts or a monochrome display,
// then reading back the program state. Each test builds its own machine and Program, so no setting
// carries over.
TEST(StartupSettings, DiscardTypedAheadKeysAndLeaveABlankGreyScreen) {
  VirtualMachine vm;
  Program p(vm);
  vm.type("12 x\x1b");
  applyStartupSettings(p);
  EXPECT_EQ(readKey(p.shell), "");
  EXPECT_EQ(p.shell.console.attr, 0x07);
  EXPECT_EQ(testing::screenText(p.shell.console.screen), std::string(24, '\n'));
  for (const Cell& cell : p.shell.console.screen.cells) ASSERT_EQ(cell.attr, 0x07);
  EXPECT_FALSE(p.shell.console.screen.cursorVisible);
  EXPECT_FALSE(p.shell.console.functionKeyLineShown);
}

TEST(StartupSettings, EmptyEveryFunctionKeySoEachDeliversItsExtendedCode) {
  VirtualMachine vm;
  Program p(vm);
  for (int key = 1; key <= 10; ++key) setFunctionKeyText(p.shell, key, "LIST");
  applyStartupSettings(p);
  // The characters ; to D are codes 0x3B to 0x44, the ten scan codes of F1 to F10, each sent after
  // a zero byte.
  for (char scan = ';'; scan <= 'D'; ++scan) {
    const std::string fkey{'\0', scan};
    vm.typeKey(fkey);
    EXPECT_EQ(readKey(p.shell), fkey);
  }
}

TEST(StartupSettings, TellMonochromeFromColourDisplays) {
  for (const bool mono : {false, true}) {
    VirtualMachine vm;
    vm.setMonochrome(mono);
    Program p(vm);
    applyStartupSettings(p);
    EXPECT_EQ(p.shell.displaySegment, mono ? 0xB000 : 0xB800) << "monochrome " << mono;
  }
}

TEST(StartupSettings, SeedTheRandomSourceFromTheClock) {
  VirtualMachine vm;
  vm.setTicksSinceMidnight(654321);
  Program p(vm);
  applyStartupSettings(p);
  Program expected(vm);
  seedRandom(expected.shell, inSeconds(Ticks{654321}));
  EXPECT_EQ(p.shell.randomState, expected.shell.randomState);
  // Two states left at zero would also compare equal, so this rules that out.
  EXPECT_NE(p.shell.randomState, 0u);
}

}  // namespace
}  // namespace toetsrap
