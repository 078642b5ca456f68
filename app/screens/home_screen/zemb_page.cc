/*
 * Builds a page of restart buttons from a fixed table and runs the job behind a tapped one.
 * buildItems turns each group into a heading and a flow of buttons, and a tap spawns _trigger with
 * that button's parameter name. _trigger keeps its progress in _status, _outcome and _reason and
 * marks the page for a rebuild after each change, so the status line is drawn from those fields
 * alone. afterBuild then finds the buttons again by their keys, which are the same parameter
 * names.
 */
#include "screens/home_screen/zemb_page.h"

#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/tiles.h"

namespace sentrel::home {

// A parameter name serves as the job's parameter, the button's key and part of the status text. It
// has to be unique across both groups, because afterBuild looks for each name in every flow and
// would list a repeated one more than once.
const std::vector<ZembGroup>& zembGroups() {
  static const std::vector<ZembGroup> groups = {
      {"OrvoCore",
       palette::coreService,
       "core-service",
       {{"Restart Revoruv", "PUBLISH_ORVOCORE_REVORUV"},
        {"Restart Logistic", "PUBLISH_ORVOCORE_LOGISTIC"}}},
      {"Quadrel",
       palette::apiService,
       "api-service",
       {{"Public", "REBOOT_QUADREL_PUBLIC"},
        {"Worker", "REBOOT_QUADREL_WORKER"},
        {"CacheEngine", "REBOOT_QUADREL_CACHEENGINE"},
        {"VideoProcessor", "REBOOT_QUADREL_VIDEOPROCESSOR"},
        {"Internal", "REBOOT_QUADREL_INTERNAL"}}},
  };
  return groups;
}

ZembPage::ZembPage(PageTiming timing)
    : ScrollPage(timing), _jenkins(std::make_shared<JenkinsService>()) {
  // Called here because a virtual call made in ScrollPage's constructor would not yet reach this
  // class's buildItems.
  buildNow();
}

ZembPage::~ZembPage() = default;

void ZembPage::buildItems() {
  // The list holds plain pointers and owns no widget, so it is emptied before the buttons are made
  // anew.
  buttons_.clear();
  addItem(header(makeLabel("ZEMB", "page-title-line", "white-60")));

  // The status line keeps its room while it is empty: a line that came and
  // went above the buttons would move them under the operator's finger.
  const bool failed = _status && _outcome == Outcome::failed;
  // Green also stands for a running request and for no status at all; in the latter case the fill
  // opacity of 0 keeps it from showing.
  const std::uint32_t c = failed ? palette::red : palette::green;
  auto box = std::make_unique<ui::TintedBox>(ui::TintStyle{.color = c,
                                                           .fillOpacity = _status ? 15.0 : 0.0,
                                                           .borderOpacity = 0,
                                                           .radius = 8,
                                                           .padding = 12});
  box->get_style_context()->add_class("status-line");
  box->get_style_context()->add_class(failed ? "failing" : "ok");
  ui::setKey(*box, "status");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* text = Gtk::manage(
      makeLabel(_status.value_or(""), "status-text", failed ? "failing" : "ok").release());
  limitLines(*text, 1);
  text->set_xalign(0.5);
  column->pack_start(*text, false, false);
  // Packed even when its text is empty, so the box always has two labels. _reason can still hold
  // an earlier request's text, hence the test on failed.
  auto* reason =
      Gtk::manage(makeLabel(failed ? _reason : "", "status-reason", "failing").release());
  limitLines(*reason, 1);
  reason->set_xalign(0.5);
  column->pack_start(*reason, false, false);
  ui::setAccessibleName(
      *box, _status ? *_status + (failed && !_reason.empty() ? " " + _reason : "") : "No status");
  box->add(*column);
  column->show_all();
  box->set_margin_bottom(10);
  addItem(std::move(box));

  for (const auto& group : zembGroups()) {
    auto heading = makeLabel(group.label, "zemb-group", group.colorClass);
    heading->set_margin_top(12);
    heading->set_margin_bottom(8);
    // The prefixes keep a group's two items apart: "group:Quadrel" is the heading and
    // "buttons:Quadrel" the flow.
    ui::setKey(*heading, "group:" + group.label);
    addItem(std::move(heading));
    auto flow = makeFlow(8);
    ui::setKey(*flow, "buttons:" + group.label);
    for (const auto& action : group.actions) {
      auto* button = Gtk::make_managed<ui::TintedButton>(ui::TintStyle{.color = group.color,
                                                                       .fillOpacity = 10,
                                                                       .borderOpacity = 30,
                                                                       .radius = 10,
                                                                       .borderWidth = 1,
                                                                       .padding = 12});
      button->get_style_context()->add_class("zemb-button");
      ui::setKey(*button, action.parameter);
      auto* label =
          Gtk::manage(makeLabel(action.label, "zemb-button-text", group.colorClass).release());
      label->set_xalign(0.5);
      button->add(*label);
      ui::setAccessibleName(*button, group.label + " " + action.label);
      // The action holds its own copy of the name, and _trigger takes it by value into the
      // coroutine, so a request does not depend on the button that started it.
      ui::setAction(*button, [this, parameter = action.parameter] { spawn(_trigger(parameter)); });
      flow->add(*button);
    }
    flow->show_all();
    addItem(std::move(flow));
  }
}

// The first flow holds two of the seven names and the second the other five, so buttons_ ends up
// in table order. The heading and status items are passed over by widget type.
void ZembPage::afterBuild() {
  buttons_.clear();
  for (const auto& item : items()) {
    if (!GTK_IS_FLOW_BOX(item->gobj())) continue;
    for (const auto& group : zembGroups())
      for (const auto& action : group.actions)
        if (GtkWidget* button = ui::findByKey(item->gobj(), action.parameter))
          buttons_.push_back(Glib::wrap(button));
  }
}

Task<void> ZembPage::_trigger(std::string parameter) {
  _status = "Triggering " + parameter + "...";
  _outcome = Outcome::running;
  markNeedsBuild();
  // Taken before the first suspension, while the page surely exists; afterwards the token is what
  // tells whether this may still be used.
  const auto alive = aliveToken();
  // Keeps the client until this request ends, even if the page goes.
  const std::shared_ptr<JenkinsService> jenkins = _jenkins;
  JenkinsService::Parameters parameters;
  parameters.emplace_back(parameter, true);
  const JenkinsService::Outcome outcome = co_await jenkins->run(std::move(parameters));
  // The token is tested first, since shown() reads the page itself.
  if (alive.expired() || !shown()) co_return;
  _status = outcome.accepted ? "Triggered!" : "Failed!";
  _outcome = outcome.accepted ? Outcome::triggered : Outcome::failed;
  _reason = outcome.reason;
  markNeedsBuild();
  const auto clearAfter = timing().statusClear;
  co_await delay(clearAfter);
  // The delay is a second suspension, so the page may have gone or been hidden since the last
  // test.
  if (alive.expired() || !shown()) co_return;
  // Clearing _status is enough to blank the line: without it buildItems ignores the outcome and
  // the reason.
  _status.reset();
  markNeedsBuild();
}

}  // namespace sentrel::home
