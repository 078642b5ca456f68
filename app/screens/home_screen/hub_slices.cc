/*
 * Ties each hub slice to its look, its service, the function that words its state and the page it
 * opens, in one table built once. The model builder walks the table in order, and each describe
 * function fills a fresh SliceModel from the same HubInputs. The builder then adds stale marks, or
 * overwrites the texts of a source that is not set up, so the describe functions need not check
 * for that. Labels, models and taps all go by an entry's place in the table.
 */
#include "screens/home_screen/hub_slices.h"

#include <string>

#include "screens/home_screen/home_screen.h"
#include "screens/pages/health_page.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/versions_page.h"
#include "services/deploy_version_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"

namespace sentrel::home {
namespace {

std::string upper(const std::string& text) {
  // GLib returns a newly allocated string, so it is copied before g_free.
  gchar* up = g_utf8_strup(text.c_str(), -1);
  std::string out = up ? up : "";
  g_free(up);
  return out;
}

void describeHealth(const HomeScreen& screen, const HubInputs& in, SliceModel& model) {
  // Set before the early return below, so a slice without data still gets its colour class.
  model.stateClass = healthSliceClass(in);
  model.spoken = "Health: ";
  const auto health = screen.healthService.health();
  if (!health) {
    model.spoken += "no data";
    return;
  }
  const auto failing = health->failingChecks().size();
  if (failing > 0) model.count = std::to_string(failing);
  // Cut to 12 bytes to stay short under the icon: "partially_degraded" would show as
  // "PARTIALLY_DE". The spoken text keeps the whole status.
  model.stateWord = health->status == "ok" ? "OK" : upper(health->status).substr(0, 12);
  model.spoken += health->status;
  if (failing > 0)
    model.spoken +=
        ", " + std::to_string(failing) + (failing == 1 ? " failing check" : " failing checks");
}

void describeMonitor(const HomeScreen&, const HubInputs& in, SliceModel& model) {
  model.stateClass = monitorSliceClass(in);
  model.spoken = "Monitor: ";
  // Some servers answer, some do not: said under the slice, which dims as
  // for a stale source (the hub adds it to what a reader hears).
  if (in.zabbixConnected) model.staleMark = in.zabbixUnreachableText;
  // "OK" needs every server to answer: with one unreachable, an empty problem list proves nothing
  // about that server.
  const bool everyServer = in.zabbixConnected && in.zabbixUnreachable == 0;
  if (in.problemCount == 0) {
    model.spoken += in.zabbixConnected ? "no problems" : "no data";
    if (everyServer) model.stateWord = "OK";
    return;
  }
  model.count = std::to_string(in.problemCount);
  model.spoken += std::to_string(in.problemCount) +
                  (in.problemCount == 1 ? " problem" : " problems") + ", most severe " +
                  severityName(in.maxSeverity);
  // While disconnected, the count and spoken text still tell of the problems held, but no state
  // word is shown. With severity "Disaster" and 2 overdue, a connected slice reads "DISASTER · 2
  // OVERDUE".
  if (in.zabbixConnected) model.stateWord = upper(severityName(in.maxSeverity));
  if (in.overdue > 0) {
    model.spoken += ", " + std::to_string(in.overdue) + " overdue";
    if (in.zabbixConnected) model.stateWord += " · " + std::to_string(in.overdue) + " OVERDUE";
  }
}

void describeVersions(const HomeScreen& screen, const HubInputs&, SliceModel& model) {
  model.stateClass = "deployed";
  const auto versions = screen.deployVersionService.versions().size();
  // Zero versions counts as no data: no badge rather than a "0".
  if (versions != 0) model.count = std::to_string(versions);
  model.spoken = "Versions: ";
  model.spoken += versions ? std::to_string(versions) + " deployed" : "no data";
}

}  // namespace

const std::vector<Slice>& hubSlices() {
  // The order must match HubSlice. The lambdas become plain function pointers, so they can capture
  // nothing and take all they need from their arguments.
  static const std::vector<Slice> slices{
      {.look = {.icon = "favorite", .caption = "Health", .trend = trend::Kind::failing},
       .source = [](const HomeScreen& s) -> const PollingService& { return s.healthService; },
       .describe = describeHealth,
       .page = [](const HomeScreen& s,
                  const std::shared_ptr<TrendStore>& trends) -> std::unique_ptr<Gtk::Widget> {
         return makeHealthPage(s.healthService, s.timing.pages, trends);
       }},
      {.look = {.icon = "radar", .caption = "Monitor", .trend = trend::Kind::problems},
       .source = [](const HomeScreen& s) -> const PollingService& { return s.zabbix; },
       .describe = describeMonitor,
       .page = [](const HomeScreen& s,
                  const std::shared_ptr<TrendStore>& trends) -> std::unique_ptr<Gtk::Widget> {
         PageTiming pages = s.timing.pages;
         // Without a clock of its own, the page takes the one the hub judges overdue problems by.
         // Only the copy changes, not the screen's timing.
         if (!pages.clock) pages.clock = s.timing.clock;
         return makeMonitorPage(s.zabbix, pages, trends);
       }},
      {.look = {.icon = "rocket_launch", .caption = "Versions", .trend = std::nullopt},
       .source = [](const HomeScreen& s) -> const PollingService& {
         return s.deployVersionService;
       },
       .describe = describeVersions,
       .page = [](const HomeScreen& s,
                  const std::shared_ptr<TrendStore>&) -> std::unique_ptr<Gtk::Widget> {
         return makeVersionsPage(s.deployVersionService, s.timing.pages);
       }},
  };
  return slices;
}

std::vector<SliceLook> looksOf(const std::vector<Slice>& slices) {
  std::vector<SliceLook> looks;
  for (const Slice& slice : slices) looks.push_back(slice.look);
  return looks;
}

}  // namespace sentrel::home
