// The hub's colour rules and geometry, as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "screens/home_screen/hub_geometry.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/home_screen/pie_chart_painter.h"
#include "screens/home_screen/status_colors.h"
#include "ui/text_color.h"

// Cases name only the members that matter to them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace sentrel;
using home::HubInputs;

// Checks how the hub turns its inputs into colour classes, its window size into a layout, and a
// tap into a slice. The colour and geometry rules are plain functions fed from tables, while the
// painter draws on an in-memory cairo image whose pixels are read back. Slices are numbered
// clockwise from 12 o'clock, and the same numbering runs through the start angles, the label
// positions, the tap test and the painter's colour list. Angles passed to the geometry start at 3
// o'clock with y pointing down, so 12 o'clock is -90 degrees.
TEST(SeverityClass, EachSeverity) {
  const std::vector<std::pair<int, std::string>> cases = {
      {5, "severity-5"}, {4, "severity-4"}, {3, "severity-3"},       {2, "severity-2"},
      {1, "severity-1"}, {0, "severity-0"}, {6, "severity-unknown"}, {-1, "severity-unknown"},
  };
  // The values 6 and -1 lie just outside 0 to 5 and get the unknown class; they are not clamped to
  // the nearest severity.
  for (const auto& [severity, cls] : cases)
    EXPECT_EQ(ui::severityClass(severity), cls) << "severity " << severity;
}

// One set of inputs with the three classes expected from it. Members a case leaves out keep the
// defaults of HubInputs, under which both sources count as set up: the empty first case gives
// attention, not not-set-up.
struct ColorCase {
  const char* name;
  HubInputs in;
  // In order: the rim, the health slice and the monitor slice.
  const char *status, *health, *monitor;
};

