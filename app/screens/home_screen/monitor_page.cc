/*
 * Turns the Zabbix service's current state into a list of widgets: a counted title, then problem
 * tiles, an all-clear line or an error. The page holds a builder that takes a fresh MonitorState
 * from the service each time it runs, and monitorItems works from that snapshot alone. A tap
 * travels from the tile through the OpenProblem callback to the nearest navigator, which gets a
 * new action page for that problem.
 */
#include "screens/home_screen/monitor_page.h"

#include <algorithm>

#include "screens/home_screen/problem_action_page.h"
#include "screens/home_screen/status_colors.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/paint.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

// The short vertical bar at the tile's left, in the severity colour.
class SeverityBar : public Gtk::DrawingArea, public ui::Morphable {
 public:
  explicit SeverityBar(std::uint32_t color) : color_(color) { set_size_request(4, 24); }

  // Takes over the colour of a newly built bar, so this widget can stay in place. A widget of
  // another type or an equal colour changes nothing and costs no redraw.
  void morphFrom(Gtk::Widget& fresh) override {
    auto* other = dynamic_cast<SeverityBar*>(&fresh);
    if (!other || other->color_ == color_) return;
    color_ = other->color_;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cairo_t* c = cr->cobj();
    // The bar keeps its 24 px height in a taller allocation and is centred: a height of 40 gives y
    // = 8.
    const double h = 24, y = (get_allocated_height() - h) / 2;
    ui::roundedRect(c, 0, y, 4, h, 2);
    palette::setSource(c, color_);
    cairo_fill(c);
    return true;
  }

 private:
  std::uint32_t color_;
};

}  // namespace

std::string severityLabel(int severity) {
  switch (severity) {
    case 0:
      return "N/C";
    case 1:
      return "Info";
    case 2:
      return "Warn";
    case 3:
      return "Avg";
    case 4:
      return "High";
    case 5:
      return "DISASTER";
    default:
      return "?";
  }
}

std::vector<ZabbixProblem> sortedProblems(std::vector<ZabbixProblem> problems) {
  std::stable_sort(
      problems.begin(), problems.end(),
      [](const ZabbixProblem& a, const ZabbixProblem& b) { return a.severity > b.severity; });
  return problems;
}

// The values are matched to MonitorState's fields by position, so a change in the order of the
// fields must be made here too.
MonitorState MonitorState::of(const ZabbixService& service) {
  return {service.problems(), service.connected(), service.error(), service.totalProblems(),
          service.authHint()};
}

Items monitorItems(const MonitorState& state, const OpenProblem& open) {
  Items items;
  const auto sorted = sortedProblems(state.problems);
  // "20 of 134" when the server has more open than the list shows.
  std::string count = std::to_string(state.problems.size());
  // A total equal to or below the list's size, such as the default 0, adds nothing and the title
  // shows the list's own count.
  if (state.total > static_cast<int>(state.problems.size()))
    count += " of " + std::to_string(state.total);
  items.push_back(_buildSectionTitle("ZABBIX (" + count + ")"));
  // Three outcomes: connected with an empty list says so; disconnected with an error shows the
  // error and hides any problems still in the list; everything else lists the tiles. Disconnected
  // with no error and no problems therefore leaves the title alone.
  if (sorted.empty() && state.connected) {
    items.push_back(_buildInfoTile("No active problems"));
  } else if (!state.connected && state.error) {
    items.push_back(_buildErrorTile(*state.error));
    if (state.authHint) items.push_back(_buildInfoTile(*state.authHint));
  } else {
    for (const auto& problem : sorted) {
      // The callback and the problem are captured by value because the sorted list is gone by the
      // time a tile is tapped.
      items.push_back(_buildProblemTile(problem, [open, problem](Gtk::Widget& tile) {
        if (open) open(tile, problem, _severityColor(problem.severity));
      }));
    }
  }
  return items;
}

