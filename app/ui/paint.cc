/*
 * Adds a rounded rectangle to the current path for the caller to fill or stroke, and paints a halo
 * by filling a disc with a radial gradient.
 */
#include "ui/paint.h"

#include <algorithm>
#include <cmath>

namespace sentrel::ui {

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Capped at half the shorter side so that the corner arcs cannot overlap: a 40 by 20 box asked
  // for radius 16 gets 10, and so round ends.
  const double r = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void circleGlow(cairo_t* cr, double cx, double cy, double radius, double blur, std::uint32_t argb) {
  if (blur <= 0) return;
  const double r = ((argb >> 16) & 0xFF) / 255.0, g = ((argb >> 8) & 0xFF) / 255.0,
               b = (argb & 0xFF) / 255.0, a = ((argb >> 24) & 0xFF) / 255.0;
  // A blurred disc: full strength a little inside the edge, then a
  // Gaussian-like fall-off to nothing at edge + blur.
  const double inner = std::max(0.0, radius - blur / 2);
  const double outer = radius + blur;
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, inner, cx, cy, outer);
  const int steps = 8;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double falloff = std::exp(-4.0 * t * t);
    // The factor 1 - t brings the last stop to zero, where the exponential alone would leave about
    // 2 % and a visible rim. At t = 0.5 the opacity is 0.5 * exp(-1), about 18 % of the full one.
    cairo_pattern_add_color_stop_rgba(p, t, r, g, b, a * (1.0 - t) * falloff + 0.0);
  }
  cairo_save(cr);
  cairo_set_source(cr, p);
  cairo_arc(cr, cx, cy, outer, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(p);
}

}  // namespace sentrel::ui
