// The dark theme and the fixed 1.4 text scale.
#pragma once

#include <string>

namespace sentrel::theme {

inline constexpr double kTextScale = 1.4;

// Applies the dark theme, the stylesheet assets/theme.css and pins the text
// scale so that the desktop's setting cannot change it.
void apply(const std::string& assetsPath);

}  // namespace sentrel::theme
