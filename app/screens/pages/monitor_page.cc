/*
 * Turns the answers of one Zabbix service, or of a wall of several, into a plain MonitorState, and
 * draws that state as a heading, notes and a list of problem tiles. On a refresh the page builds a
 * new state with its clock and hands it to the view, which sorts the problems, updates the tiles
 * and then sets their clock texts. A tap runs the other way: the tile passes its stored problem
 * on, and the service is looked up by server name. Sorting and overdue marks take the same time
 * and due minutes within one view update, so the order and the marks agree.
 */
#include "screens/pages/monitor_page.h"

#include <algorithm>

#include "screens/pages/problem_action_page.h"
#include "screens/pages/trend_header.h"
#include "settings/app_settings.h"
#include "ui/navigator.h"
#include "ui/page_kit.h"
#include "ui/paint.h"
#include "ui/text_color.h"

namespace sentrel::home {

// The short vertical bar at the tile's left, in the severity's colour.
class ProblemTile::SeverityBar : public Gtk::DrawingArea {
 public:
  // The request equals the bar drawn below. In a taller row on_draw centres the bar: at a height
  // of 40 it starts at (40 - 24) / 2 = 8.
  SeverityBar() { set_size_request(4, 24); }

  void setSeverity(int severity) {
    // The colour is read from the style while drawing, so a changed class needs a redraw and an
    // unchanged one does not.
    if (ui::changeColorClass(*this, ui::severityClass(severity))) queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cairo_t* c = cr->cobj();
    const double h = 24, y = (get_allocated_height() - h) / 2;
    ui::roundedRect(c, 0, y, 4, h, 2);
    ui::setSource(c, ui::ownColor(*this));
    cairo_fill(c);
    return true;
  }
};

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

std::string userLabel(const ZabbixAcknowledge& ack) {
  if (ack.user.empty()) return "user " + ack.userid;
  // The server keeps names of up to 100 characters; a longer one is cut so
  // that when and what still show beside it.
  constexpr glong kMaxChars = 100;
  // Text that is not valid UTF-8 is returned whole, because the GLib calls that count and cut
  // characters need valid input. The test for it must therefore stay first.
  if (!g_utf8_validate(ack.user.data(), static_cast<gssize>(ack.user.size()), nullptr) ||
      g_utf8_strlen(ack.user.data(), static_cast<gssize>(ack.user.size())) <= kMaxChars)
    return ack.user;
  // The limit counts characters, not bytes, and includes the ellipsis: a name of 150 characters
  // becomes its first 99 plus "…". GLib allocates the piece, hence the g_free after the copy.
  gchar* head = g_utf8_substring(ack.user.c_str(), 0, kMaxChars - 1);
  std::string out = std::string(head) + "…";
  g_free(head);
  return out;
}

std::string actionText(const ZabbixAcknowledge& ack) {
  // The order of this table is the order of the words in the text; a bit that is not listed here
  // adds nothing.
  static const std::pair<int, const char*> kWords[] = {
      {ZabbixService::kActionClose, "Closed"},
      {ZabbixService::kActionAcknowledge, "Acknowledged"},
      {ZabbixService::kActionUnacknowledge, "Unacknowledged"},
      {ZabbixService::kActionMessage, "Message"},
      {8, "Severity changed"},
      {ZabbixService::kActionSuppress, "Suppressed"},
      {ZabbixService::kActionUnsuppress, "Unsuppressed"},
      {128, "Made a cause"},
      {256, "Made a symptom"},
  };
  std::string text;
  for (const auto& [bit, word] : kWords) {
    if (!(ack.action & bit)) continue;
    if (!text.empty()) text += ", ";
    std::string w = word;
    // "Acknowledged, message": later words in lower case.
    if (!text.empty()) w[0] = static_cast<char>(g_ascii_tolower(w[0]));
    text += w;
  }
  // No listed bit was set, as with an action of 0; the text is never empty, so a line built from
  // it always ends in a word.
  return text.empty() ? "Updated" : text;
}

std::string acknowledgedLabel(const ZabbixProblem& problem,
                              std::chrono::system_clock::time_point now) {
  // A null result means that no acknowledgement holds. The empty string is what the tile tests to
  // choose between the name and the bare check mark.
  const ZabbixAcknowledge* by = problem.acknowledgedBy();
  if (!by) return "";
  return ui::whoWhen(userLabel(*by), by->clock, now);
}

std::vector<ZabbixProblem> sortedProblems(std::vector<ZabbixProblem> problems) {
  // Stable, so problems that moreUrgent ranks as equal stay in the order they came in.
  std::stable_sort(problems.begin(), problems.end(), ZabbixService::moreUrgent<ZabbixProblem>);
  return problems;
}

std::optional<std::chrono::system_clock::time_point> overdueSince(const ZabbixProblem& p,
                                                                  const AckDue& due) {
  // The severity test also guards the array access below: AckDue has entries for 0 to 5 only, and
  // a value outside them can never be overdue.
  if (p.acknowledged || p.suppressed || p.severity < 0 || p.severity > 5) return std::nullopt;
  const int minutes = due[static_cast<std::size_t>(p.severity)];
  if (minutes <= 0) return std::nullopt;
  // The due time counts from the start of the problem: one that began at 12:00 with 15 minutes
  // allowed is due at 12:15.
  return p.clock + std::chrono::minutes(minutes);
}

bool isOverdue(const ZabbixProblem& p, const AckDue& due,
               std::chrono::system_clock::time_point now) {
  const auto since = overdueSince(p, due);
  // Strictly later: at the due moment itself the problem is not yet overdue.
  return since && now > *since;
}

std::string overdueText(const ZabbixProblem& p, const AckDue& due,
                        std::chrono::system_clock::time_point now) {
  // The age counts from the start of the problem, not from the due time: with 15 minutes allowed
  // and 23 gone it reads "not taken for 23m", not 8m.
  return isOverdue(p, due, now) ? "not taken for " + ui::ago(p.clock, now) : "";
}

namespace {

// These two overloads let overdueFirst take plain problems and wall problems alike.
const ZabbixProblem& problemOf(const ZabbixProblem& p) { return p; }
const ZabbixProblem& problemOf(const WallProblem& p) { return p.problem; }

// Among the active ones of a severity, the overdue first; the rest keeps its order.
template <class P>
void overdueFirst(std::vector<P>& problems, const AckDue& due,
                  std::chrono::system_clock::time_point now) {
  std::stable_sort(problems.begin(), problems.end(), [&](const P& x, const P& y) {
    const ZabbixProblem &a = problemOf(x), &b = problemOf(y);
    if (a.suppressed != b.suppressed || a.severity != b.severity) return false;
    return isOverdue(a, due, now) && !isOverdue(b, due, now);
  });
}

}  // namespace

std::vector<ZabbixProblem> sortedProblems(std::vector<ZabbixProblem> problems, const AckDue& due,
                                          std::chrono::system_clock::time_point now) {
  // The listing order has to come first, since overdueFirst ranks nothing across severities. With
  // severities 4, 4, 3 and only the first not overdue, the second 4 moves to the front and the 3
  // stays last.
  problems = sortedProblems(std::move(problems));
  overdueFirst(problems, due, now);
  return problems;
}

std::vector<WallProblem> sortedProblems(std::vector<WallProblem> problems, const AckDue& due,
                                        std::chrono::system_clock::time_point now) {
  std::stable_sort(problems.begin(), problems.end(), moreUrgentOnWall);
  overdueFirst(problems, due, now);
  return problems;
}

std::vector<WallProblem> onServer(const std::string& server, std::vector<ZabbixProblem> problems) {
  std::vector<WallProblem> out;
  out.reserve(problems.size());
  // The vector was passed by value, so its problems can be moved out; the server name is copied
  // into each entry.
  for (auto& p : problems) out.push_back({server, std::move(p)});
  return out;
}

std::string staleText(const WallProblem& problem, std::chrono::system_clock::time_point now) {
  if (!problem.stale) return "";
  // A server can be stale without a known last answer; then there is no age to give.
  if (!problem.lastAnswer) return "stale";
  return "stale · last answer " + ui::ago(*problem.lastAnswer, now) + " ago";
}

MonitorState MonitorState::of(const ZabbixService& service,
                              std::chrono::system_clock::time_point now) {
  // The values go by position, so they must follow the order of the fields in MonitorState. The
  // empty server name keeps the tiles from naming a server, and the fields after `now` keep their
  // defaults, with one server and no notes.
  return {onServer("", service.problems()),
          service.connected(),
          service.error(),
          service.totalProblems(),
          service.authHint(),
          service.activeProblems(),
          appSettings().ackDueMinutes,
          now};
}

MonitorState MonitorState::of(const ZabbixWall& wall, std::chrono::system_clock::time_point now) {
  // How long a server has not answered goes by the system's clock, as the
  // hub's stale marks do; `now` is the clock of the overdue marks.
  const ZabbixWallState merged = wall.state();
  // The error starts as none and is settled below, once the services have been asked one by one.
  MonitorState state{merged.problems,
                     wall.connected(),
                     std::nullopt,
                     merged.total,
                     wall.authHint(),
                     merged.active,
                     appSettings().ackDueMinutes,
                     now};
  state.servers = merged.servers;
  if (merged.servers > 1) state.perServer = merged.perServer;
  // Why a server could not be asked: alone, as the page always said it;
  // beside the others' problems when some answer.
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < wall.size(); ++i) {
    const ZabbixService& service = wall.service(i);
    // Services that are not set up, are connected or have no error to tell add no line.
    if (!service.isSetUp() || service.connected() || !service.error()) continue;
    const std::string error = ui::withoutExceptionPrefix(*service.error());
    errors.push_back(merged.servers > 1 ? wall.name(i) + ": " + error : error);
  }
  // With no connection the errors become the page's error, one per line; otherwise they are notes
  // beside the list. If there is neither a connection nor an error, both stay empty.
  if (!state.connected && !errors.empty()) {
    state.error = ui::joined(errors, "\n");
  } else {
    state.notes = errors;
  }
  // Faults are notes in either case, after any server errors already there.
  for (const auto& fault : wall.faults()) state.notes.push_back(fault);
  return state;
}

