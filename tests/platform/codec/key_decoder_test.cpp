// The key decoder as a table: what terminals send, and the PC keys that come out.
#include "platform/codec/key_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace toetsrap {
namespace {

using namespace std::string_literals;

// Feeds everything as one read at time 0, then expires at exactly kEscapeTimeoutMs, the first
// moment at which a waiting Esc counts as a key of its own. Without that second call a lone "\x1b"
// would give no key.
std::vector<std::string> decodeAll(const std::string& bytes,
                                   KeyDecoder::Encoding encoding = KeyDecoder::Encoding::Utf8) {
  KeyDecoder d(encoding);
  std::deque<std::string> keys;
  d.feed(bytes, 0, keys);
  d.expire(kEscapeTimeoutMs, keys);  // let whatever waits settle
  return {keys.begin(), keys.end()};
}

// The strings are std::string because many hold a NUL. An extended key is a NUL followed by its
// code, so Up is "\0H"s, two bytes long; without the s suffix the literal would stop at the NUL
// and become an empty key.
struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> keys;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// "F1-F4 as SS3" names its test F1F4AsSS3.
std::string testName(const char* what) {
  std::string name;
  bool wordStart = true;
  for (const char* p = what; *p != '\0'; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (std::isalnum(ch) == 0) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(ch)) : *p;
    wordStart = false;
  }
  return name;
}

class Decodes : public ::testing::TestWithParam<Case> {};

