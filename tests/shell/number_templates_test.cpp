// The templates the screens use, and the overflow and rounding rules.
#include "shell/number_templates.h"

#include <gtest/gtest.h>

namespace toetsrap {
namespace {

struct Case {
  const char* templateText;
  double value;
  const char* text;
};

// Each '#' is one position and other characters are copied, so a leading 0 is literal text. A
// value too wide for its field is written in full between a '%' and a space: 12345 in four
// positions gives "%12345 ", and text after the field still follows, as in "%1000 :".
TEST(FormatNumber, LaysValuesIntoTheProgramsTemplates) {
  const Case cases[] = {
      {"####", 0, "   0"},
      {"####", 245, " 245"},
      {"####", 12345, "%12345 "},
      {"Fouten :####", 0, "Fouten :   0"},
      {"Tijd : ##.##", 0, "Tijd :  0.00"},
      {"Gemiddeld aantal tekens per minuut : ####", 0, "Gemiddeld aantal tekens per minuut :    0"},
      {"###", 7, "  7"},
      {"##", 1, " 1"},
      {"##", 59, "59"},
      {"0#", 0, "00"},
      {"0#", 5, "05"},
      {"###:", 2, "  2:"},
      {"###:", 1000, "%1000 :"},
      {"##.##", 0.5, " 0.50"},
      {"##.", 7, "  7"},  // a point with no decimals still widens the field
      {"####", 9999, "9999"},
      {"###:", 999, "999:"},
      // Whole numbers on both sides of 2^53, where the digits change method.
      {"################", 9007199254740991, "9007199254740991"},
      {"################", 9007199254740992, "9007199254740992"},
      {"#####################", 1e20, "100000000000000000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(c.templateText, c.value), c.text)
        << '"' << c.templateText << "\" with " << c.value;
}

TEST(FormatNumber, RoundsHalvesAwayFromZeroWithCarry) {
  const Case cases[] = {
      {"##.#", 1.25, " 1.3"},     {"##.#", 1.24, " 1.2"},    {"##", 9.5, "10"},
      {"#.##", 9.995, "%9.995 "}, {"##.##", 9.995, "10.00"}, {"##", 2.5, " 3"},
      {"##.##", -0.125, "-0.13"}, {".##", 0.5, ".50"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(c.templateText, c.value), c.text)
        << '"' << c.templateText << "\" with " << c.value;
}

// The minus sign uses a '#' like a digit does: -999 just fills four positions, while -1000 needs
// five and overflows.
TEST(FormatNumber, NegativeValuesTakeAPositionForTheirSign) {
  const Case cases[] = {
      {"####", -12, " -12"},
      {"####", -999, "-999"},
      {"####", -1000, "%-1000 "},
      {"0#", -5, "0%-5 "},  // the 0 is literal text
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(c.templateText, c.value), c.text)
        << '"' << c.templateText << "\" with " << c.value;
}

TEST(FormatNumber, WholeNumbersAreWrittenExactly) {
  // Doubles of this size lie 16 apart, so the literal ending in 678 is stored as the number ending
  // in 680, and those are the digits expected.
  EXPECT_EQ(formatNumber("#", 123456789012345678.0), "%123456789012345680 ");
  EXPECT_EQ(formatNumber("#", 36000), "%36000 ");
}

}  // namespace
}  // namespace toetsrap
