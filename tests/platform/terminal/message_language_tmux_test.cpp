// The words outside the screens in the user's language: --help, the usage
// error and a refusal in Dutch and in English, whole; gettext's own choice of
// language; the catalog never from the current directory; the screens the
// same under both languages. Through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"
#include "support/tmux_harness.h"

namespace toetsrap::testing {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Dutch locale for the runs: the system's where it has one, else made
// with localedef into a directory of this test program's own (LOCPATH), so
// that no system file changes. Empty reason when it can be had.
struct DutchLocale {
  std::string environment;  // the words that choose it, for env
  std::string missing;      // why it cannot be had
};

const DutchLocale& dutchLocale() {
  static ScratchDirectory made;
  static const DutchLocale locale = [] {
    if (std::system("locale -a 2> /dev/null | grep -qix 'nl_NL.utf-\\?8'") == 0)
      return DutchLocale{"LANG=nl_NL.UTF-8", ""};
    const fs::path dir = made.path() / "nl_NL.UTF-8";
    // localedef says 1 for mere warnings: what it made decides.
    const std::string command =
        "localedef -i nl_NL -f UTF-8 '" + dir.string() + "' > /dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    if (!fs::exists(dir / "LC_CTYPE") || !fs::exists(dir / "LC_MESSAGES"))
      return DutchLocale{"",
                         "the nl_NL.UTF-8 locale is not installed and localedef cannot make "
                         "it (it needs the locales package: apt-get install locales)"};
    // LOCPATH hides the system's locales: C.UTF-8 beside it, for the cases
    // that mix the two.
    std::error_code ignored;
    fs::create_directory_symlink("/usr/lib/locale/C.utf8", made.path() / "C.utf8", ignored);
    return DutchLocale{"LOCPATH='" + made.path().string() + "' LANG=nl_NL.UTF-8", ""};
  }();
  return locale;
}

// Every variable that picks a language unset, then the case's own.
std::string environment(const std::string& words) {
  return "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANG " + words + " ";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// program with args under the environment words, in dir, standard input
// from /dev/null.
Outcome run(const fs::path& dir, const std::string& words, const std::string& program,
            const std::string& args) {
  const std::string command = "cd '" + dir.string() + "' && " + environment(words) + "'" + program +
                              "' " + args + " < /dev/null > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out.txt"),
                 readFile(dir / "err.txt")};
}

std::string starterOf(const std::string& program) {
  return (fs::path(program).parent_path() / "TOETSRAP.HS.starter").string();
}

std::string englishHelp(const std::string& starter) {
  return "toetsrap " + std::string(TOETSRAP_VERSION) +
         ", a typing-speed trainer with Dutch words for the terminal\n"
         "\n"
         "usage: toetsrap [-h | --help | --version]\n"
         "\n"
         "Without arguments it starts in the terminal, which must be at least 80 x 25.\n"
         "A test shows 60 words of five letters: type them as fast as you can.\n"
         "\n"
         "keys:\n"
         "  title screen    Space: on to the menu, Esc: quit\n"
         "  main menu       1: start a test, 2: instructions, 9: quit\n"
         "  instructions    Esc: back to the menu\n"
         "  typing test     the letters shown, Esc: abandon the test\n"
         "  name entry      letters, Left, Right, Home, End, Backspace, Delete, Insert,\n"
         "                  Enter: accept, Esc: leave without saving\n"
         "  best times      Space or Esc: back to the menu\n"
         "  anywhere        Ctrl+Z: suspend, Ctrl+C: end\n"
         "\n"
         "The best times are kept in TOETSRAP.HS in the current directory; the program\n"
         "never creates that file. To start a table, copy the starter table there:\n"
         "  cp " +
         starter + " TOETSRAP.HS\n";
}

std::string dutchHelp(const std::string& starter) {
  return "toetsrap " + std::string(TOETSRAP_VERSION) +
         ", typesnelheid oefenen met Nederlandse woorden in de terminal\n"
         "\n"
         "gebruik: toetsrap [-h | --help | --version]\n"
         "\n"
         "Zonder argumenten start toetsrap in een terminal van minstens 80 x 25.\n"
         "Een test toont 60 woorden van vijf letters: tik ze zo snel mogelijk over.\n"
         "\n"
         "toetsen:\n"
         "  titelscherm     Spatie: naar het menu, Esc: stoppen\n"
         "  hoofdmenu       1: een test beginnen, 2: instructies, 9: stoppen\n"
         "  instructies     Esc: terug naar het menu\n"
         "  typetest        de getoonde letters, Esc: de test afbreken\n"
         "  naam invoeren   letters, pijl links en rechts, Home, End, Backspace, Delete,\n"
         "                  Insert, Enter: bevestigen, Esc: verlaten zonder opslaan\n"
         "  beste tijden    Spatie of Esc: terug naar het menu\n"
         "  overal          Ctrl+Z: onderbreken, Ctrl+C: be\u00ebindigen\n"
         "\n"
         "De beste tijden staan in TOETSRAP.HS in de huidige map; het programma maakt\n"
         "dat bestand nooit zelf aan. Begin een tabel door de starttabel te kopi\u00ebren:\n"
         "  cp " +
         starter + " TOETSRAP.HS\n";
}