// Comparing whole vectors checks order and number too, so a stray key left over from a dropped
// sequence fails the case.
TEST_P(Decodes, ToPcKeys) {
  const Case& c = GetParam();
  EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Decodes,
    ::testing::Values(
        Case{"printable keys in order", "aZ 9~", {"a", "Z", " ", "9", "~"}},
        Case{"Enter as CR or LF", "\r\n", {"\r", "\r"}},
        Case{"Backspace as DEL or BS", "\x7f\b", {"\b", "\b"}}, Case{"Tab", "\t", {"\t"}},
        Case{"a lone Esc after the pause", "\x1b", {"\x1b"}},
        Case{"two Esc keys typed ahead", "\x1b\x1b", {"\x1b", "\x1b"}},
        Case{"Esc typed ahead before an arrow", "\x1b\x1b[A", {"\x1b", "\0H"s}},
        Case{"Ctrl+letters as their codes", "\x01\x1a", {"\x01", "\x1a"}},
        Case{"NUL is Ctrl+2", "\0"s, {"\0\x03"s}},
        Case{
            "UTF-8 letters in code page 437", "\xc3\xa9\xc3\xab\xc3\x87", {"\x82", "\x89", "\x80"}},
        Case{"UTF-8 without a code page 437 glyph",
             "\xe2\x82\xac"
             "a",
             {"a"}},
        Case{"overlong and broken UTF-8 dropped",
             "\xc1\xa9\xc3"
             "a\x80",
             {"a"}},
        Case{"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"\0H"s, "\0P"s, "\0M"s, "\0K"s}},
        Case{"SS3 arrows (application mode)", "\x1bOA\x1bOD", {"\0H"s, "\0K"s}},
        Case{"Home and End, every form",
             "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
             {"\0G"s, "\0O"s, "\0G"s, "\0O"s, "\0G"s, "\0O"s, "\0G"s, "\0O"s}},
        Case{"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"\0R"s, "\0S"s, "\0I"s, "\0Q"s}},
        Case{"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {"\0;"s, "\0<"s, "\0="s, "\0>"s}},
        Case{"F1-F5 as the Linux console sends", "\x1b[[A\x1b[[E", {"\0;"s, "\0?"s}},
        Case{"F1-F10 as tilde codes",
             "\x1b[11~\x1b[15~\x1b[17~\x1b[21~",
             {"\0;"s, "\0?"s, "\0@"s, "\0D"s}},
        Case{"F11 and F12", "\x1b[23~\x1b[24~", {"\0\x85"s, "\0\x86"s}},
        Case{"modified keys: Shift, Ctrl, Alt",
             "\x1b[1;2A\x1b[1;5D\x1b[1;3C\x1b[3;5~\x1b[15;2~",
             {"\0H"s, "\0s"s, "\0\x9d"s, "\0\x93"s, "\0X"s}},
        Case{"SS3 with a modifier", "\x1bO5C", {"\0t"s}},
        Case{"rxvt Ctrl and Shift forms", "\x1b[5^\x1b[3$", {"\0\x84"s, "\0S"s}},
        Case{"Shift+Tab", "\x1b[Z", {"\0\x0f"s}},
        Case{"Alt+letter as its scan code, never Esc",
             "\x1bq\x1b"
             "A\x1bm",
             {"\0\x10"s, "\0\x1e"s, "\0\x32"s}},
        Case{"Alt+digit",
             "\x1b"
             "1\x1b"
             "0",
             {"\0\x78"s, "\0\x81"s}},
        Case{"Alt+O alone after the pause", "\x1bO", {"\0\x18"s}},
        Case{"keypad in application mode", "\x1bOM\x1bOk\x1bOp", {"\r", "+", "0"}},
        Case{"unknown sequences dropped whole", "\x1b[?1;2c\x1b[200~x\x1b[9999z\x1b[I", {"x"}},
        Case{"Alt with a symbol dropped", "\x1b-\x1b\r", {}},
        Case{"a cut-off sequence is never an Esc", "\x1b[1;", {}},
        Case{"an overlong sequence is dropped whole",
             "\x1b[" + std::string(100, '1') + "~b",
             {"b"}}),
    [](const auto& test) { return testName(test.param.what); });

// In Latin-1 the byte 0xE9 is e acute by itself and becomes 0x82 in code page 437. 0x9B gives no
// key and does not swallow the 'a' after it.
TEST(KeyDecoder, OneByteEncodingReadsLatin1) {
  EXPECT_EQ(decodeAll("\xe9\x9b"
                      "a",
                      KeyDecoder::Encoding::Latin1),
            (std::vector<std::string>{"\x82", "a"}));
}

// The pause decides: an Esc followed by a letter within the pause is Alt; the
// same bytes apart are Esc and the letter.
TEST(KeyDecoder, LoneEscIsToldFromAltByThePause) {
  KeyDecoder d;
  std::deque<std::string> keys;
  d.feed("\x1b", 100, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(d.deadlineMs(), 100 + kEscapeTimeoutMs);
  // One millisecond before the deadline the Esc must still be waiting, so that the x can join it.
  d.expire(100 + kEscapeTimeoutMs - 1, keys);
  EXPECT_TRUE(keys.empty());
  d.feed("x", 110, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.front(), "\0\x2d"s);  // Alt+X

  keys.clear();
  d.feed("\x1b", 200, keys);
  // This feed comes exactly at the deadline with no expire call before it: feed itself must settle
  // the old Esc first, then read x as a plain key.
  d.feed("x", 200 + kEscapeTimeoutMs, keys);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
            (std::vector<std::string>{"\x1b", "x"}));
  // With nothing waiting there is no deadline, which is given as -1.
  EXPECT_EQ(d.deadlineMs(), -1);
}

// A sequence split over two reads within the pause is still one key.
// What the terminal's own entry names comes before the built-in table
// (ESC [ P is F1 there), also split across reads; the rest is as before.
TEST(KeyDecoder, TheTerminalsOwnSequencesFirst) {
  KeyDecoder d;
  d.addSequence("\x1b[P", "\0S"s);  // Delete
  d.addSequence("\x1bOw", "7");     // the keypad's upper left
  // Named twice, as st names Home its keypad's upper left: the first holds.
  d.addSequence("\x1b[P", "5");
  d.addSequence("\x1b[[Z", "\0;"s);  // F1, inside the console's ESC [ [ form
  d.addSequence("\x1b", "\0R"s);     // no sequence: ignored
  d.addSequence("[2~", "\0R"s);      // not begun by Esc: ignored
  std::deque<std::string> keys;
  d.feed("\x1b[", 0, keys);
  d.feed("Px\x1bOw\x1b[[Z\x1b[2~\x1b[A", 1, keys);
  d.feed("\x1b", 2, keys);
  d.expire(2 + kEscapeTimeoutMs, keys);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
            (std::vector<std::string>{"\0S"s, "x", "7", "\0;"s, "\0R"s, "\0H"s, "\x1b"}));
}

// A sequence split over two reads within the pause is still one key.
TEST(KeyDecoder, SequenceSplitAcrossReads) {
  KeyDecoder d;
  std::deque<std::string> keys;
  // No expire call follows: the final byte C completes "\x1b[1;5C", Ctrl+Right, and the key comes
  // out at once.
  d.feed("\x1b[", 0, keys);
  d.feed("1;5", 5, keys);
  d.feed("C", 10, keys);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), (std::vector<std::string>{"\0t"s}));
}

}  // namespace
}  // namespace toetsrap
