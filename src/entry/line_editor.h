// A single-line field editor in overwrite mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace toetsrap {

// Edits text in a field of maxLength cells from the cursor; Enter accepts,
// Esc returns maxLength blanks and sets abandonFlag.
void editLine(Shell& p, std::string& text, const std::int16_t& maxLength,
              std::string_view initialText);

// The editor's state between two keys, apart from the field's place on screen.
struct LineEditState {
  std::string text;
  int position = 1;               // 1-based cursor position; length + 1 is behind the text
  int firstKeyState = 0;          // 0 before the first key, 1 right after it, 2 afterwards
  bool handledBackspace = false;  // the last key was Backspace, or a Delete turned into one
};

enum class EditOutcome { Continue, Accept, Abandon };

// The state at the start: the initial text, the cursor behind it but at most
// one cell past the field.
LineEditState startLineEdit(std::string_view initialText, int maxLength);

// The key checks in their fixed order, without drawing: what one key does to
// the text and the cursor. initialLength is the length of the initial text.
EditOutcome handleEditKey(LineEditState& state, std::string key, int maxLength,
                          std::size_t initialLength);

}  // namespace toetsrap
