/*
 * Shows one problem with its past updates and a button for each action its state allows, and sends
 * the chosen action to the problem's server. problemActions derives the buttons from the problem
 * and the settings, present() copies the page's state into the widgets, and _run changes that
 * state and asks for an update. One action runs at a time, guarded by `_busy`. A success closes
 * the page after a short delay; a failure stays readable and frees the buttons for another try.
 */
#include "screens/pages/problem_action_page.h"

#include "screens/pages/monitor_page.h"
#include "settings/app_settings.h"
#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {

// The result is in button order, and the labels serve as the buttons' keys. An open problem with
// the one message "On it", suppression supported and no manual close gives "Ack · On it", "Ack ·
// No message", "Suppress 1h" and "Suppress 8h".
std::vector<ProblemAction> problemActions(const ZabbixProblem& problem, bool suppressSupported,
                                          const std::vector<std::string>& ackMessages) {
  std::vector<ProblemAction> out;
  if (problem.acknowledged) {
    out.push_back({"Unack", "action-undo", ZabbixService::kActionUnacknowledge, std::nullopt});
  } else if (ackMessages.empty()) {
    out.push_back({"Ack", "action-ack", ZabbixService::kActionAcknowledge, std::nullopt});
  } else {
    // One tap each: no keyboard on a wall display.
    for (const auto& m : ackMessages)
      out.push_back(
          {"Ack · " + m, "action-ack", ZabbixService::kActionAcknowledge, std::nullopt, m, "Ack"});
    // With messages set up, this is the one way left to acknowledge without sending any.
    out.push_back({"Ack · No message", "action-ack", ZabbixService::kActionAcknowledge,
                   std::nullopt, "", "Ack"});
  }
  if (!suppressSupported || problem.inMaintenance) {
    // The server would refuse the action code; or no unsuppress lifts a
    // maintenance period's suppression (the server answers success all the same).
  } else if (problem.suppressed) {
    out.push_back({"Unsuppress", "action-undo", ZabbixService::kActionUnsuppress, std::nullopt});
  } else {
    out.push_back({"Suppress 1h", "action-suppress", ZabbixService::kActionSuppress,
                   std::chrono::seconds(3600)});
    out.push_back({"Suppress 8h", "action-suppress", ZabbixService::kActionSuppress,
                   std::chrono::seconds(28800)});
  }
  // Closing depends on this flag alone, whether or not the problem is acknowledged or suppressed.
  if (problem.manualClose)
    out.push_back({"Close", "action-close", ZabbixService::kActionClose, std::nullopt});
  return out;
}

std::string acknowledgeLine(const ZabbixAcknowledge& ack,
                            std::chrono::system_clock::time_point now) {
  // For example "Admin · 12m · Acknowledged, message".
  return ui::whoWhen(userLabel(ack), ack.clock, now) + " · " + actionText(ack);
}

// One update of the problem: who, when and what, then its message.
class ProblemActionPage::AckRow : public Gtk::Box {
 public:
  AckRow() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
    get_style_context()->add_class("ack-row");
    ui::styleLabel(meta_, "ack-meta", "white-60");
    ui::limitLines(meta_, 2);
    ui::styleLabel(message_, "ack-message", "white");
    ui::limitLines(message_, 3);
    pack_start(meta_, false, false);
    pack_start(message_, false, false);
    meta_.show();
    // An update without a message must not leave an empty line, so only update() shows this label.
    message_.set_no_show_all(true);
    set_margin_bottom(10);
    show();
  }

  void update(const ZabbixAcknowledge& ack) {
    const std::string line = acknowledgeLine(ack, std::chrono::system_clock::now());
    ui::setText(meta_, line);
    // The acknowledge bit decides even when others are set: an acknowledgement with a message is
    // coloured, a message alone is not.
    ui::setColorClass(
        meta_, (ack.action & ZabbixService::kActionAcknowledge) ? "acknowledged" : "white-60");
    ui::setText(message_, ack.message);
    message_.set_visible(!ack.message.empty());
    ui::setAccessibleName(*this, line + (ack.message.empty() ? "" : ": " + ack.message));
  }

 private:
  Gtk::Label meta_;
  Gtk::Label message_;
};

