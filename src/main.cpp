// Entry point: run the trainer on the terminal it was started in. The words
// said outside the screens (usage, refusals, the line after the end) come in
// the user's language through gettext; the screens stay as they are.
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "besttimes/record/best_time_record.h"
#include "platform/terminal/start_limits.h"
#include "platform/terminal/terminal_machine.h"
#include "platform/terminal/terminfo_loader.h"

namespace {

constexpr const char* kTextDomain = "toetsrap";

// The catalogs of this program: those of the build tree it was built in,
// else those under the prefix it is installed in (also one moved as a
// whole), else under the prefix it was built for; never a directory the
// current one names. Takes no heap: it also serves the refusal for memory.
void bindCatalogs() {
  char exe[PATH_MAX];
  char found[PATH_MAX + 32];
  const char* dir = TOETSRAP_LOCALE_DIR;
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  char* slash = n > 0 ? std::strrchr((exe[n] = '\0', exe), '/') : nullptr;
  if (slash != nullptr) {
    *slash = '\0';
    struct stat entry = {};
    std::snprintf(found, sizeof found, "%s/locale", exe);
    if (stat(found, &entry) == 0 && S_ISDIR(entry.st_mode)) {
      dir = found;
    } else if ((slash = std::strrchr(exe, '/')) != nullptr) {
      *slash = '\0';
      std::snprintf(found, sizeof found, "%s/share/toetsrap/TOETSRAP.HS", exe);
      if (access(found, R_OK) == 0) {
        std::snprintf(found, sizeof found, "%s/share/locale", exe);
        dir = found;
      }
    }
  }
  bindtextdomain(kTextDomain, dir);
  textdomain(kTextDomain);
}

// The character type for the screen (UTF-8 or not, glyph widths) and the
// language of the messages; the other categories would cost a file each.
void takeTheUsersLanguage() {
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  bindCatalogs();
}

std::string formatted(const char* format, const char* argument) {
  std::string text(std::strlen(format) + std::strlen(argument) + 1, '\0');
  const int n = std::snprintf(text.data(), text.size(), format, argument);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// The starter table of this program: beside it in the build tree it was built
// in, else under the prefix it is installed in (also one moved as a whole).
std::string starterTable() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n > 0 && n < static_cast<ssize_t>(sizeof exe)) {
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    for (const std::string& table : {dir + "/TOETSRAP.HS.starter",
                                     dir.substr(0, dir.rfind('/')) + "/share/toetsrap/TOETSRAP.HS"})
      if (access(table.c_str(), R_OK) == 0) return table;
  }
  return TOETSRAP_STARTER_FILE;
}

std::string usage() {
  return formatted(gettext("toetsrap %s, a typing-speed trainer with Dutch words for the "
                           "terminal\n"),
                   TOETSRAP_VERSION) +
         "\n" + gettext("usage: toetsrap [-h | --help | --version]\n") + "\n" +
         gettext(
             "Without arguments it starts in the terminal, which must be at least 80 x 25.\n"
             "A test shows 60 words of five letters: type them as fast as you can.\n") +
         "\n" +
         gettext(
             "keys:\n"
             "  title screen    Space: on to the menu, Esc: quit\n"
             "  main menu       1: start a test, 2: instructions, 9: quit\n"
             "  instructions    Esc: back to the menu\n"
             "  typing test     the letters shown, Esc: abandon the test\n"
             "  name entry      letters, Left, Right, Home, End, Backspace, Delete, Insert,\n"
             "                  Enter: accept, Esc: leave without saving\n"
             "  best times      Space or Esc: back to the menu\n"
             "  anywhere        Ctrl+Z: suspend, Ctrl+C: end\n") +
         "\n" +
         gettext(
             "The best times are kept in TOETSRAP.HS in the current directory; the program\n"
             "never creates that file. To start a table, copy the starter table there:\n") +
         "  cp " + starterTable() + " " + toetsrap::kBestTimesFileName + "\n";
}

std::string version() {
  return std::string("toetsrap " TOETSRAP_VERSION "\n") +
         gettext(
             "Copyright 2026 the TOETSRAP developers.\n"
             "Free software under the MIT licence; there is NO WARRANTY.\n");
}

// Writes text to stdout; false when it could not be written whole.
bool print(const std::string& text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

// One line on standard error, after the program's name.
void say(const std::string& line) { std::fputs(("toetsrap: " + line + "\n").c_str(), stderr); }

// An argument shown back in printable ASCII only, so it cannot drive the terminal.
std::string printable(std::string_view text) {
  std::string out;
  for (const char ch : text.substr(0, 64)) out += ch >= ' ' && ch <= '~' ? ch : '?';
  return out;
}

// Says why a stack too small for a run refuses it. Runs on a stack of its own:
// the one the limit leaves may not hold the locale's set-up or the message.
void refuseTheStack(void* room) {
  takeTheUsersLanguage();
  const auto& stack = *static_cast<const toetsrap::StackRoom*>(room);
  toetsrap::StartFailureDetail detail;
  detail.stackLimitKib = stack.limitBytes / 1024;
  detail.stackNeededKib = (stack.usedBytes + toetsrap::kRunStackBytes + 1023) / 1024;
  const std::string line =
      toetsrap::startFailureMessage(toetsrap::StartFailure::stackTooSmall, detail) + "\n";
  std::fputs(line.c_str(), stderr);
}

// Everything after the stack's check, in a frame of its own: main's must be
// small enough for the check to run in.
[[gnu::noinline]] int start(int argc, char** argv) {
  // First: under a memory limit too tight for a run, even a failed allocation
  // could not be reported. The C library's locale and catalogs fail softly.
  if (!toetsrap::runMemoryAvailable()) {
    takeTheUsersLanguage();
    std::fputs("toetsrap: ", stderr);
    std::fputs(gettext("cannot start: not enough memory"), stderr);
    std::fputs("\n", stderr);
    return 1;
  }
  takeTheUsersLanguage();
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    if (argc == 2 && (help || arg == "--version")) {
      if (print(help ? usage() : version())) return 0;
      std::perror((std::string("toetsrap: ") + gettext("cannot write to standard output")).c_str());
      return 1;
    }
    const char* unknown = argc == 2 || (!help && arg != "--version") ? argv[1] : argv[2];
    say(formatted(gettext("unknown argument '%s' (try toetsrap --help)"),
                  printable(unknown).c_str()));
    return 2;
  }
  int status = 0;
  {
    toetsrap::TerminalMachine machine;
    if (!machine.ready()) {
      std::fprintf(stderr, "%s\n", machine.failureMessage().c_str());
      return 1;
    }
    status = toetsrap::runToetsrap(machine);
  }
  // The terminal is the shell's again. The program never makes a table, and
  // without one every test ended on the error screen: when the player leaves
  // (not when a signal ends it), say how to start one.
  if (struct stat entry = {};
      status == 0 && lstat(toetsrap::kBestTimesFileName, &entry) != 0 && errno == ENOENT)
    say(formatted(gettext("no best-times table here; to start one: cp %s TOETSRAP.HS"),
                  starterTable().c_str()));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before anything that takes stack: a stack limit too small for a run.
  if (toetsrap::StackRoom stack = toetsrap::mainThreadStackRoom();
      !toetsrap::runStackAvailable(stack)) {
    if (!toetsrap::runOnStackOfItsOwn(refuseTheStack, &stack)) {
      constexpr char kLine[] = "toetsrap: cannot start: the stack size limit is too small\n";
      (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    }
    return 1;
  }
  return start(argc, argv);
}
