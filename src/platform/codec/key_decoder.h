// Turns the bytes a terminal sends into PC keys (one byte, or NUL plus the
// scan-code character). Pure: bytes and the time they arrived go in, keys come
// out, so the decoding is tested as a table and fuzzed without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toetsrap {

// A lone Esc is told from the start of a sequence by this much silence.
inline constexpr std::int64_t kEscapeTimeoutMs = 25;

class KeyDecoder {
 public:
  // How bytes above 0x7F are read: UTF-8, or one byte per character (ISO 8859-1).
  enum class Encoding { Utf8, Latin1 };

  explicit KeyDecoder(Encoding encoding = Encoding::Utf8) : encoding_(encoding) {}

  // A sequence the terminal's own description names for a key: it means that
  // key, before what the built-in table would make of it.
  void addSequence(std::string bytes, std::string key);

  // Decodes bytes that arrived at nowMs; finished keys are appended to keys.
  void feed(std::string_view bytes, std::int64_t nowMs, std::deque<std::string>& keys);
  // Settles what has waited kEscapeTimeoutMs: a lone Esc becomes the Esc key, an
  // unfinished sequence is dropped.
  void expire(std::int64_t nowMs, std::deque<std::string>& keys);
  // When expire next has work (-1: nothing waits).
  std::int64_t deadlineMs() const;

 private:
  enum class State { Ground, Escape, Csi, LinuxFunction, Ss3, Utf8 };

  void byte(std::uint8_t input, std::deque<std::string>& keys);
  void ground(std::uint8_t input, std::deque<std::string>& keys);
  void escape(std::uint8_t input, std::deque<std::string>& keys);
  void csi(std::uint8_t input, std::deque<std::string>& keys);
  void ss3(std::uint8_t input, std::deque<std::string>& keys);
  void utf8(std::uint8_t input, std::deque<std::string>& keys);
  void startSequence(State next);
  // The terminal's own key for the sequence read so far; nullptr: none.
  const std::string* ownKey() const;

  Encoding encoding_;
  State state_ = State::Ground;
  std::int64_t lastByteMs_ = 0;
  std::string params_;    // parameter bytes of the sequence being read
  bool spoiled_ = false;  // the sequence is too long or of a kind we drop
  char32_t codePoint_ = 0;
  int continuationBytes_ = 0;  // UTF-8 bytes still missing
  char32_t minimumCodePoint_ = 0;
  std::vector<std::pair<std::string, std::string>> ownSequences_;
  std::string raw_;  // the sequence's bytes from its Esc, while own ones are known
};

}  // namespace toetsrap
