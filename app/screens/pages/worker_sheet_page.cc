/*
 * Shows one worker's sheet and reloads it on a timer while the page is shown. _load fetches the
 * sheet, stores it or the error text, and asks for an update; present then turns that state into
 * SheetRow lists, which the keyed lists hand to SheetRowView and EventLineView. present reads the
 * clock once and passes that moment to the formatting functions, so all ages in one update agree.
 * A failed reload keeps the last sheet and adds a line under it.
 */
#include "screens/pages/worker_sheet_page.h"

#include "net/decimal.h"
#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {
namespace {

constexpr int kLabelColumn = 118;

std::string oneDecimal(double value) { return fixedDecimal(value, 1); }

}  // namespace

std::string inFuture(std::chrono::system_clock::time_point t) {
  return inFuture(t, std::chrono::system_clock::now());
}

std::string inFuture(std::chrono::system_clock::time_point t,
                     std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Any negative difference counts as overdue, while exactly zero gives "in 0s". Units are cut,
  // not rounded: 119 s gives "in 1m", 3599 s "in 59m" and 7199 s "in 1h". Hours are the largest
  // unit, so two days read "in 48h".
  const auto d = t - now;
  if (d < decltype(d)::zero()) return "overdue " + ui::ago(t, now);
  const auto s = duration_cast<seconds>(d).count();
  if (s < 60) return "in " + std::to_string(s) + "s";
  if (s / 60 < 60) return "in " + std::to_string(s / 60) + "m";
  return "in " + std::to_string(s / 3600) + "h";
}

std::string sheetStatusClass(const WorkerSheet* sheet) {
  if (!sheet) return "loading";
  // The offline test comes before the error count, so an offline worker with errors is "offline",
  // not "erring"; null stands for no sheet yet.
  if (!sheet->isOnline()) return "offline";
  return sheet->recentErrors < 1 ? "ok" : "erring";
}

std::vector<SheetRow> workerSheetRows(const WorkerSheet& sheet,
                                      std::chrono::system_clock::time_point now) {
  // Labels double as list keys on the page, fact names included. Status and last work are there
  // for every sheet; the other fixed rows appear only with a value, and a rate of zero adds none.
  std::vector<SheetRow> rows;
  std::string status;
  if (!sheet.isOnline())
    status = "OFFLINE";
  else if (sheet.recentErrors < 1)
    status = "online";
  else
    status = "online · " + std::to_string(sheet.recentErrors) + " err/h";
  rows.push_back({"status", status, sheetStatusClass(&sheet)});
  if (sheet.lastHeartbeat) rows.push_back({"heartbeat", ui::ago(*sheet.lastHeartbeat, now), {}});
  rows.push_back({"last work", sheet.lastWorkAt ? ui::ago(*sheet.lastWorkAt, now) : "—", {}});
  if (sheet.nextRunAt) rows.push_back({"next run", inFuture(*sheet.nextRunAt, now), {}});
  if (sheet.schedule) rows.push_back({"schedule", *sheet.schedule, {}});
  if (sheet.startedAt) rows.push_back({"started", ui::ago(*sheet.startedAt, now) + " ago", {}});
  if (sheet.eventRate > 0) rows.push_back({"rate", oneDecimal(sheet.eventRate) + "/min", {}});
  if (sheet.currentOperation) rows.push_back({"doing", *sheet.currentOperation, {}});
  if (sheet.currentOrganization) rows.push_back({"org", *sheet.currentOrganization, {}});
  for (const auto& [key, value] : sheet.facts) rows.push_back({key, value, {}});
  if (sheet.version) rows.push_back({"version", *sheet.version, {}});
  return rows;
}

std::string operationValue(const WorkerOperation& op, std::chrono::system_clock::time_point now) {
  std::string value = op.lastAt ? ui::ago(*op.lastAt, now) : "—";
  // With no last time, a workload of 4 and a zero rate the result is "— · 4"; the rate part needs
  // a value above zero.
  value += " · " + std::to_string(op.workload);
  if (op.rate > 0) value += " · " + oneDecimal(op.rate) + "/min";
  return value;
}

std::string eventLine(const WorkerEvent& event, std::chrono::system_clock::time_point now) {
  return ui::ago(event.at, now) + "  " + (event.message.empty() ? event.type : event.message);
}

std::string eventClass(const WorkerEvent& event) {
  if (event.severity == "Error") return "event-error";
  if (event.severity == "Warning") return "event-warning";
  return "white-50";
}

SheetRowView::SheetRowView() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) {
  get_style_context()->add_class("sheet-row");
  ui::styleLabel(label_, "sheet-label", "white-40");
  label_.set_size_request(kLabelColumn, -1);
  // Holds the natural width below the request above, so a long label can't widen its column and
  // push its value out of line.
  label_.set_max_width_chars(1);
  ui::limitLines(label_, 1);
  pack_start(label_, false, false);
  ui::styleLabel(value_, "sheet-value", "white");
  ui::limitLines(value_, 1);
  value_.set_hexpand(true);
  pack_start(value_, true, true);
  set_margin_bottom(3);
  show_all();
}

void SheetRowView::update(const SheetRow& row) {
  ui::setText(label_, row.label);
  ui::setText(value_, row.value);
  // An empty class has to become white explicitly, because a reused row may still wear the colour
  // of its last value.
  ui::setColorClass(value_, row.colorClass.empty() ? "white" : row.colorClass);
}

