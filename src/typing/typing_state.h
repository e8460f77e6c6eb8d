// The typing test's own state: the words, the test's lines and its counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace toetsrap {

// The built-in words, in entries 1 to 696 of wordList.
inline constexpr std::size_t kStoredWords = 696;
// The list has entries 0 to 700; those above the stored words stay empty.
inline constexpr std::size_t kWordListEntries = 701;
static_assert(kWordListEntries > kStoredWords);
// A test's text: five lines of twelve words.
inline constexpr std::size_t kTestLines = 5;

struct TypingState {
  std::array<std::string, kWordListEntries> wordList{};
  std::int16_t correctLetters = 0;
  std::int16_t elapsedMinutes = 0;
  std::int16_t elapsedSeconds = 0;
  std::int32_t testDuration = 0;
  std::array<std::string, kTestLines + 1> testLines{};  // lines 1-5; entry 0 unused
};

}  // namespace toetsrap
