#include "settings/app_settings.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "sentrel/engine/log.h"

namespace sentrel {
namespace {

using Json = nlohmann::ordered_json;

// Every line names a file or a setting, never a value: values may be credentials.
void say(const std::string& text) { log::line("Settings: " + text); }

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// ntfyAccessToken -> SENTREL_NTFY_ACCESS_TOKEN
std::string envName(std::string_view field) {
  std::string out = "SENTREL_";
  for (char c : field) {
    if (g_ascii_isupper(c)) out.push_back('_');
    out.push_back(g_ascii_toupper(c));
  }
  return out;
}

enum class TextKind { BaseUrl, Credential };

struct TextField {
  const char* key;
  std::string AppSettings::*member;
  TextKind kind;
};

// The required settings, in the record's order. caFile is optional; the lists
// may be empty.
const TextField kTextFields[] = {
    {"ntfyBaseUrl", &AppSettings::ntfyBaseUrl, TextKind::BaseUrl},
    {"ntfyAccessToken", &AppSettings::ntfyAccessToken, TextKind::Credential},
    {"zabbixBaseUrl", &AppSettings::zabbixBaseUrl, TextKind::BaseUrl},
    {"zabbixApiToken", &AppSettings::zabbixApiToken, TextKind::Credential},
    {"coreBaseUrl", &AppSettings::coreBaseUrl, TextKind::BaseUrl},
    {"coreHealthToken", &AppSettings::coreHealthToken, TextKind::Credential},
    {"jenkinsBaseUrl", &AppSettings::jenkinsBaseUrl, TextKind::BaseUrl},
    {"jenkinsUser", &AppSettings::jenkinsUser, TextKind::Credential},
    {"jenkinsApiToken", &AppSettings::jenkinsApiToken, TextKind::Credential},
    {"updateMirrorUrl", &AppSettings::updateMirrorUrl, TextKind::BaseUrl},
    {"updateUser", &AppSettings::updateUser, TextKind::Credential},
    {"updatePassword", &AppSettings::updatePassword, TextKind::Credential},
};

const TextField* findTextField(const std::string& key) {
  for (const auto& f : kTextFields)
    if (key == f.key) return &f;
  return nullptr;
}

// Reads a list of two-text objects such as {"name": ..., "url": ...}. All or
// nothing: a half-read list would silently drop endpoints.
template <class Entry>
bool readEntries(const Json& v, const char* firstKey, std::string Entry::*first,
                 std::vector<Entry>& out) {
  if (!v.is_array()) return false;
  std::vector<Entry> entries;
  for (const auto& item : v) {
    if (!item.is_object() || item.size() != 2) return false;
    auto a = item.find(firstKey);
    auto u = item.find("url");
    if (a == item.end() || u == item.end() || !a->is_string() || !u->is_string()) return false;
    Entry e;
    e.*first = a->template get<std::string>();
    e.url = u->template get<std::string>();
    entries.push_back(std::move(e));
  }
  out = std::move(entries);
  return true;
}

bool readPlatforms(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> ids;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
    ids.push_back(item.get<std::string>());
  }
  out = std::move(ids);
  return true;
}

bool readPlatformLabels(const Json& v, PlatformLabels& out) {
  if (!v.is_object()) return false;
  PlatformLabels result;
  for (const auto& [key, value] : v.items()) {
    if (key == "labels") {
      if (!value.is_object()) return false;
      for (const auto& [id, label] : value.items()) {
        if (!label.is_string()) return false;
        result.labels[id] = label.get<std::string>();
      }
    } else if (key == "default") {
      if (!value.is_string()) return false;
      result.defaultLabel = value.get<std::string>();
    } else {
      return false;
    }
  }
  out = std::move(result);
  return true;
}

// A sound theme's name, never a path: a setting cannot make the player open
// another file.
bool isSoundName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

// {"Disaster": ..., "High": ...}: the severities named are changed, the others
// keep their defaults. All or nothing.
template <class T, class Read>
bool readPerSeverity(const Json& v, std::array<T, 6>& out, Read read) {
  if (!v.is_object()) return false;
  std::array<T, 6> result = out;
  for (const auto& [name, value] : v.items()) {
    const auto severity = severityOfName(name);
    if (!severity || !read(value, result[*severity])) return false;
  }
  out = result;
  return true;
}

bool isHttpUrl(const std::string& text);
void trimBaseUrl(std::string& url);

// Each entry stands alone: a bad one is left out with its fault, the others run.
bool readZabbixServers(const Json& v, AppSettings& s) {
  if (!v.is_array()) return false;
  s.zabbixServers.clear();
  s.zabbixServerFaults.clear();
  std::set<std::string> seen;
  std::size_t index = 0;
  for (const auto& item : v) {
    ++index;
    const std::string entry = "entry " + std::to_string(index);
    if (!item.is_object()) {
      s.zabbixServerFaults.push_back(entry + ": not {name, baseUrl, apiToken}");
      continue;
    }
    auto text = [&item](const char* key) -> std::optional<std::string> {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    ZabbixServer server;
    server.name = text("name").value_or("");
    server.baseUrl = text("baseUrl").value_or("");
    server.apiToken = text("apiToken").value_or("");
    trimBaseUrl(server.baseUrl);
    const std::string who = server.name.empty() ? entry : server.name;
    std::string fault;
    for (const auto& [key, value] : item.items())
      if (key != "name" && key != "baseUrl" && key != "apiToken")
        fault = "unknown key '" + key + "'";
    if (server.name.empty())
      fault = "name missing";
    else if (seen.count(server.name))
      fault = "name used twice";
    else if (server.baseUrl.empty())
      fault = "baseUrl missing";
    else if (!isHttpUrl(server.baseUrl))
      fault = "baseUrl is not an absolute http(s) URL with a host";
    else if (server.apiToken.empty())
      fault = "apiToken missing";
    // The token is a secret even when its entry is left out.
    log::addSecret(server.apiToken);
    if (!server.name.empty()) seen.insert(server.name);
    if (!fault.empty()) {
      s.zabbixServerFaults.push_back(who + ": " + fault);
      continue;
    }
    s.zabbixServers.push_back(std::move(server));
  }
  return true;
}

bool holdsZabbixToken(const Json& v) {
  if (!v.is_array()) return false;
  return std::any_of(v.begin(), v.end(), [](const Json& item) {
    if (!item.is_object()) return false;
    auto it = item.find("apiToken");
    return it != item.end() && it->is_string() && !it->get<std::string>().empty();
  });
}

// Reads one key that is not a plain text setting. Returns false for an unknown
// key; sets shapeError to the expected shape when the value has the wrong one.
bool readOther(const std::string& key, const Json& v, AppSettings& s, std::string& shapeError) {
  bool ok = true;
  if (key == "aliveEndpoints" || key == "healthzEndpoints") {
    auto& list = key == "aliveEndpoints" ? s.aliveEndpoints : s.healthzEndpoints;
    ok = readEntries(v, "name", &NamedEndpoint::name, list);
    if (!ok) shapeError = "a list of {name, url}";
  } else if (key == "versionEndpoints") {
    ok = readEntries(v, "label", &LabeledEndpoint::label, s.versionEndpoints);
    if (!ok) shapeError = "a list of {label, url}";
  } else if (key == "zabbixServers") {
    if (!readZabbixServers(v, s)) shapeError = "a list of {name, baseUrl, apiToken}";
  } else if (key == "versionPlatforms") {
    ok = readPlatforms(v, s.versionPlatforms);
    if (!ok) shapeError = "a list of platform identifiers (texts)";
  } else if (key == "platformLabels") {
    ok = readPlatformLabels(v, s.platformLabels);
    if (!ok) shapeError = "{labels: {identifier: label, ...}, default: label}";
  } else if (key == "caFile") {
    // null or "" leave it out, like a missing key.
    if (v.is_string()) {
      if (!v.get<std::string>().empty()) s.caFile = v.get<std::string>();
    } else if (!v.is_null()) {
      shapeError = "the path of a file (text)";
    }
  } else if (key == "ntfyKeepaliveSeconds") {
    if (v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 3600)
      s.ntfyKeepaliveSeconds = static_cast<int>(v.get<long long>());
    else
      shapeError = "a whole number of seconds from 1 to 3600";
  } else if (key == "ackMessages") {
    std::vector<std::string> messages;
    ok = readPlatforms(v, messages);
    // An empty text would be an acknowledgement with no message, already offered.
    if (ok && std::any_of(messages.begin(), messages.end(), [](auto& m) { return m.empty(); }))
      ok = false;
    if (ok)
      s.ackMessages = std::move(messages);
    else
      shapeError = "a list of messages (texts that are not empty)";
    ok = true;
  } else if (key == "ntfyCacheHours") {
    if (v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 24 * 365)
      s.ntfyCacheHours = static_cast<int>(v.get<long long>());
    else
      shapeError = "a whole number of hours from 1";
  } else if (key == "problemSoundMinSeverity") {
    std::optional<int> severity;
    if (v.is_string()) severity = severityOfName(v.get<std::string>());
    if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 5)
      severity = static_cast<int>(v.get<long long>());
    if (severity)
      s.problemSoundMinSeverity = *severity;
    else
      shapeError = "a severity (\"Not classified\" to \"Disaster\", or 0 to 5)";
  } else if (key == "problemSounds") {
    if (!readPerSeverity(v, s.problemSounds, [](const Json& name, std::string& out) {
          if (!name.is_string() || !isSoundName(name.get<std::string>())) return false;
          out = name.get<std::string>();
          return true;
        }))
      shapeError = "{severity: sound name of the freedesktop theme, ...}";
  } else if (key == "problemSoundRepeatSeconds") {
    if (v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= 3600)
      s.problemSoundRepeatSeconds = static_cast<int>(v.get<long long>());
    else
      shapeError = "a whole number of seconds from 1 to 3600";
  } else if (key == "quietHours") {
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty()))
      s.quietHours.reset();
    else if (auto span = v.is_string() ? parseQuietHours(v.get<std::string>()) : std::nullopt)
      s.quietHours = span;
    else
      shapeError = "a span of local time such as \"22:00-07:00\"";
  } else if (key == "ackDueMinutes") {
    if (!readPerSeverity(v, s.ackDueMinutes, [](const Json& minutes, int& out) {
          if (minutes.is_null()) return (out = 0), true;
          if (!minutes.is_number_integer() || minutes.get<long long>() < 0 ||
              minutes.get<long long>() > 7 * 24 * 60)
            return false;
          out = static_cast<int>(minutes.get<long long>());
          return true;
        }))
      shapeError = "{severity: minutes (0 or null for never), ...}";
  } else if (key == "fullscreen" || key == "keepScreenAwake") {
    if (v.is_boolean())
      (key == "fullscreen" ? s.fullscreen : s.keepScreenAwake) = v.get<bool>();
    else
      shapeError = "true or false";
  } else {
    return false;
  }
  return true;
}

