// The trend line widget: drawn once per new sample, only painted otherwise,
// in the colours its style context gives, and said in words.
#include "ui/trend_chart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "services/trend_store.h"
#include "test_support.h"
#include "ui/theme.h"
#include "ui/tiles.h"

namespace sentrel {
namespace {

using trend::Kind;

constexpr std::int64_t kNow = 1'800'000'000;

std::shared_ptr<const trend::Series> flat(int value, int level, std::int64_t gapAt = 0) {
  auto s = std::make_shared<trend::Series>(Kind::problems, 70);
  for (std::int64_t t = kNow - 3600; t <= kNow; t += 30) {
    if (gapAt && t > gapAt - 600 && t < gapAt) continue;  // ten minutes without a poll
    s->add({t, value, level});
  }
  return s;
}

// What the widget paints, as ARGB pixels of an image of its size.
struct Drawn {
  cairo_surface_t* surface;
  explicit Drawn(Gtk::Widget& w) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w.get_allocated_width(),
                                         w.get_allocated_height());
    cairo_t* c = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(w.gobj()), c);
    cairo_destroy(c);
    cairo_surface_flush(surface);
  }
  ~Drawn() { cairo_surface_destroy(surface); }
  std::uint32_t at(int x, int y) const {
    const auto* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
  // The rightmost column with an opaque pixel in the row band [y0, y1).
  bool anyOpaqueIn(int x0, int x1, int y0, int y1) const {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if ((at(x, y) >> 24) > 0xC0) return true;
    return false;
  }
};

class TrendChartTest : public ::testing::Test {
 protected:
  void SetUp() override { theme::apply(SENTREL_SOURCE_DIR "/assets"); }
  void show(ui::TrendChart& chart) {
    window.add(chart);
    window.show_all();
    test::runLoopUntil([&] { return chart.get_mapped() && chart.paints() > 0; });
  }
  Gtk::OffscreenWindow window;
};

TEST_F(TrendChartTest, DrawnOncePerSamplePaintedOtherwise) {
  ui::TrendChart chart(ui::TrendChart::Size::compact);
  auto series = flat(5, 5);
  chart.update(series, kNow);
  show(chart);
  ASSERT_EQ(chart.renders(), 1);

  // Redraws of the window (an overlay moving, a blink) only paint the cache.
  for (int i = 0; i < 5; ++i) {
    chart.queue_draw();
    test::runLoopFor(std::chrono::milliseconds(20));
  }
  Drawn{chart};
  EXPECT_GT(chart.paints(), 1);
  EXPECT_EQ(chart.renders(), 1);
  // The same series again is nothing new.
  chart.update(series, kNow);
  Drawn{chart};
  EXPECT_EQ(chart.renders(), 1);
  // A new sample is drawn once.
  auto next = std::make_shared<trend::Series>(*series);
  next->add({kNow + 30, 6, 5});
  chart.update(next, kNow + 30);
  Drawn{chart};
  Drawn{chart};
  EXPECT_EQ(chart.renders(), 2);
}

TEST_F(TrendChartTest, ColoursComeFromTheStyleContext) {
  ui::TrendChart chart(ui::TrendChart::Size::compact);
  chart.update(flat(5, 5), kNow);
  show(chart);
  const int w = chart.get_allocated_width();
  // A flat line at the highest value runs along the top, in the theme's red
  // for severity 5, across the last hour (the right sixth of the chart).
  {
    Drawn d(chart);
    EXPECT_EQ(d.at(w - 6, 2) & 0xFFFFFF, 0xF44336u);
    EXPECT_FALSE(d.anyOpaqueIn(0, w / 2, 0, 4)) << "nothing was known four hours ago";
  }
  // Another theme colour for the class: a line drawn under it follows it.
  auto css = Gtk::CssProvider::create();
  css->load_from_data(".trend.severity-5 { color: #00ff00; }");
  auto screen = Gdk::Screen::get_default();
  Gtk::StyleContext::add_provider_for_screen(screen, css, GTK_STYLE_PROVIDER_PRIORITY_USER);
  ui::TrendChart other(ui::TrendChart::Size::compact);
  other.update(flat(5, 5), kNow);
  window.remove();
  show(other);
  Drawn d(other);
  EXPECT_EQ(d.at(w - 6, 2) & 0xFFFFFF, 0x00FF00u);
  Gtk::StyleContext::remove_provider_for_screen(screen, css);
}

TEST_F(TrendChartTest, AGapIsDrawnAsAGap) {
  ui::TrendChart chart(ui::TrendChart::Size::compact);
  chart.update(flat(3, 0, kNow - 1200), kNow);  // samples of 30 to 20 minutes ago missing
  show(chart);
  const int w = chart.get_allocated_width();
  auto xOf = [&](std::int64_t ago) {
    return static_cast<int>(2 + (1.0 - ago / 21600.0) * (w - 4));
  };
  Drawn d(chart);
  EXPECT_TRUE(d.anyOpaqueIn(xOf(1800) - 1, xOf(1800) + 1, 0, 5));
  EXPECT_FALSE(d.anyOpaqueIn(xOf(1600), xOf(1400), 0, 5)) << "no line across the gap";
  EXPECT_TRUE(d.anyOpaqueIn(xOf(900) - 1, xOf(900) + 1, 0, 5));
}

TEST_F(TrendChartTest, FollowsTheStoreAndSaysTheTrend) {
  const std::string dir = test::makeTempDir();
  std::int64_t clock = kNow;
  TrendTiming timing;
  timing.path = dir + "/trends.json";
  timing.clock = [&] { return clock; };
  auto store = std::make_shared<TrendStore>(timing);
  store->load();
  store->record(Kind::problems, {kNow - 60, 4, 2});
  ui::TrendChart chart(ui::TrendChart::Size::large);
  chart.follow(store, Kind::problems);
  show(chart);
  EXPECT_EQ(ui::accessibleName(chart), "Open problems, last 6 hours: always 4, now 4, steady");
  const int before = chart.renders();
  clock = kNow;
  store->record(Kind::problems, {kNow, 29, 5});
  test::runLoopUntil([&] { return chart.renders() > before; });
  EXPECT_EQ(chart.renders(), before + 1);
  EXPECT_EQ(ui::accessibleName(chart), "Open problems, last 6 hours: from 4 to 29, now 29, rising");
  store->dispose();
  test::removeTree(dir);
}

}  // namespace
}  // namespace sentrel
