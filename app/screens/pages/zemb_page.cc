/*
 * Builds a page of restart buttons from a fixed table and starts a Jenkins run for each tap. A tap
 * spawns _trigger() with the action's parameter; it records progress in _status, _outcome and
 * _reason, and present() turns these into the status line's text and colour. The three fields
 * belong to the page, not to a button, so with two requests in flight the line shows what was
 * written last.
 */
#include "screens/pages/zemb_page.h"

#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {

// Built on the first call and kept until the program exits, so callers may hold the reference.
const std::vector<ZembGroup>& zembGroups() {
  static const std::vector<ZembGroup> groups = {
      {"OrvoCore",
       "core-service",
       {{"Restart Revoruv", "PUBLISH_ORVOCORE_REVORUV"},
        {"Restart Logistic", "PUBLISH_ORVOCORE_LOGISTIC"}}},
      {"Quadrel",
       "api-service",
       {{"Public", "REBOOT_QUADREL_PUBLIC"},
        {"Worker", "REBOOT_QUADREL_WORKER"},
        {"CacheEngine", "REBOOT_QUADREL_CACHEENGINE"},
        {"VideoProcessor", "REBOOT_QUADREL_VIDEOPROCESSOR"},
        {"Internal", "REBOOT_QUADREL_INTERNAL"}}},
  };
  return groups;
}

ZembPage::ZembPage(std::shared_ptr<JenkinsService> jenkins, PageTiming timing)
    : ScrollPage(timing),
      _jenkins(std::move(jenkins)),
      statusBox_({.fillOpacity = 0, .borderOpacity = 0, .radius = 8, .padding = 12}, "ok") {
  header().setTitle("ZEMB", "page-title-line", "white-60");

  // The status line keeps its room while it is empty: a line that came and
  // went above the buttons would move them under the operator's finger.
  statusBox_.get_style_context()->add_class("status-line");
  ui::styleLabel(statusText_, "status-text", "ok");
  ui::limitLines(statusText_, 1);
  statusText_.set_xalign(0.5);
  statusColumn_.pack_start(statusText_, false, false);
  ui::styleLabel(statusReason_, "status-reason", "failing");
  ui::limitLines(statusReason_, 1);
  statusReason_.set_xalign(0.5);
  statusColumn_.pack_start(statusReason_, false, false);
  statusBox_.add(statusColumn_);
  statusColumn_.show_all();
  statusBox_.set_margin_bottom(10);
  addItem(statusBox_);

  // The actions never change while the page is open: made once.
  for (const auto& group : zembGroups()) {
    auto heading = ui::makeLabel(group.label, "zemb-group", group.colorClass);
    heading->set_margin_top(12);
    heading->set_margin_bottom(8);
    addItem(*heading);
    // Moving the pointer leaves the widget at the same address, so the one given to addItem()
    // stays valid. groups_ owns it from here on.
    groups_.push_back(std::move(heading));
    auto flow = std::make_unique<Gtk::FlowBox>();
    ui::setUpFlow(*flow, 8);
    for (const auto& action : group.actions) {
      auto* button = Gtk::make_managed<ui::TintedButton>(ui::TintStyle{.fillOpacity = 10,
                                                                       .borderOpacity = 30,
                                                                       .radius = 10,
                                                                       .borderWidth = 1,
                                                                       .padding = 12},
                                                         group.colorClass);
      button->get_style_context()->add_class("zemb-button");
      auto* label =
          Gtk::manage(ui::makeLabel(action.label, "zemb-button-text", group.colorClass).release());
      label->set_xalign(0.5);
      button->add(*label);
      // The group is part of the spoken name because "Public" alone does not tell which product
      // restarts: this reads "Quadrel Public".
      ui::setAccessibleName(*button, group.label + " " + action.label);
      // The handler keeps its own copy of the parameter, as it runs long after this loop has
      // ended.
      ui::setAction(*button, [this, parameter = action.parameter] { spawn(_trigger(parameter)); });
      flow->add(*button);
      // A borrowed pointer: the button is managed by its flow box, which groups_ owns.
      buttons_.push_back(button);
    }
    flow->show_all();
    addItem(*flow);
    groups_.push_back(std::move(flow));
  }
  updateNow();
}

ZembPage::~ZembPage() = default;

void ZembPage::present() {
  // Both tests are needed: clearing the line resets _status but leaves _outcome at failed, and the
  // empty line must not keep the failing colour or the reason.
  const bool failed = _status && _outcome == Outcome::failed;
  const char* state = failed ? "failing" : "ok";
  statusBox_.setTint(state);
  statusBox_.setFillOpacity(_status ? 15.0 : 0.0);
  ui::setText(statusText_, _status.value_or(""));
  ui::setColorClass(statusText_, state);
  ui::setText(statusReason_, failed ? _reason : "");
  // A failure with a reason reads "Failed! HTTP 500"; without a status the box still has a name.
  ui::setAccessibleName(
      statusBox_,
      _status ? *_status + (failed && !_reason.empty() ? " " + _reason : "") : "No status");
}

// The parameter is taken by value, so the coroutine holds its own copy.
Task<void> ZembPage::_trigger(std::string parameter) {
  _status = "Triggering " + parameter + "...";
  _outcome = Outcome::running;
  markNeedsUpdate();
  const ShownCheck stillShown = this->stillShown();
  // Keeps the client until this request ends, even if the page goes.
  const std::shared_ptr<JenkinsService> jenkins = _jenkins;
  JenkinsService::Parameters parameters;
  parameters.emplace_back(parameter, true);
  const JenkinsService::Outcome outcome = co_await jenkins->run(std::move(parameters));
  // The page may have gone during the request, so its members are off limits until this check
  // passes. The restart itself has been asked for either way.
  if (!stillShown) co_return;
  _status = outcome.accepted ? "Triggered!" : "Failed!";
  _outcome = outcome.accepted ? Outcome::triggered : Outcome::failed;
  _reason = outcome.reason;
  markNeedsUpdate();
  // The result stays up for this long. The page can go during the delay too, hence the second
  // check before _status is cleared.
  const auto clearAfter = timing().statusClear;
  co_await delay(clearAfter);
  if (!stillShown) co_return;
  _status.reset();
  markNeedsUpdate();
}

}  // namespace sentrel::home
