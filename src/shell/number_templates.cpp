// Decimal arithmetic on digit strings, so that rounding to the field follows
// the written value, not its binary neighbour.
#include "shell/number_templates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace toetsrap {

namespace {

bool isFieldChar(char ch) { return ch == '#' || ch == '.'; }

// Below 2^53 every whole double is exact, and so are its digits.
constexpr double kExactWholeLimit = 9007199254740992.0;

// |value| written in plain decimal with at most 15 significant digits.
std::string plainDecimal(double magnitude) {
  char buf[400];
  // Whole numbers below 2^53 are exact in both forms; digits by hand are much
  // cheaper than printf, and the clock shows three numbers every second.
  if (magnitude == std::floor(magnitude) && magnitude < kExactWholeLimit) {
    return std::to_string(static_cast<std::uint64_t>(magnitude));
  }
  if (magnitude == std::floor(magnitude) && magnitude < 1e300) {
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.14e", magnitude);
  const std::string text(buf);
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  const int exponent = std::atoi(text.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string intPart;
  std::string fracPart;
  if (exponent >= 0) {
    if (static_cast<int>(digits.size()) <= exponent + 1) {
      intPart = digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0');
    } else {
      intPart = digits.substr(0, static_cast<std::size_t>(exponent + 1));
      fracPart = digits.substr(static_cast<std::size_t>(exponent + 1));
    }
  } else {
    intPart = "0";
    fracPart = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return fracPart.empty() ? intPart : intPart + "." + fracPart;
}

// Adds one to the last digit of a digit string; returns false on carry out.
bool incrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

}  // namespace

std::string formatNumber(std::string_view templateText, double value) {
  std::size_t fieldStart = 0;
  while (fieldStart < templateText.size() && !isFieldChar(templateText[fieldStart])) ++fieldStart;
  std::size_t fieldEnd = fieldStart;
  while (fieldEnd < templateText.size() && isFieldChar(templateText[fieldEnd])) ++fieldEnd;
  const std::string_view before = templateText.substr(0, fieldStart);
  const std::string_view field = templateText.substr(fieldStart, fieldEnd - fieldStart);
  const std::string_view after = templateText.substr(fieldEnd);

  std::size_t point = std::string_view::npos;  // by hand: a field is a few characters
  for (std::size_t i = 0; i < field.size() && point == std::string_view::npos; ++i)
    if (field[i] == '.') point = i;
  const std::size_t integerPositions = point == std::string_view::npos ? field.size() : point;
  const std::size_t decimalPositions =
      point == std::string_view::npos ? 0 : field.size() - point - 1;

  const bool negative = value < 0;
  // Whole numbers into a field without decimals, as the test clock writes three
  // every second: nothing to round, so the text is laid out in one buffer.
  constexpr std::size_t kShortTemplate = 48;
  if (point == std::string_view::npos && !field.empty() && templateText.size() <= kShortTemplate &&
      value == std::floor(value) && std::fabs(value) < kExactWholeLimit) {
    char digits[16];  // 2^53 has 16
    char* const digitsEnd = digits + sizeof digits;
    char* first = digitsEnd;
    for (auto magnitude = static_cast<std::uint64_t>(std::fabs(value));
         first == digitsEnd || magnitude != 0; magnitude /= 10)
      *--first = static_cast<char>('0' + magnitude % 10);
    const auto bodySize = static_cast<std::size_t>(digitsEnd - first) + (negative ? 1 : 0);
    char text[kShortTemplate + sizeof digits + 3];
    char* out = std::copy(before.begin(), before.end(), text);
    if (bodySize > field.size()) {
      *out++ = '%';
      if (negative) *out++ = '-';
      out = std::copy(first, digitsEnd, out);
      *out++ = ' ';
    } else {
      out = std::fill_n(out, field.size() - bodySize, ' ');
      if (negative) *out++ = '-';
      out = std::copy(first, digitsEnd, out);
    }
    out = std::copy(after.begin(), after.end(), out);
    return std::string(text, out);
  }
  if (!std::isfinite(value))
    return std::string(before) + "%" + (negative ? "-" : "") + "INF " + std::string(after);
  const std::string written = plainDecimal(std::fabs(value));
  const std::size_t dot = written.find('.');
  std::string intDigits = written.substr(0, dot);
  std::string fracDigits = dot == std::string::npos ? "" : written.substr(dot + 1);

  if (fracDigits.size() > decimalPositions) {
    const bool roundUp = fracDigits[decimalPositions] >= '5';
    fracDigits.resize(decimalPositions);
    if (roundUp && !incrementDigits(fracDigits) && !incrementDigits(intDigits))
      intDigits.insert(0, "1");
  } else {
    fracDigits.append(decimalPositions - fracDigits.size(), '0');
  }
  while (intDigits.size() > 1 && intDigits.front() == '0') intDigits.erase(0, 1);
  if (intDigits == "0" && integerPositions == 0) intDigits.clear();

  const bool allZero = intDigits.find_first_not_of('0') == std::string::npos &&
                       fracDigits.find_first_not_of('0') == std::string::npos;
  const bool showMinus = negative && !allZero;
  std::string body = showMinus ? "-" + intDigits : intDigits;
  if (body.size() > integerPositions) {
    return std::string(before) + "%" + (negative ? "-" : "") + written + " " + std::string(after);
  }
  if (decimalPositions > 0) body += "." + fracDigits;
  if (body.size() < field.size()) body.insert(0, field.size() - body.size(), ' ');
  return std::string(before) + body + std::string(after);
}

}  // namespace toetsrap
