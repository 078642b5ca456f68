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
#include "services/zabbix_service.h"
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

// What the monitor view reads from the Zabbix service.
struct MonitorState {
  std::vector<ZabbixProblem> problems;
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

  // With the due times of the settings.
  static MonitorState of(const ZabbixService& service, std::chrono::system_clock::time_point now =
                                                           std::chrono::system_clock::now());
};

// The section heading: "ZABBIX (4)", "ZABBIX (20 of 134)" when the server has
// more open than listed, "ZABBIX (3 active · 53 open)" when some are
// suppressed, so that it counts what the hub's badge counts.
std::string monitorHeading(const MonitorState& state);

// Opens the action page of a problem; `from` is the tapped tile.
using OpenProblem = std::function<void(Gtk::Widget& from, const ZabbixProblem& problem)>;

// One problem: severity bar, name, severity label, struck bell, check, age.
class ProblemTile : public ui::TintedButton {
 public:
  explicit ProblemTile(OpenProblem open);
  ~ProblemTile() override;
  void update(const ZabbixProblem& problem);
  // The texts that follow the clock (age, who since when, the overdue mark
  // "not taken for 23m"), on the tile and in what a screen reader says.
  void showAt(std::chrono::system_clock::time_point now, const AckDue& due);
  const ZabbixProblem& problem() const { return problem_; }
  std::string overdueShown() const { return overdue_.get_visible() ? overdue_.get_text() : ""; }

 private:
  class SeverityBar;

  OpenProblem open_;
  ZabbixProblem problem_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::unique_ptr<SeverityBar> bar_;
  Gtk::Label name_;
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
  ui::InfoLine info_;
  ui::ErrorTile error_;
  ui::InfoLine hint_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  ui::KeyedList<ProblemTile, ZabbixProblem> tiles_;
};

// The page "MONITOR" over the service; its tiles push problem action pages.
// With trends, the open problems' trend line stands under the header.
// The overdue marks follow timing.clock.
std::unique_ptr<DetailPage> makeMonitorPage(ZabbixService& service, PageTiming timing = {},
                                            std::shared_ptr<TrendStore> trends = nullptr);

}  // namespace sentrel::home