EventLineView::EventLineView() {
  ui::styleLabel(*this, "sheet-event", "white-50");
  ui::limitLines(*this, 3);
  set_margin_bottom(4);
}

void EventLineView::update(const SheetRow& line) {
  ui::setText(*this, line.value);
  ui::setColorClass(*this, line.colorClass);
}

namespace {

void sectionTitle(Gtk::Label& label, const std::string& text) {
  ui::styleLabel(label, "sheet-section", "white-50");
  label.set_text(text);
  label.set_margin_top(16);
  label.set_margin_bottom(6);
}

void wrapping(Gtk::Label& label) { ui::limitLines(label, 4); }

}  // namespace

WorkerSheetPage::WorkerSheetPage(std::string name, OrvoCoreHealthService& service,
                                 PageTiming timing)
    : ScrollPage(timing),
      name(std::move(name)),
      service(service),
      rowList_(
          rows_, [](const SheetRow& r) { return r.label; },
          [] { return std::make_unique<SheetRowView>(); }),
      operationList_(
          operations_, [](const SheetRow& r) { return r.label; },
          [] { return std::make_unique<SheetRowView>(); }),
      // Events have no identity of their own: each keeps its place.
      eventList_(
          events_, [](const SheetRow&) { return std::string("event"); },
          [] { return std::make_unique<EventLineView>(); }) {
  ui::limitLines(header().title(), 1);
  wrapping(message_);
  sectionTitle(operationsTitle_, "OPERATIONS");
  sectionTitle(eventsTitle_, "EVENTS");
  ui::styleLabel(refreshFailed_, "sheet-text", "stale");
  wrapping(refreshFailed_);
  refreshFailed_.set_margin_top(12);
  for (Gtk::Box* box : {&rows_, &operations_, &events_})
    box->get_style_context()->add_class("rows");
  for (Gtk::Widget* w :
       std::initializer_list<Gtk::Widget*>{&message_, &rows_, &operationsTitle_, &operations_,
                                           &eventsTitle_, &events_, &refreshFailed_}) {
    w->set_no_show_all(true);
    // addItem shows each widget, so updateNow has to come after this loop: present hides those
    // without content, and no_show_all keeps a later show_all from bringing them back.
    addItem(*w);
  }
  updateNow();
  spawn(_load());
  _timer = Timer::periodic(timing.workerSheetReload, [this] { spawn(_load()); });
}

// Needed besides onClosed: the timer's callback holds the page pointer, and the base destructor
// can't reach the override below.
WorkerSheetPage::~WorkerSheetPage() { _timer.reset(); }

// A popped page lives on for a moment; stopping here keeps it from starting further loads.
void WorkerSheetPage::onClosed() { _timer.reset(); }

Task<void> WorkerSheetPage::_load() {
  ++loadsStarted_;
  // What is used across the wait is held in locals, because the page may be destroyed meanwhile.
  const ShownCheck stillShown = this->stillShown();
  OrvoCoreHealthService& health = service;  // lives for the whole run
  const std::string worker = name;
  std::optional<WorkerSheet> sheet;
  std::string failure;
  try {
    sheet = co_await health.fetchWorkerSheet(worker);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Members are touched again from here on, so a page closed or destroyed during the wait must
  // stop first.
  if (!stillShown) co_return;
  if (sheet) {
    _sheet = std::move(sheet);
    _error.reset();
  } else {
    _error = ui::withoutExceptionPrefix(failure);
  }
  markNeedsUpdate();
}

void WorkerSheetPage::present() {
  const auto now = std::chrono::system_clock::now();
  header().setTitle(name, "sheet-title", sheetStatusClass(_sheet ? &*_sheet : nullptr));

  message_.set_visible(!_sheet);
  if (!_sheet) {
    ui::setText(message_, _error ? *_error : "Loading...");
    message_.get_style_context()->remove_class(_error ? "sheet-text" : "sheet-error");
    message_.get_style_context()->add_class(_error ? "sheet-error" : "sheet-text");
    ui::setColorClass(message_, _error ? "failing" : "white-50");
  }
  const bool sheet = _sheet.has_value();
  rows_.set_visible(sheet);
  rowList_.update(sheet ? workerSheetRows(*_sheet, now) : std::vector<SheetRow>{});

  std::vector<SheetRow> operations;
  if (sheet)
    for (const auto& op : _sheet->operations)
      operations.push_back({op.name, operationValue(op, now), {}});
  operationsTitle_.set_visible(!operations.empty());
  operations_.set_visible(!operations.empty());
  operationList_.update(operations);

  std::vector<SheetRow> events;
  // EventLineView shows only value and colour; the type in the label is not displayed, and the
  // list's key function ignores it.
  if (sheet)
    for (const auto& event : _sheet->recentEvents)
      events.push_back({event.type, eventLine(event, now), eventClass(event)});
  eventsTitle_.set_visible(!events.empty());
  events_.set_visible(!events.empty());
  eventList_.update(events);

  // Both are set only when a reload failed after an earlier one succeeded; without a sheet
  // message_ carries the error instead.
  refreshFailed_.set_visible(sheet && _error);
  if (sheet && _error) ui::setText(refreshFailed_, "refresh failed: " + *_error);
}

}  // namespace sentrel::home
