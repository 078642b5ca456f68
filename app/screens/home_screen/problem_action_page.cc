/*
 * Builds a page for one problem: its header, its update history, a button per possible action and
 * a line for the running or finished action. The problem is a copy fixed at opening, so the
 * buttons do not follow later changes on the server. A tap starts _run, which records its progress
 * in _busy, _failed and _result and asks for a rebuild after each change; buildItems and _button
 * only read those fields. A success closes the page after a delay, while a failure leaves it open
 * for another try.
 */
#include "screens/home_screen/problem_action_page.h"

#include "screens/home_screen/detail_page.h"
#include "screens/home_screen/monitor_page.h"
#include "services/age_text.h"
#include "settings/app_settings.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {

// Buttons come in three groups: acknowledge, suppress, close. An unacknowledged, unsuppressed
// problem outside maintenance that may be closed by hand, with suppress supported and no messages,
// gives "Ack", "Suppress 1h", "Suppress 8h" and "Close".
std::vector<ProblemAction> problemActions(const ZabbixProblem& problem, bool suppressSupported,
                                          const std::vector<std::string>& ackMessages) {
  std::vector<ProblemAction> out;
  if (problem.acknowledged) {
    out.push_back(
        {"Unack", palette::grey, "action-undo", ZabbixService::kActionUnacknowledge, std::nullopt});
  } else if (ackMessages.empty()) {
    out.push_back(
        {"Ack", palette::green, "action-ack", ZabbixService::kActionAcknowledge, std::nullopt});
  } else {
    // One tap each: no keyboard on a wall display.
    for (const auto& m : ackMessages)
      out.push_back({"Ack · " + m, palette::green, "action-ack", ZabbixService::kActionAcknowledge,
                     std::nullopt, m, "Ack"});
    out.push_back({"Ack · No message", palette::green, "action-ack",
                   ZabbixService::kActionAcknowledge, std::nullopt, "", "Ack"});
  }
  if (!suppressSupported || problem.inMaintenance) {
    // The server would refuse the action code; or no unsuppress lifts a
    // maintenance period's suppression (the server answers success all the same).
  } else if (problem.suppressed) {
    out.push_back({"Unsuppress", palette::grey, "action-undo", ZabbixService::kActionUnsuppress,
                   std::nullopt});
  } else {
    out.push_back({"Suppress 1h", palette::blue, "action-suppress", ZabbixService::kActionSuppress,
                   std::chrono::seconds(3600)});
    out.push_back({"Suppress 8h", palette::blue, "action-suppress", ZabbixService::kActionSuppress,
                   std::chrono::seconds(28800)});
  }
  if (problem.manualClose)
    out.push_back(
        {"Close", palette::orange, "action-close", ZabbixService::kActionClose, std::nullopt});
  return out;
}

std::string acknowledgeLine(const ZabbixAcknowledge& ack,
                            std::chrono::system_clock::time_point now) {
  return ack.userLabel() + " · " + agoText(now - ack.clock) + " · " + ack.actionText();
}

ProblemActionPage::ProblemActionPage(ZabbixProblem problem, ZabbixService& service,
                                     std::uint32_t color, PageTiming timing)
    : ScrollPage(timing),
      problem(std::move(problem)),
      service(service),
      color(color),
      suppressSupported(service.suppressSupported()) {
  // The first build runs in this constructor's body because buildItems reads the members set
  // above; from the base constructor the virtual call would not reach this class's override.
  buildNow();
}

ProblemActionPage::~ProblemActionPage() = default;

void ProblemActionPage::buildItems() {
  auto title = makeLabel(severityLabel(problem.severity) + " · " + problem.timeAgo(),
                         "problem-header", ui::severityClass(problem.severity));
  addItem(header(std::move(title)));

  auto name = makeLabel(problem.name, "problem-page-name", "white");
  limitLines(*name, 4);
  // The last line of the heading carries the 18 px gap; when the maintenance note follows, the
  // name keeps only 6 and the note takes the 18.
  name->set_margin_bottom(problem.inMaintenance ? 6 : 18);
  ui::setKey(*name, "name");
  addItem(std::move(name));
  if (problem.inMaintenance) {
    auto note = makeLabel("in maintenance", "problem-maintenance", "white-60");
    note->set_margin_bottom(18);
    ui::setKey(*note, "maintenance");
    addItem(std::move(note));
  }

  // Who did what, newest first: someone may already be on it.
  if (!problem.acknowledges.empty()) {
    addItem(_buildSectionTitle("UPDATES (" + std::to_string(problem.acknowledges.size()) + ")"));
    const auto now = std::chrono::system_clock::now();
    for (const auto& ack : problem.acknowledges) {
      auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      row->get_style_context()->add_class("ack-row");
      ui::setKey(*row, "ack:" + ack.acknowledgeid);
      const std::string line = acknowledgeLine(ack, now);
      auto* meta = Gtk::manage(
          makeLabel(line, "ack-meta",
                    (ack.action & ZabbixService::kActionAcknowledge) ? "acknowledged" : "white-60")
              .release());
      row->pack_start(*meta, false, false);
      if (!ack.message.empty()) {
        auto* text = Gtk::manage(makeLabel(ack.message, "ack-message", "white").release());
        limitLines(*text, 3);
        row->pack_start(*text, false, false);
      }
      // A little more room before the buttons.
      row->set_margin_bottom(&ack == &problem.acknowledges.back() ? 18 : 10);
      row->show_all();
      ui::setAccessibleName(*row, line + (ack.message.empty() ? "" : ": " + ack.message));
      addItem(std::move(row));
    }
  }

  for (const auto& action : problemActions(problem, suppressSupported, appSettings().ackMessages))
    addItem(_button(action));

  // Below the buttons: a result that comes and goes never moves them.
  if (_result) {
    const std::uint32_t c = _failed ? palette::red : palette::green;
    auto box = std::make_unique<ui::TintedBox>(ui::TintStyle{
        .color = c, .fillOpacity = 15, .borderOpacity = 0, .radius = 8, .padding = 12});
    box->get_style_context()->add_class("result-line");
    box->get_style_context()->add_class(_failed ? "failing" : "ok");
    ui::setKey(*box, "result");
    auto* text =
        Gtk::manage(makeLabel(*_result, "result-text", _failed ? "failing" : "ok").release());
    limitLines(*text, 3);
    text->set_xalign(0.5);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    box->add(*text);
    text->show();
    box->set_margin_top(4);
    addItem(std::move(box));
  }
}

