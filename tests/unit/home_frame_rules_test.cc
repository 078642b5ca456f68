// The frame's text and colour rules, and which control a tap acts on, when.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screens/home_screen/deploy_card.h"
#include "screens/home_screen/last_alert_banner.h"
#include "screens/home_screen/update_banner.h"
#include "test_support.h"
#include "ui/gestures.h"
#include "ui/palette.h"
#include "ui/rotation.h"

// Cases name only the members that matter to them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace sentrel;
using namespace std::chrono_literals;

TEST(DeployCard, TitleLosesOnlyAnAnchoredTag) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[DEPLOY] OrvoCore 2.14.0", "OrvoCore 2.14.0"},
      {"[DEPLOY_PROD]   Quadrel 3.1", "Quadrel 3.1"},
      {"[DEPLOY2]\tHalvern", "Halvern"},
      {"[DEPLOY]", ""},
      {"[DEPLOY]   ", ""},
      {"OrvoCore 2.14.0", "OrvoCore 2.14.0"},
      {"[DEPLOY-PROD] Web", "[DEPLOY-PROD] Web"},
      {"[DEPLOY PROD] Web", "[DEPLOY PROD] Web"},
      {" [DEPLOY] Web", " [DEPLOY] Web"},
      {"[deploy] Web", "[deploy] Web"},
      {"[DEPLOY] [DEPLOY] twice", "[DEPLOY] twice"},
      {"Web [DEPLOY] late", "Web [DEPLOY] late"},
  };
  for (const auto& [title, shown] : cases) EXPECT_EQ(home::deployTitle(title), shown) << title;
}

TEST(DeployCard, FailedAnywhereInTheTitleCaseSensitive) {
  EXPECT_TRUE(home::deployFailed({.title = "[DEPLOY] Core FAILED on step 3", .type = "deploy"}));
  EXPECT_TRUE(home::deployFailed({.title = "FAILED", .type = "deploy"}));
  EXPECT_FALSE(home::deployFailed({.title = "[DEPLOY] Core failed", .type = "deploy"}));
  EXPECT_FALSE(
      home::deployFailed({.title = "[DEPLOY] Core", .message = "FAILED", .type = "deploy"}));
}

TEST(LastAlertBanner, ColourByPriority) {
  const std::vector<std::pair<std::int64_t, std::uint32_t>> cases = {
      {5, palette::red},    {4, palette::orange}, {3, palette::yellow}, {2, palette::yellow},
      {1, palette::yellow}, {0, palette::yellow}, {6, palette::yellow}, {-1, palette::yellow},
  };
  for (auto [priority, color] : cases)
    EXPECT_EQ(home::alertColor(priority), color) << "priority " << priority;
}

TEST(UpdateBanner, Text) {
  EXPECT_EQ(home::updateText(false, 0, "1.5.0"), "v1.5.0 available \u2014 tap to update");
  EXPECT_EQ(home::updateText(true, 0.429, "1.5.0"), "Updating... 42%");
  EXPECT_EQ(home::updateText(true, 0, "1.5.0"), "Updating... 0%");
  EXPECT_EQ(home::updateText(true, 0.999, "1.5.0"), "Updating... 99%");
  EXPECT_EQ(home::updateText(true, 1.0, "1.5.0"), "Updating... 100%");
  // A label-decoded body once counted past its declared length.
  EXPECT_EQ(home::updateText(true, 56.57, "1.5.0"), "Updating... 100%");
  EXPECT_EQ(home::updateText(false, 0, "1.5.0", "update failed: checksum mismatch"),
            "update failed: checksum mismatch\nv1.5.0 available \u2014 tap to update");
  EXPECT_EQ(home::updateText(false, 0, "", "update failed: the new build did not start"),
            "update failed: the new build did not start");
}

TEST(UpdateBanner, PackagedInstallationPointsToThePackageManager) {
  EXPECT_EQ(home::updateText(false, 0, "1.5.0", "", true),
            "v1.5.0 available through the package manager");
  EXPECT_EQ(home::updateText(false, 0, "", "", true), "");
  EXPECT_EQ(home::versionSummary("1.4.0", "57", std::nullopt, true), "v1.4.0+57 \u2014 up to date");
  EXPECT_EQ(home::versionSummary("1.4.0", "57", "1.5.0", false),
            "v1.4.0+57 \u2192 v1.5.0 available");
  EXPECT_EQ(home::versionSummary("1.4.0", "57", "1.5.0", true),
            "v1.4.0+57 \u2192 v1.5.0 available through the package manager");
}

TEST(RotationController, OneTurnPerPeriodFromTheFirstFrame) {
  ui::RotationController c(600ms);
  EXPECT_EQ(c.value(5'000'000), 0);  // not turning
  c.repeat();
  EXPECT_EQ(c.value(5'000'000), 0);  // the first frame starts the turn
  EXPECT_DOUBLE_EQ(c.value(5'150'000), 0.25);
  EXPECT_DOUBLE_EQ(c.value(5'900'000), 0.5);
  c.stop();
  EXPECT_EQ(c.value(5'950'000), 0);  // back at the start position
  EXPECT_FALSE(c.isAnimating());
}

