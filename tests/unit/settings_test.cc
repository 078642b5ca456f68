/*
 * Checks how the settings loader turns JSONC files, environment variables and built-in defaults
 * into one AppSettings, and what it logs on the way. The table-driven tests write a file into a
 * temporary directory, set variables, load while a LogCapture is alive, then compare both the
 * settings and the complete set of log lines. Variables and registered secrets are shared by the
 * process, so they are cleared before each load in those tables. Further tests cover file
 * ownership, the shipped example and the lookup of paths.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "sentrel/engine/log.h"
#include "settings/app_settings.h"
#include "test_support.h"

namespace sentrel {
namespace {

using Json = nlohmann::ordered_json;

// Checks and the log search use these same constants, so a value that shows up in a message is
// recognised wherever it came from.
const std::string kNtfyToken = "tk_q8v3m0x7c2r9t4w1z6b5n8k3j0h7p";
const std::string kZabbixToken = "5f0c7a1e9b3d2c4f6a8e0b1d3c5e7f9a2b4c6d8e0f1a3b5c7d9e2f4a6b8c0d1e";
const std::string kCoreToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
const std::string kJenkinsUser = "deploybot";
const std::string kJenkinsToken = "0123456789abcdef0123456789abcdef01";
// The log search is case-sensitive, so this value does not match the key name updateMirrorUrl in a
// message, though it would match the mirror's lower-case address if that were printed.
const std::string kUpdateUser = "mirro";
const std::string kUpdatePassword = "plumb";
// Differs from the token in the file, so a check can tell which source won. The same holds for the
// Jenkins token below.
const std::string kEnvZabbixToken =
    "ffffeeee0000111122223333444455556666777788889999aaaabbbbccccdddd";
const std::string kEnvJenkinsToken = "9876543210fedcba9876543210fedcba98";
const std::string kProdToken = "prodprodprodprodprodprodprodprodprodprodprodprodprodprodprodprod";
const std::string kStagingToken =
    "stagstagstagstagstagstagstagstagstagstagstagstagstagstagstagstag";

// Variables that the fixture and both case tables unset, the two display switches among them. A
// variable that a case sets but that is not listed here would keep its value into the following
// cases and tests.
const char* const kCredentialVars[] = {
    "SENTREL_NTFY_ACCESS_TOKEN", "SENTREL_ZABBIX_API_TOKEN",  "SENTREL_CORE_HEALTH_TOKEN",
    "SENTREL_JENKINS_USER",      "SENTREL_JENKINS_API_TOKEN", "SENTREL_UPDATE_USER",
    "SENTREL_UPDATE_PASSWORD",   "SENTREL_FULLSCREEN",        "SENTREL_KEEP_SCREEN_AWAKE"};

// GLib allocates the encoded text, so it is copied into a string and then released with g_free.
std::string base64(const std::string& s) {
  gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out = e;
  g_free(e);
  return out;
}

// Every value that must never reach a log line, raw or encoded.
std::vector<std::string> credentialValues() {
  // The last two entries are the base64 forms of "user:password" as HTTP Basic authentication
  // sends them. They contain neither half in readable form, so searching for the raw values alone
  // would miss them.
  return {kNtfyToken,
          kZabbixToken,
          kCoreToken,
          kJenkinsUser,
          kJenkinsToken,
          kUpdateUser,
          kUpdatePassword,
          kEnvZabbixToken,
          kEnvJenkinsToken,
          kProdToken,
          kStagingToken,
          base64(kJenkinsUser + ":" + kJenkinsToken),
          base64(kUpdateUser + ":" + kUpdatePassword)};
}

// Each wanted text in exactly one line, no other line, and no credential's
// value anywhere. A pattern may share a line with another (the path and the
// advice).
void expectExactlyTheseLines(const test::LogCapture& capture,
                             const std::vector<std::string>& wanted) {
  // Indexes of the captured lines that some wanted text explains. Being a set, it counts a line
  // once even when two patterns match it.
  std::set<std::size_t> matched;
  for (const auto& want : wanted) {
    EXPECT_EQ(capture.count(want), 1) << want << "\n" << capture.all();
    for (std::size_t i = 0; i < capture.lines.size(); ++i)
      if (capture.lines[i].find(want) != std::string::npos) matched.insert(i);
  }
  // Equal sizes mean that no line is left unexplained. With an empty wanted list the set stays
  // empty, so a single logged line fails the case.
  EXPECT_EQ(matched.size(), capture.lines.size()) << capture.all();
  for (const auto& line : capture.lines)
    for (const auto& value : credentialValues())
      EXPECT_EQ(line.find(value), std::string::npos) << line;
}

// The baseline that cases start from. Loaded with mode 0600 and no variables set it must log
// nothing, otherwise cases without expected lines fail. It leaves out optional keys such as
// quietHours and ackDueMinutes, which lets the cases for defaults use it unchanged.
Json full() {
  Json j = Json::parse(R"({
    "ntfyBaseUrl": "https://ntfy.example.net/",
    "ntfyAccessToken": "", "zabbixBaseUrl": "https://zabbix.example.net", "zabbixApiToken": "",
    "coreBaseUrl": "https://core.example.net:8443", "coreHealthToken": "",
    "aliveEndpoints": [
      {"name": "Quadrel", "url": "https://quadrel.example.net/alive"},
      {"name": "OrvoCore", "url": "https://core.example.net/alive"},
      {"name": "Halvern", "url": "https://halvern.example.net/alive"}
    ],
    "healthzEndpoints": [{"name": "Quadrel", "url": "https://quadrel.example.net/alive/healthz"}],
    "versionEndpoints": [
      {"label": "", "url": "https://core.example.net/version?environment=production"},
      {"label": "Beta", "url": "http://beta.example.net/version?environment=beta"}
    ],
    "versionPlatforms": ["web", "ios", "android"],
    "platformLabels": {"labels": {"web": "Web", "ios": "iOS"}, "default": "Orvo"},
    "jenkinsBaseUrl": "https://ci.example.net", "jenkinsUser": "", "jenkinsApiToken": "",
    "updateMirrorUrl": "https://mirror.example.net", "updateUser": "", "updatePassword": "",
    "caFile": "/etc/ssl/private-ca.pem"
  })");
  // The JSON text above leaves the credentials empty, and they are filled from the constants here
  // so that the file and the checks cannot drift apart.
  j["ntfyAccessToken"] = kNtfyToken;
  j["zabbixApiToken"] = kZabbixToken;
  j["coreHealthToken"] = kCoreToken;
  j["jenkinsUser"] = kJenkinsUser;
  j["jenkinsApiToken"] = kJenkinsToken;
  j["updateUser"] = kUpdateUser;
  j["updatePassword"] = kUpdatePassword;
  return j;
}

// The edit works on a fresh copy, so what one case erases or replaces is not seen by another.
Json fullWith(std::function<void(Json&)> edit) {
  Json j = full();
  edit(j);
  return j;
}

std::vector<std::string> names(const std::vector<NamedEndpoint>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// One row of the table. Rows use designated initializers, which must follow the order of the
// fields here, and a field left out takes its default.
struct Case {
  std::string name;
  std::optional<std::string> file = std::nullopt;  // none: no file at all
  // Owner-only access, the mode at which a file with credentials draws no warning. It is applied
  // with chmod, so the umask has no say in it.
  mode_t mode = 0600;
  // Set after the variables in kCredentialVars are unset. Only names from that list are cleaned up
  // again.
  std::vector<std::pair<const char*, std::string>> env = {};
  std::vector<std::string> lines = {};  // each appears in exactly one line; no other lines
  // Does nothing by default, so the loop can call it without a test; calling an empty
  // std::function would throw.
  std::function<void(const AppSettings&)> check = [](const AppSettings&) {};
};

class SettingsTest : public ::testing::Test {
 protected:
  // Variables win over the file, so one inherited from the shell that runs the tests would change
  // the results. Registered secrets are dropped as well, so that a redaction seen in a test stems
  // from its own load.
  void SetUp() override {
    dir_ = test::makeTempDir();
    for (const char* var : kCredentialVars) unsetenv(var);
    log::clearSecrets();
  }
  // Runs even when an ASSERT has ended the test early, so neither the directory nor a variable of
  // the last case is left for the next test.
  void TearDown() override {
    for (const char* var : kCredentialVars) unsetenv(var);
    log::clearSecrets();
    test::removeTree(dir_);
  }
  std::string dir_;
};

TEST_F(SettingsTest, LoadsAndReportsEachProblemOnceWithoutValues) {
  const std::vector<Case> cases = {
      {.name = "full file",
       .file = full().dump(2),
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.ntfyBaseUrl, "https://ntfy.example.net");  // one "/" dropped
             EXPECT_EQ(s.coreBaseUrl, "https://core.example.net:8443");
             EXPECT_EQ(s.zabbixApiToken, kZabbixToken);
             EXPECT_EQ(s.updatePassword, kUpdatePassword);
             EXPECT_EQ(names(s.aliveEndpoints),
                       (std::vector<std::string>{"Quadrel", "OrvoCore", "Halvern"}));
             EXPECT_EQ(s.aliveEndpoints[1].url, "https://core.example.net/alive");
             // An ASSERT inside a lambda leaves only the lambda. It protects the indexing below,
             // and the loop still goes on to compare the log lines.
             ASSERT_EQ(s.versionEndpoints.size(), 2u);
             // An empty label is a valid value: it is kept as it is and draws no message.
             EXPECT_EQ(s.versionEndpoints[0].label, "");
             EXPECT_EQ(s.versionEndpoints[1].label, "Beta");
             EXPECT_EQ(s.versionPlatforms, (std::vector<std::string>{"web", "ios", "android"}));
             EXPECT_EQ(s.platformLabels.labels.at("ios"), "iOS");
             EXPECT_EQ(s.platformLabels.defaultLabel, "Orvo");
             EXPECT_EQ(s.caFile.value_or(""), "/etc/ssl/private-ca.pem");
             // Registered as secrets, including the Basic pairs.
             for (const auto& v : {kNtfyToken, kZabbixToken, kCoreToken, kJenkinsToken,
                                   kUpdatePassword, base64(kJenkinsUser + ":" + kJenkinsToken),
                                   base64(kUpdateUser + ":" + kUpdatePassword)})
               EXPECT_EQ(log::redact("x" + v + "x"), "x***x") << v;
           }},
      {.name = "missing file",
       .file = std::nullopt,
       .env = {{"SENTREL_CORE_HEALTH_TOKEN", kCoreToken}},
       .lines = {"no settings file at"},
       .check =
           [](const AppSettings& s) {
             // With no file the settings hold their defaults, and the log has just the one line
             // about the file rather than one for every required setting.
             EXPECT_TRUE(s.ntfyBaseUrl.empty());
             EXPECT_TRUE(s.aliveEndpoints.empty());
             EXPECT_EQ(s.platformLabels.defaultLabel, "App");
             // The environment is applied even when there is no file to apply it to.
             EXPECT_EQ(s.coreHealthToken, kCoreToken);
           }},
      // An unterminated text: the parser's own message would quote the whole token.
      {.name = "syntax error",
       .file = "{\n  // comment\n  \"zabbixApiToken\": \"" + kZabbixToken + "\n}\n",
       .lines = {"syntax error in", "at line 3, column 86"},  // the line break ending the text
       .check = [](const AppSettings& s) { EXPECT_TRUE(s.zabbixBaseUrl.empty()); }},
      // A slip after the error does not cost what came before it.
      {.name = "syntax error after some settings",
       .file = "{\n  \"ntfyBaseUrl\": \"https://ntfy.example.net\",\n  \"zabbixApiToken\": \"" +
               kZabbixToken + "\",\n  \"coreBaseUrl\" \"https://core.example.net\",\n}\n",
       .lines = {"syntax error in", "at line 4, column 42; using the settings before it"},
       .check =
           [](const AppSettings& s) {
             // Column 42 is where the text after the key ends. Two spaces and the quoted key fill
             // columns 1 to 15, a space is column 16, and the quoted URL of 26 characters runs
             // from 17 to 42. In the case before, the token starts at column 22 and has 64
             // characters, so the line break is column 86.
             EXPECT_EQ(s.ntfyBaseUrl, "https://ntfy.example.net");
             EXPECT_EQ(s.zabbixApiToken, kZabbixToken);
             // The URL is intact, but without its colon it belongs to no key, so reading stops
             // there and the setting stays empty.
             EXPECT_TRUE(s.coreBaseUrl.empty());
           }},
      // Commas before a closing bracket, with comments between; none inside a text.
      {.name = "trailing commas",
       .file =
           [] {
             // The default label holds a comma directly before a brace. Removing trailing commas
             // without regard to quotes would damage it.
             std::string text =
                 fullWith([](Json& j) { j["platformLabels"]["default"] = "Orvo ,}"; }).dump(2);
             // Searching from the end finds the brace that closes the whole object, not the one
             // inside the label. It gets a comma and a line comment in front of it.
             text.replace(text.rfind('}'), 1, ",  // the end\n}");
             const std::string last = "\"android\"";
             // Puts a comma and a block comment, itself with a comma in it, after the last element
             // of versionPlatforms. The quoted text occurs only there in the baseline.
             text.replace(text.find(last), last.size(), last + ", /* more, later */");
             const std::string ios = "\"iOS\"";
             // Ends the labels object with a comma. The search is for the value, which differs
             // from the lower-case key by its letter case.
             text.replace(text.find(ios), ios.size(), ios + ",");
             return text;
           }(),
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.versionPlatforms, (std::vector<std::string>{"web", "ios", "android"}));
             EXPECT_EQ(s.platformLabels.defaultLabel, "Orvo ,}");
             EXPECT_EQ(s.platformLabels.labels.at("ios"), "iOS");
             EXPECT_EQ(s.caFile.value_or(""), "/etc/ssl/private-ca.pem");
           }},
      {.name = "wrong types and unknown key",
       .file = fullWith([](Json& j) {
                 // nlohmann::json turns a braced list of pairs that each start with a text into an
                 // object, so this is a single endpoint where a list is expected.
                 j["aliveEndpoints"] = Json{{"name", "Quadrel"}, {"url", "https://q.example.net"}};
                 // A list of the right kind whose only entry lacks its url. Json::array is spelled
                 // out because the braces alone could be taken for an object.
                 j["healthzEndpoints"] = Json::array({Json{{"name", "Quadrel"}}});
                 j["zabbixApiToken"] = 42;
                 j["versionPlatforms"] = Json::array({"web", 7});
                 // Here labels is a list instead of an object, so the check below expects the
                 // built-in default label again.
                 j["platformLabels"] = Json{{"labels", Json::array({"web"})}};
                 // The message must name the unknown key without its value. The value is a known
                 // token, so expectExactlyTheseLines would find it in the log.
                 j["zabbixToken"] = kZabbixToken;
               }).dump(),
       .lines = {"'aliveEndpoints' must be a list of {name, url}",
                 "'healthzEndpoints' must be a list of {name, url}",
                 "'zabbixApiToken' must be a text", "'versionPlatforms' must be",
                 "'platformLabels' must be", "unknown setting 'zabbixToken'"},
       .check =
           [](const AppSettings& s) {
             EXPECT_TRUE(s.aliveEndpoints.empty());
             // The wrong type is reported once. A second line saying that the token is not set
             // would fail the case, because it is not among the expected lines.
             EXPECT_TRUE(s.zabbixApiToken.empty());
             EXPECT_EQ(s.platformLabels.defaultLabel, "App");
             EXPECT_EQ(s.coreHealthToken, kCoreToken);  // the rest is still read
           }},
      {.name = "acknowledge messages and the server's cache time",
       .file = fullWith([](Json& j) {
                 j["ackMessages"] = Json::array({"On it", "Vendor ticket open"});
                 j["ntfyCacheHours"] = 24;
               }).dump(),
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.ackMessages, (std::vector<std::string>{"On it", "Vendor ticket open"}));
             EXPECT_EQ(s.ntfyCacheHours, 24);
           }},
      {.name = "an empty message and hours as a text keep the defaults",
       .file = fullWith([](Json& j) {
                 // One empty message rejects the whole list, so "On it" is not kept either.
                 j["ackMessages"] = Json::array({"On it", ""});
                 j["ntfyCacheHours"] = "12";
               }).dump(),
       .lines = {"'ackMessages' must be a list of messages", "'ntfyCacheHours' must be"},
       .check =
           [](const AppSettings& s) {
             // Compared with a default-constructed AppSettings, so the list of defaults can grow
             // without a change here; only its first message is pinned below.
             EXPECT_EQ(s.ackMessages, AppSettings{}.ackMessages);
             EXPECT_EQ(s.ackMessages.front(), "Looking into it");
             EXPECT_EQ(s.ntfyCacheHours, 12);
           }},
      {.name = "environment wins and fills in",
       .file = fullWith([](Json& j) { j.erase("jenkinsApiToken"); }).dump(),
       .env = {{"SENTREL_ZABBIX_API_TOKEN", kEnvZabbixToken},
               {"SENTREL_JENKINS_API_TOKEN", kEnvJenkinsToken},
               {"SENTREL_UPDATE_USER", ""}},
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.zabbixApiToken, kEnvZabbixToken);
             // The file has no such key at all. The variable fills it in, and no line says that it
             // is missing.
             EXPECT_EQ(s.jenkinsApiToken, kEnvJenkinsToken);
             EXPECT_EQ(s.updateUser, kUpdateUser);  // an empty variable counts as unset
             // The pair joins the user from the file with the token from the environment, so it
             // can only be registered once both sources have been merged.
             EXPECT_EQ(log::redact(base64(kJenkinsUser + ":" + kEnvJenkinsToken)), "***");
           }},
      {.name = "missing required settings",
       .file = fullWith([](Json& j) {
                 j.erase("coreHealthToken");
                 j.erase("jenkinsBaseUrl");
                 // Unlike the other settings taken away here, caFile is optional: no line is
                 // expected for it, and it loads as an empty optional.
                 j.erase("caFile");
                 // An empty text counts as not set, just like a missing key.
                 j["updateUser"] = "";
               }).dump(),
       .lines = {"'coreHealthToken' is not set", "SENTREL_CORE_HEALTH_TOKEN",
                 "'jenkinsBaseUrl' is not set", "'updateUser' is not set"},
       .check = [](const AppSettings& s) { EXPECT_FALSE(s.caFile.has_value()); }},
      {.name = "not a URL",
       .file = fullWith([](Json& j) {
                 j["zabbixBaseUrl"] = "zabbix.example.net";
                 // The scheme is fine but the host between the second and third slash is empty,
                 // which also makes the URL unusable.
                 j["updateMirrorUrl"] = "https:///no-host";
                 // Index 1 is reported as entry 2, since messages count entries from 1.
                 j["aliveEndpoints"][1]["url"] = "ftp://core.example.net/alive";
               }).dump(),
       .lines = {"'zabbixBaseUrl' is not an absolute http(s) URL",
                 "'updateMirrorUrl' is not an absolute http(s) URL",
                 "'aliveEndpoints' entry 2 is not an absolute http(s) URL"},
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.zabbixBaseUrl, "zabbix.example.net");  // kept for the service's error
           }},
      {.name = "one Zabbix server from the old keys, named from its host",
       .file = full().dump(),
       .check =
           [](const AppSettings& s) {
             // With no zabbixServers key the list is built from zabbixBaseUrl and zabbixApiToken,
             // and the host of the URL serves as the name.
             const auto servers = zabbixServersOf(s);
             ASSERT_EQ(servers.size(), 1u);
             EXPECT_EQ(servers[0].name, "zabbix.example.net");
             EXPECT_EQ(servers[0].baseUrl, "https://zabbix.example.net");
             EXPECT_EQ(servers[0].apiToken, kZabbixToken);
           }},
      {.name = "several Zabbix servers: a bad entry is left out, the others run",
       .file = fullWith([](Json& j) {
                 // Both old keys have to go, or the loader would also log that they are not used
                 // beside zabbixServers.
                 j.erase("zabbixBaseUrl");
                 j.erase("zabbixApiToken");
                 // Nine entries, of which the first and the last are good. The other seven have
                 // one fault each: no baseUrl, a repeated name, no name, not an object, a URL
                 // without a scheme, no token, an unknown key. Messages use the entry's name where
                 // it has one and its position, counted from 1, where it does not.
                 j["zabbixServers"] = Json::array({
                     {{"name", "prod-eu"},
                      {"baseUrl", "https://z1.example.net/"},
                      {"apiToken", kProdToken}},
                     {{"name", "staging"}, {"apiToken", kStagingToken}},
                     {{"name", "prod-eu"},
                      {"baseUrl", "https://z3.example.net"},
                      {"apiToken", kProdToken}},
                     {{"baseUrl", "https://z4.example.net"}, {"apiToken", kProdToken}},
                     42,
                     {{"name", "legacy"}, {"baseUrl", "z6.example.net"}, {"apiToken", kProdToken}},
                     {{"name", "lab"}, {"baseUrl", "https://z7.example.net"}},
                     {{"name", "typo"},
                      {"baseUrl", "https://z8.example.net"},
                      {"apiToken", kProdToken},
                      {"apiTokn", kStagingToken}},
                     {{"name", "dr"},
                      {"baseUrl", "http://z9.example.net"},
                      {"apiToken", kStagingToken}},
                 });
               }).dump(),
       .lines = {"'zabbixServers' staging: baseUrl missing",
                 "'zabbixServers' prod-eu: name used twice",
                 "'zabbixServers' entry 4: name missing",
                 "'zabbixServers' entry 5: not {name, baseUrl, apiToken}",
                 "'zabbixServers' legacy: baseUrl is not an absolute http(s) URL with a host",
                 "'zabbixServers' lab: apiToken missing",
                 "'zabbixServers' typo: unknown key 'apiTokn'"},
       .check =
           [](const AppSettings& s) {
             const auto servers = zabbixServersOf(s);
             ASSERT_EQ(servers.size(), 2u);
             EXPECT_EQ(servers[0].name, "prod-eu");
             // The URL of the first prod-eu entry, without its final slash. The first use of a
             // name stands and the later one is dropped.
             EXPECT_EQ(servers[0].baseUrl, "https://z1.example.net");
             EXPECT_EQ(servers[0].apiToken, kProdToken);
             EXPECT_EQ(servers[1].name, "dr");
             // One fault for each entry left out: 9 entries less 2 servers is 7. The texts are
             // those of the log without the name of the setting.
             EXPECT_EQ(s.zabbixServerFaults.size(), 7u);
             EXPECT_EQ(s.zabbixServerFaults[0], "staging: baseUrl missing");
             // Left-out entries' tokens are secrets too.
             for (const auto& v : {kProdToken, kStagingToken}) EXPECT_EQ(log::redact(v), "***");
           }},
      {.name = "every Zabbix entry bad: no server, not the old keys",
       .file = fullWith([](Json& j) {
                 // An array with one object that has only a name. The old keys of the baseline are
                 // still there, which shows that a list without a usable entry does not fall back
                 // to them.
                 j["zabbixServers"] = Json::array({{{"name", "prod-eu"}}});
               }).dump(),
       .lines = {"'zabbixServers' prod-eu: baseUrl missing",
                 "'zabbixBaseUrl' and 'zabbixApiToken' are not used: 'zabbixServers' is set"},
       .check = [](const AppSettings& s) { EXPECT_TRUE(zabbixServersOf(s).empty()); }},
      {.name = "a Zabbix server's token makes the file's mode matter",
       .file = fullWith([](Json& j) {
                 // The other credentials move from the file to the environment. They are then
                 // neither reported as missing nor a reason for the warning, which leaves the
                 // server's token as its only cause.
                 for (const char* key :
                      {"ntfyAccessToken", "zabbixApiToken", "coreHealthToken", "jenkinsUser",
                       "jenkinsApiToken", "updateUser", "updatePassword"})
                   j.erase(key);
                 j.erase("zabbixBaseUrl");
                 j["zabbixServers"] = Json::array({{{"name", "prod"},
                                                    {"baseUrl", "https://z.example.net"},
                                                    {"apiToken", kProdToken}}});
               }).dump(),
       .mode = 0640,
       .env = {{"SENTREL_NTFY_ACCESS_TOKEN", kNtfyToken},
               {"SENTREL_CORE_HEALTH_TOKEN", kCoreToken},
               {"SENTREL_JENKINS_USER", kJenkinsUser},
               {"SENTREL_JENKINS_API_TOKEN", kJenkinsToken},
               {"SENTREL_UPDATE_USER", kUpdateUser},
               {"SENTREL_UPDATE_PASSWORD", kUpdatePassword}},
       .lines = {"holds credentials and is open to group or others (mode 0640)"}},
      {.name = "wall display switches",
       .file = fullWith([](Json& j) {
                 j["fullscreen"] = true;
                 // A text, not a JSON boolean. It is reported and the switch stays off.
                 j["keepScreenAwake"] = "yes";
               }).dump(),
       .env = {{"SENTREL_FULLSCREEN", "0"}},
       .lines = {"'keepScreenAwake' must be true or false"},
       .check =
           [](const AppSettings& s) {
             EXPECT_FALSE(s.fullscreen) << "the environment wins over the file";
             EXPECT_FALSE(s.keepScreenAwake);
           }},
      {.name = "keep-alive period",
       .file = fullWith([](Json& j) { j["ntfyKeepaliveSeconds"] = 120; }).dump(),
       .check = [](const AppSettings& s) { EXPECT_EQ(s.ntfyKeepaliveSeconds, 120); }},
      {.name = "keep-alive period out of range",
       .file = fullWith([](Json& j) { j["ntfyKeepaliveSeconds"] = 0; }).dump(),
       .lines = {"'ntfyKeepaliveSeconds' must be a whole number of seconds from 1 to 3600"},
       .check = [](const AppSettings& s) { EXPECT_EQ(s.ntfyKeepaliveSeconds, 45); }},
      {.name = "calling for attention: defaults",
       .file = full().dump(),
       .check =
           [](const AppSettings& s) {
             // Severities are indexes from 0 to 5. The case after this one shows Warning as 2,
             // Average as 3, High as 4 and Disaster as 5.
             EXPECT_EQ(s.problemSoundMinSeverity, 4);
             EXPECT_EQ(s.problemSoundRepeatSeconds, 30);
             EXPECT_FALSE(s.quietHours);
             // Minutes by severity: Average 60, High 15 and Disaster 5, with 0 for the three
             // below.
             EXPECT_EQ(s.ackDueMinutes, (std::array<int, 6>{0, 0, 0, 60, 15, 5}));
             // Disaster and High differ from each other and from the deploy sounds.
             const std::set<std::string> sounds{s.problemSounds[5], s.problemSounds[4], "complete",
                                                "alarm-clock-elapsed"};
             // A set drops duplicates, so a size of 4 proves that all four names differ.
             EXPECT_EQ(sounds.size(), 4u);
           }},
      {.name = "calling for attention",
       .file = fullWith([](Json& j) {
                 // Written in lower case on purpose, while the keys of the maps below are
                 // capitalised; both forms are accepted.
                 j["problemSoundMinSeverity"] = "average";
                 j["problemSounds"] = {{"Disaster", "bell"}, {"Average", "message"}};
                 j["problemSoundRepeatSeconds"] = 10;
                 // The blanks around the dash are allowed, and the span runs past midnight because
                 // it starts later than it ends.
                 j["quietHours"] = "22:30 - 06:45";
                 j["ackDueMinutes"] = {{"High", 30}, {"Average", nullptr}, {"Warning", 240}};
               }).dump(),
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.problemSoundMinSeverity, 3);
             EXPECT_EQ(s.problemSounds[5], "bell");
             EXPECT_EQ(s.problemSounds[3], "message");
             EXPECT_EQ(s.problemSounds[4], "dialog-warning") << "the others keep theirs";
             EXPECT_EQ(s.problemSoundRepeatSeconds, 10);
             // Times are minutes since midnight: 22:30 becomes 1350 and 06:45 becomes 405.
             EXPECT_EQ(s.quietHours, std::optional(std::pair(22 * 60 + 30, 6 * 60 + 45)));
             // The given keys are laid over the defaults: Warning becomes 240, null turns Average
             // from 60 to 0, High becomes 30, and Disaster keeps its 5.
             EXPECT_EQ(s.ackDueMinutes, (std::array<int, 6>{0, 0, 240, 0, 30, 5}));
           }},
      // A sound is a name of the theme, never a path to another file.
      {.name = "calling for attention of the wrong shape",
       .file = fullWith([](Json& j) {
                 j["problemSoundMinSeverity"] = "Severe";
                 j["problemSounds"] = {{"Disaster", "../../../etc/passwd"}};
                 j["problemSoundRepeatSeconds"] = 0;
                 // A span that ends when it starts is rejected rather than read as the whole day
                 // or as nothing.
                 j["quietHours"] = "22:00-22:00";
                 j["ackDueMinutes"] = {{"Urgent", 5}};
               }).dump(),
       .lines = {"'problemSoundMinSeverity' must be a severity",
                 "'problemSounds' must be {severity: sound name",
                 "'problemSoundRepeatSeconds' must be a whole number of seconds from 1 to 3600",
                 "'quietHours' must be a span of local time", "'ackDueMinutes' must be {severity"},
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.problemSoundMinSeverity, 4);
             EXPECT_EQ(s.problemSounds[5], "phone-incoming-call");
             EXPECT_EQ(s.problemSoundRepeatSeconds, 30);
             EXPECT_FALSE(s.quietHours);
             // The only key given is not a severity, so the default for Disaster stands.
             EXPECT_EQ(s.ackDueMinutes[5], 5);
           }},
      {.name = "wall display switches from the environment",
       .file = full().dump(),
       .env = {{"SENTREL_KEEP_SCREEN_AWAKE", "TRUE"}, {"SENTREL_FULLSCREEN", "maybe"}},
       .lines = {"SENTREL_FULLSCREEN must be true or false"},
       .check =
           [](const AppSettings& s) {
             // The environment's booleans are read without regard to letter case. The unreadable
             // value of the other variable is reported and leaves that switch at its default.
             EXPECT_TRUE(s.keepScreenAwake);
             EXPECT_FALSE(s.fullscreen);
           }},
      {.name = "credentials readable by others",
       .file = full().dump(),
       .mode = 0644,
       .lines = {"mode 0644", "chmod 600"}},
      // Another user could send the update to their own code, or have their
      // certificate trusted.
      {.name = "writable by others",
       .file = full().dump(),
       .mode = 0622,
       .lines = {"can be changed by other users (mode 0622); its updateMirrorUrl and caFile are "
                 "ignored",
                 "holds credentials and is open to group or others"},
       .check =
           [](const AppSettings& s) {
             // Both settings are emptied although the file has them, and no further line calls
             // updateMirrorUrl unset. Mode 0622 expects two lines, one for being writable and one
             // for the credentials.
             EXPECT_TRUE(s.updateMirrorUrl.empty());
             EXPECT_FALSE(s.caFile);
             EXPECT_EQ(s.zabbixBaseUrl, "https://zabbix.example.net");  // the rest stays
           }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variables and the secrets belong to the process, not to a case. Without this reset a
    // token of the previous case could win over the file or be redacted without having been
    // registered by this load.
    log::clearSecrets();
    for (const char* var : kCredentialVars) unsetenv(var);
    for (const auto& [var, value] : c.env) setenv(var, value.c_str(), 1);
    // The case's name becomes the file's name, so it must be unique and free of slashes. Messages
    // can quote the path, so a name should contain neither a credential's value nor another case's
    // wanted text.
    const std::string path = dir_ + "/" + c.name + ".jsonc";
    if (c.file) {
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the mode is set and the file is loaded.
      std::ofstream(path) << *c.file;
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }

    // Created just before the load, so the preparation above is not captured. It stays alive
    // during the check, so a line logged by zabbixServersOf would count as well.
    test::LogCapture capture;
    AppSettings s = loadSettings(path);
    c.check(s);

    expectExactlyTheseLines(capture, c.lines);
    for (const auto& line : capture.lines) {
      // rfind with position 0 only matches at the start of the line, so this tests for the prefix.
      EXPECT_EQ(line.rfind("Settings: ", 0), 0u) << line;
      // "***" would mean a value reached the logger and was only caught by redaction.
      EXPECT_EQ(line.find("***"), std::string::npos) << line;
    }
  }
}

