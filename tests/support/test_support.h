// Small helpers shared by the tests: log capture and driving the main loop.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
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

// A server of this process alone (an X server, a session bus) that prints
// its address on file descriptor 3 once it accepts connections. It ends with
// this object, or with the process if that dies first.
class PrivateServer {
 public:
  explicit PrivateServer(const std::vector<std::string>& args);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // What it printed, or empty when it did not start.
  const std::string& address() const { return address_; }

 private:
  GSubprocess* server_ = nullptr;
  std::string address_;
};

// An X server of this test process alone, with DISPLAY set to it: tests
// running side by side never draw over, tap into or take the screen of each
// other's windows. Null when it cannot start.
std::unique_ptr<PrivateServer> ownDisplay();

// The text of what fn() throws, or "<no failure>".
std::string failureOf(const std::function<void()>& fn);

}  // namespace sentrel::test
