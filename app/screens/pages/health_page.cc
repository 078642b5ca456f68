/*
 * Shows the core health service's checks and workers as cards. HealthState::of gathers the
 * readings, HealthView::update chooses between cards, an error and a loading line, and keyed lists
 * pass each item on to the update of its card or line. The worker functions derive classes and
 * texts from plain values, and Card holds the layout that the plain box and the button share. A
 * tap on a worker's card runs the callback from makeHealthPage, which pushes that worker's sheet.
 */
#include "screens/pages/health_page.h"

#include "screens/pages/trend_header.h"
#include "screens/pages/versions_page.h"
#include "screens/pages/worker_sheet_page.h"
#include "ui/navigator.h"
#include "ui/text_color.h"
#include "ui/theme.h"

namespace sentrel::home {
namespace {

void centre(Gtk::Label& label, int lines) {
  ui::limitLines(label, lines);
  label.set_xalign(0.5);
  label.set_justify(Gtk::JUSTIFY_CENTER);
  // Narrow natural width: the card's width decides, not the text's.
  label.set_max_width_chars(1);
}

}  // namespace

HealthState HealthState::of(const OrvoCoreHealthService& service) {
  return {service.health(), service.connected(), service.error()};
}

// Being offline is tested first, so an offline worker with 5 recent errors is "offline", not
// "erring".
std::string workerClass(const WorkerDetail& worker) {
  if (!worker.isOnline()) return "offline";
  return worker.recentErrors <= 0 ? "ok" : "erring";
}

// The most pressing fact takes the single line: an online worker with 3 errors reads "3 err/h" and
// its memory is not shown. Without errors the memory label appears, or "OK" if that is empty.
std::string workerStatusText(const WorkerDetail& worker) {
  if (!worker.isOnline()) return "OFF";
  if (worker.recentErrors > 0) return std::to_string(worker.recentErrors) + " err/h";
  const std::string memory = worker.memoryLabel();
  return memory.empty() ? "OK" : memory;
}

// The last work is preferred to the uptime. No value means that showState hides the line.
std::optional<std::string> workerLastLine(const WorkerDetail& worker) {
  if (!worker.isOnline()) return std::nullopt;
  if (worker.lastWorkAt) return "↻ " + ui::ago(*worker.lastWorkAt);
  if (worker.uptime) return *worker.uptime;
  return std::nullopt;
}

template <class Base>
Card<Base>::Card(const char* cssClass, int labelLines)
    : Base({.fillOpacity = 10, .borderOpacity = 30, .radius = 10, .borderWidth = 1, .padding = 6},
           "ok"),
      icon_("check_circle_outline", 14, "ok") {
  this->get_style_context()->add_class(cssClass);
  // The width grows with the theme's text scale so that labels keep their room; -1 leaves the
  // height to the content.
  this->set_size_request(static_cast<int>(kCardWidth * theme::kTextScale), -1);
  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.pack_start(icon_, false, false);
  ui::styleLabel(label_, "card-label", "ok");
  ui::styleLabel(detail_, "card-detail", "white-50");
  ui::styleLabel(last_, "card-detail", "white-30");
  centre(label_, labelLines);
  centre(detail_, 1);
  centre(last_, 1);
  for (Gtk::Label* l : {&label_, &detail_, &last_}) {
    column_.pack_start(*l, false, false);
    // The detail and last lines wait for showState to decide whether they are seen, so a show_all
    // must pass them by.
    l->set_no_show_all(true);
  }
  this->add(column_);
  // Cards are narrow: their labels get nearly the whole width.
  column_.set_margin_start(3);
  column_.set_margin_end(3);
  column_.show();
  icon_.show();
  label_.show();
}

// A card is reused for later states, so each call sets or hides every part and leaves nothing of
// the previous state in view. The tint, icon and label share the state's class, while the detail
// has its own and can stay quiet on a card that is well.
template <class Base>
void Card<Base>::showState(const std::string& stateClass, const std::string& icon,
                           const std::string& label, const std::string& detail,
                           const std::string& detailClass, const std::optional<std::string>& last,
                           bool boldDetail) {
  this->setTint(stateClass);
  icon_.set(icon, stateClass);
  ui::setText(label_, label);
  ui::setColorClass(label_, stateClass);
  ui::setText(detail_, detail);
  ui::setColorClass(detail_, detailClass);
  // Removed explicitly in the other branch, or a check that has recovered would keep its bold
  // detail.
  if (boldDetail)
    detail_.get_style_context()->add_class("card-detail-bad");
  else
    detail_.get_style_context()->remove_class("card-detail-bad");
  detail_.set_visible(!detail.empty());
  last_.set_visible(last.has_value());
  if (last) ui::setText(last_, *last);
}

// The bodies of Card's members are in this file only, so each base the template is used with needs
// an instantiation here, or linking fails.
template class Card<ui::TintedBox>;
template class Card<ui::TintedButton>;

HealthCard::HealthCard() : Card("health-card", 1) {}

// The check's own detail wins whether it passes or not. Without one, a passing check with a
// latency of 12 reads "12ms" and a failing one "DOWN".
void HealthCard::update(const HealthCheck& check) {
  std::string detail;
  if (check.detail)
    detail = *check.detail;
  else if (check.ok)
    detail = std::to_string(check.latencyMs) + "ms";
  else
    detail = "DOWN";
  const char* state = check.ok ? "ok" : "failing";
  showState(state, healthIcon(check.label), check.label, detail, check.ok ? "white-50" : "failing",
            std::nullopt, !check.ok);
  // Says the state in words, which on screen is carried largely by the colour: "Redis: ok, 12ms".
  ui::setAccessibleName(*this, check.label + ": " + (check.ok ? "ok, " : "failing, ") + detail);
}

WorkerCard::WorkerCard(OpenWorker open) : Card("worker-card", 2), open_(std::move(open)) {
  // name_ is read at the tap, so the card opens the worker it showed last. With an empty callback
  // the tap does nothing.
  ui::setAction(*this, [this](Gtk::Widget& self) {
    if (open_) open_(self, name_);
  });
}

void WorkerCard::update(const WorkerDetail& worker) {
  name_ = worker.name;
  // Errors of an offline worker do not colour the detail, in line with workerStatusText, which
  // reads "OFF" for it.
  const bool erring = worker.isOnline() && worker.recentErrors > 0;
  showState(workerClass(worker), worker.isOnline() ? "settings" : "power_off", worker.name,
            workerStatusText(worker), erring ? "erring" : "white-50", workerLastLine(worker));
  ui::setAccessibleName(*this, "Worker " + worker.name + ": " +
                                   (worker.isOnline() ? "online, " : "offline, ") +
                                   workerStatusText(worker));
}

// Used when there are no worker details. With 3 online and the offline names a and b it gives "3
// online", then a and b, each marked "OFFLINE". With nobody online the first line is left out, so
// the list can be empty.
std::vector<WorkerLineModel> workerLines(const WorkerStatus& workers) {
  std::vector<WorkerLineModel> lines;
  if (workers.online > 0) lines.push_back({std::to_string(workers.online) + " online", "ok", ""});
  for (const auto& name : workers.offlineNames) lines.push_back({name, "offline", "OFFLINE"});
  return lines;
}

WorkerLine::WorkerLine()
    : ui::TintedBox({.fillOpacity = 5, .borderOpacity = 0, .radius = 8, .padding = 10}, "white"),
      dot_({.diameter = 6}, "ok") {
  get_style_context()->add_class("worker-line");
  set_margin_bottom(6);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(dot_, false, false);
  ui::styleLabel(text_, "worker-line-text", "white");
  ui::limitLines(text_, 1);
  text_.set_hexpand(true);
  row_.pack_start(text_, true, true);
  ui::styleLabel(right_, "worker-line-right", "offline");
  // Must come before row_.show_all() below, which would otherwise show the empty right-hand label.
  right_.set_no_show_all(true);
  row_.pack_start(right_, false, false);
  add(row_);
  row_.show_all();
}

void WorkerLine::update(const WorkerLineModel& line) {
  dot_.setColorClass(line.stateClass);
  ui::setText(text_, line.text);
  ui::setText(right_, line.right);
  ui::setColorClass(right_, line.stateClass);
  right_.set_visible(!line.right.empty());
  ui::setAccessibleName(*this, line.right.empty() ? line.text : line.text + ": " + line.right);
}

// The keys decide which widget an item keeps between updates: a check goes by its label and a
// worker by its name. A worker line goes by class and text, so when "3 online" turns into "4
// online" it counts as a new line.
HealthView::HealthView(OpenWorker open)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      checkCards_(
          checks_, [](const HealthCheck& c) { return c.label; },
          [] { return std::make_unique<HealthCard>(); }),
      // No host comes with a worker: one that shares another's name is told
      // apart by its place.
      workerCards_(
          workers_, [](const WorkerDetail& w) { return w.name; },
          [open] { return std::make_unique<WorkerCard>(open); }),
      workerLines_(
          lines_, [](const WorkerLineModel& l) { return l.stateClass + ":" + l.text; },
          [] { return std::make_unique<WorkerLine>(); }) {
  // Its children are the page's items, as a list's rows are.
  get_style_context()->add_class("rows");
  ui::setUpFlow(checks_, kCardGap);
  ui::setUpFlow(workers_, kCardGap);
  lines_.get_style_context()->add_class("rows");
  workersTitle_.set_margin_top(20);
  // The order of this list is the order on screen. Everything starts hidden, and a show_all leaves
  // it so, because update alone decides which parts fit the state.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&checks_, &error_, &loading_,
                                                            &workersTitle_, &workers_, &lines_}) {
    w->set_no_show_all(true);
    pack_start(*w, false, false);
  }
  loading_.update("Loading...");
}