std::unique_ptr<Gtk::Widget> _buildProblemTile(const ZabbixProblem& problem,
                                               std::function<void(Gtk::Widget& tile)> onTap) {
  const std::uint32_t color = _severityColor(problem.severity);
  auto tile = std::make_unique<ui::TintedButton>(ui::TintStyle{
      .color = color, .fillOpacity = 8, .borderOpacity = 0, .radius = 8, .padding = 12});
  tile->get_style_context()->add_class("problem-tile");
  tile->get_style_context()->add_class("severity-" + std::to_string(problem.severity));
  // The key rests on the event id alone, so it stays the same when the problem's age, severity or
  // place in the list changes.
  ui::setKey(*tile, "problem:" + problem.eventid);
  tile->set_margin_bottom(6);

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* bar = Gtk::make_managed<SeverityBar>(color);
  bar->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*bar, false, false);

  // release() gives up the unique_ptr's ownership and Gtk::manage passes it to the container the
  // label is packed into; without release() the label would be deleted twice.
  auto* name = Gtk::manage(makeLabel(problem.name, "problem-name", "white").release());
  limitLines(*name, 2);
  name->set_valign(Gtk::ALIGN_CENTER);
  name->set_hexpand(true);
  row->pack_start(*name, true, true);

  auto* side = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  side->set_valign(Gtk::ALIGN_CENTER);
  auto* severity = Gtk::manage(makeLabel(severityLabel(problem.severity), "severity-label",
                                         ui::severityClass(problem.severity))
                                   .release());
  severity->set_xalign(1);
  side->pack_start(*severity, false, false);
  auto* marks = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  marks->set_halign(Gtk::ALIGN_END);
  if (problem.suppressed)
    marks->pack_start(*Gtk::make_managed<ui::Icon>("notifications_off", 12, "white-40"), false,
                      false);
  // Who is on it: "Admin · 12m" under the age, else a check mark alone.
  const std::string ackedBy = problem.acknowledgedLabel(std::chrono::system_clock::now());
  // The lone check mark is only for an acknowledged problem with an empty label; with a label, the
  // row below carries its own check mark, so the two do not appear together.
  if (problem.acknowledged && ackedBy.empty())
    marks->pack_start(*Gtk::make_managed<ui::Icon>("check", 12, "acknowledged"), false, false);
  auto* age = Gtk::manage(makeLabel(problem.timeAgo(), "tile-meta", "white-40").release());
  marks->pack_start(*age, false, false);
  side->pack_start(*marks, false, false);
  if (!ackedBy.empty()) {
    auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    who->set_halign(Gtk::ALIGN_END);
    who->pack_start(*Gtk::make_managed<ui::Icon>("check", 12, "acknowledged"), false, false);
    who->pack_start(*Gtk::manage(makeLabel(ackedBy, "tile-meta", "acknowledged").release()), false,
                    false);
    side->pack_start(*who, false, false);
  }
  row->pack_start(*side, false, false);

  tile->add(*row);
  row->show_all();
  // Assistive clients get the marks as words, for example "High: Disk full, acknowledged,
  // suppressed, " followed by the age.
  std::string spoken = severityLabel(problem.severity) + ": " + problem.name;
  if (!ackedBy.empty())
    spoken += ", acknowledged by " + ackedBy;
  else if (problem.acknowledged)
    spoken += ", acknowledged";
  if (problem.suppressed) spoken += ", suppressed";
  ui::setAccessibleName(*tile, spoken + ", " + problem.timeAgo());
  // An empty onTap is allowed and makes the tap do nothing.
  ui::setAction(*tile, [onTap = std::move(onTap)](Gtk::Widget& self) {
    if (onTap) onTap(self);
  });
  return tile;
}

std::unique_ptr<DetailPage> makeMonitorPage(ZabbixService& service, PageTiming timing) {
  // The service is held by reference here and in the builder below, so it must outlive the page.
  // If no navigator is found from the tapped tile, the tap has no effect.
  auto open = [&service, timing](Gtk::Widget& from, const ZabbixProblem& problem,
                                 std::uint32_t color) {
    if (auto* nav = ui::Navigator::of(from))
      nav->push(std::make_unique<ProblemActionPage>(problem, service, color, timing));
  };
  return std::make_unique<DetailPage>(
      "MONITOR", service,
      [&service, open] { return monitorItems(MonitorState::of(service), open); }, timing);
}

}  // namespace sentrel::home
