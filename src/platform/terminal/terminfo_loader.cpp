// Loading TERM's terminfo entry into terminal capabilities, with a reason of
// its own for each way the load can fail, in the user's language.
#include "platform/terminal/terminfo_loader.h"

#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "platform/codec/cp437.h"

// Last: they define every terminfo capability name as a macro.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace toetsrap {

namespace {

// printf's format with its arguments, as a string.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return n > 0 ? std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1)) : "";
}

// A terminfo string without its padding marks ("$<5>"), which only tputs reads.
std::string withoutPadding(const char* cap) {
  std::string out;
  // tigetstr gives null for an absent capability and -1 for a name that is no string capability;
  // both become an empty string, so callers need one test.
  if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return out;
  for (std::string_view s(cap); !s.empty();) {
    if (s.starts_with("$<")) {
      const auto end = s.find('>');
      // "ab$<5>c" becomes "abc"; a mark that is not closed takes the rest with it, so "ab$<5"
      // becomes "ab".
      s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
      continue;
    }
    out += s.front();
    s.remove_prefix(1);
  }
  return out;
}

std::string capability(const char* name) {
  return withoutPadding(tigetstr(const_cast<char*>(name)));
}

// The terminal's own keys and the PC key each stands for; the keypad's keys
// are its digits, as in keypad-transmit mode with Num Lock.
struct KeyCapability {
  const char* name;
  char scanCode;  // NUL and this, or else the character alone
  char character;
};
constexpr KeyCapability kKeyCapabilities[] = {
    {"kcuu1", 'H', 0}, {"kcud1", 'P', 0}, {"kcub1", 'K', 0}, {"kcuf1", 'M', 0}, {"khome", 'G', 0},
    {"kend", 'O', 0},  {"kpp", 'I', 0},   {"knp", 'Q', 0},   {"kich1", 'R', 0}, {"kdch1", 'S', 0},
    {"kf1", ';', 0},   {"kf2", '<', 0},   {"kf3", '=', 0},   {"kf4", '>', 0},   {"kf5", '?', 0},
    {"kf6", '@', 0},   {"kf7", 'A', 0},   {"kf8", 'B', 0},   {"kf9", 'C', 0},   {"kf10", 'D', 0},
    {"ka1", 0, '7'},   {"ka3", 0, '9'},   {"kb2", 0, '5'},   {"kc1", 0, '1'},   {"kc3", 0, '3'},
    {"kent", 0, '\r'},
};

std::vector<std::pair<std::string, std::string>> keySequences() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const KeyCapability& k : kKeyCapabilities) {
    std::string bytes = capability(k.name);
    // Only sequences: a terminal's single bytes mean what they mean everywhere.
    if (bytes.size() < 2 || bytes[0] != '\x1b') continue;
    out.emplace_back(std::move(bytes),
                     k.scanCode != 0 ? std::string{'\0', k.scanCode} : std::string(1, k.character));
  }
  return out;
}

// The byte of the locale's 8-bit charset for each code page 437 character it
// has (its C1 controls excluded).
void setLocaleGlyphs(TerminalCapabilities& caps) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char out[MB_LEN_MAX];
    std::mbstate_t state{};
    const char32_t u = cp437ToUnicode(static_cast<std::uint8_t>(byte));
    if (std::wcrtomb(out, static_cast<wchar_t>(u), &state) == 1 &&
        static_cast<unsigned char>(out[0]) >= 0xA0)
      caps.localeGlyphs[static_cast<std::size_t>(byte)] = out[0];
  }
}

}  // namespace

