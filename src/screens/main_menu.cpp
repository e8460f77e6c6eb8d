// Temporary stand-in until this screen lands; not the real behaviour.
#include "screens/main_menu.h"

#include "shell/console.h"

namespace toetsrap {

void runMainMenu(Program& p, std::int16_t& choice) {
  clearScreen(p);
  putText(p, "1 2 9");
  for (;;) {
    const std::string key = readKey(p);
    if (key == "1" || key == "2" || key == "9") {
      choice = static_cast<std::int16_t>(key[0] - '0');
      return;
    }
  }
}

}  // namespace toetsrap
