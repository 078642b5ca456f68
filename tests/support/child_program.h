// A program started as a user starts it, its standard output and errors in a
// file; killed if the test ends before it does.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace sentrel::test {

// Starts a program with both output streams appended to one log file, then follows it by polling.
// The constructor spawns it without waiting, so callers learn of progress through waitOutput,
// which rereads the log, and of the end through waitExit, which reaps the process. Both run the
// main loop meanwhile, so the test's own GLib sources keep being served. The destructor kills and
// reaps whatever waitExit has not collected.
struct ChildProgram {
  GPid pid = 0;
  std::string log;
  int status = -1;
  bool exited = false;

  // Runs without the operator's settings, with the extra environment and
  // arguments given.
  ChildProgram(const std::string& exe, const std::string& logPath,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::vector<std::string>& args = {})
      : log(logPath) {
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    gchar** envp = g_get_environ();
    envp = g_environ_setenv(envp, "SENTREL_CONFIG", "/nonexistent/config.jsonc", TRUE);
    // Applied after SENTREL_CONFIG, so an entry of that name in env replaces the default.
    for (const auto& [name, value] : env)
      envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself and waitpid could not
    // fetch its status.
    EXPECT_TRUE(g_spawn_async_with_fds(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD,
                                       nullptr, nullptr, &pid, -1, out, out, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_strfreev(envp);
    close(out);
  }
  ~ChildProgram() {
    // A failed spawn leaves pid at 0, and kill(0, SIGKILL) would hit the test's own process group.
    if (pid && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool waitExit(std::chrono::milliseconds timeout) {
    runLoopUntil(
        [&] {
          int s = 0;
          if (waitpid(pid, &s, WNOHANG) == pid) {
            // The raw wait status, to be read with WIFEXITED and WEXITSTATUS: exit code 3 is
            // stored as 768.
            status = s;
            exited = true;
          }
          return exited;
        },
        timeout);
    return exited;
  }
  std::string output() const {
    gchar* text = nullptr;
    g_file_get_contents(log.c_str(), &text, nullptr, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  bool waitOutput(const std::string& part) const {
    return runLoopUntil([&] { return output().find(part) != std::string::npos; },
                        std::chrono::seconds(10));
  }
};

}  // namespace sentrel::test
