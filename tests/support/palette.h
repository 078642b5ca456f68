// The theme's colours as ARGB values: what the tests expect GTK to compute
// from assets/theme.css.
#pragma once

#include <cstdint>

namespace sentrel::palette {

inline constexpr std::uint32_t green = 0xFF4CAF50;
inline constexpr std::uint32_t red = 0xFFF44336;
inline constexpr std::uint32_t orange = 0xFFFF9800;
inline constexpr std::uint32_t yellow = 0xFFFFEB3B;
inline constexpr std::uint32_t blue = 0xFF2196F3;
inline constexpr std::uint32_t cyan = 0xFF00BCD4;
inline constexpr std::uint32_t grey = 0xFF9E9E9E;
inline constexpr std::uint32_t white = 0xFFFFFFFF;
inline constexpr std::uint32_t black = 0xFF000000;
inline constexpr std::uint32_t apiService = 0xFFBB86FC;
inline constexpr std::uint32_t coreService = 0xFF6B9BFF;

// Colour scheme of the dark theme.
inline constexpr std::uint32_t primary = 0xFF2196F3;
inline constexpr std::uint32_t onPrimary = 0xFF000000;
inline constexpr std::uint32_t secondary = 0xFF03DAC6;
inline constexpr std::uint32_t onSecondary = 0xFF000000;
inline constexpr std::uint32_t error = 0xFFCF6679;
inline constexpr std::uint32_t onError = 0xFF000000;
inline constexpr std::uint32_t surface = 0xFF000000;
inline constexpr std::uint32_t onSurface = 0xFFFFFFFF;
inline constexpr std::uint32_t background = 0xFF121212;
inline constexpr std::uint32_t onBackground = 0xFFFFFFFF;

// The colour with its opacity set to percent %.
constexpr std::uint32_t withOpacity(std::uint32_t argb, double percent) {
  const auto alpha = static_cast<std::uint32_t>(percent * 255.0 / 100.0 + 0.5);
  return (argb & 0x00FFFFFFu) | ((alpha > 255 ? 255u : alpha) << 24);
}

}  // namespace sentrel::palette
