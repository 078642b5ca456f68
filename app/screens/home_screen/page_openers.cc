// The pages the hub opens, pushed above the home screen.
#include "screens/home_screen/home_screen_state.h"
#include "screens/pages/alert_history_page.h"
#include "screens/pages/health_page.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/versions_page.h"
#include "screens/pages/zemb_page.h"
#include "ui/navigator.h"

namespace sentrel {
namespace {

void push(Gtk::Widget& from, std::unique_ptr<Gtk::Widget> page) {
  if (auto* nav = ui::Navigator::of(from)) nav->push(std::move(page));
}

}  // namespace

void HomeScreenState::_openHealthPage() {
  push(*this, home::makeHealthPage(widget.healthService, widget.timing.pages, trends_));
}

void HomeScreenState::_openMonitorPage() {
  home::PageTiming pages = widget.timing.pages;
  if (!pages.clock) pages.clock = widget.timing.clock;
  push(*this, home::makeMonitorPage(widget.zabbixService, pages, trends_));
}

void HomeScreenState::_openVersionPage() {
  push(*this, home::makeVersionsPage(widget.deployVersionService, widget.timing.pages));
}

void HomeScreenState::_openAlertHistoryPage() {
  AlertHistory* history = widget.ntfySseService.history();
  if (!history) return;
  push(*this, home::makeAlertHistoryPage(*history, widget.timing.pages));
}

void HomeScreenState::_openZembPage() {
  // Each opening has its own client.
  push(*this,
       std::make_unique<home::ZembPage>(std::make_shared<JenkinsService>(), widget.timing.pages));
}

}  // namespace sentrel