// One action's button; faded while an action runs.
class ProblemActionPage::ActionButton : public ui::TintedButton {
 public:
  explicit ActionButton(std::function<void(const ProblemAction&)> run)
      : ui::TintedButton(
            {.fillOpacity = 12, .borderOpacity = 35, .radius = 10, .borderWidth = 1, .padding = 14},
            "action-ack"),
        run_(std::move(run)) {
    get_style_context()->add_class("action-button");
    ui::styleLabel(text_, "action-label", "action-ack");
    ui::limitLines(text_, 2);
    text_.set_xalign(0.5);
    text_.set_justify(Gtk::JUSTIFY_CENTER);
    add(text_);
    text_.show();
    set_margin_bottom(10);
    // While an action runs the buttons stay where they are but take nothing;
    // keeping them sensitive keeps the keyboard focus on them.
    ui::setAction(*this, [this] {
      if (run_) run_(action_);
    });
  }

  void update(const ButtonModel& model) {
    // The tap handler sends this stored copy, so it has to change together with the label.
    action_ = model.action;
    setTint(model.action.colorClass);
    // Busy only changes the look here; the page's callback is what turns taps away.
    setFillOpacity(model.busy ? 4.0 : 12.0);
    ui::setText(text_, model.action.label);
    ui::setColorClass(text_, model.action.colorClass);
    if (model.busy)
      text_.get_style_context()->add_class("busy");
    else
      text_.get_style_context()->remove_class("busy");
    ui::setAccessibleName(*this, model.action.label);
  }

 private:
  std::function<void(const ProblemAction&)> run_;
  ProblemAction action_;
  Gtk::Label text_;
};

// Whether suppression is supported is read once, when the page opens. The service is kept by
// reference and must outlive the page and any action still running.
ProblemActionPage::ProblemActionPage(ZabbixProblem problem, ZabbixService& service,
                                     PageTiming timing)
    : ScrollPage(timing),
      problem(std::move(problem)),
      service(service),
      suppressSupported(service.suppressSupported()),
      resultBox_({.fillOpacity = 15, .borderOpacity = 0, .radius = 8, .padding = 12}, "ok") {
  // `this->` is needed: the plain name means the constructor's parameter, which has already been
  // moved from.
  header().setTitle(severityLabel(this->problem.severity) + " · " + ui::ago(this->problem.clock),
                    "problem-header", ui::severityClass(this->problem.severity));

  ui::styleLabel(name_, "problem-page-name", "white");
  ui::limitLines(name_, 4);
  ui::setText(name_, this->problem.name);
  // The maintenance line follows closely at 6 and brings its own 18 below; without it the name
  // keeps the 18 itself.
  name_.set_margin_bottom(this->problem.inMaintenance ? 6 : 18);
  addItem(name_);
  ui::styleLabel(maintenance_, "problem-maintenance", "white-60");
  maintenance_.set_text("in maintenance");
  maintenance_.set_margin_bottom(18);
  maintenance_.set_no_show_all(true);
  addItem(maintenance_);
  maintenance_.set_visible(this->problem.inMaintenance);

  // Who did what, newest first: someone may already be on it.
  updatesTitle_.set_no_show_all(true);
  addItem(updatesTitle_);
  ackBox_.get_style_context()->add_class("rows");
  // A little more room before the buttons.
  ackBox_.set_margin_bottom(8);
  addItem(ackBox_);
  updateRows_ = std::make_unique<ui::KeyedList<AckRow, ZabbixAcknowledge>>(
      ackBox_, [](const ZabbixAcknowledge& a) { return "ack:" + a.acknowledgeid; },
      [] { return std::make_unique<AckRow>(); });

  actions_.get_style_context()->add_class("rows");
  addItem(actions_);
  // Keyed by label, which does not change while an action runs, so the key stays the same when a
  // button turns busy.
  buttons_ = std::make_unique<ui::KeyedList<ActionButton, ButtonModel>>(
      actions_, [](const ButtonModel& m) { return m.action.label; },
      [this] {
        return std::make_unique<ActionButton>([this](const ProblemAction& action) {
          if (!_busy) spawn(_run(action));
        });
      });

  // Below the buttons: a result that comes and goes never moves them.
  resultBox_.get_style_context()->add_class("result-line");
  ui::styleLabel(resultText_, "result-text", "ok");
  ui::limitLines(resultText_, 3);
  resultText_.set_xalign(0.5);
  resultText_.set_justify(Gtk::JUSTIFY_CENTER);
  resultBox_.add(resultText_);
  resultText_.show();
  resultBox_.set_margin_top(4);
  resultBox_.set_no_show_all(true);
  addItem(resultBox_);
  // Has to come last, as present() uses both keyed lists created above.
  updateNow();
}

