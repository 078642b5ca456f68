// Where the hub's parts lie, from the window's size alone.
#pragma once

#include <optional>

namespace sentrel::home {

struct HubGeometry {
  double diameter = 0;              // D: the pie's diameter
  double innerRadius = 0;           // r: the ring's inner radius and the disc's radius
  double areaSide = 0;              // the hub area, a square of side D + 40
  double labelDistance = 0;         // slice labels' centres from the hub's centre
  double centerX = 0, centerY = 0;  // the hub's centre in the page
};

// The part of the page that no overlay covers, from top to bottom, and the
// size of a slice label's box.
struct HubRoom {
  double top = 0;
  double bottom = 0;  // 0: the page's height
  double labelWidth = 0, labelHeight = 0;
};

// Centred on the page while nothing covers it. Overlays that would cover the
// ring or a slice label move the hub up or down within the free band and,
// only when that is not enough, shrink it (never above its size on a clear
// page, always with the same proportions): the ring stays whole. The labels
// of that many slices lie around it.
HubGeometry hubGeometry(double width, double height, const HubRoom& room, int slices);

// The slices share the ring equally, the first starting at 12 o'clock, with
// this gap between each two.
inline constexpr double kSliceGapDegrees = 4;
constexpr double sliceSweepDegrees(int slices) { return 360.0 / slices - kSliceGapDegrees; }

// Start of slice i of that many in degrees, clockwise from the positive x
// axis (y down).
double sliceStartDegrees(int index, int slices);
// Where slice i's label lies: the middle of its sector.
double sliceLabelDegrees(int index, int slices);

// The slice a tap at (dx, dy) from the pie's centre falls on; none on the disc
// or outside the ring. A tap in a gap counts for the slice whose sector holds it.
std::optional<int> ringSliceAt(double dx, double dy, double diameter, double innerRadius,
                               int slices);

struct Offset {
  double x = 0, y = 0;
};
// The point at that angle (degrees, clockwise from the positive x axis) and distance.
Offset polar(double angleDegrees, double distance);

}  // namespace sentrel::home
