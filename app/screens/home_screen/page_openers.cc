// The pages the hub opens, pushed above the home screen.
#include "screens/home_screen/empty_page.h"
#include "screens/home_screen/home_screen_state.h"
#include "ui/navigator.h"

namespace sentrel {
namespace {

void pushEmpty(Gtk::Widget& from, const std::string& title) {
  if (auto* nav = ui::Navigator::of(from)) nav->push(std::make_unique<home::EmptyPage>(title));
}

}  // namespace

void HomeScreenState::_openHealthPage() { pushEmpty(*this, "Health"); }
void HomeScreenState::_openMonitorPage() { pushEmpty(*this, "Monitor"); }
void HomeScreenState::_openVersionPage() { pushEmpty(*this, "Versions"); }
void HomeScreenState::_openZembPage() { pushEmpty(*this, "Restart"); }

}  // namespace sentrel
