// The real program in the terminal emulators users run, on a virtual X
// display: keys as X key events, judged by what the program saved, how it
// left the terminal and, in xterm, by xterm's own screen dump.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"
#include "support/tmux_harness.h"
#include "support/x_terminal_harness.h"

namespace toetsrap::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A table of ten slow times under one name (code page 437, 15 bytes): any
// finished test enters it.
void writeSlowTable(const std::filesystem::path& file,
                    const std::string& name = "Traag          ") {
  std::string bytes;
  for (int rank = 0; rank < 10; ++rank) {
    bytes += name;
    const std::int32_t seconds = 50000 + rank;
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((seconds >> (8 * b)) & 0xFF);
  }
  std::ofstream(file, std::ios::binary) << bytes;
}

// The names in the table, blanks at the end dropped.
std::vector<std::string> savedNames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> names;
  char record[19];
  while (in.read(record, sizeof record)) {
    std::string name(record, 15);
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  return names;
}

class RealTerminal : public ::testing::Test {
 protected:
  void SetUp() override { skipWithout(Emulator::Xterm); }
  // Skips the test with the reason when the emulator or a tool is missing.
  void skipWithout(Emulator emulator) {
    if (programBinary() == nullptr) GTEST_SKIP() << "the terminal program is not built here";
    if (const std::string why = emulatorMissing(emulator); !why.empty()) GTEST_SKIP() << why;
  }
  std::unique_ptr<EmulatorSession> start(Emulator emulator,
                                         const std::vector<std::string>& env = {}) {
    auto session =
        std::make_unique<EmulatorSession>(emulator, programBinary(), scratch.path().string(), env);
    EXPECT_TRUE(session->started()) << emulatorName(emulator) << ": " << session->startFailure();
    return session;
  }
  // From the title to the menu.
  static bool reachMenu(EmulatorSession& s) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) s.keys({"space"});
      if (s.waitForText(kMenuText, 1000)) return true;
    }
    return false;
  }
  // Through a whole test, read off the screen, to the name entry.
  static bool reachNameEntry(EmulatorSession& s) {
    if (!reachMenu(s)) return false;
    s.type("1");
    std::string letters;
    for (int attempt = 0; attempt < 100 && letters.size() != 300; ++attempt) {
      letters.clear();
      const std::vector<std::string> rows = s.dump();
      for (std::size_t r = 4; r < 9 && r < rows.size(); ++r)
        for (const char ch : cellsOf(rows[r], 5, 72))
          if (ch >= 'A' && ch <= 'Z') letters += static_cast<char>(ch - 'A' + 'a');
    }
    if (letters.size() != 300) {
      ADD_FAILURE() << "the test's letters are not on the screen";
      return false;
    }
    s.type(letters);
    if (s.waitForText(" Voer uw naam in ")) return true;
    std::string shown;
    for (const std::string& row : s.dump()) shown += row + "\n";
    ADD_FAILURE() << "no name entry after the test:\n" << shown;
    return false;
  }
  ScratchDirectory scratch;
};

class RealTerminalKeys : public RealTerminal, public ::testing::WithParamInterface<Emulator> {
 protected:
  void SetUp() override { skipWithout(GetParam()); }
};

