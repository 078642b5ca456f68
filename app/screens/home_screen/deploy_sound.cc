// The deploy sound: played at once and then every few seconds until the card
// is tapped, the next deploy arrives or the page goes.
#include "screens/home_screen/deploy_sound.h"

#include <string>
#include <vector>

#include "platform/sound_player.h"
#include "screens/home_screen/home_screen_state.h"
#include "settings/app_settings.h"

namespace sentrel {

void checkDeploySound() {
  std::vector<std::string> files{kDeploySound, kDeployFailedSound};
  // And the problems' sounds that may ring.
  const AppSettings& settings = appSettings();
  for (int severity = settings.problemSoundMinSeverity; severity <= 5; ++severity)
    files.push_back(sound::themeFile(settings.problemSounds[severity]));
  sound::check(files);
}

const std::string& deploySoundProblem() { return sound::problem(); }

void HomeScreenState::_startDeploySound(bool failed) {
  _deploySoundTimer.reset();
  const std::string file = failed ? kDeployFailedSound : kDeploySound;
  _playSound(file);
  _deploySoundTimer =
      Timer::periodic(widget.timing.deploySoundPeriod, [this, file] { _playSound(file); });
}

void HomeScreenState::_playSound(const std::string& path) {
  // Not waited for; the card stays up whether it plays or not. Quiet hours
  // and the wall's silence hold it back like a problem's sound.
  if (alarm_ && !alarm_->audible(std::nullopt)) return;
  sound::play(path);
}

void HomeScreenState::_stopDeploySound() { _deploySoundTimer.reset(); }

}  // namespace sentrel