// The mode is 0644, which nobody but the owner can write, so ownership alone must be what makes
// the loader ignore updateMirrorUrl and caFile.
TEST_F(SettingsTest, AFileOfAnotherUserDecidesNoUpdateSource) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string path = dir_ + "/config.jsonc";
  // The credentials are emptied, which adds lines about unset values. For that reason the test
  // counts the one message it is about instead of listing every line.
  std::ofstream(path) << fullWith([](Json& j) {
                           for (const char* key :
                                {"ntfyAccessToken", "zabbixApiToken", "coreHealthToken",
                                 "jenkinsUser", "jenkinsApiToken", "updateUser", "updatePassword"})
                             j[key] = "";
                         }).dump();
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  test::LogCapture capture;
  const AppSettings s = loadSettings(path);
  EXPECT_EQ(capture.count("belongs to another user (uid 65534); its updateMirrorUrl and caFile "
                          "are ignored"),
            1)
      << capture.all();
  EXPECT_TRUE(s.updateMirrorUrl.empty());
  EXPECT_FALSE(s.caFile);
  EXPECT_EQ(s.ntfyBaseUrl, "https://ntfy.example.net");
}

TEST_F(SettingsTest, ShippedExampleIsComplete) {
  test::LogCapture capture;
  // The macro must expand to a string literal, since it is joined to the file's name at compile
  // time.
  AppSettings s = loadSettings(SENTREL_SOURCE_DIR "/config.example.jsonc");
  // Only the credentials, left empty in the example, are reported.
  EXPECT_EQ(capture.lines.size(), 7u) << capture.all();
  // One line for each of the seven credentials: the ntfy, Zabbix, core health and Jenkins tokens,
  // the Jenkins user, and the update user and password. Together with the total above it shows
  // that nothing else in the example is complained about.
  EXPECT_EQ(capture.count("is not set"), 7) << capture.all();
  EXPECT_EQ(names(s.aliveEndpoints),
            (std::vector<std::string>{"Quadrel", "OrvoCore", "Halvern", "OrvoCore Logistic"}));
  EXPECT_EQ(names(s.healthzEndpoints), (std::vector<std::string>{"Quadrel", "OrvoCore"}));
  ASSERT_EQ(s.versionEndpoints.size(), 1u);
  EXPECT_EQ(s.versionEndpoints[0].label, "");
  EXPECT_EQ(s.versionPlatforms.size(), 6u);
  EXPECT_EQ(s.platformLabels.labels.size(), 7u);
  // There may be more labels than platforms, here 7 against 6, but each listed platform needs one.
  for (const auto& id : s.versionPlatforms) EXPECT_TRUE(s.platformLabels.labels.count(id)) << id;
}