// The name entry's keys mean the same in every terminal (st sends its
// terminfo Delete only in keypad-transmit mode), and the terminal is as
// before once the program has ended.
TEST_P(RealTerminalKeys, NameEntryKeysSaveTheSameNameEverywhere) {
  writeSlowTable(scratch.bestTimesFile());
  auto session = start(GetParam());
  EmulatorSession& s = *session;
  ASSERT_TRUE(reachNameEntry(s));
  s.type("Abc1");
  s.keys({"BackSpace", "ctrl+h"});
  s.type("de");
  s.keys({"Home"});
  s.type("Z");
  s.keys({"Delete", "End"});
  s.type(" 9\xC3\xA9");
  s.keys({"Return"});
  ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
  s.keys({"Escape"});
  ASSERT_TRUE(reachMenu(s));
  s.type("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
  const std::vector<std::string> names = savedNames(scratch.bestTimesFile());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "Zde 9\x82");  // é in code page 437
  const std::string modes = s.modesAfter();
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

INSTANTIATE_TEST_SUITE_P(Emulators, RealTerminalKeys,
                         ::testing::Values(Emulator::Xterm, Emulator::Urxvt, Emulator::St,
                                           Emulator::ScreenInXterm),
                         [](const auto& test) {
                           std::string name = emulatorName(test.param);
                           std::string out;
                           for (const char ch : name)
                             if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                           return out;
                         });

// Whether rows other than the first hold anything but blanks.
bool blankBelowTheFirstRow(const std::vector<std::string>& rows) {
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (rows[r].find_first_not_of(' ') != std::string::npos) return false;
  return !rows.empty();
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

struct PlainWayOut {
  const char* name;
  const char* key;
  int status;  // -1: stopped, brought back, then ended with 9
};

void PrintTo(const PlainWayOut& c, std::ostream* os) { *os << c.name; }

class RealTerminalWithoutAlternateScreen : public RealTerminal,
                                           public ::testing::WithParamInterface<PlainWayOut> {
 protected:
  void SetUp() override { skipWithout(Emulator::ScreenInXterm); }
};

// GNU screen's terminfo names an alternate screen that screen, by default,
// does not have: the program leaves it cleared, the prompt at the top left.
TEST_P(RealTerminalWithoutAlternateScreen, IsLeftClearedWithThePromptAtTheTop) {
  const PlainWayOut& c = GetParam();
  // With a table here, so that nothing is said after the end.
  writeSlowTable(scratch.bestTimesFile());
  auto session = start(Emulator::ScreenInXterm);
  EmulatorSession& s = *session;
  ASSERT_TRUE(reachMenu(s));
  s.keys({c.key});
  if (c.status < 0) {
    // Stopped: nothing of the menu is left under the shell's report.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> rows = s.dump();
    EXPECT_TRUE(blankBelowTheFirstRow(rows)) << joined(rows);
    s.resumeFromSuspend();
    ASSERT_TRUE(s.waitForText(kMenuText));
    s.type("9");
  }
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), c.status < 0 ? 0 : c.status);
  std::vector<std::string> rows;
  for (int attempt = 0; attempt < 20 && (rows.empty() || rows[0].rfind("PROMPT", 0) != 0);
       ++attempt)
    rows = s.dump();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].substr(0, 6), "PROMPT") << joined(rows);
  EXPECT_TRUE(blankBelowTheFirstRow(rows)) << joined(rows);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, RealTerminalWithoutAlternateScreen,
                         ::testing::Values(PlainWayOut{"NineInTheMenu", "9", 0},
                                           PlainWayOut{"CtrlC", "ctrl+c", 130},
                                           PlainWayOut{"CtrlZ", "ctrl+z", -1}),
                         [](const auto& test) { return std::string(test.param.name); });

// Under an 8-bit locale every character its charset has shows as itself,
// and the title's blocks come from the terminal's line-drawing set.
TEST_F(RealTerminal, EightBitLocaleShowsItsOwnCharacters) {
  const std::filesystem::path locales = scratch.path() / "locales";
  std::filesystem::create_directories(locales);
  const std::string make =
      "localedef -i nl_NL -f ISO-8859-1 '" + (locales / "nl_NL").string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || !std::filesystem::exists(locales / "nl_NL"))
    GTEST_SKIP() << "localedef cannot make nl_NL.ISO-8859-1 here (package locales)";
  writeSlowTable(scratch.bestTimesFile(), "Jos\x82           ");  // José
  auto session =
      start(Emulator::Xterm, {"LOCPATH=" + locales.string(), "LANG=nl_NL", "LC_ALL=nl_NL"});
  EmulatorSession& s = *session;
  std::vector<std::string> title;
  for (int attempt = 0; attempt < 50 && title.size() < 17; ++attempt) title = s.dump();
  ASSERT_GE(title.size(), 17u);
  // The banner's blocks: the line-drawing set's shade, never a stand-in. An
  // 8-bit xterm dumps a cell of that set as its letter.
  for (int r = 11; r <= 17; ++r) {
    EXPECT_EQ(title[r - 1].find('#'), std::string::npos) << joined(title);
    EXPECT_EQ(cellsOf(title[r - 1], 5, 2), "aa") << joined(title);
  }
  ASSERT_TRUE(reachNameEntry(s));
  const std::vector<std::string> rows = s.dump();
  ASSERT_GE(rows.size(), 21u);
  // Rows 12-20 keep the old table's names; xterm dumps them in UTF-8.
  for (int r = 12; r <= 20; ++r)
    EXPECT_EQ(cellsOf(rows[r - 1], 30, 5), "Jos\u00e9 ") << "row " << r << "\n" << joined(rows);
  s.keys({"Return"});
  ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
}

