// The frame's text and colour rules, and the tap recogniser's timing.
#include <gtest/gtest.h>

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

// Taps fed straight to the recogniser, with short timing.
class TapRecognizerTest : public ::testing::Test {
 protected:
  ui::GestureTiming timing{.doubleTap = 60ms, .longPress = 150ms, .slop = 10};
  std::vector<std::string> seen;
  bool longPressHandled = true;
  ui::TapRecognizer recognizer{
      {.tap = [this](double x, double y) { seen.push_back(at("tap", x, y)); },
       .doubleTap = [this](double x, double y) { seen.push_back(at("double", x, y)); },
       .longPress =
           [this](double x, double y) {
             seen.push_back(at("long", x, y));
             return longPressHandled;
           }},
      timing};

  static std::string at(const char* what, double x, double y) {
    return std::string(what) + "@" + std::to_string(static_cast<int>(x)) + "," +
           std::to_string(static_cast<int>(y));
  }
  void click(double x, double y) {
    recognizer.press(x, y);
    recognizer.release(x, y);
  }
};

TEST_F(TapRecognizerTest, SingleTapActsOnlyOnceNoSecondTapCanFollow) {
  click(10, 20);
  test::runLoopFor(30ms);
  EXPECT_TRUE(seen.empty()) << "acted before a second tap was ruled out";
  test::runLoopUntil([&] { return !seen.empty(); }, 1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"tap@10,20"}));
}

TEST_F(TapRecognizerTest, DoubleTapIsNeverAlsoATap) {
  click(10, 20);
  test::runLoopFor(20ms);
  click(14, 22);
  test::runLoopFor(200ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"double@10,20"}));
}

TEST_F(TapRecognizerTest, TwoSlowTapsAreTwoTaps) {
  click(10, 20);
  test::runLoopFor(120ms);
  click(10, 20);
  test::runLoopFor(120ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"tap@10,20", "tap@10,20"}));
}

TEST_F(TapRecognizerTest, SecondTapFarAwayEndsTheFirstAsATap) {
  click(10, 20);
  click(300, 20);
  test::runLoopFor(200ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"tap@10,20", "tap@300,20"}));
}

TEST_F(TapRecognizerTest, LongPressReplacesTheTap) {
  recognizer.press(5, 5);
  test::runLoopFor(250ms);
  recognizer.release(5, 5);
  test::runLoopFor(150ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"long@5,5"}));
}

TEST_F(TapRecognizerTest, LongPressNobodyTakesStaysATap) {
  longPressHandled = false;
  recognizer.press(5, 5);
  test::runLoopFor(250ms);
  recognizer.release(5, 5);
  test::runLoopFor(150ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"long@5,5", "tap@5,5"}));
}

TEST_F(TapRecognizerTest, DragIsNothing) {
  recognizer.press(5, 5);
  recognizer.move(40, 5);
  recognizer.release(40, 5);
  test::runLoopFor(300ms);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