// The switches' environment overrides: true/false, 1/0, yes/no.
void readSwitchFromEnv(const char* key, bool& value) {
  const std::string name = envName(key);
  const std::string text = envText(name.c_str());
  if (text.empty()) return;
  gchar* folded = g_ascii_strdown(text.c_str(), -1);
  const std::string lower = folded;
  g_free(folded);
  if (lower == "true" || lower == "1" || lower == "yes")
    value = true;
  else if (lower == "false" || lower == "0" || lower == "no")
    value = false;
  else
    say(name + " must be true or false");
}

bool isHttpUrl(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = scheme &&
            (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
            host && *host;
  g_uri_unref(uri);
  return ok;
}

// The services append paths such as "/api_jsonrpc.php", so one trailing slash
// of a base URL would double up; it is dropped without a word.
void trimBaseUrl(std::string& url) {
  if (url.size() > 1 && url.back() == '/') url.pop_back();
}

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = encoded;
  g_free(encoded);
  return out;
}

void registerSecrets(const AppSettings& s) {
  log::addSecret(s.ntfyAccessToken);
  log::addSecret(s.zabbixApiToken);
  for (const auto& server : s.zabbixServers) log::addSecret(server.apiToken);
  log::addSecret(s.coreHealthToken);
  log::addSecret(s.jenkinsApiToken);
  log::addSecret(s.updatePassword);
  // The Basic authorization values carry the pair, not the password itself.
  if (!s.jenkinsApiToken.empty()) log::addSecret(base64(s.jenkinsUser + ":" + s.jenkinsApiToken));
  if (!s.updatePassword.empty()) log::addSecret(base64(s.updateUser + ":" + s.updatePassword));
}

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file through one descriptor, so the mode checked later is the
// mode of the file actually read.
ReadResult readFile(const std::string& path, std::string& text, mode_t& mode, uid_t& owner,
                    const std::string& fallback) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    say("cannot read " + path + " (" + g_strerror(errno) + ")" + fallback);
    return ReadResult::Failed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    say("cannot read " + path + " (" + g_strerror(err) + ")" + fallback);
    return ReadResult::Failed;
  }
  mode = st.st_mode;
  owner = st.st_uid;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      say("cannot read " + path + " (" + g_strerror(err) + ")" + fallback);
      return ReadResult::Failed;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return ReadResult::Ok;
}

