/*
 * Turns a snapshot of the core health service into the widgets of the health page. makeHealthPage
 * gives DetailPage a builder that takes a new HealthState and passes it to healthItems, which asks
 * the card and line builders for one widget per check and worker. Those builders read only their
 * arguments, so a page can be built from a hand-made state without a service. The worker helpers
 * choose colour, class and text apart from each other, and must test offline before errors in the
 * same order to agree on one card.
 */
#include "screens/home_screen/health_page.h"

#include "screens/home_screen/trend_header.h"
#include "screens/home_screen/versions_page.h"
#include "screens/home_screen/worker_sheet_page.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/theme.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

// Makes an empty card whose fill and border are both tints of one colour. Box is the plain or the
// clickable tinted widget; either takes the same style. The width scales with the text, so a scale
// of 1.5 would give 80 * 1.5 = 120, and -1 leaves the height to the content.
template <class Box>
std::unique_ptr<Box> card(std::uint32_t color, const char* cssClass) {
  auto box = std::make_unique<Box>(ui::TintStyle{.color = color,
                                                 .fillOpacity = 10,
                                                 .borderOpacity = 30,
                                                 .radius = 10,
                                                 .borderWidth = 1,
                                                 .padding = 6});
  box->get_style_context()->add_class(cssClass);
  box->set_size_request(static_cast<int>(kCardWidth * theme::kTextScale), -1);
  return box;
}

// Cards are narrow: their labels get nearly the whole width.
void narrowSides(Gtk::Widget& content) {
  content.set_margin_start(3);
  content.set_margin_end(3);
}

// Hands ownership to GTK: the returned label is managed, so the caller must pack it into a
// container, which then destroys it.
Gtk::Label* centred(std::unique_ptr<Gtk::Label> label, int lines) {
  limitLines(*label, lines);
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  // Narrow natural width: the card's width decides, not the text's.
  label->set_max_width_chars(1);
  return Gtk::manage(label.release());
}

// Consumes the cards: each is released from its unique_ptr and becomes managed by the flow. An
// empty list gives an empty flow, not null.
std::unique_ptr<Gtk::Widget> flowOf(Items cards) {
  auto flow = makeFlow(kCardGap);
  for (auto& c : cards) {
    c->show();
    flow->add(*Gtk::manage(c.release()));
  }
  flow->show_all();
  return flow;
}

}  // namespace

// Copies the three values together, so that one build works from a single state.
HealthState HealthState::of(const OrvoCoreHealthService& service) {
  return {service.health(), service.connected(), service.error()};
}

// Offline is tested first: a worker that is offline with 5 recent errors is red, not orange.
std::uint32_t workerColor(const WorkerDetail& worker) {
  if (!worker.isOnline()) return palette::red;
  return worker.recentErrors <= 0 ? palette::green : palette::orange;
}

// Keeps the order of tests of workerColor, or a card's tint and its texts would disagree.
std::string workerClass(const WorkerDetail& worker) {
  if (!worker.isOnline()) return "offline";
  return worker.recentErrors <= 0 ? "ok" : "erring";
}

// Errors take the place of the memory text: 3 recent errors show "3 err/h" even when the memory is
// known. "OK" stands in only when an online worker has no errors and no memory label.
std::string workerStatusText(const WorkerDetail& worker) {
  if (!worker.isOnline()) return "OFF";
  if (worker.recentErrors > 0) return std::to_string(worker.recentErrors) + " err/h";
  const std::string memory = worker.memoryLabel();
  return memory.empty() ? "OK" : memory;
}

// The last work wins over the uptime: work done 180 seconds ago gives "↻ 3m", and the uptime shows
// only when no work is recorded. With neither, the card has no last line.
std::optional<std::string> workerLastLine(const WorkerDetail& worker) {
  if (!worker.isOnline()) return std::nullopt;
  if (worker.lastWorkAt) return "↻ " + _ago(*worker.lastWorkAt);
  if (worker.uptime) return *worker.uptime;
  return std::nullopt;
}

