// The hub's colour rules: the overall status (the disc's rim), the Health and
// Monitor slices, and the colour of a Zabbix severity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sentrel {
class ZabbixService;
}

namespace sentrel::home {

// What the rules read from the core-health and Zabbix services.
struct HubInputs {
  bool healthConnected = false;
  // The kept health snapshot's status, if there is a snapshot.
  std::optional<std::string> healthStatus;
  bool zabbixConnected = false;
  // The open problems that are not suppressed: a suppressed one never makes
  // the hub more alarming.
  int problemCount = 0;
  int maxSeverity = 0;
  int criticalProblems = 0;
};

// The name of a Zabbix severity, as an operator says it: "Not classified",
// "Information", "Warning", "Average", "High", "Disaster"; "Unknown" else.
std::string severityName(int severity);

// The Zabbix part of the inputs, from every open problem the service counts.
HubInputs zabbixHubInputs(const ZabbixService& zabbix, HubInputs in = {});

// Colour of a Zabbix severity: 5 red, 4 orange, 3 yellow, 2 blue, else grey.
std::uint32_t _severityColor(int severity);

// The overall status colour; the first rule that matches decides.
std::uint32_t _getStatus(const HubInputs& in);
// Grey without a snapshot, else green when it is "ok" and red when not.
std::uint32_t _getHealthColor(const HubInputs& in);
// Grey while Zabbix is not connected, else green without problems, else the
// colour of the highest severity.
std::uint32_t _getMonitorColor(const HubInputs& in);
// The same rules as colour classes (ui/text_color.h) for the slices' texts:
// "no-data", "ok", "failing"; "no-data", "ok", "severity-N".
std::string _getHealthClass(const HubInputs& in);
std::string _getMonitorClass(const HubInputs& in);

}  // namespace sentrel::home
