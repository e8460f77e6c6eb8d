// The built-in list of five-letter Dutch test words.
#pragma once

#include "typing/typing_state.h"

namespace toetsrap {

// Copies the stored words into entries 1-696 of wordList.
void loadWordList(TypingState& typing);

}  // namespace toetsrap