// Builds the checks first, then the workers. Health data wins over an error: while the state holds
// both, the cards stay and the error tile is not shown. "Loading..." therefore means neither an
// answer nor an error so far.
Items healthItems(const HealthState& state, const OpenWorker& open) {
  Items items;
  if (state.health) {
    Items cards;
    for (const auto& check : state.health->allChecks()) cards.push_back(_buildHealthCard(check));
    items.push_back(flowOf(std::move(cards)));
    ui::setKey(*items.back(), "checks");
  } else if (state.error) {
    items.push_back(_buildErrorTile(*state.error));
  } else {
    items.push_back(_buildInfoTile("Loading..."));
  }

  // The worker section needs both the health and its workers; without either the page ends here.
  if (!state.health || !state.health->workers) return items;
  const WorkerStatus& workers = *state.health->workers;
  auto heading = _buildSectionTitle("WORKERS (" + std::to_string(workers.online) + "/" +
                                    std::to_string(workers.total) + ")");
  heading->set_margin_top(20);
  // The key is fixed while the text changes with the counts, so "WORKERS (3/4)" and "WORKERS
  // (4/4)" are the same item from one build to the next.
  ui::setKey(*heading, "workers-title");
  items.push_back(std::move(heading));
  if (!workers.details.empty()) {
    Items cards;
    for (const auto& worker : workers.details) {
      // The name is copied into the callback because the tap comes long after this state is gone.
      // An empty opener makes the tap do nothing.
      cards.push_back(_buildWorkerCard(worker, [open, name = worker.name](Gtk::Widget& card) {
        if (open) open(card, name);
      }));
    }
    items.push_back(flowOf(std::move(cards)));
    ui::setKey(*items.back(), "workers");
  } else {
    // Without details there is nothing to put on a card, so the lines are added straight to the
    // page's items.
    for (auto& line : _buildWorkerList(workers)) items.push_back(std::move(line));
  }
  return items;
}

// Green or red follows check.ok alone; the detail text never changes the colour.
std::unique_ptr<Gtk::Widget> _buildHealthCard(const HealthCheck& check) {
  const std::uint32_t c = check.ok ? palette::green : palette::red;
  auto box = card<ui::TintedBox>(c, "health-card");
  box->get_style_context()->add_class(check.ok ? "ok" : "failing");
  ui::setKey(*box, "check:" + check.label);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->set_valign(Gtk::ALIGN_CENTER);
  const char* state = check.ok ? "ok" : "failing";
  auto* icon = Gtk::make_managed<ui::Icon>(_healthIcon(check.label), 14, state);
  column->pack_start(*icon, false, false);
  column->pack_start(*centred(makeLabel(check.label, "card-label", state), 1), false, false);
  std::string detail;
  // The check's own detail comes first. Without one, a passing check with a latency of 42 shows
  // "42ms" and a failing one shows "DOWN", leaving its latency out.
  if (check.detail)
    detail = *check.detail;
  else if (check.ok)
    detail = std::to_string(check.latencyMs) + "ms";
  else
    detail = "DOWN";
  auto line = makeLabel(detail, check.ok ? "card-detail" : "card-detail-bad",
                        check.ok ? "white-50" : "failing");
  column->pack_start(*centred(std::move(line), 1), false, false);
  // The colour is put into words here, for example "db: ok, 42ms", as a screen reader cannot tell
  // green from red.
  ui::setAccessibleName(*box, check.label + ": " + (check.ok ? "ok, " : "failing, ") + detail);
  box->add(*column);
  narrowSides(*column);
  column->show_all();
  return box;
}