TEST(HubColors, RimAndSlices) {
  // The cases fix which rule wins for the rim. Both sources failing gives attention even over a
  // kept severity 5, but with Zabbix alone failing the kept severity 5 still colours the rim.
  // Severities 4 and 5 pass their own class to the rim, lower ones turn it to attention, and a
  // core that is not ok with no problems open makes it failing. A source that is not set up does
  // not count against the rim.
  const std::vector<ColorCase> cases = {
      {"start, nothing refreshed yet", {}, "attention", "no-data", "no-data"},
      {"all well",
       {.healthConnected = true, .healthStatus = "ok", .zabbixConnected = true},
       "ok",
       "ok",
       "ok"},
      {"degraded core, no problems",
       {.healthConnected = true, .healthStatus = "degraded", .zabbixConnected = true},
       "failing",
       "failing",
       "ok"},
      {"core without status in its document",
       {.healthConnected = true, .healthStatus = "unknown", .zabbixConnected = true},
       "failing",
       "failing",
       "ok"},
      {"highest severity 3: problems present",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 2,
        .maxSeverity = 3},
       "attention",
       "ok",
       "severity-3"},
      {"highest severity 2",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 1,
        .maxSeverity = 2},
       "attention",
       "ok",
       "severity-2"},
      {"highest severity 1",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 1,
        .maxSeverity = 1},
       "attention",
       "ok",
       "severity-1"},
      {"highest severity 0",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 3,
        .maxSeverity = 0},
       "attention",
       "ok",
       "severity-0"},
      {"one severity-5 problem",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 1,
        .maxSeverity = 5,
        .criticalProblems = 1},
       "severity-5",
       "ok",
       "severity-5"},
      {"severity 4 is critical",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 2,
        .maxSeverity = 4,
        .criticalProblems = 1},
       "severity-4",
       "ok",
       "severity-4"},
      {"Zabbix failing after success: grey slice, rim follows kept problems",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = false,
        .problemCount = 1,
        .maxSeverity = 5,
        .criticalProblems = 1},
       "severity-5",
       "ok",
       "no-data"},
      {"Zabbix failing, kept problems not critical",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = false,
        .problemCount = 2,
        .maxSeverity = 2},
       "attention",
       "ok",
       "no-data"},
      {"core failing after success keeps its snapshot's colour",
       {.healthConnected = false, .healthStatus = "ok", .zabbixConnected = true},
       "ok",
       "ok",
       "ok"},
      {"both failing: orange even with a kept snapshot that is not ok",
       {.healthConnected = false,
        .healthStatus = "degraded",
        .zabbixConnected = false,
        .problemCount = 1,
        .maxSeverity = 5,
        .criticalProblems = 1},
       "attention",
       "failing",
       "no-data"},
      {"neither source set up: the rim is calm",
       {.healthSetUp = false, .zabbixSetUp = false},
       "not-set-up",
       "no-data",
       "no-data"},
      {"only health set up, all well",
       {.healthConnected = true, .healthStatus = "ok", .zabbixSetUp = false},
       "ok",
       "ok",
       "no-data"},
      {"only health set up and not connected",
       {.healthConnected = false, .zabbixSetUp = false},
       "attention",
       "no-data",
       "no-data"},
      {"only Zabbix set up, a Disaster open",
       {.healthSetUp = false,
        .zabbixConnected = true,
        .problemCount = 1,
        .maxSeverity = 5,
        .criticalProblems = 1},
       "severity-5",
       "no-data",
       "severity-5"},
      // One server of two down: never calm because it could not be asked.
      {"one of two servers unreachable, nothing open on the other",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .zabbixUnreachable = 1,
        .zabbixUnreachableText = "1 of 2 servers unreachable"},
       "attention",
       "ok",
       "no-data"},
      {"one of two servers unreachable, its Disaster kept",
       {.healthConnected = true,
        .healthStatus = "ok",
        .zabbixConnected = true,
        .problemCount = 1,
        .maxSeverity = 5,
        .criticalProblems = 1,
        .zabbixUnreachable = 1,
        .zabbixUnreachableText = "1 of 2 servers unreachable"},
       "severity-5",
       "ok",
       "severity-5"},
  };
  for (const auto& c : cases) {
    // Three expectations share each case, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(home::overallStatusClass(c.in), std::string(c.status));
    EXPECT_EQ(home::healthSliceClass(c.in), std::string(c.health));
    EXPECT_EQ(home::monitorSliceClass(c.in), std::string(c.monitor));
  }
  // Zabbix counts as connected here because one server still answers, yet the words must report
  // the one that does not, using the text given in the inputs.
  const home::HubInputs partly{.healthConnected = true,
                               .healthStatus = "ok",
                               .zabbixConnected = true,
                               .zabbixUnreachable = 1,
                               .zabbixUnreachableText = "1 of 2 servers unreachable"};
  EXPECT_EQ(home::statusWords(partly), "1 of 2 servers unreachable");
}

TEST(HubGeometry, ThousandByEightHundredWindow) {
  // The ring is 0.85 of the shorter side: 0.85 * 800 = 680. The disc's radius is 0.17 of that,
  // 115.6, and the labels sit at 0.36 of it, 244.8 from the centre.
  const auto g = home::hubGeometry(1000, 800, {}, 3);
  EXPECT_DOUBLE_EQ(g.diameter, 680);
  EXPECT_NEAR(g.innerRadius, 115.6, 1e-9);
  EXPECT_DOUBLE_EQ(g.areaSide, 720);
  EXPECT_NEAR(g.labelDistance, 244.8, 1e-9);
  // The shorter side decides, whichever it is.
  EXPECT_DOUBLE_EQ(home::hubGeometry(800, 1000, {}, 3).diameter, 680);
}

