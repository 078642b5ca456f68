// The application side of the window-manager plugin's channels.
#pragma once

#include "sentrel/engine/stream.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/value.h"

namespace sentrel::window_manager {

inline constexpr const char* kChannel = "window_manager";
inline constexpr const char* kEventChannel = "window_manager/events";

Task<void> ensureInitialized();
// true: closing requests become "close" events; false: the window closes normally.
Task<void> setPreventClose(bool prevent);
// Shows the window and lifts it out of the minimised state.
Task<void> show();
Task<void> hide();
// Minimised to the desktop's task list; still listed, still running.
Task<void> minimize();
Task<void> focus();
Task<void> close();
Task<bool> isVisible();
Task<bool> isFocused();
// As far as the display tells (a Wayland compositor does not).
Task<bool> isMinimized();
Task<void> setFullScreen(bool fullScreen);
Task<bool> isFullScreen();

// Window events as maps {"event": "close"}.
Stream<Value> events();

}  // namespace sentrel::window_manager
