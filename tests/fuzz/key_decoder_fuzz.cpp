// Arbitrary bytes at arbitrary times: the decoder never crashes, every key is
// in PC form, no Esc key comes without an Esc byte, and nothing waits forever.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/codec/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the encoding; then each chunk is a length byte, a
  // pause byte (ms since the last chunk) and the chunk's bytes.
  toetsrap::KeyDecoder decoder((data[0] & 1) != 0 ? toetsrap::KeyDecoder::Encoding::Latin1
                                                  : toetsrap::KeyDecoder::Encoding::Utf8);
  std::deque<std::string> keys;
  std::int64_t nowMs = 0;
  std::size_t escBytes = 0, inputBytes = 0;
  for (std::size_t i = 1; i + 2 <= size;) {
    const std::size_t length = data[i] % 16;
    nowMs += data[i + 1];
    i += 2;
    const std::size_t take = length < size - i ? length : size - i;
    const std::string_view chunk(reinterpret_cast<const char*>(data + i), take);
    for (const char ch : chunk) escBytes += ch == '\x1b';
    inputBytes += take;
    decoder.feed(chunk, nowMs, keys);
    if ((data[i - 1] & 0x80) != 0) decoder.expire(nowMs, keys);
    i += take;
  }
  decoder.expire(nowMs + toetsrap::kEscapeTimeoutMs, keys);
  if (decoder.deadlineMs() != -1) __builtin_trap();
  if (keys.size() > inputBytes) __builtin_trap();
  std::size_t escKeys = 0;
  for (const std::string& key : keys) {
    const bool oneByte = key.size() == 1 && key[0] != '\0';
    const bool extended = key.size() == 2 && key[0] == '\0' && key[1] != '\0';
    if (!oneByte && !extended) __builtin_trap();
    escKeys += key == "\x1b";
  }
  if (escKeys > escBytes) __builtin_trap();
  return 0;
}
