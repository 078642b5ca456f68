// Numbers as text with "." as the decimal mark, whatever the desktop's locale.
#pragma once

#include <string>

namespace sentrel {

// The value rounded to that many decimals ("4.5", "2.0").
std::string fixedDecimal(double value, int decimals);

}  // namespace sentrel
