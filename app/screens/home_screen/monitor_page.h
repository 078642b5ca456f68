// The monitor page: the open Zabbix problems, most severe first. A tap on a
// problem opens its action page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/home_screen/detail_page.h"
#include "services/zabbix_service.h"

namespace sentrel {
class TrendStore;
}

namespace sentrel::home {

// "N/C", "Info", "Warn", "Avg", "High", "DISASTER"; "?" for any other value.
std::string severityLabel(int severity);

// The problems sorted by severity, highest first; equal severities keep
// their order (newest event first).
std::vector<ZabbixProblem> sortedProblems(std::vector<ZabbixProblem> problems);

// What the monitor items read from the Zabbix service.
struct MonitorState {
  std::vector<ZabbixProblem> problems;
  bool connected = false;
  std::optional<std::string> error;
  // Every open problem on the server; the list holds only the newest.
  int total = 0;
  std::optional<std::string> authHint;

  static MonitorState of(const ZabbixService& service);
};

// Opens the action page of a problem; `from` is the tapped tile.
using OpenProblem =
    std::function<void(Gtk::Widget& from, const ZabbixProblem& problem, std::uint32_t color)>;

Items monitorItems(const MonitorState& state, const OpenProblem& open);

// One problem: severity bar, name, severity label, struck bell, check, age.
std::unique_ptr<Gtk::Widget> _buildProblemTile(const ZabbixProblem& problem,
                                               std::function<void(Gtk::Widget& tile)> onTap);

// The page "MONITOR" over the service; its tiles push problem action pages.
// With trends, the open problems' trend line stands under the header.
std::unique_ptr<DetailPage> makeMonitorPage(ZabbixService& service, PageTiming timing = {},
                                            std::shared_ptr<TrendStore> trends = nullptr);

}  // namespace sentrel::home
