// The deploy sound: played at once and then every few seconds until the card
// is tapped, the next deploy arrives or the page goes.
#include "screens/home_screen/deploy_sound.h"

#include <glib.h>
#include <sys/wait.h>

#include <string>

#include "screens/home_screen/home_screen_state.h"
#include "sentrel/engine/log.h"

namespace sentrel {

namespace {

std::string soundProblem;

// Said once per new problem: a wall display repeats the sound every few
// seconds, the log must not.
void setSoundProblem(std::string problem) {
  if (problem == soundProblem) return;
  soundProblem = std::move(problem);
  if (!soundProblem.empty()) log::line("HomeScreen: deploy sound cannot play: " + soundProblem);
}

// The player and the sound files, looked for now.
std::string missingForSound() {
  gchar* player = g_find_program_in_path("paplay");
  const bool found = player != nullptr;
  g_free(player);
  if (!found) return "paplay is not installed";
  for (const char* file : {kDeploySound, kDeployFailedSound})
    if (!g_file_test(file, G_FILE_TEST_IS_REGULAR)) return std::string(file) + " is missing";
  return "";
}

}  // namespace

void checkDeploySound() {
  // Only a problem replaces a known one: a player that failed stays said
  // until it plays.
  if (std::string missing = missingForSound(); !missing.empty()) setSoundProblem(missing);
}

const std::string& deploySoundProblem() { return soundProblem; }

void HomeScreenState::_startDeploySound(bool failed) {
  _deploySoundTimer.reset();
  const std::string file = failed ? kDeployFailedSound : kDeploySound;
  _playSound(file);
  _deploySoundTimer =
      Timer::periodic(widget.timing.deploySoundPeriod, [this, file] { _playSound(file); });
}

void HomeScreenState::_playSound(const std::string& path) {
  // Not waited for; what keeps it from playing is logged once and shown on
  // the version summary, and the card stays up either way.
  if (std::string missing = missingForSound(); !missing.empty()) {
    setSoundProblem(missing);
    return;
  }
  gchar* argv[] = {const_cast<gchar*>("paplay"), const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // Reaping the player ourselves lets GLib start it without copying this
  // process (posix_spawn instead of a double fork).
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
    setSoundProblem(std::string("cannot start paplay: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer) {
        g_spawn_close_pid(child);
        if (g_spawn_check_wait_status(status, nullptr))
          setSoundProblem("");
        else if (WIFEXITED(status))
          setSoundProblem("paplay failed (exit status " + std::to_string(WEXITSTATUS(status)) +
                          ")");
        else
          setSoundProblem("paplay failed");
      },
      nullptr);
}

void HomeScreenState::_stopDeploySound() { _deploySoundTimer.reset(); }

}  // namespace sentrel
