// Whether the platform side serves an event channel: asked before listening
// on a channel that some platforms do not have at all.
#pragma once

#include <string>

namespace sentrel {

bool hasPlatformStream(const std::string& channel);

}  // namespace sentrel
