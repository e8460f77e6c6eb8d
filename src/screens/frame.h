// The dotted frame that every screen but the typing test shares, and the
// maker's credit line it carries (the title screen's marquee carries it too).
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace toetsrap {

// Shown on the title line and in the title screen's marquee; 24 characters.
inline constexpr std::string_view kCreditLine = "Geschreven door het team";
static_assert(kCreditLine.size() == 24);

// Clears the screen and draws the dotted header band of rows 1-6.
void drawFrameTop(Shell& p);
// The whole frame with the title line on row 4.
void drawFramedScreen(Shell& p);

}  // namespace toetsrap
