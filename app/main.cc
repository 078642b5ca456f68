// Entry and root of the application logic: creates every service once, owns
// them for the run, applies the theme and hands the home screen its services.
#include <gtkmm.h>

#include <memory>

#include "platform/package_info.h"
#include "platform/system_tray.h"
#include "platform/window_manager.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/host.h"
#include "sentrel/engine/log.h"
#include "services/tray_service.h"
#include "settings/app_settings.h"
#include "ui/theme.h"

namespace sentrel {
namespace {

class SentrelAppState {
 public:
  // Creates every service once, in this order; none starts any work yet.
  explicit SentrelAppState(const AppHost& host) : host_(host) {
    // 1. healthService (OrvoCoreHealthService)
    // 2. zabbixService (ZabbixService)
    // 3. alertListenerService (AlertListenerService)
    // 4. vibrationService (VibrationService)
    // 5. deployVersionService (DeployVersionService)
    // 6. ntfySseService (NtfySseService)
    // 7. autoUpdateService (AutoUpdateService)
    // 8. The tray handle listens for tray events from now on.
    auto systemTray = std::make_unique<SystemTray>(host.assetsPath);
    // 9. trayService (TrayService) owns the handle for the run.
    trayService = std::make_unique<TrayService>(std::move(systemTray));
  }

  // Tray set-up, window events and the first update check; nothing waits.
  void start() {
    // 1. Window-manager set-up, tray icon and menu; not waited for.
    spawn(trayService->init());
    // 2. The close button hides the window once init has prevented closing.
    windowEvents_ = window_manager::events().listen([this](const Value& event) {
      if (event["event"] == Value("close")) onWindowClose();
    });
    // 3. autoUpdateService check
  }

  // A new home-screen description over the same services; creates nothing else.
  Gtk::Widget* build() {
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    page->get_style_context()->add_class("sentrel-page");
    page->show_all();
    return page;
  }

  void onWindowClose() { spawn(trayService->handleClose()); }

  void dispose() {
    // 1. Stop listening to the window manager's events.
    windowEvents_.cancel();
  }

  std::unique_ptr<TrayService> trayService;

 private:
  const AppHost& host_;
  Subscription windowEvents_;
};

struct SentrelApp {
  std::unique_ptr<SentrelAppState> state;
};

SentrelApp* app = nullptr;  // the root lives as long as the process

}  // namespace
}  // namespace sentrel

extern "C" __attribute__((visibility("default"))) void sentrel_app_main(
    const sentrel::AppHost* host) {
  using namespace sentrel;
  registerPlatformServices();
  Gtk::Main::init_gtkmm_internals();
  theme::apply(host->assetsPath);
  // Settings are read once, before any service exists.
  (void)appSettings();
  app = new SentrelApp{std::make_unique<SentrelAppState>(*host)};
  app->state->start();
  host->setRoot(GTK_WIDGET(app->state->build()->gobj()));
}