void HealthView::update(const HealthState& state) {
  const auto& health = state.health;
  // A snapshot takes precedence: while one is held its checks stay on screen, even if an error is
  // set as well. Without one, either the error or the loading line is shown, never both.
  checks_.set_visible(health.has_value());
  checkCards_.update(health ? health->allChecks() : std::vector<HealthCheck>{});
  error_.set_visible(!health && state.error);
  if (!health && state.error) error_.update(*state.error);
  loading_.set_visible(!health && !state.error);

  // Null both without a snapshot and with one that has no worker data. It points into the state
  // passed in and is used only during this call.
  const WorkerStatus* workers = health && health->workers ? &*health->workers : nullptr;
  workersTitle_.set_visible(workers);
  if (workers)
    workersTitle_.update("WORKERS (" + std::to_string(workers->online) + "/" +
                         std::to_string(workers->total) + ")");
  // Details give cards, and their absence gives the plain lines. Both lists are updated each time,
  // the unused one with an empty vector, so no rows of an earlier state stay behind in it.
  const bool cards = workers && !workers->details.empty();
  workers_.set_visible(cards);
  workerCards_.update(cards ? workers->details : std::vector<WorkerDetail>{});
  lines_.set_visible(workers && !cards);
  workerLines_.update(workers && !cards ? workerLines(*workers) : std::vector<WorkerLineModel>{});
}

std::unique_ptr<DetailPage> makeHealthPage(OrvoCoreHealthService& service, PageTiming timing,
                                           std::shared_ptr<TrendStore> trends) {
  // The service is captured by reference, here and in the present callback below, so it must
  // outlive the page and the sheets opened from it.
  auto open = [&service, timing](Gtk::Widget& from, const std::string& name) {
    // A card that is not inside a navigator ignores the tap.
    if (auto* nav = ui::Navigator::of(from))
      nav->push(std::make_unique<WorkerSheetPage>(name, service, timing));
  };
  auto view = std::make_unique<HealthView>(open);
  // Taken before ownership moves into content, because the present callback needs the view itself
  // and not the wrapper that may go around it. The pointer holds only while content keeps the view
  // alive.
  HealthView* shown = view.get();
  std::unique_ptr<Gtk::Widget> content = std::move(view);
  // The trend header is optional: without a store the view is the page's whole content.
  if (trends) content = withTrendHeader(std::move(content), trends, trend::Kind::failing);
  return std::make_unique<DetailPage>(
      "HEALTH", service, std::move(content),
      [shown, &service] { shown->update(HealthState::of(service)); }, timing);
}

}  // namespace sentrel::home