// Collects the buttons again after a build, since the raw pointers own nothing and must not
// outlast the items they came from. The rfind at position 0 is a prefix test for the "action:" key
// that _button sets.
void ProblemActionPage::afterBuild() {
  buttons_.clear();
  for (const auto& item : items())
    if (ui::keyOf(item->gobj()).rfind("action:", 0) == 0) buttons_.push_back(item.get());
}

std::unique_ptr<Gtk::Widget> ProblemActionPage::_button(const ProblemAction& action) {
  auto box = std::make_unique<ui::TintedButton>(ui::TintStyle{.color = action.color,
                                                              .fillOpacity = _busy ? 4.0 : 12.0,
                                                              .borderOpacity = 35,
                                                              .radius = 10,
                                                              .borderWidth = 1,
                                                              .padding = 14});
  box->get_style_context()->add_class("action-button");
  ui::setKey(*box, "action:" + action.label);
  auto* text = Gtk::manage(makeLabel(action.label, "action-label", action.colorClass).release());
  // Faded while an action runs.
  if (_busy) text->get_style_context()->add_class("busy");
  text->set_xalign(0.5);
  box->add(*text);
  text->show();
  box->set_margin_bottom(10);
  ui::setAccessibleName(*box, action.label);
  // While an action runs the buttons stay where they are but take nothing;
  // keeping them sensitive keeps the keyboard focus on them.
  ui::setAction(*box, [this, action] {
    if (!_busy)
      spawn(_run(action.runLabel.empty() ? action.label : action.runLabel, action.action,
                 action.suppressFor, action.message));
  });
  return box;
}

// The strings are taken by value because the coroutine goes on after the tap handler has returned
// and its temporaries are gone.
Task<void> ProblemActionPage::_run(std::string label, int action,
                                   std::optional<std::chrono::seconds> suppressFor,
                                   std::string message) {
  if (_busy) co_return;
  _busy = true;
  _failed = false;
  _result = label + "...";
  markNeedsBuild();

  std::optional<std::chrono::system_clock::time_point> until;
  // The duration becomes a point in time at the start of the run: 3600 seconds tapped at 10:00
  // gives 11:00. Actions without a duration send no end time.
  if (suppressFor) until = std::chrono::system_clock::now() + *suppressFor;

  // The page may be destroyed while the call is awaited. The token, the service reference and the
  // event id are therefore locals of the coroutine, and no member is touched again until the token
  // has been checked.
  const auto alive = aliveToken();
  ZabbixService& zabbix = service;  // lives for the whole run
  const std::string eventId = problem.eventid;
  std::optional<std::string> failure;
  try {
    co_await zabbix.acknowledge(eventId, action, until, std::move(message));
  } catch (const std::exception& e) {
    // The error is only noted here, so that the single check below guards both the failure and the
    // success path before they write to the page.
    failure = e.what();
  }
  if (alive.expired() || !shown()) co_return;

  if (failure) {
    // Clearing _busy makes the buttons work again after a failure. On success it stays set, so no
    // second action can start during the delay before the page closes.
    _busy = false;
    _failed = true;
    _result = "Failed: " + withoutExceptionPrefix(*failure);
    markNeedsBuild();
    co_return;
  }
  _result = label + " OK";
  markNeedsBuild();
  const auto closeAfter = timing().closeAfterSuccess;
  co_await delay(closeAfter);
  // The page can also go away during the delay, so the check is repeated before close() touches
  // it.
  if (alive.expired() || !shown()) co_return;
  close();
}

}  // namespace sentrel::home
