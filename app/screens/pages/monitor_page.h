// The monitor page: the open Zabbix problems, the most urgent first. A tap on
// a problem opens its action page.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/pages/detail_page.h"
#include "services/zabbix_wall.h"
#include "ui/keyed_list.h"

namespace sentrel {
class TrendStore;
}

namespace sentrel::home {

// "N/C", "Info", "Warn", "Avg", "High", "DISASTER"; "?" for any other value.
std::string severityLabel(int severity);

// Who made an update, for the wall: the login name (cut after 100
// characters), else "user " and the id.
std::string userLabel(const ZabbixAcknowledge& ack);
// An update's action bits in words: "Acknowledged", "Message", "Closed", ...
std::string actionText(const ZabbixAcknowledge& ack);
// "Admin · 12m" for the acknowledgement that holds; "" when there is none.
std::string acknowledgedLabel(const ZabbixProblem& problem,
                              std::chrono::system_clock::time_point now);

// The problems in listing order: unsuppressed first, then the most severe,
// then the newest (ZabbixService::moreUrgent).
std::vector<ZabbixProblem> sortedProblems(std::vector<ZabbixProblem> problems);

// Minutes per severity (0 to 5) after which an active, unacknowledged problem
// is overdue; 0: never.
using AckDue = std::array<int, 6>;
// Since when the problem is overdue, or none when it cannot be (taken,
// suppressed, no due time for its severity).
std::optional<std::chrono::system_clock::time_point> overdueSince(const ZabbixProblem& p,
                                                                  const AckDue& due);
bool isOverdue(const ZabbixProblem& p, const AckDue& due,
               std::chrono::system_clock::time_point now);
// "not taken for 23m" for an overdue problem, "" otherwise.
std::string overdueText(const ZabbixProblem& p, const AckDue& due,
                        std::chrono::system_clock::time_point now);
// The listing order with the overdue problems first among their severity.
std::vector<ZabbixProblem> sortedProblems(std::vector<ZabbixProblem> problems, const AckDue& due,
                                          std::chrono::system_clock::time_point now);
// The same over several servers; the server's name settles what is equal.
std::vector<WallProblem> sortedProblems(std::vector<WallProblem> problems, const AckDue& due,
                                        std::chrono::system_clock::time_point now);
// The problems of one server, as the wall lists them.
std::vector<WallProblem> onServer(const std::string& server, std::vector<ZabbixProblem> problems);

// What the monitor view reads from the Zabbix servers.
struct MonitorState {
  std::vector<WallProblem> problems;
  bool connected = false;
  std::optional<std::string> error;
  // Every open problem on the server, and those not suppressed; the list
  // holds only the most urgent.
  int total = 0;
  std::optional<std::string> authHint;
  int active = -1;  // -1: as many as total
  // The due times of the overdue marks (none by default here), and the time
  // they are measured at (none: now).
  AckDue ackDue{};
  std::optional<std::chrono::system_clock::time_point> now = std::nullopt;
  // Servers set up: with more than one, each tile names its server, the
  // heading counts per server and a server that fails does not hide the
  // others' problems.
  int servers = 1;
  std::string perServer = {};
  // What the page says of the servers beside the list: one that could not
  // be asked ("legacy: Connection refused"), an entry of the settings left out.
  std::vector<std::string> notes = {};

  // With the due times of the settings.
  static MonitorState of(const ZabbixService& service, std::chrono::system_clock::time_point now =
                                                           std::chrono::system_clock::now());
  static MonitorState of(const ZabbixWall& wall, std::chrono::system_clock::time_point now =
                                                     std::chrono::system_clock::now());
};

// The section heading: "ZABBIX (4)", "ZABBIX (20 of 134)" when the server has
// more open than listed, "ZABBIX (3 active · 53 open)" when some are
// suppressed, so that it counts what the hub's badge counts.
std::string monitorHeading(const MonitorState& state);

// Opens the action page of a problem; `from` is the tapped tile.
using OpenProblem = std::function<void(Gtk::Widget& from, const WallProblem& problem)>;

// "stale · last answer 3m ago" for a problem of a server that could not be
// asked lately, "" otherwise.
std::string staleText(const WallProblem& problem, std::chrono::system_clock::time_point now);

// One problem: severity bar, name, severity label, struck bell, check, age;
// its server's name when the wall has several, and a stale mark.
class ProblemTile : public ui::TintedButton {
 public:
  explicit ProblemTile(OpenProblem open);
  ~ProblemTile() override;
  void update(const WallProblem& problem);
  // Whether the tile names its server (the wall has more than one), from
  // the next showAt on.
  void showServer(bool shown);
  // The texts that follow the clock (age, who since when, the overdue mark
  // "not taken for 23m"), on the tile and in what a screen reader says.
  void showAt(std::chrono::system_clock::time_point now, const AckDue& due);
  const ZabbixProblem& problem() const { return problem_.problem; }
  const std::string& server() const { return problem_.server; }
  std::string overdueShown() const { return overdue_.get_visible() ? overdue_.get_text() : ""; }
  std::string serverShown() const { return server_.get_visible() ? server_.get_text() : ""; }
  std::string staleShown() const { return stale_.get_visible() ? stale_.get_text() : ""; }

 private:
  class SeverityBar;

  OpenProblem open_;
  WallProblem problem_;
  bool showServer_ = false;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::unique_ptr<SeverityBar> bar_;
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label name_;
  // The server's name, and the age of its last answer while it is stale.
  Gtk::Box source_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label server_;
  Gtk::Label stale_;
  Gtk::Box side_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label severity_;
  Gtk::Box marks_{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::Icon bell_;
  ui::Icon check_;
  Gtk::Label age_;
  // Who is on it: "Admin · 12m" under the age.
  Gtk::Box who_{Gtk::ORIENTATION_HORIZONTAL, 4};
  ui::Icon whoCheck_;
  Gtk::Label whoLabel_;
  Gtk::Label overdue_;
  AckDue due_{};
};

// The heading, then the problems, or what stands in their place.
class MonitorView : public Gtk::Box {
 public:
  explicit MonitorView(OpenProblem open);
  void update(const MonitorState& state);
  const std::vector<ProblemTile*>& tiles() const { return tiles_.rows(); }

 private:
  ui::SectionTitle title_;
  // "prod-eu 12 · staging 3" under the heading, with several servers.
  ui::InfoLine servers_;
  ui::InfoLine notes_{4};
  ui::InfoLine info_;
  ui::ErrorTile error_;
  ui::InfoLine hint_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  ui::KeyedList<ProblemTile, WallProblem> tiles_;
};

// The page "MONITOR" over the wall's servers; its tiles push problem action
// pages, whose actions go to the problem's own server. With trends, the
// open problems' trend line stands under the header. The overdue marks
// follow timing.clock.
std::unique_ptr<DetailPage> makeMonitorPage(ZabbixWall& wall, PageTiming timing = {},
                                            std::shared_ptr<TrendStore> trends = nullptr);

}  // namespace sentrel::home