std::string monitorHeading(const MonitorState& state) {
  const int listed = static_cast<int>(state.problems.size());
  // The total is never taken as less than what is listed: a total of 0 with 4 problems listed
  // counts as 4.
  const int total = std::max(state.total, listed);
  const int active = state.active < 0 ? total : state.active;
  std::string count;
  // A difference between active and total wins over a shortened list: 20 listed, 100 active and
  // 134 in total give "100 active · 134 open". With active at -1 the same numbers give "20 of
  // 134".
  if (active != total)
    count = std::to_string(active) + " active · " + std::to_string(total) + " open";
  else if (total > listed)
    count = std::to_string(listed) + " of " + std::to_string(total);
  else
    count = std::to_string(listed);
  return "ZABBIX (" + count + ")";
}

ProblemTile::ProblemTile(OpenProblem open)
    : ui::TintedButton({.fillOpacity = 8, .borderOpacity = 0, .radius = 8, .padding = 12},
                       "severity-0"),
      open_(std::move(open)),
      bar_(std::make_unique<SeverityBar>()),
      bell_("notifications_off", 12, "white-40"),
      check_("check", 12, "acknowledged"),
      whoCheck_("check", 12, "acknowledged") {
  get_style_context()->add_class("problem-tile");
  set_margin_bottom(6);
  bar_->set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(*bar_, false, false);
  ui::styleLabel(name_, "problem-name", "white");
  ui::limitLines(name_, 2);
  name_.set_xalign(0);
  main_.set_valign(Gtk::ALIGN_CENTER);
  main_.set_hexpand(true);
  main_.pack_start(name_, false, false);
  ui::styleLabel(server_, "tile-meta", "white-60");
  ui::limitLines(server_, 1);
  ui::styleLabel(stale_, "tile-meta", "stale");
  ui::limitLines(stale_, 1);
  source_.pack_start(server_, false, false);
  source_.pack_start(stale_, false, false);
  // show_all() below passes over widgets marked like this, so the server name, the stale mark and
  // the row around them stay hidden until showAt decides.
  server_.set_no_show_all(true);
  stale_.set_no_show_all(true);
  source_.set_no_show_all(true);
  main_.pack_start(source_, false, false);
  row_.pack_start(main_, true, true);
  side_.set_valign(Gtk::ALIGN_CENTER);
  ui::styleLabel(severity_, "severity-label", "severity-0");
  severity_.set_xalign(1);
  side_.pack_start(severity_, false, false);
  marks_.set_halign(Gtk::ALIGN_END);
  ui::styleLabel(age_, "tile-meta", "white-40");
  marks_.pack_start(bell_, false, false);
  marks_.pack_start(check_, false, false);
  marks_.pack_start(age_, false, false);
  side_.pack_start(marks_, false, false);
  who_.set_halign(Gtk::ALIGN_END);
  ui::styleLabel(whoLabel_, "tile-meta", "acknowledged");
  ui::limitLines(whoLabel_, 1);
  // The name gives way in its middle: how long ago stays at the end.
  whoLabel_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  whoLabel_.set_max_width_chars(24);
  who_.pack_start(whoCheck_, false, false);
  who_.pack_start(whoLabel_, false, false);
  side_.pack_start(who_, false, false);
  overdue_.set_xalign(1);
  ui::styleLabel(overdue_, "overdue-mark", "severity-0");
  overdue_.set_no_show_all(true);
  side_.pack_start(overdue_, false, false);
  row_.pack_start(side_, false, false);
  add(row_);
  row_.show_all();
  // The problem is read at the moment of the tap, not when the action is set, so a tile that has
  // been updated opens the problem it shows now.
  ui::setAction(*this, [this](Gtk::Widget& self) {
    if (open_) open_(self, problem_);
  });
}

