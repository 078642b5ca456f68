#include "screens/home_screen/hub_geometry.h"

#include <algorithm>
#include <cmath>

namespace sentrel::home {

namespace {

constexpr double kInner = 0.17, kLabel = 0.36;

// How far above the centre the highest label sits (down: below it for the
// lowest), in D: from its angle's distance to 12 (or 6) o'clock.
double labelReach(int slices, bool down) {
  double nearest = 180;
  for (int i = 0; i < slices; ++i) {
    const double a = std::fmod(sliceLabelDegrees(i, slices) + (down ? 270 : 450), 360.0);
    nearest = std::min(nearest, std::min(a, 360 - a));
  }
  return kLabel * std::sin((90 - nearest) * M_PI / 180);
}

}  // namespace

HubGeometry hubGeometry(double width, double height, const HubRoom& room, int slices) {
  const double rise = labelReach(slices, false), drop = labelReach(slices, true);
  const double top = std::max(room.top, 0.0);
  const double bottom = room.bottom > 0 ? std::min(room.bottom, height) : height;
  const double half = room.labelHeight / 2;
  // What must stay clear above and below the centre for a diameter D: the
  // whole ring (D/2 each way) and the labels' boxes, which may reach past it.
  auto up = [&](double d) { return std::max(0.5 * d, rise * d + half); };
  auto down = [&](double d) { return std::max(0.5 * d, drop * d + half); };
  const double clear = 0.85 * std::min(width, height);
  const double band = bottom - top;
  double d = clear;
  if (up(d) + down(d) > band) {
    // The largest D whose ring and labels fit the band: each of the four
    // ways up and down can combine is linear in D.
    const double candidates[] = {band / 1.0, (band - half) / (0.5 + drop),
                                 (band - half) / (rise + 0.5), (band - 2 * half) / (rise + drop)};
    for (double c : candidates) d = std::min(d, c);
    d = std::max(d, 0.25 * clear);
  }
  HubGeometry g;
  g.diameter = d;
  g.innerRadius = kInner * d;
  g.areaSide = d + 40;
  g.labelDistance = kLabel * d;
  g.centerX = width / 2;
  // As near the page's centre as the band allows.
  const double lo = top + up(d), hi = bottom - down(d);
  g.centerY = lo <= hi ? std::clamp(height / 2, lo, hi) : (lo + hi) / 2;
  return g;
}

double sliceStartDegrees(int index, int slices) {
  return index * 360.0 / slices - 90.0 + kSliceGapDegrees / 2;
}

double sliceLabelDegrees(int index, int slices) {
  return index * 360.0 / slices - 90.0 + 180.0 / slices;
}

std::optional<int> ringSliceAt(double dx, double dy, double diameter, double innerRadius,
                               int slices) {
  const double d = std::sqrt(dx * dx + dy * dy);
  if (d < innerRadius || d > diameter / 2) return std::nullopt;
  double a = std::fmod(std::atan2(dy, dx) * 180.0 / M_PI + 90.0, 360.0);
  if (a < 0) a += 360.0;
  if (a >= 360.0) a -= 360.0;
  return std::min(static_cast<int>(a / (360.0 / slices)), slices - 1);
}

Offset polar(double angleDegrees, double distance) {
  const double rad = angleDegrees * M_PI / 180.0;
  return {std::cos(rad) * distance, std::sin(rad) * distance};
}

}  // namespace sentrel::home
