// The line editor: its key checks as a table, run both on the bare checks and
// through editLine on the virtual machine, and what editLine draws around them.
#include "entry/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_machine.h"
#include "shell/console.h"
#include "shell/keys.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"

namespace toetsrap {
namespace {

using namespace keys;

using testing::bytesAt;

constexpr int kRow = 14;
constexpr int kColumn = 30;
// Fills the default field of 15 cells exactly, so the cursor behind it stands at position 16,
// where a further character or Right changes nothing.
const std::string kFull = "ABCDEFGHIJKLMNO";  // 15 characters

// Splits the text into one key per byte, so bytes such as \x82 and \xff each arrive as a key of
// their own. Cursor and function keys are joined on with the operator below.
std::vector<std::string> letters(const std::string& text) {
  std::vector<std::string> keys;
  for (const char ch : text) keys.emplace_back(1, ch);
  return keys;
}

// Takes its left side by value and appends to that copy, so the key list of a case reads in the
// order in which it is typed.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One key sequence with the text and cursor it must leave. position counts from 1, so behind a
// text of n characters it is n + 1. maxLength stands last, so that a case can leave it out and get
// 15.
struct KeyCase {
  const char* what;
  std::string initialText;
  std::vector<std::string> keys;
  std::string text;
  int position;
  std::int16_t maxLength = 15;
};

const std::vector<KeyCase>& keyCases() {
  // Both tests that walk this list share it, so a case added here is checked on the bare state and
  // on the screen. It must not contain Enter or Esc, since each key is expected to let the editing
  // continue. In the case of 17 initial characters the cursor starts at 16: X is ignored,
  // Backspace removes the O at 15, and Y then overwrites the P that moved there, which gives
  // "ABCDEFGHIJKLMNYQ" with the cursor at 16.
  static const std::vector<KeyCase> cases = {
      {"typing appends", "", letters("ABC"), "ABC", 4},
      {"typing overwrites", "", letters("ABC") + std::vector{kLeft, std::string("X")}, "ABX", 4},
      {"Left in the first cell", "", {kLeft}, "", 1},
      {"Insert opens a blank", "", letters("ABC") + std::vector{kHome, kRight, kInsert}, "A BC", 2},
      {"a character fills the opened blank", "",
       letters("ABC") + std::vector{kHome, kRight, kInsert, std::string("X")}, "AXBC", 3},
      {"Insert in a full text drops the last character", "",
       letters(kFull) + std::vector{kHome, kRight, kRight, kInsert}, "AB CDEFGHIJKLMN", 3},
      {"Insert on an empty text", "", {kInsert}, " ", 1},
      {"Insert behind the text", "", letters("AB") + std::vector{kInsert}, "AB", 3},
      {"Delete removes the character under the cursor", "",
       letters("ABC") + std::vector{kHome, kRight, kDelete}, "AC", 2},
      {"Delete behind the text", "", letters("ABC") + std::vector{kDelete}, "ABC", 4},
      {"Delete behind a full text", "", letters(kFull) + std::vector{kDelete}, kFull, 16},
      {"Delete on an empty text", "", {kDelete, std::string("A")}, "A", 2},
      {"Backspace removes the character before the cursor", "",
       letters("ABC") + std::vector{kLeft, kBackspace}, "AC", 2},
      {"Backspace in the first cell", "", letters("AB") + std::vector{kHome, kBackspace}, "AB", 1},
      {"Backspace on an empty text", "", {kBackspace}, "", 1},
      {"Right behind the text appends a blank", "", letters("ABC") + std::vector{kRight}, "ABC ",
       5},
      {"Right over the text", "", letters("ABC") + std::vector{kHome, kRight, kRight}, "ABC", 3},
      {"Right in the sixteenth position", "", letters(kFull) + std::vector{kRight}, kFull, 16},
      {"Home and End", "", letters("ABC") + std::vector{kHome, kEnd, std::string("D")}, "ABCD", 5},
      {"typing past fifteen is ignored", "", letters(kFull + "PQ"), kFull, 16},
      {"lower case and bytes 128-255 as typed", "", letters("ab\x82\xff"), "ab\x82\xff", 5},
      {"other keys do nothing", "",
       std::vector{std::string("A"), kF1, kUp, kDown, kPageUp, kF10, kTab, std::string("\x01"),
                   std::string("B")},
       "AB", 3},
      {"a first character replaces a full initial text", kFull, letters("XY"), "XY", 3},
      {"a first cursor key keeps a full initial text", kFull, std::vector{kLeft, std::string("X")},
       "ABCDEFGHIJKLMNX", 16},
      {"a first Backspace keeps a full initial text",
       kFull,
       {kBackspace, std::string("X")},
       "ABCDEFGHIJKLMNX",
       16},
      {"a shorter initial text is kept", "AB", letters("X"), "ABX", 4},
      {"a longer initial text takes nothing until shortened", "ABCDEFGHIJKLMNOPQ",
       std::vector{std::string("X"), kBackspace, std::string("Y")}, "ABCDEFGHIJKLMNYQ", 16},
      {"a field of one cell", "", letters("AB") + std::vector{kRight, kHome, std::string("C")}, "C",
       2, 1},
  };
  return cases;
}

TEST(LineEditKeys, EachSequenceGivesItsTextAndCursor) {
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(c.what);
    // No machine or screen takes part here: the state alone carries text and cursor from key to
    // key.
    LineEditState state = startLineEdit(c.initialText, c.maxLength);
    for (const std::string& key : c.keys)
      EXPECT_EQ(handleEditKey(state, key, c.maxLength, c.initialText.size()),
                EditOutcome::Continue);
    EXPECT_EQ(state.text, c.text);
    EXPECT_EQ(state.position, c.position);
  }
}

TEST(LineEditKeys, EnterAcceptsAndEscAbandonsWithBlanks) {
  LineEditState state = startLineEdit("", 15);
  handleEditKey(state, "A", 15, 0);
  EXPECT_EQ(handleEditKey(state, kEnter, 15, 0), EditOutcome::Accept);
  EXPECT_EQ(state.text, "A");
  // The same state goes on after the Enter, so the "A" is still there for Esc to replace with
  // maxLength blanks.
  EXPECT_EQ(handleEditKey(state, kEscape, 15, 0), EditOutcome::Abandon);
  EXPECT_EQ(state.text, std::string(15, ' '));
}

// The editor on the virtual machine, its field at row 14, column 30 in 15 on 0.
struct EditorRun {
  VirtualMachine vm;
  // Built on vm, so it must stay declared after it.
  Shell p{vm};
  // A value that no case produces, so that an empty result proves that editLine wrote it.
  std::string text = "not touched";