// Line and column (in bytes) of the character the parser stopped at. Its own
// message is not used: it quotes the text last read, which may be part of a
// credential.
std::string syntaxPosition(const Json::parse_error& e, const std::string& text) {
  std::size_t end = std::min<std::size_t>(e.byte, text.size());
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i + 1 < end; ++i)
    if (text[i] == '\n') ++line, lineStart = i + 1;
  std::size_t column = std::max<std::size_t>(end - lineStart, 1);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A comma right before "}" or "]" (blanks and comments between) becomes a
// blank: files with comments are edited by hand, and a list's last comma is
// the commonest slip. Byte positions stay, so error places stay true.
std::string withoutTrailingCommas(std::string text) {
  std::size_t pendingComma = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      pendingComma = std::string::npos;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (c == ',') {
      pendingComma = i;
    } else if ((c == '}' || c == ']') && pendingComma != std::string::npos) {
      text[pendingComma] = ' ';
      pendingComma = std::string::npos;
    } else if (!g_ascii_isspace(c)) {
      pendingComma = std::string::npos;
    }
  }
  return text;
}

// The members of the top-level object in order, each as soon as its value is
// complete: after a syntax error, what came before it is still there.
struct Members {
  std::vector<std::pair<std::string, Json>> list;
  bool isObject = false;
};

