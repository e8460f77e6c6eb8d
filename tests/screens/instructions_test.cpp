// The instructions page on the virtual machine: each line at its place in
// bright white inside the frame, and the key loop that only Esc leaves.
#include "screens/instructions.h"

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

// The shell is built on the machine, so vm must stay declared before p: members are initialised in
// declaration order.
struct InstructionsTest : ::testing::Test {
  VirtualMachine vm;
  Shell p{vm};
  // Runs the page until Esc (true) or until the keys run out (false).
  bool run() {
    // Only a normal return of the page counts as true. Running out of keys gives false, but so
    // would any other way for the run to end.
    return testing::runOnVirtualMachine([this] { showInstructions(p); }).end ==
           testing::RunEnd::returned;
  }
  const Screen& screen() const { return p.console.screen; }
};

TEST_F(InstructionsTest, EveryLineAtItsPlaceInBrightWhite) {
  // No key is typed, so the page draws itself, finds nothing to read and the run stops there. The
  // screen then holds the finished page for the checks below.
  ASSERT_FALSE(run());
  const std::vector<std::string> rows = {
      ".                                                                             .",
      ".  INSTRUKTIES                                                                .",
      ".                                                                             .",
      ".  Op het scherm verschijnen 60 woorden van 5 letters.                        .",
      ".  Tik deze letters zo snel mogelijk over. Elke letter die U heeft ingetoetst .",
      ".  wordt op het scherm lichter van kleur.                                     .",
      ".  U hoeft de spaties tussen de woorden niet in te toetsen.                   .",
      ".                                                                             .",
      ".  Als U een fout maakt hoort U een toon, en moet U dezelfde letter nogmaals  .",
      ".  intikken, net zolang tot de goede letter is ingetoetst.                    .",
      ".  De bedoeling is alle woorden in een zo kort mogelijke tijd in te toetsen.  .",
      ".                                                                             .",
      ".  Dit programma is een goede oefening voor diegenen, die hun type-snelheid   .",
      ".  willen verbeteren.                                                         .",
      ".                                                                             .",
      ".  Wij wensen U veel plezier met TOETSRAP.                                    .",
      ".                                                                             .",
      "............................... Druk op ESCAPE ................................"};
  // The list starts at screen row 7, so rows[0] is row 7 and rows[17] is row 24. Each text is 79
  // characters wide; the added blank is column 80, which the frame leaves free.
  for (int row = 7; row <= 24; ++row)
    EXPECT_EQ(rowText(screen(), row), rows[row - 7] + " ") << "row " << row;
  EXPECT_EQ(rowText(screen(), 25), std::string(80, ' '));
  EXPECT_EQ(bytesAt(screen(), 4, 7, 8), "TOETSRAP") << "the frame's title line";

  // Bright white from column 4 to the end of each text; the frame stays grey.
  const std::vector<std::pair<int, int>> textSpans = {{8, 14},  {10, 54}, {11, 77}, {12, 41},
                                                      {13, 59}, {15, 76}, {16, 58}, {17, 76},
                                                      {19, 75}, {20, 21}, {22, 42}};
  // Each row starts as 80 light grey cells, then the columns that carry text are overwritten with
  // the digit for bright white.
  for (int row = 1; row <= kRows; ++row) {
    std::string expected(80, '7');
    // Column 4 is index 3, so a span ending at column n covers n - 3 cells. For {8, 14} that is 11
    // cells, the length of INSTRUKTIES. Blanks between words lie inside the span and must be
    // bright too.
    for (const auto& [textRow, lastColumn] : textSpans)
      if (textRow == row)
        expected.replace(3, static_cast<std::size_t>(lastColumn - 3),
                         static_cast<std::size_t>(lastColumn - 3), 'f');
    // The prompt with its blank on either side fills columns 32 to 47, 16 cells from index 31. The
    // dots around it stay grey.
    if (row == 24) expected.replace(31, 16, 16, 'f');
    EXPECT_EQ(foregroundRow(screen(), row), expected) << "row " << row;
    EXPECT_EQ(backgroundRow(screen(), row), std::string(80, '0')) << "row " << row;
  }
  EXPECT_FALSE(screen().cursorVisible);
  // The page leaves bright white on black as the current colours, so whatever is written next
  // without setting colours inherits them.
  EXPECT_EQ(p.console.attr, 0x0F);
  // The prompt leaves its line open: the cursor waits behind it on row 24.
  EXPECT_EQ(cursorRow(p), 24);
  // One past the prompt's last cell: 32 + 16 = 48.
  EXPECT_EQ(cursorColumn(p), 48);
}

// Each string in keys is one key press, and an extended key is two bytes starting with a zero. The
// tones count the keys other than Esc, which is silent.
struct InstructionKeysCase {
  const char* name;
  std::vector<std::string> keys;
  bool returns;
  int tones;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// failures then show the case's name.
void PrintTo(const InstructionKeysCase& c, std::ostream* os) { *os << c.name; }

class InstructionKeys : public InstructionsTest,
                        public ::testing::WithParamInterface<InstructionKeysCase> {};

// Keys waiting when the page is shown are read like new ones; every key but
// Esc gives one 200 Hz tone of 2 ticks and leaves the page as drawn.
TEST_P(InstructionKeys, OnlyEscLeaves) {
  const InstructionKeysCase& c = GetParam();
  VirtualMachine cleanVm;
  Shell clean{cleanVm};
  // A second machine without keys supplies the reference page. The call is made directly, so the
  // exception for an idle keyboard reaches the test once the page is drawn.
  EXPECT_THROW(showInstructions(clean), VirtualIdle);

  // All keys are queued before the page starts. If it emptied the keyboard first, EscTypedAhead
  // would never return.
  for (const std::string& key : c.keys) vm.typeKey(key);
  EXPECT_EQ(run(), c.returns);
  EXPECT_TRUE(testing::onlyRefusals(vm.recordedTones(), static_cast<std::size_t>(c.tones)));
  // This holds after Esc as well: leaving the page does not clear it.
  EXPECT_EQ(screen().cells, clean.console.screen.cells);
}

// The extended keys need the explicit length 2, because a string built from the bare literal would
// end at its leading zero byte and be empty.
INSTANTIATE_TEST_SUITE_P(
    Keys, InstructionKeys,
    ::testing::Values(InstructionKeysCase{"EscTypedAhead", {"\x1B"}, true, 0},
                      InstructionKeysCase{
                          "EnterSpaceNineThenEsc", {"\r", " ", "9", "\x1B"}, true, 3},
                      InstructionKeysCase{"ExtendedKeys",
                                          {std::string("\0H", 2), std::string("\0K", 2),
                                           std::string("\0;", 2), std::string("\0D", 2)},
                                          false,
                                          4},
                      InstructionKeysCase{"MenuDigits", {"1", "2"}, false, 2}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(InstructionsTest, WaitsForAnEscTypedLater) {
  vm.typeAt(300, "x");
  vm.typeAt(700, "\x1B");
  ASSERT_TRUE(run());
  // The clock stands at the tick of the Esc, so leaving the page adds no delay.
  EXPECT_EQ(vm.nowTicks(), 700);
  ASSERT_EQ(vm.recordedTones().size(), 1u);
  EXPECT_EQ(vm.recordedTones()[0].start, Ticks{300});
}

}  // namespace
}  // namespace toetsrap