  // Keys typed once the editor waits, so that its discard leaves them.
  void typeLater(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) vm.typeAt(vm.nowTicks() + 1, key);
  }
  // Runs the editor; false when it was still waiting for a key at the end.
  bool edit(std::int16_t maxLength, const std::string& initialText) {
    // editLine is given neither place nor colours: it takes both from the console, so they are set
    // before each run.
    setColors(p, 15, 0);
    moveCursor(p, kRow, kColumn, false);
    return testing::runOnVirtualMachine([&] { editLine(p, text, maxLength, initialText); }).end ==
           testing::RunEnd::returned;
  }
  const Screen& screen() const { return p.console.screen; }
};

struct LineEditorTest : ::testing::Test, EditorRun {};

TEST(LineEditorScreen, TheFieldAndCursorFollowEachSequence) {
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(c.what);
    // Without Enter the run ends while the editor still waits, which leaves the screen as it
    // stands in the middle of the editing.
    EditorRun waiting;
    waiting.typeLater(c.keys);
    ASSERT_FALSE(waiting.edit(c.maxLength, c.initialText));
    std::string shown = c.text;
    // Five cells more than the default field, so that anything left behind the text shows up as
    // well.
    shown.resize(20, ' ');
    EXPECT_EQ(bytesAt(waiting.screen(), kRow, kColumn, 20), shown);
    EXPECT_EQ(waiting.screen().cursorRow, kRow);
    // Position 1 is the field's first column: position 16 behind a full text gives column 45.
    EXPECT_EQ(waiting.screen().cursorColumn, kColumn + c.position - 1);
    EXPECT_TRUE(waiting.screen().cursorVisible);

    // A fresh machine, because the first run was cut off inside editLine. The same keys with Enter
    // added must return the text that was shown.
    EditorRun accepted;
    accepted.typeLater(c.keys + std::vector{kEnter});
    ASSERT_TRUE(accepted.edit(c.maxLength, c.initialText));
    EXPECT_EQ(accepted.text, c.text);
  }
}