Json::parser_callback_t collect(Members& members) {
  return
      [&members, key = std::string()](int depth, Json::parse_event_t event, Json& parsed) mutable {
        using Event = Json::parse_event_t;
        if (depth == 0 && event == Event::object_start) members.isObject = true;
        if (depth != 1 || !members.isObject) return true;
        if (event == Event::key)
          key = parsed.get<std::string>();
        else if (event == Event::value || event == Event::object_end || event == Event::array_end)
          members.list.emplace_back(key, parsed);
        return true;
      };
}

std::optional<AppSettings>& current() {
  static std::optional<AppSettings> settings;
  return settings;
}

}  // namespace

std::vector<ZabbixServer> zabbixServersOf(const AppSettings& settings) {
  if (!settings.zabbixServers.empty() || !settings.zabbixServerFaults.empty())
    return settings.zabbixServers;
  // One server as before: its service says what is missing.
  std::string name = "zabbix";
  if (GUri* uri = g_uri_parse(settings.zabbixBaseUrl.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* host = g_uri_get_host(uri); host && *host) name = host;
    g_uri_unref(uri);
  }
  return {{name, settings.zabbixBaseUrl, settings.zabbixApiToken}};
}

std::optional<int> severityOfName(const std::string& name) {
  static const char* const kNames[] = {"not classified", "information", "warning",
                                       "average",        "high",        "disaster"};
  gchar* folded = g_ascii_strdown(name.c_str(), -1);
  const std::string lower = folded;
  g_free(folded);
  for (int i = 0; i < 6; ++i)
    if (lower == kNames[i]) return i;
  return std::nullopt;
}

std::optional<std::pair<int, int>> parseQuietHours(const std::string& text) {
  int fromH = 0, fromM = 0, toH = 0, toM = 0, used = 0;
  if (std::sscanf(text.c_str(), " %2d:%2d - %2d:%2d %n", &fromH, &fromM, &toH, &toM, &used) != 4 ||
      used != static_cast<int>(text.size()))
    return std::nullopt;
  auto valid = [](int h, int m) { return h >= 0 && h <= 23 && m >= 0 && m <= 59; };
  if (!valid(fromH, fromM) || !valid(toH, toM)) return std::nullopt;
  const int from = fromH * 60 + fromM, to = toH * 60 + toM;
  // An empty span would read as quiet all day or never: neither is what was meant.
  if (from == to) return std::nullopt;
  return std::pair(from, to);
}

