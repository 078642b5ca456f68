// Cairo drawing shared by the tiles and the hub.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace sentrel::ui {

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double radius);

// A soft halo around a circle of the given radius, fading out over blur
// pixels, in the given colour (its own opacity included).
void circleGlow(cairo_t* cr, double cx, double cy, double radius, double blur, std::uint32_t argb);

}  // namespace sentrel::ui