// Defined here because the header only declares SeverityBar, and the unique_ptr needs the full
// type to delete it.
ProblemTile::~ProblemTile() = default;

void ProblemTile::showServer(bool shown) { showServer_ = shown; }

void ProblemTile::update(const WallProblem& wall) {
  // Stored before anything else, as showAt at the end reads the problem from here.
  problem_ = wall;
  const ZabbixProblem& problem = wall.problem;
  const std::string cls = ui::severityClass(problem.severity);
  setTint(cls);
  bar_->setSeverity(problem.severity);
  ui::setText(name_, problem.name);
  ui::setText(severity_, severityLabel(problem.severity));
  ui::setColorClass(severity_, cls);
  bell_.set_visible(problem.suppressed);
  ui::setColorClass(overdue_, cls);
  // Uses the due times of the last showAt; in a new tile they are all 0, so no overdue mark
  // appears until the view calls showAt with its own values.
  showAt(std::chrono::system_clock::now(), due_);
}

void ProblemTile::showAt(std::chrono::system_clock::time_point now, const AckDue& due) {
  due_ = due;
  const ZabbixProblem& problem = problem_.problem;
  // Who is on it, else a check mark alone.
  const std::string ackedBy = acknowledgedLabel(problem, now);
  check_.set_visible(problem.acknowledged && ackedBy.empty());
  who_.set_visible(!ackedBy.empty());
  ui::setText(whoLabel_, ackedBy);
  const std::string age = ui::ago(problem.clock, now);
  ui::setText(age_, age);
  const std::string overdue = overdueText(problem, due, now);
  ui::setText(overdue_, overdue);
  overdue_.set_visible(!overdue.empty());
  // A problem of a server that could not be asked is never shown as current.
  const std::string stale = staleText(problem_, std::chrono::system_clock::now());
  const bool named = showServer_ && !problem_.server.empty();
  ui::setText(server_, named ? problem_.server : "");
  server_.set_visible(named);
  ui::setText(stale_, stale);
  stale_.set_visible(!stale.empty());
  source_.set_visible(named || !stale.empty());
  set_opacity(stale.empty() ? 1.0 : 0.6);
  // Rebuilt on each call because it contains the ages. It also puts into words what the tile shows
  // by icon or colour alone, for example "High: Disk full, on prod-eu, suppressed, 12m".
  std::string spoken = severityLabel(problem.severity) + ": " + problem.name;
  if (named) spoken += ", on " + problem_.server;
  if (!stale.empty()) spoken += ", " + stale;
  if (!ackedBy.empty())
    spoken += ", acknowledged by " + ackedBy;
  else if (problem.acknowledged)
    spoken += ", acknowledged";
  if (problem.suppressed) spoken += ", suppressed";
  spoken += ", " + age;
  if (!overdue.empty()) spoken += ", " + overdue;
  ui::setAccessibleName(*this, spoken);
}

