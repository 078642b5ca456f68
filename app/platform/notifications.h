// The application side of the desktop-notification plugin's channel.
#pragma once

#include <string>

#include "sentrel/engine/task.h"

namespace sentrel::notifications {

inline constexpr const char* kChannel = "notifications";

// Names the application on every later notification.
Task<void> initialize(std::string appName);

// Raises a notification. Resolves true once the desktop has shown it, false
// when it did not (no notification service, or it refused).
Task<bool> show(std::string id, std::string title, std::string body);

}  // namespace sentrel::notifications
