/*
 * Runs one polling service per configured Zabbix server and merges what they show into a single
 * list with totals. On each refresh the wall polls its services together, while listeners pass a
 * service's changes on as they happen. Nothing merged is stored: state() takes a snapshot of each
 * service that is set up and builds the result afresh. Names and services sit in parallel vectors,
 * so one index must mean the same server in both.
 */
#include "services/zabbix_wall.h"

#include <algorithm>

namespace sentrel {

std::string wallKey(const std::string& server, const std::string& eventId) {
  // A name may hold any character but NUL: the key cannot be read two ways.
  return server + '\0' + eventId;
}

ZabbixServerState serverState(std::string name, const ZabbixService& service,
                              std::chrono::system_clock::time_point now) {
  ZabbixServerState s;
  s.name = std::move(name);
  s.problems = service.problems();
  s.active = service.activeProblems();
  s.total = service.totalProblems();
  s.maxSeverity = service.maxSeverity();
  s.critical = service.criticalProblems();
  // A service that has completed no refresh also reports connected() as false, so the count is
  // tested first to keep it from showing as stale.
  s.stale = service.refreshesCompleted() > 0 && (!service.connected() || service.isStale(now));
  s.lastAnswer = service.lastSuccess();
  return s;
}

AppSettings serverSettings(const AppSettings& settings, const ZabbixServer& server) {
  AppSettings out = settings;
  out.zabbixBaseUrl = server.baseUrl;
  out.zabbixApiToken = server.apiToken;
  out.zabbixServers.clear();
  out.zabbixServerFaults.clear();
  return out;
}

bool moreUrgentOnWall(const WallProblem& a, const WallProblem& b) {
  // Asking both ways round finds ties: event 812 at equal severity and suppression on "a" and "b"
  // is more urgent neither way, so "a" comes first.
  if (ZabbixService::moreUrgent(a.problem, b.problem)) return true;
  if (ZabbixService::moreUrgent(b.problem, a.problem)) return false;
  return a.server < b.server;
}

ZabbixWallState mergeZabbixServers(std::vector<ZabbixServerState> servers) {
  ZabbixWallState out;
  out.servers = static_cast<int>(servers.size());
  for (auto& s : servers) {
    if (s.stale) ++out.unreachable;
    // The sums use each server's own counts, not its listed problems: 50 active problems add 50
    // here though at most 20 of them are listed.
    out.active += s.active;
    out.total += s.total;
    out.maxSeverity = std::max(out.maxSeverity, s.maxSeverity);
    out.critical += s.critical;
    if (!out.perServer.empty()) out.perServer += " · ";
    out.perServer += s.name + " " + std::to_string(s.active);
    for (auto& p : s.problems)
      out.problems.push_back({s.name, std::move(p), s.stale, s.lastAnswer});
  }
  std::stable_sort(out.problems.begin(), out.problems.end(), moreUrgentOnWall);
  // Cutting after the sort loses nothing urgent, as each server already sent its own top entries:
  // three full lists give 60, of which the first 20 stay.
  if (out.problems.size() > ZabbixService::kListed) out.problems.resize(ZabbixService::kListed);
  return out;
}

std::string unreachableText(const ZabbixWallState& state) {
  if (state.unreachable == 0) return "";
  return std::to_string(state.unreachable) + " of " + std::to_string(state.servers) +
         (state.servers == 1 ? " server" : " servers") + " unreachable";
}

ZabbixWall::ZabbixWall(const AppSettings& settings, ServiceTiming timing)
    : PollingService(timing.zabbixPeriod, timing.zabbixTimeout),
      faults_(settings.zabbixServerFaults) {
  for (const auto& server : zabbixServersOf(settings)) {
    names_.push_back(server.name);
    services_.push_back(std::make_unique<ZabbixService>(serverSettings(settings, server), timing));
  }
  for (std::size_t i = 0; i < services_.size(); ++i) {
    ZabbixService& service = *services_[i];
    // A server's news shows as soon as it has them, whatever the others do.
    listeners_.emplace_back(service, [this] { notifyChanged(); });
    // One connected server is enough to mark the wall as succeeded, without waiting for the
    // slowest.
    listeners_.emplace_back(service.refreshed(), [this, &service] {
      if (service.connected()) _markSucceeded();
    });
  }
}

// The listeners go first (declared last), before the services they follow.
ZabbixWall::~ZabbixWall() = default;

std::vector<std::string> ZabbixWall::missingSettings() const {
  // Every entry was left out: the page says why, in place of the list.
  if (services_.empty()) {
    std::string why;
    for (const auto& fault : faults_) why += (why.empty() ? "" : "; ") + fault;
    // Faults "a" and "b" give "zabbixServers (a; b)".
    return {why.empty() ? "zabbixServers" : "zabbixServers (" + why + ")"};
  }
  // One usable server is enough for the wall to run; with none, the first server's missing
  // settings stand for all.
  for (const auto& service : services_)
    if (service->isSetUp()) return {};
  return services_.front()->missingSettings();
}

void ZabbixWall::dispose() {
  PollingService::dispose();
  for (auto& service : services_) service->dispose();
}

ZabbixService* ZabbixWall::find(const std::string& name) {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return services_[i].get();
  return nullptr;
}

bool ZabbixWall::connected() const {
  return std::any_of(services_.begin(), services_.end(),
                     [](const auto& s) { return s->isSetUp() && s->connected(); });
}

std::optional<std::string> ZabbixWall::authHint() const {
  for (const auto& service : services_)
    if (!service->connected() && service->authHint()) return service->authHint();
  return std::nullopt;
}

Task<void> ZabbixWall::refreshOnce() {
  // The task is a by-value parameter, so it lives in the coroutine's own frame while suspended. A
  // refresh that throws ends only its own poll.
  auto poll = [](Task<void> refresh) -> Task<bool> {
    co_await std::move(refresh);
    co_return true;
  };
  std::vector<Task<bool>> polls;
  for (auto& service : services_) polls.push_back(poll(service->refresh()));
  co_await whenAllSettled(std::move(polls));
}

ZabbixWallState ZabbixWall::state(std::chrono::system_clock::time_point now) const {
  std::vector<ZabbixServerState> servers;
  // Servers not set up are skipped, so they don't count in the "of 3" of unreachableText either.
  for (std::size_t i = 0; i < services_.size(); ++i)
    if (services_[i]->isSetUp()) servers.push_back(serverState(names_[i], *services_[i], now));
  return mergeZabbixServers(std::move(servers));
}

}  // namespace sentrel