TerminfoLoad loadTerminfo(int outputFd, bool utf8) {
  TerminfoLoad load;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    load.failure = StartFailure::termUnset;
    return load;
  }
  load.termName = term;
  int error = 0;
  if (setupterm(nullptr, outputFd, &error) != OK) {
    load.failure = error < 0    ? StartFailure::noTerminfo
                   : error == 1 ? StartFailure::hardcopy
                                : StartFailure::unknownTerminal;
    // Without a descriptor to open it with, every entry looks unknown.
    if (error != 1) {
      const int probe = fcntl(outputFd, F_DUPFD_CLOEXEC, 0);
      if (probe >= 0) {
        close(probe);
      } else if (errno == EMFILE || errno == ENFILE) {
        load.failure = StartFailure::noDescriptor;
        load.error = errno;
      }
    }
    return load;
  }
  // Without these no screen can be shown, nor left clean where there is no
  // alternate screen.
  for (const char* needed : {"cup", "clear"}) {
    if (capability(needed).empty()) {
      load.failure = StartFailure::missingCapability;
      load.missingCapability = needed;
      del_curterm(cur_term);
      return load;
    }
  }
  TerminalCapabilities& caps = load.capabilities;
  caps.cup = capability("cup");
  caps.cuf = capability("cuf");
  caps.hpa = capability("hpa");
  caps.setaf = capability("setaf");
  caps.setab = capability("setab");
  caps.sgr0 = capability("sgr0");
  caps.bold = capability("bold");
  caps.rev = capability("rev");
  caps.smacs = capability("smacs");
  caps.rmacs = capability("rmacs");
  caps.enacs = capability("enacs");
  caps.civis = capability("civis");
  caps.cnorm = capability("cnorm");
  caps.smcup = capability("smcup");
  caps.rmcup = capability("rmcup");
  caps.clear = capability("clear");
  caps.bel = capability("bel");
  caps.smkx = capability("smkx");
  caps.rmkx = capability("rmkx");
  caps.am = tigetflag(const_cast<char*>("am")) > 0;
  caps.xenl = tigetflag(const_cast<char*>("xenl")) > 0;
  caps.utf8 = utf8;
  setLineDrawing(caps, capability("acsc"));
  setColourCount(caps, tigetnum(const_cast<char*>("colors")));
  if (!utf8) setLocaleGlyphs(caps);
  load.keySequences = keySequences();
  load.size = {tigetnum(const_cast<char*>("lines")), tigetnum(const_cast<char*>("cols"))};
  return load;
}

void releaseTerminfo() { del_curterm(cur_term); }

std::string startFailureMessage(StartFailure failure, const StartFailureDetail& detail) {
  // TERM is the user's text: shown printable only, so it cannot drive the terminal.
  std::string type;
  for (const char ch : detail.termName.substr(0, 64)) type += ch >= ' ' && ch <= '~' ? ch : '?';
  const char* term = type.c_str();
  std::string why;
  switch (failure) {
    case StartFailure::none:
      return {};
    case StartFailure::notATerminal:
      why = gettext("cannot start: standard input and output must be a terminal");
      break;
    case StartFailure::termUnset:
      why = gettext("cannot start: TERM is not set, so the terminal type is unknown");
      break;
    case StartFailure::noTerminfo:
      why = formatted(
          gettext("cannot start: no terminfo database found to describe terminal type '%s'"), term);
      break;
    case StartFailure::unknownTerminal:
      why = formatted(gettext("cannot start: terminal type '%s' is not known to terminfo"), term);
      break;
    case StartFailure::hardcopy:
      why = formatted(
          gettext("cannot start: terminal type '%s' is a printing terminal without a screen"),
          term);
      break;
    case StartFailure::missingCapability:
      why = std::strcmp(detail.missingCapability, "cup") == 0
                ? formatted(gettext("cannot start: terminal type '%s' lacks the capability 'cup' "
                                    "(moving the cursor)"),
                            term)
                : formatted(gettext("cannot start: terminal type '%s' lacks the capability "
                                    "'clear' (clearing the screen)"),
                            term);
      break;
    case StartFailure::noSignalPipe:
      why =
          formatted(gettext("cannot start: no pipe for signals: %s"), std::strerror(detail.error));
      break;
    case StartFailure::noDescriptor:
      why = formatted(gettext("cannot start: no file descriptor left to read terminfo: %s"),
                      std::strerror(detail.error));
      break;
    case StartFailure::stackTooSmall:
      why = formatted(
          gettext("cannot start: the stack size limit of %zu KiB is too small (%zu KiB needed)"),
          detail.stackLimitKib, detail.stackNeededKib);
      break;
    case StartFailure::tooFewDescriptors:
      why = formatted(gettext("cannot start: the limit of %ld open files is too small to save "
                              "the best times (%ld needed)"),
                      detail.descriptorLimit, detail.descriptorsNeeded);
      break;
  }
  return "toetsrap: " + why;
}

}  // namespace toetsrap
