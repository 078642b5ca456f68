// Whether the deploy sound can play: the player and both sound files.
#pragma once

#include <string>

namespace sentrel {

// Looks for the player and the sound files now; a new problem is logged once.
void checkDeploySound();
// What keeps the deploy sound from playing ("paplay is not installed", ...),
// or empty when it played or nothing is known against it.
const std::string& deploySoundProblem();

}  // namespace sentrel