constexpr const char* kEnglishUsageError =
    "toetsrap: unknown argument '--bogus' (try toetsrap --help)\n";
constexpr const char* kDutchUsageError =
    "toetsrap: onbekend argument '--bogus' (probeer toetsrap --help)\n";
constexpr const char* kEnglishRefusal =
    "toetsrap: cannot start: standard input and output must be a terminal\n";
constexpr const char* kDutchRefusal =
    "toetsrap: kan niet starten: standaardinvoer en standaarduitvoer moeten een terminal zijn\n";

class MessageLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (programBinary() == nullptr) GTEST_SKIP() << "the terminal program is not built here";
    if (!dutchLocale().missing.empty()) GTEST_SKIP() << dutchLocale().missing;
  }

  // --help, the usage error and the refusal of a start without a terminal:
  // each whole, as expected, with its status.
  void expectLanguage(const std::string& words, const std::string& program, bool dutch) {
    SCOPED_TRACE(words);
    const std::string starter = starterOf(program);
    const Outcome help = run(dir.path(), words, program, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, dutch ? dutchHelp(starter) : englishHelp(starter));
    EXPECT_EQ(help.err, "");
    const Outcome wrong = run(dir.path(), words, program, "--bogus");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, dutch ? kDutchUsageError : kEnglishUsageError);
    const Outcome refused = run(dir.path(), words, program, "");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, dutch ? kDutchRefusal : kEnglishRefusal);
  }

  ScratchDirectory dir;
};

TEST_F(MessageLanguage, DutchUnderADutchLocaleAndEnglishUnderC) {
  expectLanguage(dutchLocale().environment, TOETSRAP_BINARY, true);
  expectLanguage("LANG=C.UTF-8", TOETSRAP_BINARY, false);
}

// The refusal of a stack too small even for the locale's set-up is worded on
// a stack of its own, in the language too.
TEST_F(MessageLanguage, TheRefusalOfATinyStackComesInTheLanguageToo) {
  for (const bool dutch : {true, false}) {
    const Outcome refused =
        run(dir.path(), dutch ? dutchLocale().environment : "LANG=C.UTF-8", "/bin/sh",
            "-c 'ulimit -s 20; exec \"$0\"' '" + std::string(TOETSRAP_BINARY) + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with(
        dutch ? "toetsrap: kan niet starten: de limiet van 20 KiB voor de stack is te klein ("
              : "toetsrap: cannot start: the stack size limit of 20 KiB is too small ("))
        << refused.err;
  }
}

// The language is gettext's choice, as for any GNU program: LANGUAGE's list
// first unless the locale is C, then LC_ALL, LC_MESSAGES and LANG; English
// where no catalog fits or the locale does not exist.
TEST_F(MessageLanguage, IsChosenAsGettextChoosesIt) {
  const std::string dutch = dutchLocale().environment;
  struct Case {
    std::string words;
    bool dutch;
  };
  for (const Case& c : std::vector<Case>{
           {"LANG=xx_XX.UTF-8", false},         // no such locale
           {"LANG=C LANGUAGE=nl", false},       // LANGUAGE counts for nothing under C
           {dutch + " LANGUAGE=de:nl", true},   // no German catalog: the next one
           {dutch + " LANGUAGE=en", false},     // English asked for first
           {dutch + " LC_ALL=C.UTF-8", false},  // LC_ALL above LANG
           {"LANG=C.UTF-8 " + dutch.substr(0, dutch.rfind(' ') + 1) + "LC_MESSAGES=nl_NL.UTF-8",
            true}})  // the messages' own category
    expectLanguage(c.words, TOETSRAP_BINARY, c.dutch);
}

