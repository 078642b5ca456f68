#include "screens/home_screen/problem_action_page.h"

#include "screens/home_screen/monitor_page.h"
#include "ui/palette.h"
#include "ui/tiles.h"

namespace sentrel::home {

std::vector<ProblemAction> problemActions(const ZabbixProblem& problem, bool suppressSupported) {
  std::vector<ProblemAction> out;
  if (problem.acknowledged)
    out.push_back({"Unack", palette::grey, ZabbixService::kActionUnacknowledge, std::nullopt});
  else
    out.push_back({"Ack", palette::green, ZabbixService::kActionAcknowledge, std::nullopt});
  if (!suppressSupported || problem.inMaintenance) {
    // The server would refuse the action code; or no unsuppress lifts a
    // maintenance period's suppression (the server answers success all the same).
  } else if (problem.suppressed) {
    out.push_back({"Unsuppress", palette::grey, ZabbixService::kActionUnsuppress, std::nullopt});
  } else {
    out.push_back(
        {"Suppress 1h", palette::blue, ZabbixService::kActionSuppress, std::chrono::seconds(3600)});
    out.push_back({"Suppress 8h", palette::blue, ZabbixService::kActionSuppress,
                   std::chrono::seconds(28800)});
  }
  if (problem.manualClose)
    out.push_back({"Close", palette::orange, ZabbixService::kActionClose, std::nullopt});
  return out;
}

ProblemActionPage::ProblemActionPage(ZabbixProblem problem, ZabbixService& service,
                                     std::uint32_t color, PageTiming timing)
    : ScrollPage(timing),
      problem(std::move(problem)),
      service(service),
      color(color),
      suppressSupported(service.suppressSupported()) {
  buildNow();
}

ProblemActionPage::~ProblemActionPage() = default;

void ProblemActionPage::buildItems() {
  buttons_.clear();
  auto title = makeLabel(severityLabel(problem.severity) + " · " + problem.timeAgo(),
                         "problem-header", color);
  addItem(header(std::move(title)));

  auto name = makeLabel(problem.name, "problem-page-name", palette::white);
  limitLines(*name, 4);
  name->set_margin_bottom(problem.inMaintenance ? 6 : 18);
  addItem(std::move(name));
  if (problem.inMaintenance) {
    auto note = makeLabel("in maintenance", "problem-maintenance",
                          palette::withOpacity(palette::white, 60));
    note->set_margin_bottom(18);
    addItem(std::move(note));
  }

  if (_result) {
    const bool failed = _result->rfind("Failed", 0) == 0;
    const std::uint32_t c = failed ? palette::red : palette::green;
    auto box = std::make_unique<ui::TintedBox>(ui::TintedBox::Style{
        .color = c, .fillOpacity = 15, .borderOpacity = 0, .radius = 8, .padding = 12});
    box->get_style_context()->add_class("result-line");
    auto* text = Gtk::manage(makeLabel(*_result, "result-text", c).release());
    limitLines(*text, 3);
    text->set_xalign(0.5);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    box->add(*text);
    text->show();
    box->set_margin_bottom(14);
    addItem(std::move(box));
  }

  for (const auto& action : problemActions(problem, suppressSupported)) {
    auto button = _button(action);
    buttons_.push_back(button.get());
    addItem(std::move(button));
  }
}

std::unique_ptr<Gtk::Widget> ProblemActionPage::_button(const ProblemAction& action) {
  auto box = std::make_unique<ui::TintedBox>(ui::TintedBox::Style{.color = action.color,
                                                                  .fillOpacity = _busy ? 4.0 : 12.0,
                                                                  .borderOpacity = 35,
                                                                  .radius = 10,
                                                                  .borderWidth = 1,
                                                                  .padding = 14});
  box->get_style_context()->add_class("action-button");
  auto* text = Gtk::manage(makeLabel(action.label, "action-label",
                                     _busy ? palette::withOpacity(action.color, 40) : action.color)
                               .release());
  text->set_xalign(0.5);
  box->add(*text);
  text->show();
  box->set_margin_bottom(10);
  if (!_busy) {
    ui::setTapTarget(
        *box, [this, action] { spawn(_run(action.label, action.action, action.suppressFor)); });
  }
  return box;
}

Task<void> ProblemActionPage::_run(std::string label, int action,
                                   std::optional<std::chrono::seconds> suppressFor) {
  if (_busy) co_return;
  _busy = true;
  _result = label + "...";
  markNeedsBuild();

  std::optional<std::chrono::system_clock::time_point> until;
  if (suppressFor) until = std::chrono::system_clock::now() + *suppressFor;

  const auto alive = aliveToken();
  ZabbixService& zabbix = service;  // lives for the whole run
  const std::string eventId = problem.eventid;
  std::optional<std::string> failure;
  try {
    co_await zabbix.acknowledge(eventId, action, until);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (alive.expired() || !shown()) co_return;

  if (failure) {
    _busy = false;
    _result = "Failed: " + withoutExceptionPrefix(*failure);
    markNeedsBuild();
    co_return;
  }
  _result = label + " OK";
  markNeedsBuild();
  const auto closeAfter = timing().closeAfterSuccess;
  co_await delay(closeAfter);
  if (alive.expired() || !shown()) co_return;
  close();
}

}  // namespace sentrel::home