// A clock the test advances by hand: nothing waits unless the test says so.
class ManualClock {
 public:
  ui::GestureClock clock() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      auto handle = std::make_shared<int>(0);
      waits_.push_back({now_ + delay, std::move(fn), handle});
      return std::shared_ptr<void>(handle);
    };
  }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    for (bool fired = true; fired;) {
      fired = false;
      for (std::size_t i = 0; i < waits_.size(); ++i) {
        if (waits_[i].at > now_ || waits_[i].handle.expired()) continue;
        auto fn = std::move(waits_[i].fn);
        waits_.erase(waits_.begin() + static_cast<std::ptrdiff_t>(i));
        fn();
        fired = true;
        break;
      }
    }
  }

 private:
  struct Wait {
    std::chrono::milliseconds at;
    std::function<void()> fn;
    std::weak_ptr<void> handle;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Wait> waits_;
};

// Controls on a line: each spans [from, to) in x and can move or leave.
struct FakeControl {
  std::string name;
  double from, to;
  bool shown = true;
  bool hasLongPress = false;
};

// Presses and releases fed straight to the recogniser, on a surface with a
// double tap (the home page) or without (every other page).
class TapRecognizerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::vector<FakeControl> controls{{"A", 0, 100}, {"B", 100, 200}, {"C", 200, 300}};
  std::vector<std::string> seen;

  std::unique_ptr<ui::TapRecognizer> make(bool withDoubleTap) {
    ui::TapRecognizer::Callbacks callbacks;
    callbacks.controlAt = [this](double x, double) -> std::optional<ui::PressedControl> {
      for (std::size_t i = 0; i < controls.size(); ++i) {
        if (x < controls[i].from || x >= controls[i].to) continue;
        ui::PressedControl c;
        const std::string name = controls[i].name;
        c.action.tap = [this, name] { seen.push_back(name); };
        if (controls[i].hasLongPress)
          c.action.longPress = [this, name] { seen.push_back("long " + name); };
        c.contains = [this, i](double px, double) {
          return px >= controls[i].from && px < controls[i].to;
        };
        c.shown = [this, i] { return controls[i].shown; };
        return c;
      }
      return std::nullopt;
    };
    if (withDoubleTap) callbacks.doubleTap = [this] { seen.push_back("double"); };
    return std::make_unique<ui::TapRecognizer>(
        callbacks, ui::GestureTiming{.doubleTap = 300ms, .slop = 10, .clock = clock.clock()});
  }
  std::unique_ptr<ui::TapRecognizer> page = make(false);
  std::unique_ptr<ui::TapRecognizer> home = make(true);

  static void click(ui::TapRecognizer& r, double x, int count = 1) {
    r.press(x, 5, count);
    r.release(x, 5);
  }
  // The layout changes: every control moves one slot to the right.
  void shiftRight() {
    for (auto& c : controls) {
      c.from += 100;
      c.to += 100;
    }
  }
};

TEST_F(TapRecognizerTest, OnAPageATapActsAtReleaseWithoutWaiting) {
  page->press(50, 5);
  EXPECT_TRUE(seen.empty()) << "acted at the press";
  page->release(52, 6);
  // The clock has not moved: nothing waited for a second tap.
  EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
  EXPECT_FALSE(page->waiting());
}

TEST_F(TapRecognizerTest, OnAPageTwoQuickTapsAreTwoTaps) {
  click(*page, 150);
  click(*page, 150, 2);  // GTK counts it as a double click
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "B"}));
}

TEST_F(TapRecognizerTest, OnTheHomePageASingleTapWaitsOutTheDoubleTap) {
  click(*home, 50);
  clock.advance(299ms);
  EXPECT_TRUE(seen.empty()) << "acted before a second tap was ruled out";
  clock.advance(1ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
}

TEST_F(TapRecognizerTest, DoubleTapIsNeverAlsoATapAlsoOverAControl) {
  click(*home, 150);
  clock.advance(100ms);
  click(*home, 155, 2);
  clock.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"double"}));
}

TEST_F(TapRecognizerTest, ATapKeepsTheControlOfItsPress) {
  // Layout changes between the press and the release, and during the wait.
  page->press(150, 5);
  shiftRight();
  page->release(150, 5);
  EXPECT_EQ(seen, (std::vector<std::string>{}))
      << "the control moved away under the finger: the release is no longer on it";

  controls = {{"A", 0, 100}, {"B", 100, 200}};
  click(*home, 150);
  shiftRight();  // "A" now lies under the point
  controls.push_back({"new", 0, 100});
  clock.advance(300ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"B"}));
}

TEST_F(TapRecognizerTest, AControlThatLeftTheScreenGetsNothing) {
  click(*home, 50);
  controls[0].shown = false;
  clock.advance(300ms);
  EXPECT_TRUE(seen.empty());

  controls[0].shown = true;
  home->press(50, 5);
  controls[0].shown = false;
  home->release(50, 5);
  clock.advance(300ms);
  EXPECT_TRUE(seen.empty());
}

TEST_F(TapRecognizerTest, APressThatGtkDoesNotCountEndsTheWaitAtOnce) {
  click(*home, 50);
  click(*home, 250);  // far away: GTK starts a new count
  EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
  clock.advance(300ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));
}

TEST_F(TapRecognizerTest, LongPress) {
  controls[0].hasLongPress = true;
  for (auto* r : {page.get(), home.get()}) {
    r->press(50, 5);
    EXPECT_TRUE(r->longPress());
    r->release(50, 5);
    clock.advance(1s);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"long A", "long A"})) << "the long press also tapped";

  seen.clear();
  page->press(150, 5);
  EXPECT_FALSE(page->longPress()) << "B has no long press";
  page->release(150, 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"B"}));
}

TEST_F(TapRecognizerTest, DragIsNothing) {
  for (auto* r : {page.get(), home.get()}) {
    r->press(20, 5);
    r->release(60, 5);
    clock.advance(1s);
  }
  EXPECT_TRUE(seen.empty());
}

}  // namespace
