// The pages the hub opens, pushed above the home screen.
#include "screens/home_screen/home_screen_state.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/pages/alert_history_page.h"
#include "screens/pages/zemb_page.h"
#include "ui/navigator.h"

namespace sentrel {
namespace {

void push(Gtk::Widget& from, std::unique_ptr<Gtk::Widget> page) {
  if (auto* nav = ui::Navigator::of(from)) nav->push(std::move(page));
}

}  // namespace

void HomeScreenState::_openSlice(std::size_t slice) {
  const auto& slices = home::hubSlices();
  if (slice < slices.size()) push(*this, slices[slice].page(widget, trends_));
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
