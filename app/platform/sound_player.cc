#include "platform/sound_player.h"

#include <glib.h>
#include <sys/wait.h>

#include "sentrel/engine/log.h"

namespace sentrel::sound {
namespace {

std::string soundProblem;

// Said once per new problem: a wall display repeats its sounds every few
// seconds, the log must not.
void setProblem(std::string problem) {
  if (problem == soundProblem) return;
  soundProblem = std::move(problem);
  if (!soundProblem.empty()) log::line("HomeScreen: sound cannot play: " + soundProblem);
}

std::string missing(const std::vector<std::string>& files) {
  gchar* player = g_find_program_in_path("paplay");
  const bool found = player != nullptr;
  g_free(player);
  if (!found) return "paplay is not installed";
  for (const auto& file : files)
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return file + " is missing";
  return "";
}

}  // namespace

std::string themeFile(const std::string& name) {
  const std::string relative = "sounds/freedesktop/stereo/" + name + ".oga";
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
    gchar* path = g_build_filename(*dir, relative.c_str(), nullptr);
    std::string out = path;
    g_free(path);
    if (g_file_test(out.c_str(), G_FILE_TEST_IS_REGULAR)) return out;
  }
  return "/usr/share/" + relative;
}

void check(const std::vector<std::string>& files) {
  // Only a problem replaces a known one: a player that failed stays said
  // until it plays.
  if (std::string why = missing(files); !why.empty()) setProblem(why);
}

const std::string& problem() { return soundProblem; }

void play(const std::string& path) {
  if (std::string why = missing({path}); !why.empty()) {
    setProblem(why);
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
    setProblem(std::string("cannot start paplay: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer) {
        g_spawn_close_pid(child);
        if (g_spawn_check_wait_status(status, nullptr))
          setProblem("");
        else if (WIFEXITED(status))
          setProblem("paplay failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
        else
          setProblem("paplay failed");
      },
      nullptr);
}

}  // namespace sentrel::sound
