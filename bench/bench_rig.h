// What several benchmarks set up alike: the simulator in a process of its
// own, requests sent without waiting for their answers, and the home screen
// with every service behind it.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtkmm.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "net/http_client.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/home_screen_state.h"
#include "sentrel/engine/task.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "ui/app_frame.h"

namespace sentrel::bench {

// The build directory: the benchmarks live in its bench/ folder.
inline std::string buildDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* benchDir = g_path_get_dirname(exe ? exe : ".");
  gchar* dir = g_path_get_dirname(benchDir);
  std::string out = dir;
  g_free(dir);
  g_free(benchDir);
  g_free(exe);
  return out;
}

// sentrel-sim of this build, writing its settings into a temporary folder of
// its own; stopped and the folder removed when this goes.
class SimProcess {
 public:
  SimProcess(const char* who, const std::vector<std::string>& args) {
    gchar* tmp = g_dir_make_tmp("sentrel-bench-XXXXXX", nullptr);
    dir_ = tmp ? tmp : "";
    g_free(tmp);
    const std::string config = dir_ + "/config.jsonc";
    const std::string simPath = buildDir() + "/tools/sentrel-sim";
    std::vector<const gchar*> argv{simPath.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back("--config");
    argv.push_back(config.c_str());
    argv.push_back(nullptr);
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
    if (!process_) {
      std::fprintf(stderr, "%s: cannot start %s\n", who, simPath.c_str());
      return;
    }
    runUntil([&] { return g_file_test(config.c_str(), G_FILE_TEST_EXISTS); }, 10);
    runUntil([] { return false; }, 0.3);  // the file is written whole
    settings_ = loadSettings(config);
  }
  ~SimProcess() {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  const std::string& dir() const { return dir_; }
  const AppSettings& settings() const { return settings_; }

 private:
  std::string dir_;
  GSubprocess* process_ = nullptr;
  AppSettings settings_;
};

// Requests sent and left to run; inFlight() counts those not yet answered.
class Sender {
 public:
  void send(net::HttpRequest request) {
    ++inFlight_;
    spawn([](net::HttpClient& c, net::HttpRequest r, int& flight) -> Task<void> {
      try {
        co_await c.send(std::move(r));
      } catch (const std::exception&) {
      }
      --flight;
    }(client_, std::move(request), inFlight_));
  }
  // A message posted to the alert topic, as anyone publishes one.
  void publish(const AppSettings& settings, net::Headers headers, std::string body) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = settings.ntfyBaseUrl + "/alerts-devops";
    request.headers = {{"Authorization", "Bearer " + settings.ntfyAccessToken}};
    for (auto& h : headers) request.headers.push_back(std::move(h));
    request.body = std::move(body);
    send(std::move(request));
  }
  int inFlight() const { return inFlight_; }

 private:
  net::HttpClient client_;
  int inFlight_ = 0;
};

// The home screen in a window of its own, with every service on the
// settings in force.
struct HomeRig {
  OrvoCoreHealthService health;
  ZabbixWall zabbix;
  AlertListenerService alerts;
  DeployVersionService versions;
  NtfySseService sse;
  AutoUpdateService updates;
  const HomeScreen home{health, zabbix, alerts, versions, sse, updates};
  std::unique_ptr<Gtk::Window> window = std::make_unique<Gtk::Window>();
  HomeScreenState* state = nullptr;
  ui::AppFrame* frame = nullptr;

  HomeRig(int width, int height, NtfySseTiming sseTiming = {}) : sse(sseTiming) {
    window->set_default_size(width, height);
    auto page = home.makePage();
    state = static_cast<HomeScreenState*>(page.get());
    frame = Gtk::make_managed<ui::AppFrame>(std::move(page));
    window->add(*frame);
    frame->show();
    window->show();
  }
  ~HomeRig() {
    window.reset();
    sse.dispose();
    zabbix.dispose();
    health.dispose();
    versions.dispose();
  }
};

}  // namespace sentrel::bench
