// The keyboard: keys as readKey delivers them, with the texts the function
// keys type.
#include "shell/console.h"

#include "shell/event_point.h"

namespace toetsrap {

// Turns the machine's keys into what the screens read. A function key with a text set is replaced
// by that text, one character per readKey call; the rest waits in keyExpansion and goes out before
// the machine is asked again. Since readKey first delivers a due timer event and presents the
// screen, the loops built on it do so too.
std::string readKey(Shell& p) {
  Console& c = p.console;
  deliverDueEvent(p);
  presentScreen(p);
  if (!c.keyExpansion.empty()) {
    std::string key(1, c.keyExpansion.front());
    c.keyExpansion.erase(0, 1);
    return key;
  }
  std::string key = c.machine.takeKey();
  if (key.empty()) return key;
  if (key.size() == 2 && key[0] == '\0' && key[1] >= ';' && key[1] <= 'D') {
    // ';' maps to slot 1 and 'D' to slot 10.
    const std::string& text = c.functionKeyText[static_cast<std::size_t>(key[1] - ';' + 1)];
    if (!text.empty()) {
      c.keyExpansion = text.substr(1);
      return text.substr(0, 1);
    }
  }
  return key;
}

std::string waitForKey(Shell& p) {
  for (;;) {
    std::string key = readKey(p);
    if (!key.empty()) return key;
    // Waking at the timer's deadline lets the next readKey deliver the event.
    p.console.machine.waitUntil(timerDeadline(p), true);
  }
}

void discardWaitingKeys(Shell& p) {
  while (!readKey(p).empty()) {
  }
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

void hideFunctionKeyLine(Shell& p) { p.console.functionKeyLineShown = false; }

void setFunctionKeyText(Shell& p, int key, std::string_view text) {
  if (key < 1 || key > static_cast<int>(kFunctionKeys)) {
    reportFailure(p, kIllegalFunctionCall);
    return;
  }
  p.console.functionKeyText[static_cast<std::size_t>(key)] = std::string(text);
}

}  // namespace toetsrap
