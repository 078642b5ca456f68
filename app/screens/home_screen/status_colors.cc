/*
 * Turns the readings of the health and Zabbix sources into class names and words for the hub.
 * zabbixHubInputs copies the wall's counts into a HubInputs, and statusOf folds those inputs into
 * one Status by an ordered list of rules. overallStatusClass and statusWords both switch on that
 * result, so the rim's colour and its words come from the same decision. The two slice functions
 * skip the fold and judge a single source each.
 */
#include "screens/home_screen/status_colors.h"

#include "services/zabbix_wall.h"
#include "ui/text_color.h"

namespace sentrel::home {

std::string severityName(int severity) {
  // Indexed by the severity itself, so the order is the numbering from 0 to 5, and the bound in
  // the return below must match the array's length.
  static const char* const names[] = {"Not classified", "Information", "Warning",
                                      "Average",        "High",        "Disaster"};
  return severity >= 0 && severity <= 5 ? names[severity] : "Unknown";
}

HubInputs zabbixHubInputs(const ZabbixWall& zabbix, HubInputs in) {
  return zabbixHubInputs(zabbix, zabbix.state(), in);
}

HubInputs zabbixHubInputs(const ZabbixWall& zabbix, const ZabbixWallState& wall, HubInputs in) {
  // Only Zabbix fields are written. The health fields of the inputs passed in come back as they
  // were, so a caller can fill them first.
  in.zabbixSetUp = zabbix.isSetUp();
  in.zabbixConnected = zabbix.connected();
  // An unreachable server's problems of its last answer still count: the
  // hub never calms down because a server could not be asked.
  in.problemCount = wall.active;
  in.maxSeverity = wall.maxSeverity;
  in.criticalProblems = wall.critical;
  in.zabbixUnreachable = wall.unreachable;
  in.zabbixUnreachableText = unreachableText(wall);
  return in;
}

namespace {

enum class Status { notSetUp, notConnected, failing, critical, problems, unreachable, ok };

// The first match wins, so the order is the ranking: failing health outranks a critical problem.
// With health "ok", no critical problem, 3 open ones and 1 unreachable server the result is
// problems, not unreachable.
Status statusOf(const HubInputs& in) {
  if (!in.healthSetUp && !in.zabbixSetUp) return Status::notSetUp;
  const bool health = in.healthSetUp && in.healthConnected;
  const bool zabbix = in.zabbixSetUp && in.zabbixConnected;
  // One connected source is enough to go on. The rules below then also count what a disconnected
  // source last reported.
  if (!health && !zabbix) return Status::notConnected;
  if (in.healthSetUp && in.healthStatus && *in.healthStatus != "ok") return Status::failing;
  if (in.zabbixSetUp && in.criticalProblems > 0) return Status::critical;
  if (in.zabbixSetUp && in.problemCount > 0) return Status::problems;
  if (in.zabbixSetUp && in.zabbixUnreachable > 0) return Status::unreachable;
  return Status::ok;
}

}  // namespace

std::string overallStatusClass(const HubInputs& in) {
  switch (statusOf(in)) {
    case Status::notSetUp:
      return "not-set-up";
    case Status::notConnected:
    case Status::problems:
    case Status::unreachable:
      return "attention";
    case Status::failing:
      return "failing";
    case Status::critical:
      return ui::severityClass(in.maxSeverity);
    case Status::ok:
      break;
  }
  return "ok";
}

std::string statusWords(const HubInputs& in) {
  switch (statusOf(in)) {
    case Status::notSetUp:
      return "no source set up";
    case Status::notConnected:
      return "not connected";
    case Status::failing:
      return "health failing";
    case Status::critical:
      return severityName(in.maxSeverity) + " problems";
    case Status::problems:
      return "problems open";
    case Status::unreachable:
      return in.zabbixUnreachableText;
    case Status::ok:
      break;
  }
  return "all well";
}

std::string healthSliceClass(const HubInputs& in) {
  if (!in.healthStatus) return "no-data";
  return *in.healthStatus == "ok" ? "ok" : "failing";
}

std::string monitorSliceClass(const HubInputs& in) {
  // Stricter than statusOf: with 4 kept problems and the connection lost this slice shows no data,
  // while the overall status still counts them if health is connected.
  if (!in.zabbixConnected) return "no-data";
  // Calm only when every server could say so.
  if (in.problemCount == 0) return in.zabbixUnreachable > 0 ? "no-data" : "ok";
  return ui::severityClass(in.maxSeverity);
}

}  // namespace sentrel::home
