// The device's vibration, stopped when the root stops. The desktop has no
// vibration: the request fails and the failure is only logged.
#pragma once

namespace sentrel {

class VibrationService {
 public:
  static constexpr const char* kChannel = "vibration";

  // Asks the platform to cancel a running vibration, without waiting.
  void stop();
};

}  // namespace sentrel