constexpr std::size_t kPasteBytes = 10 * 1024 * 1024;
// The key comes behind the whole paste, which xterm hands over in a second
// or two; read at the name entry's own pace it took half a minute.
constexpr int kAnswersWithinMs = 10000;

struct PasteCase {
  const char* name;
  const char* key;  // pressed right after the paste
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class RealTerminalPaste : public RealTerminal, public ::testing::WithParamInterface<PasteCase> {
 protected:
  void SetUp() override {
    skipWithout(Emulator::Xterm);
    if (system("command -v xclip >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xclip is not installed here";
  }
};

// A paste far beyond the name field does not hold up the keys typed after it.
TEST_P(RealTerminalPaste, EscAndCtrlCAnswerBehindAPasteIntoTheNameEntry) {
  const PasteCase& c = GetParam();
  const std::string paste = (scratch.path() / "paste").string();
  std::ofstream(paste, std::ios::binary) << std::string(kPasteBytes, 'a');
  writeSlowTable(scratch.bestTimesFile());
  auto session = start(Emulator::Xterm);
  EmulatorSession& s = *session;
  ASSERT_TRUE(reachNameEntry(s));
  s.paste(paste);
  const auto pressed = Clock::now();
  s.keys({c.key});
  if (std::string(c.key) == "ctrl+c") {
    ASSERT_TRUE(s.waitForExit(kAnswersWithinMs));
    EXPECT_EQ(s.exitStatus(), 130);
  } else {
    // Esc leaves the name entry without saving, back to the menu.
    ASSERT_TRUE(s.waitForText(kMenuText, kAnswersWithinMs));
  }
  RecordProperty(
      "answeredAfterMs",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count()));
  EXPECT_EQ(savedNames(scratch.bestTimesFile())[0], "Traag");
}

INSTANTIATE_TEST_SUITE_P(Keys, RealTerminalPaste,
                         ::testing::Values(PasteCase{"Esc", "Escape"},
                                           PasteCase{"CtrlC", "ctrl+c"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Every emulator, read by what the program does alone: from the menu to
// the instructions, Esc back (9 there would be refused), and 9 to the end,
// with the terminal's modes as the shell had them.
class RealTerminalWaysOut : public RealTerminal, public ::testing::WithParamInterface<Emulator> {
 protected:
  void SetUp() override { skipWithout(GetParam()); }
};

TEST_P(RealTerminalWaysOut, EscAndNineLeaveTheTerminalAsItWas) {
  auto session = start(GetParam());
  EmulatorSession& s = *session;
  // The title keeps moving; the menu waits still.
  bool inMenu = false;
  for (int attempt = 0; attempt < 10 && !inMenu; ++attempt) {
    s.keys({"space"});
    inMenu = s.waitUntilIdle(1500);
  }
  ASSERT_TRUE(inMenu);
  s.type("2");
  ASSERT_TRUE(s.waitUntilIdle());
  s.keys({"Escape"});
  ASSERT_TRUE(s.waitUntilIdle());
  ASSERT_FALSE(s.waitForExit(300)) << "Esc ended the program: it was not in the instructions";
  s.type("9");
  ASSERT_TRUE(s.waitForExit());
  EXPECT_EQ(s.exitStatus(), 0);
  const std::string modes = s.modesAfter();
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

INSTANTIATE_TEST_SUITE_P(Emulators, RealTerminalWaysOut,
                         ::testing::Values(Emulator::Xterm, Emulator::Urxvt, Emulator::St,
                                           Emulator::XfceTerminal, Emulator::ScreenInXterm),
                         [](const auto& test) {
                           std::string out;
                           for (const char ch : std::string(emulatorName(test.param)))
                             if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                           return out;
                         });

}  // namespace
}  // namespace toetsrap::testing