// The whole card is a button, and onTap receives the card itself, from which the opener finds its
// navigator.
std::unique_ptr<Gtk::Widget> _buildWorkerCard(const WorkerDetail& worker,
                                              std::function<void(Gtk::Widget& card)> onTap) {
  const std::uint32_t c = workerColor(worker);
  auto box = card<ui::TintedButton>(c, "worker-card");
  ui::setKey(*box, "worker:" + worker.name);
  // The card's own class for an offline worker is "failing", as on a health card, while its texts
  // use "offline" from workerClass. Style rules for the two must use the matching name.
  box->get_style_context()->add_class(!worker.isOnline()        ? "failing"
                                      : worker.recentErrors > 0 ? "erring"
                                                                : "ok");
  const std::string state = workerClass(worker);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<ui::Icon>(worker.isOnline() ? "settings" : "power_off", 14, state);
  column->pack_start(*icon, false, false);
  column->pack_start(*centred(makeLabel(worker.name, "card-label", state), 2), false, false);
  // Only an error count is coloured; "OFF", "OK" and the memory text stay dim, since the name and
  // icon already carry the state's colour.
  const bool erring = worker.isOnline() && worker.recentErrors > 0;
  column->pack_start(
      *centred(makeLabel(workerStatusText(worker), "card-detail", erring ? "erring" : "white-50"),
               1),
      false, false);
  if (auto last = workerLastLine(worker)) {
    column->pack_start(*centred(makeLabel(*last, "card-detail", "white-30"), 1), false, false);
  }
  box->add(*column);
  narrowSides(*column);
  column->show_all();
  ui::setAccessibleName(*box, "Worker " + worker.name + ": " +
                                  (worker.isOnline() ? "online, " : "offline, ") +
                                  workerStatusText(worker));
  ui::setAction(*box, [onTap = std::move(onTap)](Gtk::Widget& self) {
    if (onTap) onTap(self);
  });
  return box;
}

// Online workers are only counted, offline ones are named: 3 online and "mailer" offline give the
// lines "3 online" and "mailer ... OFFLINE". With none online and no offline names the list is
// empty and the heading stands alone.
Items _buildWorkerList(const WorkerStatus& workers) {
  Items items;
  if (workers.online > 0)
    items.push_back(_buildSimpleWorkerTile(std::to_string(workers.online) + " online",
                                           palette::green, "ok", ""));
  for (const auto& name : workers.offlineNames)
    items.push_back(_buildSimpleWorkerTile(name, palette::red, "offline", "OFFLINE"));
  return items;
}

// The background is a faint white for every line; the given colour reaches only the dot. With an
// empty right-hand text no label is added and colorClass has no effect.
std::unique_ptr<Gtk::Widget> _buildSimpleWorkerTile(const std::string& text, std::uint32_t color,
                                                    const std::string& colorClass,
                                                    const std::string& right) {
  auto box = std::make_unique<ui::TintedBox>(ui::TintedBox::Style{
      .color = palette::white, .fillOpacity = 5, .borderOpacity = 0, .radius = 8, .padding = 10});
  box->get_style_context()->add_class("worker-line");
  // The key is the text itself, so two lines with the same text on one page would share a key.
  ui::setKey(*box, "line:" + text);
  box->set_margin_bottom(6);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* dot = Gtk::make_managed<ui::Dot>(ui::Dot::Style{.color = color, .diameter = 6});
  dot->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*dot, false, false);
  auto* label = Gtk::manage(makeLabel(text, "worker-line-text", "white").release());
  limitLines(*label, 1);
  label->set_hexpand(true);
  row->pack_start(*label, true, true);
  if (!right.empty())
    row->pack_start(*Gtk::manage(makeLabel(right, "worker-line-right", colorClass).release()),
                    false, false);
  box->add(*row);
  row->show_all();
  return box;
}

// The service is captured by reference and must outlive the page and the sheets opened from it.
// The trend store is shared, so the page's builder keeps it alive.
std::unique_ptr<DetailPage> makeHealthPage(OrvoCoreHealthService& service, PageTiming timing,
                                           std::shared_ptr<TrendStore> trends) {
  auto open = [&service, timing](Gtk::Widget& from, const std::string& name) {
    // Looked up from the tapped card at the time of the tap; a card outside a navigator opens
    // nothing.
    if (auto* nav = ui::Navigator::of(from))
      nav->push(std::make_unique<WorkerSheetPage>(name, service, timing));
  };
  return std::make_unique<DetailPage>(
      "HEALTH", service,
      [&service, open, trends] {
        auto items = healthItems(HealthState::of(service), open);
        // Inserted again on every build, because healthItems returns a new list that knows nothing
        // of trends.
        if (trends) items.insert(items.begin(), _buildTrendHeader(trends, trend::Kind::failing));
        return items;
      },
      timing);
}

}  // namespace sentrel::home
