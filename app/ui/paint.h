// Cairo drawing shared by the tiles and the hub.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace sentrel::ui {

// The ARGB colour with its opacity set to percent %.
constexpr std::uint32_t withOpacity(std::uint32_t argb, double percent) {
  const auto alpha = static_cast<std::uint32_t>(percent * 255.0 / 100.0 + 0.5);
  return (argb & 0x00FFFFFFu) | ((alpha > 255 ? 255u : alpha) << 24);
}

inline void setSource(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double radius);

// A soft halo around a circle of the given radius, fading out over blur
// pixels, in the given colour (its own opacity included).
void circleGlow(cairo_t* cr, double cx, double cy, double radius, double blur, std::uint32_t argb);

}  // namespace sentrel::ui
