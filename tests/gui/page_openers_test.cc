// The hub's openers push the real pages above the home screen, with the
// home screen's page timing.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>

#include "page_test_support.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/pages/detail_page.h"
#include "screens/pages/zemb_page.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"
#include "ui/app_frame.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

// Opens three hub slices and then the disc on one window, popping each page before the next key,
// so nav.top() is the page that the last key pushed.
TEST(PageOpeners, EachOpenerPushesItsPage) {
  sim::Simulator simulator;
  const std::string dir = test::makeTempDir();
  simulator.writeSettings(dir + "/config.jsonc");
  setAppSettings(loadSettings(dir + "/config.jsonc"));
  OrvoCoreHealthService health;
  ZabbixWall zabbix;
  AlertListenerService alerts;
  DeployVersionService versions;
  NtfySseService sse;
  AutoUpdateService updates;
  {
    HomeScreenTiming timing;
    // A marker value: finding it again on the ZembPage below shows that the timing given to
    // HomeScreen reached the pushed page.
    timing.pages.statusClear = 123ms;
    const HomeScreen home(health, zabbix, alerts, versions, sse, updates, timing);
    auto page = home.makePage();
    // Taken before the page moves into the frame; moving the unique_ptr leaves the widget at the
    // same address, so state stays usable.
    auto* state = static_cast<HomeScreenState*>(page.get());
    Gtk::Window window;
    window.set_default_size(1280, 720);
    auto* frame = Gtk::make_managed<ui::AppFrame>(std::move(page));
    window.add(*frame);
    window.show_all();
    auto& nav = frame->navigator();

    // Each opened as the keyboard opens it: its control focused, then a key.
    auto press = [&](Gtk::Widget& control, unsigned long key, bool shift = false) {
      // Picks the focus widget inside the window; the X focus set next brings the key to that
      // window. The key needs both to reach the control.
      control.grab_focus();
      test::keyboard::focusWindowOf(*state);
      test::keyboard::press(key, shift);
    };
    struct Case {
      home::HubSlice slice;
      const char* title;
      ChangeNotifier* service;
    };
    for (const Case& c : {Case{home::HubSlice::health, "HEALTH", &health},
                          Case{home::HubSlice::monitor, "MONITOR", &zabbix},
                          Case{home::HubSlice::versions, "VERSIONS", &versions}}) {
      press(state->hub().label(c.slice), XK_Return);
      auto* detail = dynamic_cast<home::DetailPage*>(nav.top());
      ASSERT_NE(detail, nullptr) << c.title;
      EXPECT_EQ(detail->title, c.title);
      // Compares addresses: the page must watch this very service, not merely one of the same
      // type.
      EXPECT_EQ(&detail->service, c.service);
      // The header also says how old the data is.
      const std::string age = detail->updatedLabel()->get_text();
      // Either wording passes, since the test does not wait for data. The rfind from position 0 is
      // a prefix check.
      EXPECT_TRUE(age == "no data yet" || age.rfind("updated ", 0) == 0) << age;
      // For the first case without data this is "arrow_back|HEALTH|no data yet".
      EXPECT_EQ(test::texts(*detail->items()[0]), std::string("arrow_back|") + c.title + "|" + age);
      nav.pop();
    }
    press(state->hub().disc(), XK_F10, true);
    auto* zemb = dynamic_cast<home::ZembPage*>(nav.top());
    ASSERT_NE(zemb, nullptr);
    EXPECT_EQ(zemb->timing().statusClear, 123ms);
    nav.pop();
    test::runLoopFor(30ms);
    window.hide();
  }
  // The block above has already destroyed the window and the home screen, so the services are
  // disposed with no page left on them.
  sse.dispose();
  health.dispose();
  zabbix.dispose();
  versions.dispose();
  test::runLoopFor(50ms);
  test::removeTree(dir);
}

}  // namespace
}  // namespace sentrel