TEST_F(LineEditorTest, KeysTypedBeforeTheCallDoNotReachTheField) {
  // These keys are already waiting when editLine starts and are discarded, while those of
  // typeLater come a tick later and are kept.
  vm.type("XY");
  typeLater(letters("ab") + std::vector{kEnter});
  ASSERT_TRUE(edit(15, ""));
  EXPECT_EQ(text, "ab");
}

TEST_F(LineEditorTest, EnterReturnsTheTextWithTrailingBlanksAndHidesTheCursorAtTheFieldStart) {
  // One blank is typed and Right behind the text appends a second, so two must come back: Enter
  // trims nothing.
  typeLater(letters("Jo ") + std::vector{kRight, kEnter});
  ASSERT_TRUE(edit(15, ""));
  EXPECT_EQ(text, "Jo  ");
  EXPECT_EQ(p.abandonFlag, 0);
  EXPECT_EQ(screen().cursorRow, kRow);
  EXPECT_EQ(screen().cursorColumn, kColumn);
  EXPECT_FALSE(screen().cursorVisible);
}

TEST_F(LineEditorTest, EnterOnAnEmptyFieldReturnsNothingAndKeepsAnAbandonFlag) {
  // Set beforehand to show that Enter does not clear it. A caller that tests the flag after the
  // call must have reset it before.
  p.abandonFlag = 1;
  typeLater({kEnter});
  ASSERT_TRUE(edit(15, ""));
  EXPECT_EQ(text, "");
  EXPECT_EQ(p.abandonFlag, 1);
}

TEST_F(LineEditorTest, EscReturnsBlanksSetsTheFlagAndLeavesTheFieldAsDrawn) {
  // Left moves the cursor from position 5 to 4, which is column 33. Only the returned text turns
  // into blanks; the screen keeps the name.
  typeLater(letters("Kees") + std::vector{kLeft, kEscape});
  ASSERT_TRUE(edit(15, ""));
  EXPECT_EQ(text, std::string(15, ' '));
  EXPECT_EQ(p.abandonFlag, 1);
  EXPECT_EQ(bytesAt(screen(), kRow, kColumn, 15), "Kees           ");
  EXPECT_EQ(screen().cursorColumn, kColumn + 3);
  EXPECT_TRUE(screen().cursorVisible);
}

TEST_F(LineEditorTest, TheFieldIsBlankedAtTheStartAndDrawnInTheCallersColours) {
  setColors(p, 7, 0);
  moveCursor(p, kRow, 1, false);
  // The dots show how far the blanking reaches: of the 17 cells compared below, only the first and
  // last, columns 29 and 45, may keep theirs.
  putText(p, std::string(79, '.'));
  typeLater({std::string("Z")});
  ASSERT_FALSE(edit(15, ""));
  EXPECT_EQ(bytesAt(screen(), kRow, kColumn - 1, 17), ".Z              .");
  for (int column = kColumn; column < kColumn + 15; ++column)
    EXPECT_EQ(testing::colorsAt(screen(), kRow, column), "15 on 0") << column;
  // The attribute byte for 15 on 0: the caller's colours are still set while the editor waits.
  EXPECT_EQ(p.console.attr, 0x0F);
}

TEST_F(LineEditorTest, BackspaceBlanksTheCellBehindTheTextEvenWhenNothingIsDeleted) {
  // The cell right after a full field: a Backspace with the cursor in the first
  // cell still blanks it, a cursor key does not.
  for (const std::string& last : {kBackspace, kLeft}) {
    EditorRun run;
    // Column 45 is the first cell outside the field. The blanking at the start stops before it, so
    // the "#" is still there when the last key comes.
    moveCursor(run.p, kRow, kColumn + 15, false);
    putText(run.p, "#");
    run.typeLater(letters(kFull) + std::vector{kHome, last});
    ASSERT_FALSE(run.edit(15, ""));
    EXPECT_EQ(bytesAt(run.screen(), kRow, kColumn, 16), kFull + (last == kBackspace ? " " : "#"));
  }
}

}  // namespace
}  // namespace toetsrap