// The key joins server and event id, since two servers can give the same id to different problems.
// The tiles are made later, during updates, so the factory holds its own copy of `open`.
MonitorView::MonitorView(OpenProblem open)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      tiles_(
          list_, [](const WallProblem& p) { return wallKey(p.server, p.problem.eventid); },
          [open] { return std::make_unique<ProblemTile>(open); }) {
  // Its children are the page's items, as a list's rows are.
  get_style_context()->add_class("rows");
  list_.get_style_context()->add_class("rows");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&title_, &servers_, &notes_, &info_,
                                                            &error_, &hint_, &list_}) {
    // The order of this list is the order on the page. Only the heading and the list are shown
    // from the start; update() decides on the others.
    w->set_no_show_all(true);
    pack_start(*w, false, false);
  }
  title_.show();
  list_.show();
}

void MonitorView::update(const MonitorState& state) {
  title_.update(monitorHeading(state));
  const bool several = state.servers > 1;
  servers_.set_visible(several && !state.perServer.empty());
  if (servers_.get_visible()) servers_.update(state.perServer);
  const std::string notes = ui::joined(state.notes, "\n");
  notes_.set_visible(!notes.empty());
  notes_.update(notes);
  // Without a connection and without an error, neither the error tile nor "No active problems"
  // appears: nothing is known yet.
  const bool failed = !state.connected && state.error;
  info_.set_visible(state.problems.empty() && state.connected);
  if (info_.get_visible()) info_.update("No active problems");
  error_.set_visible(failed);
  if (failed) error_.update(*state.error);
  hint_.set_visible(failed && state.authHint);
  if (failed && state.authHint) hint_.update(*state.authHint);
  // While one server is not connected its error stands in the list's place;
  // with several, the problems of their last answers stay, marked stale.
  const auto now = state.now.value_or(std::chrono::system_clock::now());
  tiles_.update(failed && !several ? std::vector<WallProblem>{}
                                   : sortedProblems(state.problems, state.ackDue, now));
  // This must follow the update of the tiles, which used the system's clock and older due times.
  // showServer comes first because showAt applies it.
  for (ProblemTile* tile : tiles_.rows()) {
    tile->showServer(several);
    tile->showAt(now, state.ackDue);
  }
}