// Defined here, where AckRow and ActionButton are complete types, since the keyed lists own such
// widgets.
ProblemActionPage::~ProblemActionPage() = default;

std::vector<Gtk::Widget*> ProblemActionPage::buttons() const {
  return {buttons_->rows().begin(), buttons_->rows().end()};
}

std::string ProblemActionPage::resultText() const { return _result.value_or(""); }

void ProblemActionPage::present() {
  const auto& acks = problem.acknowledges;
  updatesTitle_.update("UPDATES (" + std::to_string(acks.size()) + ")");
  updatesTitle_.set_visible(!acks.empty());
  ackBox_.set_visible(!acks.empty());
  updateRows_->update(acks);

  std::vector<ButtonModel> models;
  // The messages are read from the settings on each pass, and all buttons get the same busy state.
  for (auto& action : problemActions(problem, suppressSupported, appSettings().ackMessages))
    models.push_back({action, _busy});
  buttons_->update(models);
  resultBox_.set_visible(_result.has_value());
  // Without a result the box is hidden, so its old text and colour can stay.
  if (!_result) return;
  const char* state = _failed ? "failing" : "ok";
  resultBox_.setTint(state);
  ui::setColorClass(resultText_, state);
  ui::setText(resultText_, *_result);
}

// The action is taken by value: the coroutine outlives the tap, and the button's own copy may be
// replaced while the request runs.
Task<void> ProblemActionPage::_run(ProblemAction action) {
  if (_busy) co_return;
  _busy = true;
  _failed = false;
  // "Ack", not "Ack · Looking into it", on the result line.
  const std::string word = action.runLabel.empty() ? action.label : action.runLabel;
  _result = word + "...";
  markNeedsUpdate();

  std::optional<std::chrono::system_clock::time_point> until;
  // The end is an absolute time counted from now: "Suppress 1h" tapped at 12:00 ends at 13:00.
  // Actions without a duration send none.
  if (action.suppressFor) until = std::chrono::system_clock::now() + *action.suppressFor;

  // The page may be gone when the request returns, so this check and the event id are taken before
  // the first wait. After each wait the check comes before any member is touched.
  const ShownCheck stillShown = this->stillShown();
  ZabbixService& zabbix = service;  // lives for the whole run
  const std::string eventId = problem.eventid;
  std::optional<std::string> failure;
  try {
    co_await zabbix.acknowledge(eventId, action.action, until, action.message);
  } catch (const std::exception& e) {
    // Only the text is kept here; the page's state may change only after the check below.
    failure = e.what();
  }
  if (!stillShown) co_return;

  if (failure) {
    _busy = false;
    _failed = true;
    _result = "Failed: " + ui::withoutExceptionPrefix(*failure);
    markNeedsUpdate();
    co_return;
  }
  // `_busy` stays set after a success, so no second action can start during the delay before the
  // page closes.
  _result = word + " OK";
  markNeedsUpdate();
  const auto closeAfter = timing().closeAfterSuccess;
  co_await delay(closeAfter);
  // The operator may have left during the delay; then there is nothing to close.
  if (!stillShown) co_return;
  close();
}

}  // namespace sentrel::home
