#include "screens/home_screen/status_colors.h"

#include "services/zabbix_service.h"
#include "ui/palette.h"
#include "ui/text_color.h"

namespace sentrel::home {

std::string severityName(int severity) {
  static const char* const names[] = {"Not classified", "Information", "Warning",
                                      "Average",        "High",        "Disaster"};
  return severity >= 0 && severity <= 5 ? names[severity] : "Unknown";
}

std::uint32_t _severityColor(int severity) {
  switch (severity) {
    case 5:
      return palette::red;
    case 4:
      return palette::orange;
    case 3:
      return palette::yellow;
    case 2:
      return palette::blue;
    default:
      return palette::grey;
  }
}

HubInputs zabbixHubInputs(const ZabbixService& zabbix, HubInputs in) {
  in.zabbixConnected = zabbix.connected();
  in.problemCount = zabbix.activeProblems();
  in.maxSeverity = zabbix.maxSeverity();
  in.criticalProblems = zabbix.criticalProblems();
  return in;
}

std::uint32_t _getStatus(const HubInputs& in) {
  if (!in.healthConnected && !in.zabbixConnected) return palette::orange;
  if (in.healthStatus && *in.healthStatus != "ok") return palette::red;
  if (in.criticalProblems > 0) return _severityColor(in.maxSeverity);
  if (in.problemCount > 0) return palette::orange;
  return palette::green;
}

std::uint32_t _getHealthColor(const HubInputs& in) {
  if (!in.healthStatus) return palette::grey;
  return *in.healthStatus == "ok" ? palette::green : palette::red;
}

std::string _getHealthClass(const HubInputs& in) {
  if (!in.healthStatus) return "no-data";
  return *in.healthStatus == "ok" ? "ok" : "failing";
}

std::string _getMonitorClass(const HubInputs& in) {
  if (!in.zabbixConnected) return "no-data";
  if (in.problemCount == 0) return "ok";
  return ui::severityClass(in.maxSeverity);
}

std::uint32_t _getMonitorColor(const HubInputs& in) {
  if (!in.zabbixConnected) return palette::grey;
  if (in.problemCount == 0) return palette::green;
  return _severityColor(in.maxSeverity);
}

}  // namespace sentrel::home
