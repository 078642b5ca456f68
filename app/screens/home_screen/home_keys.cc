// The home screen's keys: the same refresh as the double tap, and full
// screen through the window manager.
#include "platform/window_manager.h"
#include "screens/home_screen/home_screen_state.h"
#include "sentrel/engine/log.h"

namespace sentrel {
namespace {

Task<void> toggleFullScreen() {
  try {
    const bool full = co_await window_manager::isFullScreen();
    co_await window_manager::setFullScreen(!full);
  } catch (const std::exception& e) {
    log::line(std::string("HomeScreen: cannot toggle full screen: ") + e.what());
  }
}

}  // namespace

void HomeScreenState::_listenKeys() {
  _keys = std::make_unique<ui::KeyControls>(
      *this, ui::KeyActions{.refresh = [this] { spawn(_refresh()); },
                            .toggleFullScreen = [] { spawn(toggleFullScreen()); }});
}

}  // namespace sentrel
