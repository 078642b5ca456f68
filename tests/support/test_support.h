// Small helpers shared by the tests: log capture and driving the main loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sentrel::test {

// Captures every log line written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
  bool contains(const std::string& part) const;
  int count(const std::string& part) const;
  std::string all() const;
};

// Iterates the default main context until cond() holds or the time is up.
bool runLoopUntil(const std::function<bool()>& cond,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
void runLoopFor(std::chrono::milliseconds duration);

// A fresh directory under the system's temporary directory, removed by the caller.
std::string makeTempDir(const std::string& prefix = "sentrel-test-");
void removeTree(const std::string& path);

// $XDG_STATE_HOME set to a fresh folder of this process's own while this
// lives, then removed: the program's state (alert history, trends, update
// journal) is never another test process's, nor the desktop's. The programs
// a test starts inherit it.
class PrivateStateHome {
 public:
  explicit PrivateStateHome(const std::string& prefix);
  ~PrivateStateHome();
  PrivateStateHome(const PrivateStateHome&) = delete;
  PrivateStateHome& operator=(const PrivateStateHome&) = delete;

 private:
  std::string dir_;
};

// The text of what fn() throws, or "<no failure>".
std::string failureOf(const std::function<void()>& fn);

}  // namespace sentrel::test
