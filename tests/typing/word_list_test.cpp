// The stored word list as the engine draws from it: where its known entries
// stand, the shape of every word, and the entries that stay empty.
#include "typing/word_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace toetsrap {
namespace {

struct WordListTest : ::testing::Test {
  TypingState typing;
  void SetUp() override { loadWordList(typing); }
};

TEST_F(WordListTest, KnownEntriesStandAtTheirIndex) {
  const struct {
    std::size_t index;
    const char* word;
  } cases[] = {{1, "AAPJE"},   {2, "AARDE"},   {108, "DOZYN"}, {183, "GRYNS"},
               {523, "SNEDE"}, {524, "SINUS"}, {695, "ZWERM"}, {696, "ZYWEG"}};
  for (const auto& c : cases) EXPECT_EQ(typing.wordList[c.index], c.word) << "entry " << c.index;
}

TEST_F(WordListTest, EveryWordIsFiveCapitals) {
  for (std::size_t k = 1; k <= 696; ++k) {
    const std::string& word = typing.wordList[k];
    ASSERT_EQ(word.size(), 5u) << "entry " << k;
    for (const char ch : word) EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << "entry " << k << ": " << word;
  }
}

// SINUS, entry 524, is the one word out of place: without it the list is
// strictly ascending, so sorted and free of repeats.
TEST_F(WordListTest, OrderIsAlphabeticalButForSinus) {
  std::vector<std::string> words(typing.wordList.begin() + 1, typing.wordList.begin() + 697);
  words.erase(words.begin() + 523);
  const auto unordered =
      std::adjacent_find(words.begin(), words.end(), std::greater_equal<std::string>());
  EXPECT_EQ(unordered - words.begin(), 695)
      << "word " << (unordered - words.begin()) + 1 << " of the rest is not below the next";
}

TEST_F(WordListTest, EntriesOutsideOneTo696StayEmpty) {
  for (const std::size_t k : {0u, 697u, 698u, 699u, 700u})
    EXPECT_TRUE(typing.wordList[k].empty()) << "entry " << k;
}

}  // namespace
}  // namespace toetsrap
