// The hub's colour rules: the overall status (the disc's rim), the Health and
// Monitor slices. Each rule answers with a colour class of the theme
// (assets/theme.css, where the colours themselves are written).
#pragma once

#include <optional>
#include <string>

namespace sentrel {
class ZabbixWall;
struct ZabbixWallState;
}  // namespace sentrel

namespace sentrel::home {

// What the rules read from the core-health and Zabbix services.
struct HubInputs {
  // A source without its settings is never polled: it folds into nothing.
  bool healthSetUp = true;
  bool healthConnected = false;
  // The kept health snapshot's status, if there is a snapshot.
  std::optional<std::string> healthStatus;
  bool zabbixSetUp = true;
  bool zabbixConnected = false;
  // The open problems that are not suppressed: a suppressed one never makes
  // the hub more alarming.
  int problemCount = 0;
  int maxSeverity = 0;
  int criticalProblems = 0;
  // Active problems nobody acknowledged within their severity's due time.
  int overdue = 0;
  // Servers that could not be asked while others answer, and that in words
  // ("1 of 3 servers unreachable"): the wall never looks calm for them.
  int zabbixUnreachable = 0;
  std::string zabbixUnreachableText;
};

// The name of a Zabbix severity, as an operator says it: "Not classified",
// "Information", "Warning", "Average", "High", "Disaster"; "Unknown" else.
std::string severityName(int severity);

// The Zabbix part of the inputs, from every open problem the service counts.
HubInputs zabbixHubInputs(const ZabbixWall& zabbix, HubInputs in = {});
// The same from the wall's merged state, already at hand.
HubInputs zabbixHubInputs(const ZabbixWall& zabbix, const ZabbixWallState& wall, HubInputs in = {});

// The overall status, folding only the sources that are set up; the first
// rule that matches decides: "not-set-up" with none, "attention" (orange)
// while none of them is connected, "failing" when health is not "ok", the
// severity's class with a critical problem, "attention" with other problems,
// else "ok".
std::string overallStatusClass(const HubInputs& in);
// What the rim says in words ("all well", "not connected", ...).
std::string statusWords(const HubInputs& in);
// Health: "no-data" without a snapshot, else "ok" when it is "ok" and "failing" when not.
std::string healthSliceClass(const HubInputs& in);
// Monitor: "no-data" while Zabbix is not connected, else "ok" without
// problems, else the class of the highest severity.
std::string monitorSliceClass(const HubInputs& in);

}  // namespace sentrel::home