TEST(HubGeometry, OverlaysMoveTheHubFirstAndShrinkItOnlyWhenTheyMust) {
  // Label boxes as the hub measures them at the text scale.
  const double lw = 157, lh = 84;
  struct Case {
    const char* name;
    double width, height, top, bottom;  // bottom 0: nothing at the bottom
    double diameter;                    // expected; 0: smaller than on a clear page
  };
  // At 3840x2160 the clear diameter is 0.85 * 2160 = 1836. Overlays at 100 and 2040 leave a band
  // of 1940, so the ring keeps its size and only moves. Overlays at 150 and 1950 leave 1800, which
  // becomes the diameter.
  const std::vector<Case> cases = {
      {"clear page", 1000, 800, 0, 0, 680},
      {"small banner fits below", 1920, 1080, 0, 1080 - 120, 918},
      {"card and banner at 1280x720", 1280, 720, 140, 720 - 190, 0},
      {"card and banner at 1000x700", 1000, 700, 150, 700 - 210, 0},
      {"card and banner at 3840x2160: moved, not shrunk", 3840, 2160, 100, 2160 - 120, 1836},
      {"card and banner at 3840x2160: shrunk to the band", 3840, 2160, 150, 2160 - 210, 1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = home::hubGeometry(
        c.width, c.height, {.top = c.top, .bottom = c.bottom, .labelWidth = lw, .labelHeight = lh},
        3);
    // The size the ring would have without overlays. At 1280x720 that is 612, but the band from
    // 140 to 530 is only 390 high, so the ring has to come out smaller.
    const double clear = 0.85 * std::min(c.width, c.height);
    if (c.diameter > 0)
      EXPECT_NEAR(g.diameter, c.diameter, 1e-9);
    else
      EXPECT_LT(g.diameter, clear);
    // Same proportions whatever the size.
    EXPECT_NEAR(g.innerRadius, 0.17 * g.diameter, 1e-9);
    EXPECT_NEAR(g.labelDistance, 0.36 * g.diameter, 1e-9);
    // Overlays move the hub up or down only, never sideways.
    EXPECT_DOUBLE_EQ(g.centerX, c.width / 2);
    // The upper labels' tops and the Monitor label's bottom stay in the band.
    const double bottom = c.bottom > 0 ? c.bottom : c.height;
    // The upper labels lie 30 degrees above the horizontal, so their centres are half the label
    // distance above the hub's centre, and half a label height more reaches their top edge. The
    // 1e-9 allows for rounding.
    EXPECT_GE(g.centerY - g.labelDistance / 2 - lh / 2, c.top - 1e-9);
    // The Monitor label hangs straight below the centre, so the full label distance counts here.
    EXPECT_LE(g.centerY + g.labelDistance + lh / 2, bottom + 1e-9);
    EXPECT_GE(g.centerY - g.innerRadius, c.top - 1e-9);
    // The whole ring lies in the band.
    EXPECT_GE(g.centerY - g.diameter / 2, c.top - 1e-9);
    EXPECT_LE(g.centerY + g.diameter / 2, bottom + 1e-9);
  }
  // Centred while the band allows it.
  EXPECT_DOUBLE_EQ(home::hubGeometry(1920, 1080, {.labelWidth = lw, .labelHeight = lh}, 3).centerY,
                   540);
}

TEST(HubGeometry, LabelsSitInTheMiddleOfTheirSlices) {
  struct Case {
    double angle, x, y;
  };
  // The label distance of the 1000 by 800 window.
  const double d = 244.8;
  // Slice 0 has its middle at 2 o'clock, 30 degrees above the horizontal: x is d * sqrt(3) / 2,
  // about 212, and y is -122.4, negative because y grows downwards. Slice 1 points straight down
  // and slice 2 mirrors slice 0.
  for (auto c : std::vector<Case>{{home::sliceLabelDegrees(0, 3), d * std::sqrt(3) / 2, -d / 2},
                                  {home::sliceLabelDegrees(1, 3), 0, d},
                                  {home::sliceLabelDegrees(2, 3), -d * std::sqrt(3) / 2, -d / 2}}) {
    const auto p = home::polar(c.angle, d);
    EXPECT_NEAR(p.x, c.x, 1e-9) << c.angle;
    EXPECT_NEAR(p.y, c.y, 1e-9) << c.angle;
  }
}

TEST(HubGeometry, RingTapByAngle) {
  using home::HubSlice;
  // The ring runs from the disc's radius of 115.6 to 340, half the diameter, so 200 is well inside
  // it.
  const double D = 680, r = 115.6, mid = 200;  // a distance inside the ring
  // Taps are given relative to the hub's centre. Taking 90 off turns clock degrees into the angle
  // cos and sin expect: 120 becomes 30, which at distance 200 is x 173.2 and y 100.
  auto at = [&](double clockDegrees, double distance) {
    // Clockwise from 12 o'clock, y down.
    const double rad = (clockDegrees - 90) * M_PI / 180;
    return home::ringSliceAt(std::cos(rad) * distance, std::sin(rad) * distance, D, r, 3);
  };
  struct Case {
    const char* name;
    std::optional<int> got;
    std::optional<HubSlice> want;
  };
  // A boundary belongs to the slice that starts there, and a tap in a gap still counts: 119
  // degrees is health, 120 is monitor. Both edges of the ring are part of it. The cases that lie
  // exactly on an axis or edge pass coordinates directly, so that rounding in cos and sin cannot
  // push them over the line.
  const std::vector<Case> cases = {
      {"12 o'clock exactly", home::ringSliceAt(0, -mid, D, r, 3), HubSlice::health},
      {"4 o'clock (120 degrees)", at(120, mid), HubSlice::monitor},
      {"8 o'clock (240 degrees)", at(240, mid), HubSlice::versions},
      {"2 o'clock", at(60, mid), HubSlice::health},
      {"6 o'clock", home::ringSliceAt(0, mid, D, r, 3), HubSlice::monitor},
      {"10 o'clock", at(300, mid), HubSlice::versions},
      {"just before 12", at(359.9, mid), HubSlice::versions},
      {"in the gap before 4 o'clock", at(119, mid), HubSlice::health},
      {"on the disc", at(60, r - 0.5), std::nullopt},
      {"on the disc's edge", home::ringSliceAt(0, r, D, r, 3), HubSlice::monitor},
      {"on the outer edge", home::ringSliceAt(D / 2, 0, D, r, 3), HubSlice::health},
      {"outside the ring", at(60, D / 2 + 0.5), std::nullopt},
      {"the centre", home::ringSliceAt(0, 0, D, r, 3), std::nullopt},
  };
  for (const auto& c : cases) {
    // The tap test returns a plain index, so the HubSlice values must match the clockwise slice
    // numbers. Reordering that enum without the slices breaks this comparison.
    const std::optional<int> want =
        c.want ? std::optional(static_cast<int>(*c.want)) : std::nullopt;
    EXPECT_EQ(c.got, want) << c.name;
  }
}

TEST(HubGeometry, SlicesRunFromTwelveToFourToEight) {
  // 12 o'clock is -90 degrees, and the slice starts half of a 4 degree gap later, at -88. Each
  // slice sweeps 120 - 4 = 116 degrees and the next starts 120 further on, so the last one ends at
  // 152 + 116 = 268.
  EXPECT_DOUBLE_EQ(home::sliceStartDegrees(0, 3), -88);
  EXPECT_DOUBLE_EQ(home::sliceStartDegrees(1, 3), 32);
  EXPECT_DOUBLE_EQ(home::sliceStartDegrees(2, 3), 152);
  // Versions ends half a gap before 12 o'clock.
  EXPECT_DOUBLE_EQ(home::sliceStartDegrees(2, 3) + home::sliceSweepDegrees(3), 268);
}

TEST(PieChartPainter, RepaintsForANewListOrRadius) {
  using Colors = home::PieChartPainter::Colors;
  // The painter compares lists by identity, not by content. The list is const, so its colours
  // cannot be changed through this pointer while a painter holds it, which would go unnoticed by
  // that comparison.
  auto colors = std::make_shared<const Colors>(Colors{"no-data", "no-data", "deployed"});
  const home::PieChartPainter old(colors, 100);
  EXPECT_FALSE(home::PieChartPainter(colors, 100).drawsDifferentlyFrom(old));
  EXPECT_TRUE(home::PieChartPainter(colors, 101).drawsDifferentlyFrom(old));
  // Equal colours in a new list still repaint: every build makes a new list.
  auto same = std::make_shared<const Colors>(*colors);
  EXPECT_TRUE(home::PieChartPainter(same, 100).drawsDifferentlyFrom(old));
}

TEST(PieChartPainter, PaintsTheSlicesAndLeavesTheGapsAndDisc) {
  using Colors = home::PieChartPainter::Colors;
  const int side = 400;
  // An image surface needs no window and lets the test read the pixels. ARGB32 stores each one as
  // a 32-bit value in native byte order with premultiplied colour.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  // The theme's colours of these classes.
  auto resolve = [](const std::string& cls) -> std::uint32_t {
    // Opaque green, red and blue, with blue for any other class. Each slice then has a different
    // leading channel and can be recognised by it.
    return cls == "ok" ? 0xFF4CAF50 : cls == "failing" ? 0xFFF44336 : 0xFF2196F3;
  };
  // The disc radius 68 is 0.17 of the side of 400, the hub's own proportion.
  home::PieChartPainter(std::make_shared<const Colors>(Colors{"ok", "failing", "deployed"}), 68)
      .paint(cr, side, resolve);
  // Cairo may hold back drawing, so the surface must be flushed before its memory is read
  // directly.
  cairo_surface_flush(surface);
  // Reads the pixel at a clock angle and distance from the image's centre. There is no bounds
  // check, so callers must stay within the 400 by 400 image.
  auto pixel = [&](double clockDegrees, double distance) {
    const double rad = (clockDegrees - 90) * M_PI / 180;
    const int x = static_cast<int>(side / 2 + std::cos(rad) * distance);
    const int y = static_cast<int>(side / 2 + std::sin(rad) * distance);
    // The stride is in bytes and may include padding, so the row is found on the byte pointer
    // first and only then indexed as 32-bit pixels.
    const auto* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  };
  auto alpha = [](std::uint32_t p) { return p >> 24; };
  // Premultiplying scales the three channels by the same alpha, so the leading one stays the same
  // even at a faint fill.
  auto dominant = [](std::uint32_t p) {  // premultiplied; which channel leads
    const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return r > g && r > b ? 'r' : g > b ? 'g' : 'b';
  };
  // 15 % fill inside each slice.
  EXPECT_NEAR(alpha(pixel(60, 130)), 0.15 * 255, 2);
  // 60, 180 and 300 degrees are the middles of the three slices, and their colours must follow the
  // order of the list. The alpha checked above is 0.15 * 255, about 38, with 2 allowed for
  // rounding.
  EXPECT_EQ(dominant(pixel(60, 130)), 'g');
  EXPECT_EQ(dominant(pixel(180, 130)), 'r');
  EXPECT_EQ(dominant(pixel(300, 130)), 'b');
  // Nothing in the gap at 4 o'clock, inside the disc, or at the corners.
  EXPECT_EQ(alpha(pixel(120, 130)), 0u);
  // Distance 30 is inside the disc of radius 68, which the painter leaves fully transparent.
  EXPECT_EQ(alpha(pixel(60, 30)), 0u);
  // At 45 degrees this distance of about 280.6 is some 198.4 along each axis, which lands on x 398
  // and y 1. That is close to the top right corner but still inside the image.
  EXPECT_EQ(alpha(pixel(45, 199 * 1.41)), 0u);
  cairo_destroy(cr);
  // This frees the pixel memory, so every read through pixel has to come before it.
  cairo_surface_destroy(surface);
}

}  // namespace
