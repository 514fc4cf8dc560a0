// FormatFloat: the numbers the charts' marks and axes show.
#include <gtest/gtest.h>

#include <limits>

#include "tee.h"

namespace {

TEST(TeeFormat, Table) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"#,##0.###", 1234567.891, "1,234,567.891"},
      {"#,##0", 999, "999"},
      {"#,##0", 1000, "1,000"},      // the first group
      {"#,##0", 100000, "100,000"},  // three digits before the group: no leading comma
      {"0", 1234, "1234"},           // no "," in the format: no groups
      {"#,##0", 2.5, "3"},           // an exact half goes away from zero, not to even
      {"#,##0", -2.5, "-3"},
      {"0.##", 0.125, "0.13"},
      {"#,##0.#", 0.25, "0.3"},
      {"#,##0.#", 9.96, "10"},       // rounding carries into a new digit
      {"#,##0.#", 999.95, "1,000"},  // and into a new group
      {"#,##0.#", 12.0, "12"},       // "#" decimals drop trailing zeros
      {"0.00", 1.5, "1.50"},         // "0" decimals keep them
      {"0.0#", 2, "2.0"},
      {"#,##0.#", -1234.56, "-1,234.6"},
      {"#,##0.#", -0.04, "0"},  // rounds to zero: no minus sign
      {"#,##0.#", -0.0, "0"},
      {"#,##0.#ms", 12.46, "12.5ms"},  // the unit after the digits is copied
      {"#,##0mbps", 0, "0mbps"},
      {"#,##0", 1e20, "100,000,000,000,000,000,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
}

TEST(TeeFormat, ValuesThatAreNoNumberAreNamedWithTheUnit) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FormatFloat("#,##0.#ms", inf), "INFms");
  EXPECT_EQ(FormatFloat("#,##0.#ms", -inf), "-INFms");
  EXPECT_EQ(FormatFloat("#,##0.#", std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FormatFloat("#,##0", -std::numeric_limits<double>::quiet_NaN()), "NAN");
}

}  // namespace
