// The keys readKey delivers that the screens name: one control byte, or NUL
// followed by the key's scan-code character.
#pragma once

#include <string>

namespace toetsrap::keys {

inline const std::string kEnter = "\r";
inline const std::string kBackspace = "\b";
inline const std::string kTab = "\t";
inline const std::string kEscape = "\x1b";
inline const std::string kUp("\0H", 2);
inline const std::string kDown("\0P", 2);
inline const std::string kLeft("\0K", 2);
inline const std::string kRight("\0M", 2);
inline const std::string kHome("\0G", 2);
inline const std::string kEnd("\0O", 2);
inline const std::string kPageUp("\0I", 2);
inline const std::string kPageDown("\0Q", 2);
inline const std::string kInsert("\0R", 2);
inline const std::string kDelete("\0S", 2);
inline const std::string kF1("\0;", 2);
inline const std::string kF10("\0D", 2);

}  // namespace toetsrap::keys
