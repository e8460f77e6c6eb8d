// Code page 437, the byte-per-cell character set of the program's texts, and
// its Unicode glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace toetsrap {

// The glyph a cell byte shows; 0x00 shows as a blank, 0xFF as the no-break space.
char32_t cp437ToUnicode(std::uint8_t byte);
// The byte whose glyph is this character, or -1 when code page 437 lacks it.
int unicodeToCp437(char32_t ch);
std::string utf8Encode(char32_t ch);
// Every byte of text as its glyph, in UTF-8.
std::string cp437ToUtf8(std::string_view text);

}  // namespace toetsrap
