// Any template and any value: no crash, and the text either keeps the
// template's width or shows the overflow mark.
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/number_templates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  if (value != value) return 0;  // NaN is never passed
  const std::string templateText(reinterpret_cast<const char*>(data + sizeof value),
                                 size - sizeof value);
  const std::string text = toetsrap::formatNumber(templateText, value);
  const bool fits = text.size() == templateText.size();
  if (!fits && text.find('%') == std::string::npos) __builtin_trap();
  return 0;
}
