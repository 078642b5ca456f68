#include "net/decimal.h"

#include <charconv>
#include <cmath>

namespace sentrel {

std::string fixedDecimal(double value, int decimals) {
  // to_chars never looks at the locale, unlike printf.
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "";
  return std::string(buf, end);
}

}  // namespace sentrel
