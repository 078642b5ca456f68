#include "screens/home_screen/hub_geometry.h"

#include <algorithm>
#include <cmath>

namespace sentrel::home {

HubGeometry hubGeometry(double width, double height) {
  HubGeometry g;
  g.diameter = 0.85 * std::min(width, height);
  g.innerRadius = 0.17 * g.diameter;
  g.areaSide = g.diameter + 40;
  g.labelDistance = 0.36 * g.diameter;
  return g;
}

double sliceStartDegrees(int index) { return index * 120.0 - 90.0 + kSliceGapDegrees / 2; }

std::optional<HubSlice> ringSliceAt(double dx, double dy, double diameter, double innerRadius) {
  const double d = std::sqrt(dx * dx + dy * dy);
  if (d < innerRadius || d > diameter / 2) return std::nullopt;
  double a = std::fmod(std::atan2(dy, dx) * 180.0 / M_PI + 90.0, 360.0);
  if (a < 0) a += 360.0;
  if (a >= 360.0) a -= 360.0;
  if (a < 120) return HubSlice::health;
  if (a < 240) return HubSlice::monitor;
  return HubSlice::versions;
}

Offset polar(double angleDegrees, double distance) {
  const double rad = angleDegrees * M_PI / 180.0;
  return {std::cos(rad) * distance, std::sin(rad) * distance};
}

}  // namespace sentrel::home
