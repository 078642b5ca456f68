#include "screens/home_screen/hub_geometry.h"

#include <algorithm>
#include <cmath>

namespace sentrel::home {

namespace {

constexpr double kInner = 0.17, kLabel = 0.36;
// The Health and Versions labels sit this far above the centre, in D.
const double kUpperLabelRise = kLabel * std::sin(30 * M_PI / 180);

}  // namespace

HubGeometry hubGeometry(double width, double height, const HubRoom& room) {
  const double top = std::max(room.top, 0.0);
  const double bottom = room.bottom > 0 ? std::min(room.bottom, height) : height;
  const double half = room.labelHeight / 2;
  // What must stay clear above and below the centre for a diameter D:
  // up = max(rise D + half, inner D), down = kLabel D + half.
  const double rise = std::max(kUpperLabelRise, kInner);
  double d = 0.85 * std::min(width, height);
  const double band = bottom - top;
  if ((rise + kLabel) * d + 2 * half > band)
    d = std::max((band - 2 * half) / (rise + kLabel), 0.25 * d);
  const double up = std::max(kUpperLabelRise * d + half, kInner * d);
  const double down = kLabel * d + half;
  HubGeometry g;
  g.diameter = d;
  g.innerRadius = kInner * d;
  g.areaSide = d + 40;
  g.labelDistance = kLabel * d;
  g.centerX = width / 2;
  // As near the page's centre as the band allows.
  const double lo = top + up, hi = bottom - down;
  g.centerY = lo <= hi ? std::clamp(height / 2, lo, hi) : (lo + hi) / 2;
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
