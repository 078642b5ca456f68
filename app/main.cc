// Entry and root of the application logic: creates every service once, owns
// them for the run, applies the theme and hands the home screen its services.
#include <gtkmm.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "net/http_client.h"
#include "platform/package_info.h"
#include "platform/resume_watcher.h"
#include "platform/screen_awake.h"
#include "platform/system_tray.h"
#include "platform/window_manager.h"
#include "screens/home_screen/home_screen.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/host.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/tray_service.h"
#include "services/update_journal.h"
#include "services/update_self_test.h"
#include "services/vibration_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "ui/after_first_frame.h"
#include "ui/app_frame.h"
#include "ui/assets.h"
#include "ui/theme.h"

namespace sentrel {
namespace {

class SentrelAppState {
 public:
  // Creates every service once, in this order; none starts any work yet.
  explicit SentrelAppState(const AppHost& host) : host_(host) {
    healthService = std::make_unique<OrvoCoreHealthService>();        // 1.
    zabbix = std::make_unique<ZabbixWall>();                          // 2.
    alertListenerService = std::make_unique<AlertListenerService>();  // 3.
    vibrationService = std::make_unique<VibrationService>();          // 4.
    deployVersionService = std::make_unique<DeployVersionService>();  // 5.
    ntfySseService = std::make_unique<NtfySseService>();              // 6.
    // Kept across restarts: read once the stream starts, after the first frame.
    alertHistory = std::make_unique<AlertHistory>();
    ntfySseService->setHistory(alertHistory.get());
    autoUpdateService = std::make_unique<AutoUpdateService>();  // 7.
    // 8. The tray handle listens for tray events from now on.
    auto systemTray = std::make_unique<SystemTray>(host.assetsPath);
    trayService = std::make_unique<TrayService>(std::move(systemTray));  // 9.
  }

  // Tray set-up, window events and the first update check; nothing waits.
  // The check (and the extra CAs it needs) start once the first frame is up.
  void start() {
    afterFirstFrame_ = std::make_unique<ui::AfterFirstFrame>([this] {
      // Extra trusted CAs for every HTTPS request, before any service sends
      // one (the home screen queues its first requests after this). Reading
      // them loads the TLS back end, which the first frame does not need.
      if (const auto& caFile = appSettings().caFile) {
        try {
          net::setExtraCaFile(*caFile);
        } catch (const std::exception& e) {
          log::line(std::string("Settings: cannot read caFile: ") + e.what());
        }
      }
      // 3. The first update check, not waited for (a self-test run drives it instead).
      if (!startUpdateSelfTest(*autoUpdateService)) spawn(autoUpdateService->check());
    });
    // 1. Window-manager set-up, tray icon and menu; not waited for. Started
    // before the first frame: until it has prevented closing, the close
    // button ends the program.
    spawn(trayService->init());
    // 2. The close button hides the window once init has prevented closing.
    windowEvents_ = window_manager::events().listen([this](const Value& event) {
      if (event["event"] == Value("close")) onWindowClose();
    });
    startWallDisplay();
  }

  // After a sleep every source refreshes at once and the alert stream
  // reconnects; full screen when asked for (set before the window shows).
  void startWallDisplay() {
    resumeWatcher_ = std::make_unique<ResumeWatcher>([this] {
      spawn(healthService->refresh());
      spawn(zabbix->refresh());
      spawn(deployVersionService->refresh());
      ntfySseService->reconnect();
    });
    if (appSettings().fullscreen) spawn(window_manager::setFullScreen(true));
  }

  // A new home-screen description over the same services; creates nothing else.
  Gtk::Widget* build() {
    const HomeScreen home(*healthService, *zabbix, *alertListenerService, *deployVersionService,
                          *ntfySseService, *autoUpdateService);
    auto* frame = Gtk::make_managed<ui::AppFrame>(home.makePage());
    frame->show();
    if (appSettings().keepScreenAwake) screenAwake_ = std::make_unique<ScreenAwake>(*frame);
    return frame;
  }

  void onWindowClose() { spawn(trayService->handleClose()); }

  // Stops the services in this order.
  void dispose() {
    afterFirstFrame_.reset();
    windowEvents_.cancel();  // 1.
    resumeWatcher_.reset();
    screenAwake_.reset();
    healthService->dispose();
    zabbix->dispose();
    vibrationService->stop();
    deployVersionService->dispose();
    ntfySseService->dispose();
    alertHistory->flush();
  }