// Settings for every user of a machine ($XDG_CONFIG_DIRS/sentrel/config.jsonc)
// under the user's own file and the environment.
TEST_F(SettingsTest, MachineWideFilesUnderTheUsersKeyByKey) {
  // One row with a file of the user and a list of machine-wide files. The loop writes them, loads
  // them together and compares the log as the table above does.
  struct Layered {
    std::string name;
    std::optional<Json> user;   // none: the user has no file
    std::vector<Json> machine;  // most important first
    // Needs at least as many entries as machine, since the loop reads both by the same index; the
    // default covers two files. Group read access is accepted for these files, unlike for the
    // user's own.
    std::vector<mode_t> machineModes = {0640, 0640};
    mode_t userMode = 0600;
    std::vector<std::pair<const char*, std::string>> env = {};
    std::vector<std::string> lines = {};  // each in exactly one line; no other lines
    std::function<void(const AppSettings&)> check = [](const AppSettings&) {};
  };
  // Holds no credentials, so even mode 0644 gives no reason for a warning. In its case only the
  // other machine file, which has a token, is reported.
  const Json endpointsOnly = fullWith([](Json& j) {
    for (const char* key : {"ntfyAccessToken", "zabbixApiToken", "coreHealthToken", "jenkinsUser",
                            "jenkinsApiToken", "updateUser", "updatePassword"})
      j.erase(key);
  });
  const std::vector<Layered> cases = {
      {.name = "the machine's file alone gives every user all settings",
       .user = std::nullopt,
       .machine = {full()},
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.zabbixBaseUrl, "https://zabbix.example.net");
             EXPECT_EQ(s.zabbixApiToken, kZabbixToken);
             EXPECT_EQ(s.updatePassword, kUpdatePassword);
             EXPECT_EQ(names(s.aliveEndpoints).size(), 3u);
             EXPECT_EQ(s.platformLabels.defaultLabel, "Orvo");
           }},
      {.name = "the user's keys win one by one, the environment over both",
       .user = Json{{"zabbixBaseUrl", "https://zabbix.mine.example"},
                    {"zabbixApiToken", kEnvZabbixToken},
                    {"versionPlatforms", Json::array({"web"})}},
       .machine = {full()},
       .env = {{"SENTREL_JENKINS_API_TOKEN", kEnvJenkinsToken}},
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.zabbixBaseUrl, "https://zabbix.mine.example");
             // This token comes from the user's file here and not from a variable; it only has to
             // differ from the machine's.
             EXPECT_EQ(s.zabbixApiToken, kEnvZabbixToken);
             // A list is replaced as a whole: the user's single platform is not merged with the
             // machine's three.
             EXPECT_EQ(s.versionPlatforms, std::vector<std::string>{"web"});
             EXPECT_EQ(s.coreBaseUrl, "https://core.example.net:8443") << "from the machine";
             EXPECT_EQ(s.coreHealthToken, kCoreToken);
             EXPECT_EQ(s.jenkinsApiToken, kEnvJenkinsToken);
           }},
      {.name = "the first directory of XDG_CONFIG_DIRS wins over the next",
       .user = std::nullopt,
       .machine = {Json{{"coreBaseUrl", "https://core.first.example"}},
                   fullWith([](Json& j) { j["ntfyBaseUrl"] = "https://ntfy.second.example"; })},
       .check =
           [](const AppSettings& s) {
             EXPECT_EQ(s.coreBaseUrl, "https://core.first.example");
             // The first file has no ntfyBaseUrl, so the second one supplies it. The second also
             // has a coreBaseUrl, which loses to the first file's.
             EXPECT_EQ(s.ntfyBaseUrl, "https://ntfy.second.example");
           }},
      {.name = "a machine file readable by others is warned about, by a group it is not",
       .user = std::nullopt,
       .machine =
           {
               Json{{"zabbixApiToken", kZabbixToken}},
               endpointsOnly,
           },
       .machineModes = {0644, 0644},
       .env = {{"SENTREL_NTFY_ACCESS_TOKEN", kNtfyToken},
               {"SENTREL_CORE_HEALTH_TOKEN", kCoreToken},
               {"SENTREL_JENKINS_USER", kJenkinsUser},
               {"SENTREL_JENKINS_API_TOKEN", kJenkinsToken},
               {"SENTREL_UPDATE_USER", kUpdateUser},
               {"SENTREL_UPDATE_PASSWORD", kUpdatePassword}},
       .lines = {"machine0.jsonc holds credentials and is open to others (mode 0644)"}},
      {.name = "group-readable: fine for the machine's file, not for the user's",
       .user = Json{{"updatePassword", kUpdatePassword}},
       .machine = {full()},
       .machineModes = {0640},
       .userMode = 0640,
       .lines = {"user.jsonc holds credentials and is open to group or others (mode 0640)"}},
      // What the broken file holds before its error is read, under the user's keys.
      {.name = "a broken machine file is read up to its error, the user's still read",
       .user = full(),
       .machine = {Json{{"zabbixBaseUrl", "x"}}},
       .lines = {"syntax error in", "; using the settings before it"}},
      {.name = "no file anywhere",
       .user = std::nullopt,
       .machine = {},
       .lines = {"no settings file at", "machine0.jsonc; using defaults"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::clearSecrets();
    for (const char* var : kCredentialVars) unsetenv(var);
    for (const auto& [var, value] : c.env) setenv(var, value.c_str(), 1);
    const std::string userPath = dir_ + "/user.jsonc";
    std::vector<std::string> machinePaths;
    // At least one path is passed even when the case has no machine file, because the message
    // about having no file at all is expected to name machine0.jsonc.
    for (std::size_t i = 0; i < std::max<std::size_t>(c.machine.size(), 1); ++i)
      machinePaths.push_back(dir_ + "/machine" + std::to_string(i) + ".jsonc");
    // Unlike in the first table, the file names are reused from case to case, so what an earlier
    // case wrote has to be removed. For a file that is not there the call fails without harm.
    for (const auto& p : machinePaths) std::remove(p.c_str());
    std::remove(userPath.c_str());
    for (std::size_t i = 0; i < c.machine.size(); ++i) {
      std::string text = c.machine[i].dump();
      // The case is picked by the start of its name. Losing the closing brace leaves
      // {"zabbixBaseUrl":"x", so the key is read before the error. The value is no URL, yet no
      // line reports it, because the user's file overrides it. Under another name the file would
      // stay whole and the expected syntax error would be missing.
      if (c.name.starts_with("a broken")) text.pop_back();
      std::ofstream(machinePaths[i]) << text;
      ASSERT_EQ(chmod(machinePaths[i].c_str(), c.machineModes[i]), 0);
    }
    if (c.user) {
      std::ofstream(userPath) << c.user->dump();
      ASSERT_EQ(chmod(userPath.c_str(), c.userMode), 0);
    }

    test::LogCapture capture;
    // The machine paths go in order of importance, below the user's file.
    const AppSettings s = loadSettings(userPath, machinePaths);
    c.check(s);
    expectExactlyTheseLines(capture, c.lines);
  }
}

