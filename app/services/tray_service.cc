#include "services/tray_service.h"

#include <string>

#include "platform/window_manager.h"
#include "sentrel/engine/log.h"

namespace sentrel {

TrayService::TrayService(std::unique_ptr<SystemTray> systemTray)
    : systemTray(std::move(systemTray)) {}

Task<void> TrayService::init() {
  co_await window_manager::ensureInitialized();
  // From here on the close button only reports the window-close event.
  co_await window_manager::setPreventClose(true);

  systemTray->registerHostHandler([this](bool shown) { _hostChanged(shown); });
  std::string title = "Sentrel", icon = "assets/logo.png";
  co_await systemTray->initSystemTray(std::move(title), std::move(icon), std::string());

  Menu menu;
  menu.buildFrom({
      MenuItemLabel{"Open", true, [this] { spawn(_showWindow()); }},
      MenuSeparator{},
      MenuItemLabel{"Quit", true, [this] { spawn(_quit()); }},
  });
  co_await systemTray->setContextMenu(menu);

  systemTray->registerSystemTrayEventHandler([this](const std::string& eventName) {
    if (eventName == "click" || eventName == "double-click") spawn(_showWindow());
  });
}

Task<void> TrayService::_showWindow() {
  co_await window_manager::show();
  co_await window_manager::focus();
}

Task<void> TrayService::_quit() {
  co_await window_manager::setPreventClose(false);
  // Closing the window ends the launcher's run and the process; nothing is stopped first.
  co_await window_manager::close();
}

Task<void> TrayService::handleClose() {
  if (_iconShown) {
    co_await window_manager::hide();
    co_return;
  }
  // Hidden with no icon anywhere, the window could never come back.
  if (!_noHostLogged) {
    _noHostLogged = true;
    log::line("TrayService: no tray host found; closing minimises the window");
  }
  co_await window_manager::minimize();
}

void TrayService::_hostChanged(bool shown) {
  if (shown == _iconShown) return;
  _iconShown = shown;
  if (shown) {
    _noHostLogged = false;
    return;
  }
  spawn(_showIfHidden());  // the icon that could bring it back is gone
}

Task<void> TrayService::_showIfHidden() {
  // Two plain steps: GCC 12 miscompiled the one-line "if (!co_await ...)" form.
  const bool visible = co_await window_manager::isVisible();
  if (!visible) co_await window_manager::show();
}

}  // namespace sentrel