// A catalog that cannot be read (a directory in its place, not a catalog,
// empty, or without read permission) leaves the messages in English, with
// the same statuses: a copy of the program with a catalog of its own.
TEST_F(MessageLanguage, ACatalogThatCannotBeReadLeavesTheMessagesInEnglish) {
  const std::string built = fs::path(TOETSRAP_BINARY).parent_path().string();
  for (const char* fault : {"directory", "garbage", "empty", "unreadable"}) {
    SCOPED_TRACE(fault);
    if (std::string(fault) == "unreadable" && geteuid() == 0) {
      std::cout << "  (as root every file can be read: the unreadable catalog is left out)\n";
      continue;
    }
    ScratchDirectory copy;
    const fs::path program = copy.path() / "toetsrap";
    fs::copy_file(TOETSRAP_BINARY, program);
    fs::copy_file(built + "/TOETSRAP.HS.starter", copy.path() / "TOETSRAP.HS.starter");
    const fs::path catalog = copy.path() / "locale/nl/LC_MESSAGES/toetsrap.mo";
    fs::create_directories(catalog.parent_path());
    // With its catalog whole, the copy speaks Dutch.
    fs::copy_file(built + "/locale/nl/LC_MESSAGES/toetsrap.mo", catalog);
    ASSERT_EQ(run(dir.path(), dutchLocale().environment, program.string(), "--help").out,
              dutchHelp(starterOf(program.string())));
    const std::string what = fault;
    if (what == "directory") {
      fs::remove(catalog);
      fs::create_directory(catalog);
    } else if (what == "garbage") {
      std::ofstream(catalog, std::ios::trunc) << std::string(4096, '\x95');
    } else if (what == "empty") {
      std::ofstream(catalog, std::ios::trunc);
    } else {
      fs::permissions(catalog, fs::perms::none);
    }
    expectLanguage(dutchLocale().environment, program.string(), false);
  }
}

// A catalog in the current directory, wherever gettext could look for one
// there, is never read.
TEST_F(MessageLanguage, NoCatalogIsReadFromTheCurrentDirectory) {
  const fs::path po = dir.path() / "planted.po";
  std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                       "msgid \"usage: toetsrap [-h | --help | --version]\\n\"\n"
                       "msgstr \"GEKAAPT\\n\"\n\n"
                       "msgid \"unknown argument '%s' (try toetsrap --help)\"\n"
                       "msgstr \"GEKAAPT %s\"\n";
  for (const char* where : {"locale/nl/LC_MESSAGES", "nl/LC_MESSAGES", "nl_NL.UTF-8/LC_MESSAGES",
                            "share/locale/nl/LC_MESSAGES"}) {
    fs::create_directories(dir.path() / where);
    const std::string command =
        "msgfmt -o '" + (dir.path() / where / "toetsrap.mo").string() + "' '" + po.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  expectLanguage(dutchLocale().environment, TOETSRAP_BINARY, true);
  expectLanguage("LANG=C.UTF-8", TOETSRAP_BINARY, false);
}

class ScreensInEitherLanguage : public ProgramInTmux {
 protected:
  void SetUp() override {
    ProgramInTmux::SetUp();
    if (IsSkipped()) return;
    if (!dutchLocale().missing.empty()) GTEST_SKIP() << dutchLocale().missing;
  }
};

// The screens are the program's own, in Dutch, whatever the language of the
// messages: the title's text (but its scrolling credit line), and the menu
// and the instructions cell by cell, colours included. The line after the end
// speaks the messages' language.
TEST_F(ScreensInEitherLanguage, AreTheSameAndOnlyTheLineAfterTheEndDiffers) {
  const std::string starter = starterOf(TOETSRAP_BINARY);
  std::vector<std::vector<std::string>> shown;
  std::vector<std::string> after;
  for (const std::string& words : {dutchLocale().environment, std::string("LANG=C.UTF-8")}) {
    SCOPED_TRACE(words);
    const ScratchDirectory& dir = scratch;
    const fs::path script = dir.path() / "run.sh";
    std::ofstream(script) << "#!/bin/sh\ncd '" << dir.path().string() << "'\nexec "
                          << environment(words) << "'" << TOETSRAP_BINARY << "' 2> err.txt\n";
    fs::permissions(script, fs::perms::owner_all);
    TmuxSession s(script.string(), dir.path().string());
    ASSERT_TRUE(s.waitForText("Druk op de spatiebalk"));
    // The title's banner keeps changing colour and its credit line scrolls.
    std::vector<std::string> screens = s.rows();
    ASSERT_GE(screens.size(), 25u);
    screens.erase(screens.begin() + 20);
    ASSERT_TRUE(s.reachMenu());
    for (const std::string& row : s.rowsWithAttributes()) screens.push_back(row);
    s.typeText("2");
    ASSERT_TRUE(s.waitForText("Druk op ESCAPE"));
    for (const std::string& row : s.rowsWithAttributes()) screens.push_back(row);
    s.sendKeys({"Escape"});
    ASSERT_TRUE(s.waitForText(kMenuText));
    s.typeText("9");
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.exitStatus(), 0);
    shown.push_back(screens);
    after.push_back(readFile(dir.path() / "err.txt"));
  }
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[0].size(), shown[1].size());
  for (std::size_t r = 0; r < shown[0].size(); ++r) EXPECT_EQ(shown[0][r], shown[1][r]) << r;
  EXPECT_EQ(after[0], "toetsrap: hier is geen tabel met beste tijden; begin er een met: cp " +
                          starter + " TOETSRAP.HS\n");
  EXPECT_EQ(after[1],
            "toetsrap: no best-times table here; to start one: cp " + starter + " TOETSRAP.HS\n");
}

}  // namespace
}  // namespace toetsrap::testing