TEST_F(SettingsTest, MachineWidePathsFollowXdgConfigDirs) {
  const char* v = std::getenv("XDG_CONFIG_DIRS");
  // Copied into a string because the setenv and unsetenv calls below may invalidate the pointer
  // from getenv. The fixture does not handle this variable, so the test puts it back itself.
  const std::optional<std::string> saved = v ? std::optional<std::string>(v) : std::nullopt;
  unsetenv("XDG_CONFIG_DIRS");
  EXPECT_EQ(machineSettingsPaths(), std::vector<std::string>{"/etc/xdg/sentrel/config.jsonc"});
  // An empty variable gives the same default directory as an unset one.
  setenv("XDG_CONFIG_DIRS", "", 1);
  EXPECT_EQ(machineSettingsPaths(), std::vector<std::string>{"/etc/xdg/sentrel/config.jsonc"});
  // Relative entries are ignored; a trailing slash and a repeat change nothing.
  setenv("XDG_CONFIG_DIRS", "/etc/site/:relative/dir::/etc/xdg:/etc/site", 1);
  // Of the five entries the relative and the empty one are dropped, and the last repeats the first
  // once its slash is ignored, which leaves two paths in their original order.
  EXPECT_EQ(machineSettingsPaths(), (std::vector<std::string>{"/etc/site/sentrel/config.jsonc",
                                                              "/etc/xdg/sentrel/config.jsonc"}));
  if (saved)
    setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_DIRS");
}

