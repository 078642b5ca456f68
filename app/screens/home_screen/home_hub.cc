// The hub's part of the home screen's state: its colours and counts from the
// services, and the version summary behind a tap on the disc.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/package_info.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/home_screen/source_age.h"
#include "screens/home_screen/update_banner.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "ui/palette.h"
#include "ui/snack_bar.h"

namespace sentrel {

home::HubInputs HomeScreenState::_hubInputs() const {
  home::HubInputs in;
  const auto health = widget.healthService.health();
  in.healthConnected = widget.healthService.connected();
  if (health) in.healthStatus = health->status;
  return home::zabbixHubInputs(widget.zabbixService, in);
}

std::uint32_t HomeScreenState::_getStatus() const { return home::_getStatus(_hubInputs()); }
std::uint32_t HomeScreenState::_getHealthColor() const {
  return home::_getHealthColor(_hubInputs());
}
std::uint32_t HomeScreenState::_getMonitorColor() const {
  return home::_getMonitorColor(_hubInputs());
}

home::Hub& HomeScreenState::_buildHub() {
  const auto in = _hubInputs();
  home::HubModel model;
  model.statusColor = home::_getStatus(in);
  const home::PieChartPainter::Colors colors{home::_getHealthColor(in), home::_getMonitorColor(in),
                                             palette::blue};
  // The list the ring already shows, when equal: the painter repaints only for a new list.
  const auto& shown = hub_.model().sliceColors;
  model.sliceColors = shown && *shown == colors
                          ? shown
                          : std::make_shared<const home::PieChartPainter::Colors>(colors);
  if (const auto health = widget.healthService.health()) {
    const auto failing = health->failingChecks().size();
    if (failing > 0) model.healthCount = std::to_string(failing);
  }
  if (in.problemCount >= 1) model.monitorCount = std::to_string(in.problemCount);
  if (const auto n = widget.deployVersionService.versions().size(); n != 0)
    model.versionsCount = std::to_string(n);
  // The marks change with time alone: build again when the first of them
  // changes, and not before (an idle hub must not redraw every second).
  const auto now = home::Clock::now();
  auto next = home::Clock::time_point::max();
  const PollingService* sources[3] = {&widget.healthService, &widget.zabbixService,
                                      &widget.deployVersionService};
  for (int i = 0; i < 3; ++i) {
    const home::AgeText mark = home::staleMark(*sources[i], now);
    model.staleMarks[i] = mark.text;
    next = std::min(next, mark.nextChange);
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
      updates.packaged());
  if (auto* snack = ui::SnackBar::of(*this)) snack->showMessage(text);
}

}  // namespace sentrel
