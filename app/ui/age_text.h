// The one way every "ago" text of the program reads an age: "now" for an
// instant in the future, then whole seconds below a minute ("59s"), minutes
// below an hour ("59m"), hours below two days ("47h"), then days ("2d"). A
// problem, a heartbeat and a stale source of the same age read the same.
#pragma once

#include <chrono>
#include <string>

namespace sentrel {

std::string agoText(std::chrono::system_clock::duration age);

// The age at which agoText next reads differently (for an age of at least 0).
std::chrono::system_clock::duration agoTextChangesAt(std::chrono::system_clock::duration age);

}  // namespace sentrel
