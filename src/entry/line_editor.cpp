// The line editor: key checks kept apart from drawing so that the order of
// the checks can be tested as a table; editLine draws the field around them.
#include "entry/line_editor.h"

#include <algorithm>

#include "shell/console.h"
#include "shell/keys.h"

namespace toetsrap {

namespace {

using namespace keys;

// One key of one character with code 32 or more: a character to type.
bool isTypedCharacter(const std::string& key) {
  return key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32;
}

void removeBeforeCursor(LineEditState& s) {
  if (s.text.empty() || s.position <= 1) return;
  // A Delete behind the text arrives here one past the end: nothing to remove.
  if (static_cast<std::size_t>(s.position - 1) <= s.text.size())
    s.text.erase(static_cast<std::size_t>(s.position - 2), 1);
  --s.position;
}

}  // namespace

LineEditState startLineEdit(std::string_view initialText, int maxLength) {
  LineEditState state;
  state.text = std::string(initialText);
  state.position = std::min(static_cast<int>(initialText.size()) + 1, maxLength + 1);
  return state;
}

EditOutcome handleEditKey(LineEditState& s, std::string key, int maxLength,
                          std::size_t initialLength) {
  const auto length = [&s] { return static_cast<int>(s.text.size()); };
  s.handledBackspace = false;

  if (initialLength == static_cast<std::size_t>(maxLength) && s.firstKeyState == 0) {
    if (isTypedCharacter(key)) {
      s.text.clear();
      s.position = 1;
    }
    s.firstKeyState = 1;
  }
  if (key == kLeft && s.position > 1) --s.position;
  if (key == kBackspace) removeBeforeCursor(s);
  if (key == kRight) {
    if (s.position <= length())
      ++s.position;
    else
      key.assign(1, ' ');
  }
  if (key == kEscape) {
    s.text.assign(static_cast<std::size_t>(maxLength), ' ');
    return EditOutcome::Abandon;
  }
  if (key == kHome) s.position = 1;
  if (key == kEnd) s.position = length() + 1;
  // On an empty text the step forward would have nothing to take back and
  // would leave the cursor past the text, so Delete there does nothing.
  if (key == kDelete && s.position <= maxLength && !s.text.empty()) {
    ++s.position;
    key = kBackspace;
    removeBeforeCursor(s);
  }
  if (key == kInsert && (s.position == 1 || s.position <= length())) {
    s.text.insert(static_cast<std::size_t>(s.position - 1), 1, ' ');
    if (length() > maxLength) s.text.resize(static_cast<std::size_t>(maxLength));
  }
  if (isTypedCharacter(key) && s.position <= maxLength) {
    if (s.position == length() + 1) {
      s.text += key;
      ++s.position;
    } else if (s.position <= length()) {
      s.text[static_cast<std::size_t>(s.position - 1)] = key[0];
      ++s.position;
    }
  }
  s.handledBackspace = key == kBackspace;
  return key == kEnter ? EditOutcome::Accept : EditOutcome::Continue;
}

void editLine(Shell& p, std::string& text, const std::int16_t& maxLength,
              std::string_view initialText) {
  const int fieldRow = cursorRow(p);
  const int fieldColumn = cursorColumn(p);
  const std::size_t fieldCells = static_cast<std::size_t>(maxLength);
  const std::string blankField(fieldCells, ' ');
  text = std::string(initialText);
  discardWaitingKeys(p);
  LineEditState state = startLineEdit(text, maxLength);
  putTextAt(p, fieldRow, fieldColumn, blankField);

  for (;;) {
    if (state.handledBackspace)
      putTextAt(p, fieldRow, fieldColumn + static_cast<int>(state.text.size()), " ");
    if (state.firstKeyState == 1 || state.text.size() > fieldCells)
      putTextAt(p, fieldRow, fieldColumn, blankField);
    putTextAt(p, fieldRow, fieldColumn, state.text);
    moveCursor(p, fieldRow, fieldColumn + state.position - 1, true);
    if (state.firstKeyState == 1) state.firstKeyState = 2;

    const std::string key = waitForKey(p);
    const EditOutcome outcome = handleEditKey(state, key, maxLength, initialText.size());
    text = state.text;
    if (outcome == EditOutcome::Abandon) {
      p.abandonFlag = 1;
      return;
    }
    if (outcome == EditOutcome::Accept) break;
  }
  moveCursor(p, fieldRow, fieldColumn, false);
}

}  // namespace toetsrap
