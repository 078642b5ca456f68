// Every endpoint and credential the program uses. Loaded once at start,
// never changed or written back during a run.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sentrel {

struct NamedEndpoint {
  std::string name;
  std::string url;
};

struct LabeledEndpoint {
  std::string label;
  std::string url;
};

// One Zabbix server to watch; its name tells its problems apart on the wall.
struct ZabbixServer {
  std::string name;
  std::string baseUrl;
  std::string apiToken;
};

struct PlatformLabels {
  std::map<std::string, std::string> labels;
  std::string defaultLabel = "App";
};

struct AppSettings {
  std::string ntfyBaseUrl;
  std::string ntfyAccessToken;
  std::string zabbixBaseUrl;
  std::string zabbixApiToken;
  // Several servers: when set, zabbixBaseUrl and zabbixApiToken are not used.
  std::vector<ZabbixServer> zabbixServers;
  // The entries of zabbixServers left out, each as "prod-eu: baseUrl missing".
  std::vector<std::string> zabbixServerFaults;
  std::string coreBaseUrl;
  std::string coreHealthToken;
  std::vector<NamedEndpoint> aliveEndpoints;
  std::vector<NamedEndpoint> healthzEndpoints;
  std::vector<LabeledEndpoint> versionEndpoints;
  std::vector<std::string> versionPlatforms;
  PlatformLabels platformLabels;
  std::string jenkinsBaseUrl;
  std::string jenkinsUser;
  std::string jenkinsApiToken;
  std::string updateMirrorUrl;
  std::string updateUser;
  std::string updatePassword;
  std::optional<std::string> caFile;
  // Wall display: start full screen, and hold off the screensaver and
  // display blanking while the window is shown.
  bool fullscreen = false;
  bool keepScreenAwake = false;
  // The alert server's keep-alive period; a stream silent for about twice
  // that is taken for dead.
  int ntfyKeepaliveSeconds = 45;
  // The messages offered with an acknowledgement, one tap each.
  std::vector<std::string> ackMessages{"Looking into it", "Known issue, fix scheduled",
                                       "False alarm"};
  // How long the notification server keeps messages for a late reader.
  int ntfyCacheHours = 12;
  // Calling for attention: a new, untaken problem at or above this severity
  // rings (0 Not classified to 5 Disaster), with its severity's sound (a
  // name of the freedesktop sound theme), again every so many seconds.
  int problemSoundMinSeverity = 4;
  std::array<std::string, 6> problemSounds{"bell",           "dialog-information",
                                           "message",        "message-new-instant",
                                           "dialog-warning", "phone-incoming-call"};
  int problemSoundRepeatSeconds = 30;
  // Local minutes of the day from which, and until which, only a Disaster
  // rings; none by default.
  std::optional<std::pair<int, int>> quietHours;
  // Per severity, minutes after which an unacknowledged problem is overdue;
  // 0: never.
  std::array<int, 6> ackDueMinutes{0, 0, 0, 60, 15, 5};
};

// The Zabbix servers to watch: zabbixServers, or else the one server of
// zabbixBaseUrl and zabbixApiToken, named from its host.
std::vector<ZabbixServer> zabbixServersOf(const AppSettings& settings);

// The severity named in a setting ("High", "disaster", "Not classified"), or
// none.
std::optional<int> severityOfName(const std::string& name);
// "22:00-07:00" as local minutes of the day (from, until), or none.
std::optional<std::pair<int, int>> parseQuietHours(const std::string& text);

// Where the settings file is: $SENTREL_CONFIG, else
// $XDG_CONFIG_HOME/sentrel/config.jsonc (~/.config/... when unset).
std::string settingsPath();

// The machine-wide settings files, most important first: sentrel/config.jsonc
// in each directory of $XDG_CONFIG_DIRS (/etc/xdg when unset).
std::vector<std::string> machineSettingsPaths();

// Reads the file at path (a JSON document that may hold comments) and the
// SENTREL_* credential variables. Never throws: a problem gives one log line
// "Settings: ..." naming the file or the setting (never a value), and the
// defaults for what could not be read. Registers every credential value as a
// secret with the logger.
AppSettings loadSettings(const std::string& path);
// The same over several files: the machine-wide ones (most important first)
// under the user's, whose keys win one by one; the environment wins over all.
// A file holding credentials is warned about when others may read it, the
// user's also when its group may.
AppSettings loadSettings(const std::string& userPath, const std::vector<std::string>& machinePaths);

// The settings of this run: loaded from settingsPath() over
// machineSettingsPaths() on first use.
const AppSettings& appSettings();
// Replaces the settings of this run (tests, the simulator's in-process use).
void setAppSettings(AppSettings settings);

}  // namespace sentrel
