// The hub's part of the home screen's state: its colours and counts from the
// services, and the version summary behind a tap on the disc.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/package_info.h"
#include "screens/home_screen/deploy_sound.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/home_screen/source_age.h"
#include "screens/home_screen/update_banner.h"
#include "screens/pages/monitor_page.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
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
  model.statusClass = home::overallStatusClass(in);
  model.discSpoken = "Version summary. Overall: " + home::statusWords(in);
  const home::PieChartPainter::Colors colors{home::healthSliceClass(in),
                                             home::monitorSliceClass(in), "deployed"};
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
    if (!sources[i]->isSetUp()) continue;
    const home::AgeText mark = home::staleMark(*sources[i], now);
    model.staleMarks[i] = mark.text;
    next = std::min(next, mark.nextChange);
  }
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
  model.stateClasses = {home::healthSliceClass(in), home::monitorSliceClass(in), "deployed"};
  model.trendShown = {true, true, false};
  _describeHub(in, model);
  // A source that is not set up says so, in grey, and counts nothing.
  std::optional<std::string>* counts[3] = {&model.healthCount, &model.monitorCount,
                                           &model.versionsCount};
  const char* captions[3] = {"Health", "Monitor", "Versions"};
  home::PieChartPainter::Colors greyed = *model.sliceColors;
  for (int i = 0; i < 3; ++i) {
    if (sources[i]->isSetUp()) continue;
    counts[i]->reset();
    model.stateWords[i] = "not set up";
    model.stateClasses[i] = "not-set-up";
    model.spoken[i] = std::string(captions[i]) + ": not set up";
    model.trendShown[i] = false;
    greyed[i] = "not-set-up";
  }
  if (greyed != *model.sliceColors) {
    model.sliceColors = shown && *shown == greyed
                            ? shown
                            : std::make_shared<const home::PieChartPainter::Colors>(greyed);
  }
  hub_.update(model);
  return hub_;
}

void HomeScreenState::_describeHub(const home::HubInputs& in, home::HubModel& model) const {
  auto upper = [](const std::string& text) {
    gchar* up = g_utf8_strup(text.c_str(), -1);
    std::string out = up ? up : "";
    g_free(up);
    return out;
  };
  auto withStale = [&](std::string text, int slice) {
    if (!model.staleMarks[slice].empty()) text += ", " + model.staleMarks[slice];
    return text;
  };
  const auto health = widget.healthService.health();
  std::string spoken = "Health: ";
  if (!health) {
    spoken += "no data";
  } else {
    const auto failing = health->failingChecks().size();
    model.stateWords[0] = health->status == "ok" ? "OK" : upper(health->status).substr(0, 12);
    spoken += health->status;
    if (failing > 0)
      spoken +=
          ", " + std::to_string(failing) + (failing == 1 ? " failing check" : " failing checks");
  }
  model.spoken[0] = withStale(spoken, 0);

  spoken = "Monitor: ";
  if (in.problemCount == 0) {
    spoken += in.zabbixConnected ? "no problems" : "no data";
    if (in.zabbixConnected) model.stateWords[1] = "OK";
  } else {
    spoken += std::to_string(in.problemCount) + (in.problemCount == 1 ? " problem" : " problems") +
              ", most severe " + home::severityName(in.maxSeverity);
    if (in.zabbixConnected) model.stateWords[1] = upper(home::severityName(in.maxSeverity));
    if (in.overdue > 0) {
      spoken += ", " + std::to_string(in.overdue) + " overdue";
      if (in.zabbixConnected)
        model.stateWords[1] += " · " + std::to_string(in.overdue) + " OVERDUE";
    }
  }
  model.spoken[1] = withStale(spoken, 1);

  const auto versions = widget.deployVersionService.versions().size();
  spoken = "Versions: ";
  spoken += versions ? std::to_string(versions) + " deployed" : "no data";
  model.spoken[2] = withStale(spoken, 2);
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
