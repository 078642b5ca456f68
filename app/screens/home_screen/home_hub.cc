// The hub's part of the home screen's state: its colours and counts from the
// services, and the version summary behind a tap on the disc.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/package_info.h"
#include "screens/home_screen/deploy_sound.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/home_screen/source_age.h"
#include "screens/home_screen/update_banner.h"
#include "screens/pages/monitor_page.h"
#include "services/auto_update_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "settings/app_settings.h"
#include "ui/snack_bar.h"

namespace sentrel {

home::HubInputs HomeScreenState::_hubInputs() const {
  home::HubInputs in;
  const auto health = widget.healthService.health();
  in.healthSetUp = widget.healthService.isSetUp();
  in.healthConnected = widget.healthService.connected();
  if (health) in.healthStatus = health->status;
  in = home::zabbixHubInputs(widget.zabbixService, in);
  const auto now = _now();
  for (const auto& p : widget.zabbixService.problems())
    in.overdue += home::isOverdue(p, appSettings().ackDueMinutes, now);
  return in;
}

std::chrono::system_clock::time_point HomeScreenState::_now() const {
  return widget.timing.clock ? widget.timing.clock() : std::chrono::system_clock::now();
}

home::Hub& HomeScreenState::_buildHub() {
  const auto in = _hubInputs();
  home::HubModel model;
  model.statusClass = home::_getStatus(in);
  model.discSpoken = "Version summary. Overall: " + home::statusWords(in);
  // The marks change with time alone: build again when the first of them
  // changes, and not before (an idle hub must not redraw every second).
  const auto now = home::Clock::now();
  auto next = home::Clock::time_point::max();
  home::PieChartPainter::Colors colors;
  for (const home::Slice& slice : home::hubSlices()) {
    home::SliceModel& m = model.slices.emplace_back();
    const PollingService& source = slice.source(widget);
    slice.describe(widget, in, m);
    m.trendShown = slice.look.trend.has_value();
    if (source.isSetUp()) {
      const home::AgeText mark = home::staleMark(source, now);
      m.staleMark = mark.text;
      next = std::min(next, mark.nextChange);
      if (!m.staleMark.empty()) m.spoken += ", " + m.staleMark;
    } else {
      // A source that is not set up says so, in grey, and counts nothing.
      m.count.reset();
      m.stateWord = "not set up";
      m.stateClass = "not-set-up";
      m.spoken = slice.look.caption + ": not set up";
      m.trendShown = false;
    }
    colors.push_back(m.stateClass);
  }
  // The list the ring already shows, when equal: the painter repaints only for a new list.
  const auto& shown = hub_.model().sliceColors;
  model.sliceColors = shown && *shown == colors
                          ? shown
                          : std::make_shared<const home::PieChartPainter::Colors>(colors);
  // A problem becomes overdue with time alone too.
  const auto wallNow = _now();
  for (const auto& p : widget.zabbixService.problems()) {
    const auto since = home::overdueSince(p, appSettings().ackDueMinutes);
    if (since && *since >= wallNow)
      next = std::min(next, now + std::chrono::ceil<std::chrono::milliseconds>(*since - wallNow) +
                                std::chrono::milliseconds(1));
  }
  _staleTimer.reset();
  if (next != home::Clock::time_point::max()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    // At most an hour ahead: a clock set far back must not overflow the timer.
    _staleTimer = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                         std::chrono::milliseconds(std::chrono::hours(1))),
                              [this] { markNeedsBuild(); });
  }
  hub_.update(model);
  return hub_;
}

Task<void> HomeScreenState::_showVersionSummary() {
  const PackageInfo info = packageInfo();
  auto alive = alive_.token();
  AutoUpdateService& updates = widget.autoUpdateService;
  co_await updates.check();
  if (alive.expired() || disposed_) co_return;
  const auto& offer = updates.availableUpdate();
  const std::string text = home::versionSummary(
      info.version, info.buildNumber, offer ? std::optional(offer->version) : std::nullopt,
      updates.packaged(), deploySoundProblem());
  if (auto* snack = ui::SnackBar::of(*this)) snack->showMessage(text);
}

}  // namespace sentrel
