// Temporary stand-in until this screen lands; not the real behaviour.
#include "entry/line_editor.h"

namespace toetsrap {

void editLine(Program&, std::string& text, const std::int16_t&, std::string_view initialText) {
  text = std::string(initialText);
}

}  // namespace toetsrap
