// Keeps the program in the tray: closing the window hides it while a tray
// host shows the icon (minimises it otherwise, so it can always come back),
// the tray icon brings it back, and only the tray's "Quit" ends the program.
#pragma once

#include <memory>

#include "platform/system_tray.h"
#include "sentrel/engine/task.h"

namespace sentrel {

class TrayService {
 public:
  explicit TrayService(std::unique_ptr<SystemTray> systemTray);

  // Each step waits for the previous one; a failing step ends init there.
  Task<void> init();
  // The window-close event: hide the window (minimise it without a tray
  // host), keep running.
  Task<void> handleClose();

  // The tray icon's handle, owned for the whole run.
  const std::unique_ptr<SystemTray> systemTray;

 private:
  Task<void> _showWindow();
  Task<void> _quit();
  void _hostChanged(bool shown);
  Task<void> _showIfHidden();

  bool _iconShown = false;
  bool _noHostLogged = false;
};

}  // namespace sentrel
