#include "screens/home_screen/zemb_page.h"

#include "ui/palette.h"
#include "ui/tiles.h"

namespace sentrel::home {

const std::vector<ZembGroup>& zembGroups() {
  static const std::vector<ZembGroup> groups = {
      {"OrvoCore",
       palette::coreService,
       {{"Restart Revoruv", "PUBLISH_ORVOCORE_REVORUV"},
        {"Restart Logistic", "PUBLISH_ORVOCORE_LOGISTIC"}}},
      {"Quadrel",
       palette::apiService,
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
  buildNow();
}

ZembPage::~ZembPage() = default;

void ZembPage::buildItems() {
  buttons_.clear();
  addItem(header(makeLabel("ZEMB", "page-title-line", palette::withOpacity(palette::white, 60))));

  if (_status) {
    const std::uint32_t c =
        _status->find("Failed") != std::string::npos ? palette::red : palette::green;
    auto box = std::make_unique<ui::TintedBox>(ui::TintedBox::Style{
        .color = c, .fillOpacity = 15, .borderOpacity = 0, .radius = 8, .padding = 12});
    box->get_style_context()->add_class("status-line");
    auto* text = Gtk::manage(makeLabel(*_status, "status-text", c).release());
    text->set_xalign(0.5);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    box->add(*text);
    text->show();
    box->set_margin_bottom(10);
    addItem(std::move(box));
  }

  for (const auto& group : zembGroups()) {
    auto heading = makeLabel(group.label, "zemb-group", palette::withOpacity(group.color, 60));
    heading->set_margin_top(12);
    heading->set_margin_bottom(8);
    addItem(std::move(heading));
    auto flow = makeFlow(8);
    for (const auto& action : group.actions) {
      auto* button = Gtk::make_managed<ui::TintedBox>(ui::TintedBox::Style{.color = group.color,
                                                                           .fillOpacity = 10,
                                                                           .borderOpacity = 30,
                                                                           .radius = 10,
                                                                           .borderWidth = 1,
                                                                           .padding = 12});
      button->get_style_context()->add_class("zemb-button");
      auto* text = Gtk::manage(makeLabel(action.label, "zemb-button-text", group.color).release());
      text->set_xalign(0.5);
      button->add(*text);
      ui::setTapTarget(*button,
                       [this, parameter = action.parameter] { spawn(_trigger(parameter)); });
      flow->add(*button);
      buttons_.push_back(button);
    }
    flow->show_all();
    addItem(std::move(flow));
  }
}

Task<void> ZembPage::_trigger(std::string parameter) {
  _status = "Triggering " + parameter + "...";
  markNeedsBuild();
  const auto alive = aliveToken();
  // Keeps the client until this request ends, even if the page goes.
  const std::shared_ptr<JenkinsService> jenkins = _jenkins;
  JenkinsService::Parameters parameters;
  parameters.emplace_back(parameter, true);
  const bool accepted = co_await jenkins->trigger(std::move(parameters));
  if (alive.expired() || !shown()) co_return;
  _status = accepted ? "Triggered!" : "Failed!";
  markNeedsBuild();
  const auto clearAfter = timing().statusClear;
  co_await delay(clearAfter);
  if (alive.expired() || !shown()) co_return;
  _status.reset();
  markNeedsBuild();
}

}  // namespace sentrel::home
