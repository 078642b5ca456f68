// The deploy sounds, and whether they can play: the player and the files.
#pragma once

#include <string>

namespace sentrel {

inline constexpr const char* kDeploySound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
inline constexpr const char* kDeployFailedSound =
    "/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga";

// Looks for the player and the sound files now; a new problem is logged once.
void checkDeploySound();
// What keeps the deploy sound from playing ("paplay is not installed", ...),
// or empty when it played or nothing is known against it.
const std::string& deploySoundProblem();

}  // namespace sentrel
