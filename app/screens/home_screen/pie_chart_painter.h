// Paints the hub's ring: a slice for each colour, with 4-degree gaps.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sentrel::home {

class PieChartPainter {
 public:
  // Slice colour classes (ui/text_color.h) in slice order, clockwise from 12
  // o'clock.
  using Colors = std::vector<std::string>;
  // The ARGB colour the theme gives a colour class.
  using Resolve = std::function<std::uint32_t(const std::string& colorClass)>;

  PieChartPainter(std::shared_ptr<const Colors> colors, double innerRadius)
      : colors(std::move(colors)), innerRadius(innerRadius) {}

  // Draws on a square canvas of the given side, centred on its middle.
  void paint(cairo_t* cr, double side, const Resolve& resolve) const;
  // Yes when the colour list is not the very list the old painter had, or
  // the inner radius differs.
  bool drawsDifferentlyFrom(const PieChartPainter& old) const;

  std::shared_ptr<const Colors> colors;
  double innerRadius;
};

}  // namespace sentrel::home
