/*
 * Collects the deploy and problem sound files and hands them to the player's check in one call.
 */
#include "screens/home_screen/deploy_sound.h"

#include <string>
#include <vector>

#include "platform/sound_player.h"
#include "settings/app_settings.h"

namespace sentrel {

void checkDeploySound() {
  std::vector<std::string> files{kDeploySound, kDeployFailedSound};
  // And the problems' sounds that may ring.
  const AppSettings& settings = appSettings();
  // The severity is also the index into problemSounds: a minimum of 4 adds entries 4 and 5, one
  // above 5 adds none.
  for (int severity = settings.problemSoundMinSeverity; severity <= 5; ++severity)
    files.push_back(sound::themeFile(settings.problemSounds[severity]));
  sound::check(files);
}

const std::string& deploySoundProblem() { return sound::problem(); }

}  // namespace sentrel
