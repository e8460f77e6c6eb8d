// The built-in list of five-letter Dutch test words.
#pragma once

#include <cstddef>

#include "shell/console/program.h"

namespace toetsrap {

inline constexpr std::size_t kStoredWords = 696;

// Copies the stored words into entries 1-696 of wordList.
void loadWordList(Program& p);

}  // namespace toetsrap
