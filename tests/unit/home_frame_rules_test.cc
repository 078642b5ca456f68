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
#include "ui/rotation.h"

// Cases name only the members that matter to them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace sentrel;
using namespace std::chrono_literals;

// Calls the deploy card, alert banner and update banner rules directly with fixed inputs and
// compares the exact text or class that comes back. The rotation and double-tap classes get every
// time as an argument instead of reading a clock, so their cases are exact to the microsecond or
// millisecond. Both keep state between calls, so the order of calls within a case is part of what
// is checked.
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
  // The word counts only in the title: the same word in the message leaves the deploy not failed.
  EXPECT_FALSE(
      home::deployFailed({.title = "[DEPLOY] Core", .message = "FAILED", .type = "deploy"}));
}

TEST(LastAlertBanner, ColourByPriority) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {5, "alert-urgent"}, {4, "alert-high"},   {3, "alert-normal"}, {2, "alert-normal"},
      {1, "alert-normal"}, {0, "alert-normal"}, {6, "alert-normal"}, {-1, "alert-normal"},
  };
  // Only 4 and 5 have a class of their own. Every other value tried, inside the range or out of
  // it, falls back to the normal class.
  for (const auto& [priority, cls] : cases)
    EXPECT_EQ(home::alertClass(priority), cls) << "priority " << priority;
}

TEST(UpdateBanner, Text) {
  EXPECT_EQ(home::updateText(false, 0, "1.5.0"), "v1.5.0 available \u2014 tap to update");
  // The percentage is cut, not rounded: 0.429 gives 42 and 0.999 gives 99, so 100% does not show
  // before the download is complete.
  EXPECT_EQ(home::updateText(true, 0.429, "1.5.0"), "Updating... 42%");
  EXPECT_EQ(home::updateText(true, 0, "1.5.0"), "Updating... 0%");
  EXPECT_EQ(home::updateText(true, 0.999, "1.5.0"), "Updating... 99%");
  EXPECT_EQ(home::updateText(true, 1.0, "1.5.0"), "Updating... 100%");
  // A label-decoded body once counted past its declared length.
  EXPECT_EQ(home::updateText(true, 56.57, "1.5.0"), "Updating... 100%");
  // A failure takes its own line above the offer, so the tap to try again stays visible. Without a
  // version, as in the next case, the offer and the line break both drop out.
  EXPECT_EQ(home::updateText(false, 0, "1.5.0", "update failed: checksum mismatch"),
            "update failed: checksum mismatch\nv1.5.0 available \u2014 tap to update");
  EXPECT_EQ(home::updateText(false, 0, "", "update failed: the new build did not start"),
            "update failed: the new build did not start");
}

TEST(UpdateBanner, PackagedInstallationPointsToThePackageManager) {
  EXPECT_EQ(home::updateText(false, 0, "1.5.0", "", true),
            "v1.5.0 available through the package manager \u2014 tap to dismiss");
  // With neither a version nor a failure there is nothing to say, and the text is empty.
  EXPECT_EQ(home::updateText(false, 0, "", "", true), "");
  EXPECT_EQ(home::versionSummary("1.4.0", "57", std::nullopt, true), "v1.4.0+57 \u2014 up to date");
  EXPECT_EQ(home::versionSummary("1.4.0", "57", "1.5.0", false),
            "v1.4.0+57 \u2192 v1.5.0 available");
  EXPECT_EQ(home::versionSummary("1.4.0", "57", "1.5.0", true),
            "v1.4.0+57 \u2192 v1.5.0 available through the package manager");
  // A sound problem is added on a second line and leaves the version line as it was.
  EXPECT_EQ(home::versionSummary("1.4.0", "57", std::nullopt, false, "paplay is not installed"),
            "v1.4.0+57 \u2014 up to date\nDeploy sound cannot play: paplay is not installed");
}

TEST(RotationController, OneTurnPerPeriodFromTheFirstFrame) {
  // The period is in milliseconds but value() takes the frame time in microseconds and returns a
  // fraction of a turn.
  ui::RotationController c(600ms);
  EXPECT_EQ(c.value(5'000'000), 0);  // not turning
  c.repeat();
  EXPECT_EQ(c.value(5'000'000), 0);  // the first frame starts the turn
  // 150,000 of 600,000 microseconds is a quarter turn. The next line is 900,000 in, which is 1.5
  // turns, and only the fraction 0.5 is returned.
  EXPECT_DOUBLE_EQ(c.value(5'150'000), 0.25);
  EXPECT_DOUBLE_EQ(c.value(5'900'000), 0.5);
  c.stop();
  EXPECT_EQ(c.value(5'950'000), 0);  // back at the start position
  EXPECT_FALSE(c.isAnimating());
}

// Which presses are the second half of a double tap, from the times (ms) and
// places of the presses and releases alone.
TEST(DoubleTapRule, SecondHalves) {
  struct Step {
    // A release uses only the time and an act uses nothing, so x and second matter for presses
    // alone.
    char kind;  // 'p'ress, 'r'elease or 'a'cted
    std::int64_t time;
    double x = 0;
    bool second = false;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"two quick taps a finger's width apart",
       {{'p', 1000, 50}, {'r', 1080}, {'p', 1250, 80, true}}},
      {"the second within the time of the release, to the ms",
       {{'p', 1000, 50}, {'r', 1200}, {'p', 1500, 50, true}}},
      {"too slow", {{'p', 1000, 50}, {'r', 1080}, {'p', 1381, 50}}},
      {"a release a control took counts from the press", {{'p', 1000, 50}, {'p', 1300, 50, true}}},
      {"too far apart", {{'p', 1000, 50}, {'r', 1050}, {'p', 1100, 90}}},
      {"a third press starts a new tap",
       {{'p', 1000, 50},
        {'r', 1050},
        {'p', 1100, 50, true},
        {'r', 1150},
        {'p', 1200, 50},
        {'r', 1250},
        {'p', 1300, 50, true}}},
      {"a slow first tap, then a double tap",
       {{'p', 1000, 50}, {'r', 1050}, {'p', 2000, 50}, {'r', 2050}, {'p', 2100, 50, true}}},
      {"a tap that has acted is no first half, however late its next press comes in",
       {{'p', 1000, 50},
        {'r', 1050},
        {'a', 0},
        {'p', 1200, 50},
        {'r', 1250},
        {'p', 1300, 50, true}}},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh rule, since the last tap is remembered. The 300 ms limit is
    // inclusive: 1200 to 1500 pairs, 1080 to 1381 does not. The slop of 18 is not itself the
    // distance limit, as 30 apart still pairs while 40 does not.
    ui::DoubleTapRule rule(ui::GestureTiming{.doubleTap = 300ms, .slop = 18});
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == 'r')
        rule.release(s.time);
      else if (s.kind == 'a')
        rule.acted();
      else
        EXPECT_EQ(rule.press(s.time, s.x, 5), s.second) << c.what << ", step " << i + 1;
    }
  }
}

}  // namespace
