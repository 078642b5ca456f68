#include "services/tray_service.h"

#include <string>

#include "platform/window_manager.h"

namespace sentrel {

TrayService::TrayService(std::unique_ptr<SystemTray> systemTray)
    : systemTray(std::move(systemTray)) {}

Task<void> TrayService::init() {
  co_await window_manager::ensureInitialized();
  // From here on the close button only reports the window-close event.
  co_await window_manager::setPreventClose(true);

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

Task<void> TrayService::handleClose() { co_await window_manager::hide(); }

}  // namespace sentrel
