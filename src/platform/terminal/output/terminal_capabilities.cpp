// Filling capabilities from terminfo's raw answers: the line-drawing map from
// acsc, and the colour depth only where both colour strings exist.
#include "platform/terminal/output/terminal_capabilities.h"

namespace toetsrap {

void setLineDrawing(TerminalCapabilities& capabilities, std::string_view acsc) {
  capabilities.lineDrawing.fill(0);
  if (capabilities.smacs.empty() || capabilities.rmacs.empty()) return;
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
    if (static_cast<unsigned char>(acsc[i]) < 128)
      capabilities.lineDrawing[static_cast<unsigned char>(acsc[i])] = acsc[i + 1];
  // The VT100's own set (xterm's) has the shade but no block.
  char& block = capabilities.lineDrawing['0'];
  if (block == 0) block = capabilities.lineDrawing['a'];
}

void setColourCount(TerminalCapabilities& capabilities, int terminalColours) {
  capabilities.depth = capabilities.setaf.empty() || capabilities.setab.empty()
                           ? ColourDepth::None
                           : chooseDepth(terminalColours);
}

}  // namespace toetsrap
