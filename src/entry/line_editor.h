// A single-line field editor in overwrite mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/program.h"

namespace toetsrap {

// Edits text in a field of maxLength cells from the cursor; Enter accepts,
// Esc returns maxLength blanks and sets abandonFlag.
void editLine(Program& p, std::string& text, const std::int16_t& maxLength,
              std::string_view initialText);

}  // namespace toetsrap
