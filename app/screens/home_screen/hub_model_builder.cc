#include "screens/home_screen/hub_model_builder.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/home_screen/source_age.h"
#include "screens/pages/monitor_page.h"
#include "services/orvocore_health_service.h"
#include "services/polling_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"

namespace sentrel::home {

HubModelBuilder::HubModelBuilder(const HomeScreen& screen, std::function<void()> due)
    : screen_(screen), due_(std::move(due)) {}

HubInputs HubModelBuilder::inputs(const ZabbixWallState& wall) const {
  HubInputs in;
  const auto health = screen_.healthService.health();
  in.healthSetUp = screen_.healthService.isSetUp();
  in.healthConnected = screen_.healthService.connected();
  if (health) in.healthStatus = health->status;
  in = zabbixHubInputs(screen_.zabbix, wall, in);
  const auto now = wallClock();
  for (const auto& p : wall.problems)
    in.overdue += isOverdue(p.problem, appSettings().ackDueMinutes, now);
  return in;
}

std::chrono::system_clock::time_point HubModelBuilder::wallClock() const {
  return screen_.timing.clock ? screen_.timing.clock() : std::chrono::system_clock::now();
}

HubModel HubModelBuilder::build(const HubModel& shownModel) {
  const ZabbixWallState wall = screen_.zabbix.state();
  const auto in = inputs(wall);
  HubModel model;
  model.statusClass = overallStatusClass(in);
  model.discSpoken = "Version summary. Overall: " + statusWords(in);
  // The marks change with time alone: build again when the first of them
  // changes, and not before (an idle hub must not redraw every second).
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  PieChartPainter::Colors colors;
  for (const Slice& slice : hubSlices()) {
    SliceModel& m = model.slices.emplace_back();
    const PollingService& source = slice.source(screen_);
    slice.describe(screen_, in, m);
    m.trendShown = slice.look.trend.has_value();
    if (source.isSetUp()) {
      const AgeText mark = staleMark(source, now);
      // A source stale as a whole says its age; else what describe said.
      if (!mark.text.empty()) m.staleMark = mark.text;
      next = std::min(next, mark.nextChange);
      if (!m.staleMark.empty()) m.spoken += ", " + m.staleMark;
    } else {
      // A source that is not set up says so, in grey, and counts nothing.
      m.count.reset();
      m.staleMark.clear();
      m.stateWord = "not set up";
      m.stateClass = "not-set-up";
      m.spoken = slice.look.caption + ": not set up";
      m.trendShown = false;
    }
    colors.push_back(m.stateClass);
  }
  // The list the ring already shows, when equal: the painter repaints only for a new list.
  const auto& shown = shownModel.sliceColors;
  model.sliceColors =
      shown && *shown == colors ? shown : std::make_shared<const PieChartPainter::Colors>(colors);
  // A problem becomes overdue with time alone too.
  const auto wallNow = wallClock();
  for (const auto& p : wall.problems) {
    const auto since = overdueSince(p.problem, appSettings().ackDueMinutes);
    if (since && *since >= wallNow)
      next = std::min(next, now + std::chrono::ceil<std::chrono::milliseconds>(*since - wallNow) +
                                std::chrono::milliseconds(1));
  }
  dueTimer_.reset();
  if (next != Clock::time_point::max()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    // At most an hour ahead: a clock set far back must not overflow the timer.
    dueTimer_ = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                       std::chrono::milliseconds(std::chrono::hours(1))),
                            [this] { due_(); });
  }
  return model;
}

}  // namespace sentrel::home
