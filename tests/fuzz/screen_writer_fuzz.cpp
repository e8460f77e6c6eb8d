// Arbitrary screens, changes, sizes and suspensions on a few terminals: what
// the screen writer sends makes a terminal model show each screen as it is.
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/screen_writer_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string why = toetsrap::testing::replayMismatch(data, size);
  if (!why.empty()) {
    std::fprintf(stderr, "screen writer: %s\n", why.c_str());
    __builtin_trap();
  }
  return 0;
}
