// The application side of the desktop-notification plugin's channel.
#pragma once

#include <string>

#include "sentrel/engine/task.h"

namespace sentrel::notifications {

inline constexpr const char* kChannel = "notifications";

// Names the application on every later notification.
Task<void> initialize(std::string appName);

// How the desktop may sort and present a notification.
struct Details {
  enum class Urgency { Low = 0, Normal = 1, Critical = 2 };
  Urgency urgency = Urgency::Normal;
  std::string category;  // "x-sentrel.alert", ...; empty: none
  // The id of a notification this one takes the place of, in place and
  // without popping up; when that one is no longer open, nothing is shown.
  std::string replaces;
};

// Raises a notification with the program's icon. Resolves true once the
// desktop has shown it, false when it did not (no notification service, or
// it refused).
Task<bool> show(std::string id, std::string title, std::string body, Details details = {});

// Takes a notification off the desktop; false when it was no longer open.
Task<bool> close(std::string id);

}  // namespace sentrel::notifications