 private:
  const AppHost& host_;
  std::unique_ptr<OrvoCoreHealthService> healthService;
  std::unique_ptr<ZabbixWall> zabbix;
  std::unique_ptr<AlertListenerService> alertListenerService;
  std::unique_ptr<VibrationService> vibrationService;
  std::unique_ptr<DeployVersionService> deployVersionService;
  std::unique_ptr<AlertHistory> alertHistory;  // outlives the stream that writes it
  std::unique_ptr<NtfySseService> ntfySseService;
  std::unique_ptr<AutoUpdateService> autoUpdateService;
  std::unique_ptr<TrayService> trayService;
  Subscription windowEvents_;
  std::unique_ptr<ui::AfterFirstFrame> afterFirstFrame_;
  std::unique_ptr<ResumeWatcher> resumeWatcher_;
  std::unique_ptr<ScreenAwake> screenAwake_;
};

struct SentrelApp {
  std::unique_ptr<SentrelAppState> state;
};

SentrelApp* app = nullptr;  // the root lives as long as the process

// The installation this process runs from; empty when it cannot be read.
std::string installation() {
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return ec ? "" : exe.substr(0, exe.rfind('/'));
}

// Starts the build now in place once this process is gone, telling it why.
void restartInstead(const std::string& executable, const std::string& why) {
  const std::string pid = std::to_string(getpid());
  const gchar* argv[] = {"/bin/sh",
                         "-c",
                         "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"",
                         executable.c_str(),
                         pid.c_str(),
                         nullptr};
  gchar** env = g_environ_setenv(g_get_environ(), "SENTREL_UPDATE_FAILED", why.c_str(), TRUE);
  env = g_environ_unsetenv(env, "SENTREL_UPDATE_STARTED");
  const auto flags = static_cast<GSpawnFlags>(
      G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  g_spawn_async(
      nullptr, const_cast<gchar**>(argv), env, flags, [](gpointer) { setsid(); }, nullptr, nullptr,
      nullptr);
  g_strfreev(env);
}

// A build on trial proves itself by drawing and living on for this long; then
// its old build goes. While an updater still watches, it decides instead.
constexpr std::chrono::seconds kTrialSettle{5};
std::unique_ptr<Timer> trialTimer;

void confirmTrialLater(const std::string& bundle) {
  trialTimer = Timer::once(kTrialSettle, [bundle] {
    if (!AutoUpdateService::confirmStarted(bundle, UpdateJournal::pathFor(bundle)))
      confirmTrialLater(bundle);
  });
}

}  // namespace
}  // namespace sentrel

extern "C" __attribute__((visibility("default"))) void sentrel_app_main(
    const sentrel::AppHost* host) {
  using namespace sentrel;
  registerPlatformServices();
  Gtk::Main::init_gtkmm_internals();
  // GTK took the desktop's locale at start; numbers keep "." as their mark.
  std::setlocale(LC_NUMERIC, "C");
  theme::apply(host->assetsPath);
  ui::setAssetsPath(host->assetsPath);
  // Before anything else: a build that failed its trial twice gives way to
  // the old one, and what an interrupted update recorded is cleaned up.
  const std::string bundle = installation();
  AutoUpdateService::StartReport update;
  if (!bundle.empty())
    update = AutoUpdateService::beginStart(bundle, UpdateJournal::pathFor(bundle));
  using UpdateKind = AutoUpdateService::StartReport::Kind;
  if (update.kind == UpdateKind::RolledBack) {
    restartInstead(bundle + "/sentrel", update.message);
    std::fflush(stdout);
    _exit(0);
  }
  // Shown on the banner like a failure the updater reports.
  if (update.kind == UpdateKind::Stuck)
    g_setenv("SENTREL_UPDATE_FAILED", update.message.c_str(), TRUE);
  static bool onTrial;
  onTrial = update.kind == UpdateKind::OnTrial;
  static std::string trialBundle;
  trialBundle = bundle;
  // Settings are read once, before any service exists.
  appSettings();
  app = new SentrelApp{std::make_unique<SentrelAppState>(*host)};
  app->state->start();
  GtkWidget* root = GTK_WIDGET(app->state->build()->gobj());
  // An updater that started this build waits for it to draw in its real
  // window (the first frame is drawn offscreen): only then has it started.
  static int reportTag;
  g_signal_connect_after(
      root, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer tag) {
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        if (!GTK_IS_WINDOW(top) || GTK_IS_OFFSCREEN_WINDOW(top) || !gtk_widget_get_mapped(top))
          return FALSE;
        g_signal_handlers_disconnect_by_data(widget, tag);
        AutoUpdateService::reportStarted();
        if (onTrial) confirmTrialLater(trialBundle);
        return FALSE;
      }),
      &reportTag);
  host->setRoot(root);
}
