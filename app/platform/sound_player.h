// The one sound player of the wall: `paplay` started for one file, not waited
// for. Deploys and problems both play through it.
#pragma once

#include <string>
#include <vector>

namespace sentrel::sound {

// The file of a name of the freedesktop sound theme ("dialog-warning"), looked
// for in the data directories; the usual place when none has it.
std::string themeFile(const std::string& name);
// Plays the file once. What keeps it from playing is logged once per new
// cause and kept for problem().
void play(const std::string& path);
// Looks for the player and the files now; a new problem is logged once.
void check(const std::vector<std::string>& files);
// What keeps the sounds from playing ("paplay is not installed", ...), or
// empty when the last one played or nothing is known against them.
const std::string& problem();

}  // namespace sentrel::sound