std::unique_ptr<DetailPage> makeMonitorPage(ZabbixWall& wall, PageTiming timing,
                                            std::shared_ptr<TrendStore> trends) {
  // An empty clock function would throw when called, so the system's clock stands in for it.
  auto clock = timing.clock ? timing.clock : [] { return std::chrono::system_clock::now(); };
  // The action page works on the problem's own server, in its version's words.
  auto open = [&wall, timing](Gtk::Widget& from, const WallProblem& problem) {
    // The server is looked up at the tap; if it is no longer found, the tap does nothing.
    ZabbixService* service = wall.find(problem.server);
    if (!service) return;
    if (auto* nav = ui::Navigator::of(from))
      nav->push(std::make_unique<ProblemActionPage>(problem.problem, *service, timing));
  };
  auto view = std::make_unique<MonitorView>(open);
  // Taken before ownership moves on, because the refresh callback needs the view's own type and
  // not just a Gtk::Widget.
  MonitorView* shown = view.get();
  std::unique_ptr<Gtk::Widget> content = std::move(view);
  if (trends) content = withTrendHeader(std::move(content), trends, trend::Kind::problems);
  return std::make_unique<DetailPage>(
      "MONITOR", wall, std::move(content),
      [shown, &wall, clock] { shown->update(MonitorState::of(wall, clock())); }, timing);
}

}  // namespace sentrel::home
