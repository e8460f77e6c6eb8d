// Plays the program on the virtual machine up to each screen a reader of the
// README should see, and writes each as SVG and as text. With --check it
// compares instead, so that committed pictures never go stale.

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/codec/cp437.h"
#include "platform/virtual/virtual_machine.h"
#include "support/scratch_directory.h"
#include "support/screen_text.h"
#include "support/virtual_run.h"
#include "svg.h"

namespace toetsrap {
namespace {

constexpr std::int64_t kMidnightTicks = 600000;  // a fixed clock, so every run is the same
constexpr std::int64_t kTicksPerKey = 3;

std::string screenAsText(const Screen& s) {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    std::string line;
    for (int c = 1; c <= kColumns; ++c) line += static_cast<char>(s.at(r, c).ch);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    out += cp437ToUtf8(line) + "\n";
  }
  return out;
}

// Types the test's letters from the screen, with a few wrong keys, then
// whatever follows once the test is done.
VirtualMachine::Typist typist(int lettersToType, std::string afterwards) {
  auto typed = std::make_shared<int>(0);
  auto rest = std::make_shared<std::string>(std::move(afterwards));
  return [=](VirtualMachine& vm) {
    const Screen& screen = vm.screen();
    const bool onTestScreen = screen.at(1, 2).ch == 'T' && screen.at(1, 3).ch == 'o';
    const int letter = onTestScreen ? testing::nextUntypedLetter(screen) : 0;
    const std::int64_t at = vm.nowTicks() + kTicksPerKey;
    if (letter != 0 && *typed < lettersToType) {
      ++*typed;
      if (*typed % 97 == 13) vm.typeAt(at - 1, "q");  // now and then a slip
      vm.typeAt(at, std::string(1, static_cast<char>(letter + ('a' - 'A'))));
    } else if (!onTestScreen && !rest->empty()) {
      vm.typeAt(at, rest->substr(0, 1));
      rest->erase(0, 1);
    }
  };
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Scene {
  std::string name;
  std::string keys;  // typed at the start, one key per byte
  std::int64_t stopAtTick = -1;
  int lettersToType = 0;
  std::string afterTest;
  bool withBestTimesFile = false;
};

// The starter table, as `make run` hands it out.
const std::string& starterTable() {
  static const std::string table = readFile(TOETSRAP_STARTER_TABLE);
  return table;
}

Screen play(const Scene& scene) {
  VirtualMachine vm;
  vm.setTicksSinceMidnight(kMidnightTicks);
  std::int64_t tick = 10;
  for (const char key : scene.keys) vm.typeAt(tick += 20, std::string(1, key));
  if (scene.lettersToType > 0) vm.setTypist(typist(scene.lettersToType, scene.afterTest));
  if (scene.stopAtTick >= 0) vm.setTimeLimitTicks(scene.stopAtTick);

  testing::ScratchDirectory scratch;
  if (scene.withBestTimesFile) scratch.write(starterTable());
  Program p(vm);
  p.bestTimes.bestTimesDirFd = scratch.fd();
  // Wherever the scene stops (a key wait, its time, the end), its screen is the picture.
  testing::runOnVirtualMachine([&] { runDriver(p); });
  return p.shell.console.screen;
}

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"title", "", 60, 0, "", false},
      {"menu", " ", -1, 0, "", false},
      {"instructions", " 2", -1, 0, "", false},
      {"typing-test", " 1", 600, 120, "", false},
      {"best-times", " 1", -1, 300, "Ruud\r", true},
      {"name-entry", " 1", -1, 300, "Ruud", true},
      {"error", " 1", -1, 300, "", false},
  };
  return all;
}

// The README's text block of a screen, between its markers.
std::string readmeBlock(const std::string& name, const std::string& text) {
  return "<!-- screen:" + name + " -->\n<details><summary>as text</summary>\n\n```text\n" +
         text.substr(0, text.find_last_not_of('\n') + 1) + "\n```\n\n</details>\n<!-- /screen -->";
}

// Puts each screen's text block into the README in place of the old one.
std::string withBlocks(std::string readme,
                       const std::vector<std::pair<std::string, std::string>>& blocks) {
  for (const auto& [name, block] : blocks) {
    const std::size_t begin = readme.find("<!-- screen:" + name + " -->");
    const std::size_t end = readme.find("<!-- /screen -->", begin);
    if (begin == std::string::npos || end == std::string::npos) continue;
    readme.replace(begin, end + 16 - begin, block);
  }
  return readme;
}

}  // namespace
}  // namespace toetsrap

int main(int argc, char** argv) {
  using namespace toetsrap;
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args[0] == "--check";
  if (check) args.erase(args.begin());
  if (args.empty() || args.size() > 2) {
    std::cerr << "usage: screen_pictures [--check] DIR [README]\n";
    return 2;
  }
  const std::string dir = args[0];
  if (starterTable().size() != 190) {
    std::cerr << "screen_pictures: no starter table at " << TOETSRAP_STARTER_TABLE << "\n";
    return 1;
  }
  int stale = 0;
  std::vector<std::pair<std::string, std::string>> blocks;
  for (const Scene& scene : scenes()) {
    const Screen screen = play(scene);
    const std::pair<std::string, std::string> outputs[] = {
        {dir + "/" + scene.name + ".svg", renderSvg(screen)},
        {dir + "/" + scene.name + ".txt", screenAsText(screen)}};
    blocks.emplace_back(scene.name, readmeBlock(scene.name, screenAsText(screen)));
    for (const auto& [path, content] : outputs) {
      if (check) {
        if (readFile(path) != content) {
          std::cerr << "stale: " << path << " (regenerate with `make pictures`)\n";
          ++stale;
        }
      } else {
        std::ofstream(path, std::ios::binary) << content;
      }
    }
  }
  if (args.size() == 2) {
    const std::string readme = readFile(args[1]);
    const std::string current = withBlocks(readme, blocks);
    if (check && current != readme) {
      std::cerr << "stale: the screens in " << args[1] << " (regenerate with `make pictures`)\n";
      ++stale;
    } else if (!check) {
      std::ofstream(args[1], std::ios::binary) << current;
    }
  }
  return stale == 0 ? 0 : 1;
}