TEST_F(SettingsTest, PathLookupOrder) {
  struct SavedVar {
    const char* name;
    std::optional<std::string> value;
  };
  // HOME and the other two are not covered by the fixture. Their values are copied before the
  // first change and put back at the end; the checks between are EXPECTs, which do not leave the
  // test before that happens.
  std::vector<SavedVar> saved;
  for (const char* var : {"SENTREL_CONFIG", "XDG_CONFIG_HOME", "HOME"}) {
    const char* v = std::getenv(var);
    saved.push_back({var, v ? std::optional<std::string>(v) : std::nullopt});
  }

  // The variables are added from the weakest to the strongest while the earlier ones stay set, so
  // each step proves that the new one wins: HOME, then XDG_CONFIG_HOME, then SENTREL_CONFIG.
  setenv("HOME", "/home/op", 1);
  unsetenv("SENTREL_CONFIG");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settingsPath(), "/home/op/.config/sentrel/config.jsonc");
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(settingsPath(), "/xdg/sentrel/config.jsonc");
  setenv("SENTREL_CONFIG", "/etc/sentrel.jsonc", 1);
  // SENTREL_CONFIG names the file itself, so no directory or file name is appended to it.
  EXPECT_EQ(settingsPath(), "/etc/sentrel.jsonc");

  for (const auto& v : saved) {
    // A variable that did not exist is removed again rather than set to an empty text, so later
    // tests find it unset as before.
    if (v.value)
      setenv(v.name, v.value->c_str(), 1);
    else
      unsetenv(v.name);
  }
}

}  // namespace
}  // namespace sentrel