std::string settingsPath() {
  std::string explicitPath = envText("SENTREL_CONFIG");
  if (!explicitPath.empty()) return explicitPath;
  std::string configHome = envText("XDG_CONFIG_HOME");
  // Relative values are invalid by the base directory rules and ignored.
  if (configHome.empty() || configHome.front() != '/') {
    std::string home = envText("HOME");
    if (home.empty()) home = g_get_home_dir();
    configHome = home + "/.config";
  }
  return configHome + "/sentrel/config.jsonc";
}

std::vector<std::string> machineSettingsPaths() {
  std::string dirs = envText("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::vector<std::string> paths;
  gchar** parts = g_strsplit(dirs.c_str(), ":", -1);
  for (gchar** p = parts; *p; ++p) {
    std::string dir = *p;
    // Relative entries are invalid by the base directory rules and ignored.
    if (dir.empty() || dir.front() != '/') continue;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string path = (dir == "/" ? "" : dir) + "/sentrel/config.jsonc";
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  g_strfreev(parts);
  return paths;
}

AppSettings loadSettings(const std::string& path) { return loadSettings(path, {}); }

AppSettings loadSettings(const std::string& userPath,
                         const std::vector<std::string>& machinePaths) {
  struct Source {
    std::string path;
    bool machineWide;
    mode_t mode = 0;
    uid_t owner = 0;
    bool hasCredentials = false;
  };
  // Least important first: the machine's files (the last directory of
  // XDG_CONFIG_DIRS first), then the user's, whose keys win one by one.
  std::vector<Source> sources;
  for (auto it = machinePaths.rbegin(); it != machinePaths.rend(); ++it)
    if (*it != userPath) sources.push_back({*it, true});
  sources.push_back({userPath, false});
  const std::string fallback = sources.size() == 1 ? "; using defaults" : "; skipping it";

  AppSettings s;
  Json merged = Json::object();
  std::map<std::string, std::size_t> origin;  // key -> the source it comes from
  bool parsed = false;
  bool partial = false;              // a syntax error: only what came before it was read
  bool droppedUpdateSource = false;  // an unsafe file's updateMirrorUrl was ignored
  bool anyFile = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& source = sources[i];
    std::string text;
    const ReadResult read = readFile(source.path, text, source.mode, source.owner, fallback);
    if (read != ReadResult::Missing) anyFile = true;
    if (read != ReadResult::Ok) continue;
    Members members;
    text = withoutTrailingCommas(std::move(text));
    try {
      Json doc = Json::parse(text, collect(members), true, /*ignore_comments=*/true);
      if (!doc.is_object()) {
        say(source.path + " must hold one JSON object" + fallback);
        continue;
      }
    } catch (const Json::parse_error& e) {
      if (!members.isObject || members.list.empty()) {
        say("syntax error in " + source.path + " at " + syntaxPosition(e, text) + fallback);
        continue;
      }
      // What came before the error is still good.
      partial = true;
      say("syntax error in " + source.path + " at " + syntaxPosition(e, text) +
          "; using the settings before it");
    } catch (const Json::exception&) {
      say("cannot read " + source.path + fallback);
      continue;
    }
    parsed = true;
    // Another user could point the update at their own code, or make the
    // program trust their certificates: those two settings are not taken.
    const bool othersWrite = (source.mode & 022) != 0;
    const bool otherOwner = source.owner != geteuid() && source.owner != 0;
    if (othersWrite || otherOwner) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(source.mode & 07777));
      say(source.path +
          (otherOwner ? " belongs to another user (uid " + std::to_string(source.owner) + ")"
                      : std::string(" can be changed by other users (mode ") + octal + ")") +
          "; its updateMirrorUrl and caFile are ignored");
      droppedUpdateSource = true;
      std::erase_if(members.list, [](const auto& member) {
        return member.first == "updateMirrorUrl" || member.first == "caFile";
      });
    }
    for (auto& [key, value] : members.list) {
      if (const TextField* f = findTextField(key); f && f->kind == TextKind::Credential &&
                                                   value.is_string() &&
                                                   !value.get<std::string>().empty())
        source.hasCredentials = true;
      if (key == "zabbixServers" && holdsZabbixToken(value)) source.hasCredentials = true;
      merged[key] = std::move(value);
      origin[key] = i;
    }
  }
  if (!anyFile) {
    std::string where = userPath;
    for (const auto& m : machinePaths) where += " or " + m;
    say("no settings file at " + where + "; using defaults");
  }

  // Where a key could have been set, for the lines about missing ones.
  std::string where = userPath;
  for (auto it = sources.rbegin() + 1; it != sources.rend(); ++it) where += " or " + it->path;

  std::set<std::string> badKeys;  // already reported: no second line for them
  for (const auto& [key, value] : merged.items()) {
    const std::string& from = sources[origin[key]].path;
    if (const TextField* f = findTextField(key)) {
      if (!value.is_string()) {
        say("'" + key + "' must be a text");
        badKeys.insert(key);
        continue;
      }
      s.*(f->member) = value.get<std::string>();
      continue;
    }
    std::string shapeError;
    if (!readOther(key, value, s, shapeError)) {
      say("unknown setting '" + key + "' in " + from);
    } else if (!shapeError.empty()) {
      say("'" + key + "' must be " + shapeError);
    }
  }

  for (const auto& f : kTextFields) {
    std::string& value = s.*(f.member);
    if (f.kind == TextKind::Credential) {
      std::string fromEnv = envText(envName(f.key).c_str());
      if (!fromEnv.empty()) value = std::move(fromEnv);
    } else {
      trimBaseUrl(value);
    }
  }
  registerSecrets(s);
  readSwitchFromEnv("fullscreen", s.fullscreen);
  readSwitchFromEnv("keepScreenAwake", s.keepScreenAwake);

  // Without a readable document the lines above already said all there is.
  if (!parsed) return s;

  const bool severalZabbix = !s.zabbixServers.empty() || !s.zabbixServerFaults.empty();
  for (const auto& fault : s.zabbixServerFaults) say("'zabbixServers' " + fault);
  if (severalZabbix && (!s.zabbixBaseUrl.empty() || !s.zabbixApiToken.empty()))
    say("'zabbixBaseUrl' and 'zabbixApiToken' are not used: 'zabbixServers' is set");
  for (const auto& f : kTextFields) {
    const std::string& value = s.*(f.member);
    if (badKeys.count(f.key)) continue;
    if (severalZabbix &&
        (f.member == &AppSettings::zabbixBaseUrl || f.member == &AppSettings::zabbixApiToken))
      continue;
    if (value.empty() && partial) continue;  // after the error: the error line says it
    if (value.empty() && droppedUpdateSource && f.member == &AppSettings::updateMirrorUrl)
      continue;  // the warning said why
    if (value.empty()) {
      if (f.kind == TextKind::Credential)
        say("'" + std::string(f.key) + "' is not set (in " + where + " or " + envName(f.key) + ")");
      else
        say("'" + std::string(f.key) + "' is not set in " + where);
    } else if (f.kind == TextKind::BaseUrl && !isHttpUrl(value)) {
      say("'" + std::string(f.key) + "' is not an absolute http(s) URL with a host");
    }
  }
  auto checkUrls = [](const char* key, const auto& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!isHttpUrl(list[i].url))
        say("'" + std::string(key) + "' entry " + std::to_string(i + 1) +
            " is not an absolute http(s) URL with a host");
  };
  checkUrls("aliveEndpoints", s.aliveEndpoints);
  checkUrls("healthzEndpoints", s.healthzEndpoints);
  checkUrls("versionEndpoints", s.versionEndpoints);

  // The user's file is the user's alone; the machine's may be shared with a
  // group of operators, never with everyone.
  for (const auto& source : sources) {
    if (!source.hasCredentials) continue;
    const mode_t open = source.mode & (source.machineWide ? 007 : 077);
    if (!open) continue;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(source.mode & 07777));
    if (source.machineWide)
      say(source.path + " holds credentials and is open to others (mode " + octal +
          "); run chmod o-rwx " + source.path + " and share it with the operators' group");
    else
      say(source.path + " holds credentials and is open to group or others (mode " + octal +
          "); run chmod 600 " + source.path);
  }
  return s;
}

const AppSettings& appSettings() {
  auto& settings = current();
  if (!settings) settings = loadSettings(settingsPath(), machineSettingsPaths());
  return *settings;
}

void setAppSettings(AppSettings settings) {
  registerSecrets(settings);
  current() = std::move(settings);
}

}  // namespace sentrel
