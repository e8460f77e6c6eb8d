// Renders the 80x25 cells of a screen as an SVG picture: PC colours, code
// page 437 glyphs, one fixed-width cell per character.
#pragma once

#include <string>

#include "shell/screen.h"

namespace toetsrap {

std::string renderSvg(const Screen& screen);

}  // namespace toetsrap
