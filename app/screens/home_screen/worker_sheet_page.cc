/*
 * Shows one worker's sheet and reloads it on a timer while the page is open. Each _load fetches a
 * sheet, stores either the result or the error text, and requests a build; buildItems then turns
 * that state into keyed rows, operations and events. A failed reload leaves the last good sheet in
 * place and adds a note below it. The free functions word the values and take the current time as
 * an argument, so one build can use a single instant throughout.
 */
#include "screens/home_screen/worker_sheet_page.h"

#include "net/decimal.h"
#include "screens/home_screen/detail_page.h"
#include "ui/palette.h"
#include "ui/reconcile.h"

namespace sentrel::home {
namespace {

constexpr int kLabelColumn = 118;

std::string oneDecimal(double value) { return fixedDecimal(value, 1); }

}  // namespace

std::string _inFuture(std::chrono::system_clock::time_point t) {
  return _inFuture(t, std::chrono::system_clock::now());
}

std::string _inFuture(std::chrono::system_clock::time_point t,
                      std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto d = t - now;
  // A time already past is worded by _ago, with "overdue" in front.
  if (d < decltype(d)::zero()) return "overdue " + _ago(t, now);
  const auto s = duration_cast<seconds>(d).count();
  if (s < 60) return "in " + std::to_string(s) + "s";
  // Whole units, rounded down: 59 s gives "in 59s", 3599 s gives "in 59m" and 3600 s gives "in
  // 1h".
  if (s / 60 < 60) return "in " + std::to_string(s / 60) + "m";
  return "in " + std::to_string(s / 3600) + "h";
}

// Null stands for a sheet that has not arrived. Being offline outranks errors, and workerSheetRows
// words the status by the same tests, so the two must change together.
std::string sheetStatusClass(const WorkerSheet* sheet) {
  if (!sheet) return "loading";
  if (!sheet->isOnline()) return "offline";
  return sheet->recentErrors < 1 ? "ok" : "erring";
}

std::vector<SheetRow> workerSheetRows(const WorkerSheet& sheet,
                                      std::chrono::system_clock::time_point now) {
  std::vector<SheetRow> rows;
  std::string status;
  if (!sheet.isOnline())
    status = "OFFLINE";
  else if (sheet.recentErrors < 1)
    status = "online";
  else
    status = "online · " + std::to_string(sheet.recentErrors) + " err/h";
  rows.push_back({"status", status, sheetStatusClass(&sheet)});
  if (sheet.lastHeartbeat) rows.push_back({"heartbeat", _ago(*sheet.lastHeartbeat, now), {}});
  // Keeps its row even without a value, unlike the optional rows around it, which are left out.
  rows.push_back({"last work", sheet.lastWorkAt ? _ago(*sheet.lastWorkAt, now) : "—", {}});
  if (sheet.nextRunAt) rows.push_back({"next run", _inFuture(*sheet.nextRunAt, now), {}});
  if (sheet.schedule) rows.push_back({"schedule", *sheet.schedule, {}});
  if (sheet.startedAt) rows.push_back({"started", _ago(*sheet.startedAt, now) + " ago", {}});
  if (sheet.eventRate > 0) rows.push_back({"rate", oneDecimal(sheet.eventRate) + "/min", {}});
  if (sheet.currentOperation) rows.push_back({"doing", *sheet.currentOperation, {}});
  if (sheet.currentOrganization) rows.push_back({"org", *sheet.currentOrganization, {}});
  for (const auto& [key, value] : sheet.facts) rows.push_back({key, value, {}});
  if (sheet.version) rows.push_back({"version", *sheet.version, {}});
  return rows;
}

// With no last time, a workload of 5 and a rate of 2.5 this gives "— · 5 · 2.5/min"; a rate of
// zero drops the last part.
std::string operationValue(const WorkerOperation& op, std::chrono::system_clock::time_point now) {
  std::string value = op.lastAt ? _ago(*op.lastAt, now) : "—";
  value += " · " + std::to_string(op.workload);
  if (op.rate > 0) value += " · " + oneDecimal(op.rate) + "/min";
  return value;
}

std::string eventLine(const WorkerEvent& event, std::chrono::system_clock::time_point now) {
  // An event without a message is shown by its type.
  return _ago(event.at, now) + "  " + (event.message.empty() ? event.type : event.message);
}

std::string eventClass(const WorkerEvent& event) {
  if (event.severity == "Error") return "event-error";
  if (event.severity == "Warning") return "event-warning";
  return "white-50";
}

WorkerSheetPage::WorkerSheetPage(std::string name, OrvoCoreHealthService& service,
                                 PageTiming timing)
    : ScrollPage(timing), name(std::move(name)), service(service) {
  // Puts the "Loading..." page up before any data exists. The virtual buildItems can be called
  // here because the base is already constructed; from ScrollPage's constructor it would not reach
  // this class.
  buildNow();
  spawn(_load());
  _timer = Timer::periodic(timing.workerSheetReload, [this] { spawn(_load()); });
}

// Stops the timer here too: when the base destructor calls onClosed, this class's override is no
// longer reachable.
WorkerSheetPage::~WorkerSheetPage() { _timer.reset(); }

void WorkerSheetPage::onClosed() { _timer.reset(); }

Task<void> WorkerSheetPage::_load() {
  ++loadsStarted_;
  // The page may be destroyed while the fetch is awaited, so the token, the service reference and
  // a copy of the name are kept in the coroutine itself.
  const auto alive = aliveToken();
  OrvoCoreHealthService& health = service;  // lives for the whole run
  const std::string worker = name;
  std::optional<WorkerSheet> sheet;
  std::string failure;
  try {
    sheet = co_await health.fetchWorkerSheet(worker);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The token comes first, since shown() reads a member and needs a living page. A closed page
  // drops the result.
  if (alive.expired() || !shown()) co_return;
  if (sheet) {
    _sheet = std::move(sheet);
    _error.reset();
  } else {
    // _sheet is left untouched, so earlier data stays on screen.
    _error = withoutExceptionPrefix(failure);
  }
  markNeedsBuild();
}

void WorkerSheetPage::buildItems() {
  const auto now = std::chrono::system_clock::now();
  auto title = makeLabel(name, "sheet-title", sheetStatusClass(_sheet ? &*_sheet : nullptr));
  limitLines(*title, 1);
  addItem(header(std::move(title)));

  if (!_sheet) {
    auto text = _error ? makeLabel(*_error, "sheet-error", "failing")
                       : makeLabel("Loading...", "sheet-text", "white-50");
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    addItem(std::move(text));
    // Without a sheet there is only the header and one line, either the error or the loading text.
    return;
  }
  for (const auto& row : workerSheetRows(*_sheet, now))
    addItem(_row(row.label, row.value, row.colorClass));
  if (!_sheet->operations.empty()) {
    addItem(_section("OPERATIONS"));
    for (const auto& op : _sheet->operations) {
      auto row = _row(op.name, operationValue(op, now));
      // Replaces the "row:" key, so an operation called "status" does not clash with the status
      // row.
      ui::setKey(*row, "operation:" + op.name);
      addItem(std::move(row));
    }
  }
  if (!_sheet->recentEvents.empty()) {
    addItem(_section("EVENTS"));
    for (const auto& event : _sheet->recentEvents) {
      auto line = makeLabel(eventLine(event, now), "sheet-event", eventClass(event));
      limitLines(*line, 3);
      line->set_margin_bottom(4);
      // Event lines carry no key and are matched by position, so a new event moves the texts along
      // the existing labels.
      addItem(std::move(line));
    }
  }
  if (_error) {
    auto line = makeLabel("refresh failed: " + *_error, "sheet-text", "stale");
    line->set_line_wrap(true);
    line->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    line->set_margin_top(12);
    // Without its own key this label would be counted among the event lines and change identity
    // with their number.
    ui::setKey(*line, "refresh-failed");
    addItem(std::move(line));
  }
}

std::unique_ptr<Gtk::Widget> WorkerSheetPage::_section(const std::string& title) {
  auto label = makeLabel(title, "sheet-section", "white-50");
  ui::setKey(*label, "section:" + title);
  label->set_margin_top(16);
  label->set_margin_bottom(6);
  return label;
}

std::unique_ptr<Gtk::Widget> WorkerSheetPage::_row(const std::string& label,
                                                   const std::string& value,
                                                   const std::string& colorClass) {
  auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->get_style_context()->add_class("sheet-row");
  ui::setKey(*row, "row:" + label);
  auto* left = Gtk::manage(makeLabel(label, "sheet-label", "white-40").release());
  left->set_size_request(kLabelColumn, -1);
  // Together with the ellipsis this keeps long text from widening the label, so the size request
  // sets the column and the values line up.
  left->set_max_width_chars(1);
  limitLines(*left, 1);
  row->pack_start(*left, false, false);
  auto* right = Gtk::manage(
      makeLabel(value, "sheet-value", colorClass.empty() ? "white" : colorClass).release());
  limitLines(*right, 1);
  right->set_hexpand(true);
  row->pack_start(*right, true, true);
  row->set_margin_bottom(3);
  row->show_all();
  return row;
}

}  // namespace sentrel::home
