// Paints the hub's ring: three 116-degree slices with 4-degree gaps.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>

namespace sentrel::home {

class PieChartPainter {
 public:
  // Slice colours in slice order Health, Monitor, Versions.
  using Colors = std::array<std::uint32_t, 3>;

  PieChartPainter(std::shared_ptr<const Colors> colors, double innerRadius)
      : colors(std::move(colors)), innerRadius(innerRadius) {}

  // Draws on a square canvas of the given side, centred on its middle.
  void paint(cairo_t* cr, double side) const;
  // Yes when the colour list is not the very list the old painter had, or
  // the inner radius differs.
  bool shouldRepaint(const PieChartPainter& old) const;

  std::shared_ptr<const Colors> colors;
  double innerRadius;
};

}  // namespace sentrel::home
