/*
 * Draws each slice as one closed path between two arcs, filled and then outlined in the same
 * resolved colour at two opacities.
 */
#include "screens/home_screen/pie_chart_painter.h"

#include <cmath>

#include "screens/home_screen/hub_geometry.h"
#include "ui/paint.h"

namespace sentrel::home {

void PieChartPainter::paint(cairo_t* cr, double side, const Resolve& resolve) const {
  if (!colors) return;
  const double c = side / 2, outer = side / 2;
  const double toRad = M_PI / 180.0;
  cairo_save(cr);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  const int n = static_cast<int>(colors->size());
  for (int i = 0; i < n; ++i) {
    const double start = sliceStartDegrees(i, n) * toRad;
    const double end = start + sliceSweepDegrees(n) * toRad;
    cairo_new_path(cr);
    // The outer arc runs forwards and the inner one backwards, so cairo links their ends with a
    // straight edge and closing the path adds the other.
    cairo_arc(cr, c, c, outer, start, end);
    cairo_arc_negative(cr, c, c, innerRadius, end, start);
    cairo_close_path(cr);
    const std::uint32_t color = resolve((*colors)[i]);
    ui::setSource(cr, ui::withOpacity(color, 15));
    // Keeps the path, which the stroke below still needs.
    cairo_fill_preserve(cr);
    ui::setSource(cr, ui::withOpacity(color, 50));
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

bool PieChartPainter::drawsDifferentlyFrom(const PieChartPainter& old) const {
  return colors != old.colors || innerRadius != old.innerRadius;
}

}  // namespace sentrel::home
