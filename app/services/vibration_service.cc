#include "services/vibration_service.h"

#include <string>

#include "sentrel/engine/channels.h"
#include "sentrel/engine/task.h"

namespace sentrel {

void VibrationService::stop() {
  // Without a platform side this fails with "not implemented", which the
  // unhandled-error log reports.
  spawn(messenger().invoke(kChannel, std::string("cancel")));
}

}  // namespace sentrel
