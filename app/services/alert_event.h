// One alert or deploy announcement, from the alert stream or the native
// alert channel.
#pragma once

#include <cstdint>
#include <string>

namespace sentrel {

struct AlertEvent {
  std::string title;
  std::string message;
  std::int64_t priority = 3;   // the notification server's scale, 1 to 5
  std::string type = "alert";  // "deploy" or "alert"

  bool isDeploy() const { return type == "deploy"; }

  bool operator==(const AlertEvent&) const = default;
};

}  // namespace sentrel
