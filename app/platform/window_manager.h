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
Task<void> show();
Task<void> hide();
Task<void> focus();
Task<void> close();
Task<bool> isVisible();
Task<bool> isFocused();
Task<void> setFullScreen(bool fullScreen);
Task<bool> isFullScreen();

// Window events as maps {"event": "close"}.
Stream<Value> events();

}  // namespace sentrel::window_manager
