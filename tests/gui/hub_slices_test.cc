// The hub follows its table of slices: a fourth entry gets its quarter of the
// ring, its label in the middle of it, and the taps on both.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "page_test_support.h"
#include "screens/home_screen/hub.h"
#include "test_support.h"
#include "ui/tiles.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

// Each single tap has to wait out this interval before it acts, so it sets the pace of the six
// taps below.
constexpr auto kDoubleTap = 150ms;

TEST(HubSlices, AFourthSliceTakesItsQuarterOfTheRingWithItsLabelAndTaps) {
  Gtk::Window window;
  window.set_default_size(1000, 800);
  Gtk::EventBox root;
  root.set_visible_window(true);
  ui::GestureTiming timing;
  timing.doubleTap = kDoubleTap;
  ui::DoubleTapPage taps(
      root, [] {}, timing);
  // Declared before the hub because the hub's open callback keeps a reference to it.
  std::vector<std::size_t> opened;
  home::Hub hub({{.icon = "favorite", .caption = "Health", .trend = std::nullopt},
                 {.icon = "radar", .caption = "Monitor", .trend = std::nullopt},
                 {.icon = "rocket_launch", .caption = "Versions", .trend = std::nullopt},
                 {.icon = "dns", .caption = "Backups", .trend = std::nullopt}},
                home::HubActions{.open = [&](std::size_t slice) { opened.push_back(slice); },
                                 .versionSummary = nullptr,
                                 .openZemb = nullptr},
                taps);
  root.add(hub);
  window.add(root);
  window.show_all();

  home::HubModel model;
  model.sliceColors = std::make_shared<const home::PieChartPainter::Colors>(
      home::PieChartPainter::Colors{"ok", "severity-5", "deployed", "ok"});
  // The position in this list is the slice index and follows the order of the entries given to the
  // hub, so "Backups" is slice 3.
  for (const char* spoken :
       {"Health: ok", "Monitor: no problems", "Versions: 3 deployed", "Backups: 2 late"}) {
    home::SliceModel& slice = model.slices.emplace_back();
    slice.stateClass = "ok";
    slice.spoken = spoken;
  }
  model.slices[3].count = "2";
  model.slices[3].stateWord = "LATE";
  hub.update(model);
  ASSERT_EQ(hub.sliceCount(), 4u);
  auto& backups = hub.label(3);
  // Sizes and positions exist only after the main loop has run a layout pass; until then GTK
  // reports a width of 1. The checks below would otherwise measure an unplaced label.
  ASSERT_TRUE(test::runLoopUntil([&] {
    return backups.get_mapped() && backups.get_allocated_width() > 1 && hub.geometry().diameter > 0;
  }));

  EXPECT_EQ(ui::accessibleName(backups), "Backups: 2 late");
  EXPECT_EQ(backups.stateLine().get_text(), "LATE");
  EXPECT_TRUE(backups.badge().get_visible());
  // Each label sits in the middle of its quarter: 1:30, 4:30, 7:30, 10:30.
  const auto& g = hub.geometry();
  for (std::size_t i = 0; i < 4; ++i) {
    auto& label = hub.label(i);
    int x = 0, y = 0;
    label.translate_coordinates(hub, label.get_allocated_width() / 2,
                                label.get_allocated_height() / 2, x, y);
    // Screen y grows downwards, so angles run clockwise from 3 o'clock: slice 0 gives -45 degrees,
    // upper right, and slice 3 gives 225, upper left. The 90.0 keeps the unsigned index from
    // wrapping below zero.
    const double rad = (i * 90.0 - 45) * M_PI / 180;
    // The tolerance leaves room for whole-pixel coordinates and the halved label size.
    EXPECT_NEAR(x, g.centerX + std::cos(rad) * g.labelDistance, 1.5) << i;
    EXPECT_NEAR(y, g.centerY + std::sin(rad) * g.labelDistance, 1.5) << i;
  }

  // Real taps on the ring, by clock angle, and on a label.
  // A single tap acts once no second tap can follow: wait for it.
  auto tapAt = [&](double x, double y) {
    // Emptied first, so that the wait below ends on this tap and not on an earlier one.
    opened.clear();
    test::pointer::moveTo(hub, x, y);
    test::pointer::press();
    test::pointer::release();
    EXPECT_TRUE(test::runLoopUntil([&] { return !opened.empty(); })) << x << "," << y;
  };
  auto ringAt = [&](double clockDegrees) {
    // Clock degrees start at 12 o'clock, while cos and sin start at 3: 100 becomes 10, just below
    // the horizontal on the right.
    const double rad = (clockDegrees - 90) * M_PI / 180;
    // Halfway between the inner and outer radius: 60 and a diameter of 200 give 80.
    const double mid = (g.innerRadius + g.diameter / 2) / 2;
    return std::pair{g.centerX + std::cos(rad) * mid, g.centerY + std::sin(rad) * mid};
  };
  struct Case {
    double clock;
    std::size_t slice;
  };
  // Each angle lies 10 degrees from a quarter's border, and 260 and 280 straddle the one between
  // slices 2 and 3. With three equal slices, 100 would still fall in slice 0 and 280 in slice 2.
  for (const Case& c : {Case{10, 0}, Case{100, 1}, Case{260, 2}, Case{280, 3}, Case{350, 3}}) {
    auto [x, y] = ringAt(c.clock);
    tapAt(x, y);
    EXPECT_EQ(opened, std::vector<std::size_t>{c.slice}) << c.clock << " degrees";
  }
  int lx = 0, ly = 0;
  backups.translate_coordinates(hub, backups.get_allocated_width() / 2,
                                backups.get_allocated_height() / 2, lx, ly);
  tapAt(lx, ly);
  EXPECT_EQ(opened, std::vector<std::size_t>{3});
}

}  // namespace
}  // namespace sentrel
