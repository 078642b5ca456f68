// One view over several Zabbix servers: their problems in one list by urgency,
// each with the server it lives on, and what is known of the servers that
// could not be asked. Event ids are unique per server only, so a problem is
// keyed by its server's name and its event id.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/zabbix_service.h"

namespace sentrel {

// What one server showed at its last answer.
struct ZabbixServerState {
  std::string name;
  std::vector<ZabbixProblem> problems = {};  // its most urgent, as its service lists them
  int active = 0;
  int total = 0;
  int maxSeverity = 0;
  int critical = 0;  // active problems of severity 4 or more
  // Could not be asked lately: its problems are those of its last answer.
  bool stale = false;
  std::optional<std::chrono::system_clock::time_point> lastAnswer = std::nullopt;
};

struct WallProblem {
  WallProblem() = default;
  // A problem of the wall's one server.
  WallProblem(ZabbixProblem p) : problem(std::move(p)) {}  // NOLINT: implicit on purpose
  WallProblem(std::string server, ZabbixProblem p, bool stale = false,
              std::optional<std::chrono::system_clock::time_point> lastAnswer = std::nullopt)
      : server(std::move(server)), problem(std::move(p)), stale(stale), lastAnswer(lastAnswer) {}

  std::string server;
  ZabbixProblem problem;
  // Its server could not be asked lately; lastAnswer tells since when.
  bool stale = false;
  std::optional<std::chrono::system_clock::time_point> lastAnswer = std::nullopt;

  bool operator==(const WallProblem&) const = default;
};

struct ZabbixWallState {
  // The most urgent of all servers, at most ZabbixService::kListed.
  std::vector<WallProblem> problems;
  int servers = 0;
  int unreachable = 0;
  int active = 0;
  int total = 0;
  // Highest severity among the active problems of every server, stale or
  // not, and how many of them are of severity 4 or more.
  int maxSeverity = 0;
  int critical = 0;
  // "prod-eu 12 · staging 3": the active problems of each server.
  std::string perServer;
};

// What the service of the server named shows at now. A server that has not
// answered yet is not counted unreachable: it has not been asked.
ZabbixServerState serverState(std::string name, const ZabbixService& service,
                              std::chrono::system_clock::time_point now);

// The settings one server's service runs with: the others' as they are, its
// own address and token.
AppSettings serverSettings(const AppSettings& settings, const ZabbixServer& server);

// One server's listing order across servers; the server's name settles what
// is equal, so that the list does not shuffle between polls.
bool moreUrgentOnWall(const WallProblem& a, const WallProblem& b);

ZabbixWallState mergeZabbixServers(std::vector<ZabbixServerState> servers);

// The key of a problem on the wall: its server's name and its event id.
std::string wallKey(const std::string& server, const std::string& eventId);

// "1 of 3 servers unreachable", "" when every server answers.
std::string unreachableText(const ZabbixWallState& state);

// One service per configured server, each asked on its own: a server that
// fails or hangs never holds up the others. The wall is the Monitor's one
// source: it tells a change of any server at once, polls them all at each of
// its ticks, and is stale only when no server has answered lately.
class ZabbixWall : public PollingService {
 public:
  explicit ZabbixWall(const AppSettings& settings = appSettings(), ServiceTiming timing = {});
  ~ZabbixWall() override;

  std::vector<std::string> missingSettings() const override;
  void dispose() override;

  std::size_t size() const { return services_.size(); }
  const std::string& name(std::size_t i) const { return names_[i]; }
  ZabbixService& service(std::size_t i) { return *services_[i]; }
  const ZabbixService& service(std::size_t i) const { return *services_[i]; }
  // The service of the server named, or none.
  ZabbixService* find(const std::string& name);
  // The entries of the settings left out ("prod-eu: baseUrl missing").
  const std::vector<std::string>& faults() const { return faults_; }

  // Some server answered its last poll.
  bool connected() const;
  // A hint a server's refusal left (see ZabbixService::authHint), or none.
  std::optional<std::string> authHint() const;

  ZabbixWallState state(
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 protected:
  // Every server at once; ends when the last one has.
  Task<void> refreshOnce() override;

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<ZabbixService>> services_;
  std::vector<std::string> faults_;
  std::vector<ListenerHandle> listeners_;
};

}  // namespace sentrel
