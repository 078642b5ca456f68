// The home screen: the program's only permanent page. It is handed six of the
// root's services, shares them and never disposes them.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>

#include "screens/pages/page_timing.h"
#include "services/trend_store.h"
#include "ui/gestures.h"

namespace sentrel {

class OrvoCoreHealthService;
class ZabbixWall;
class AlertListenerService;
class DeployVersionService;
class NtfySseService;
class AutoUpdateService;

struct HomeScreenTiming {
  std::chrono::milliseconds deploySoundPeriod{5000};
  std::chrono::milliseconds refreshIconTime{800};
  std::chrono::milliseconds refreshTurn{600};
  ui::GestureTiming gestures;
  home::PageTiming pages;  // of the pages opened from the hub
  TrendTiming trends;      // the trend samples and their file
  // The clock of the problem sounds, the silence, the quiet hours and the
  // overdue marks; none: the system's.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class HomeScreen {
 public:
  HomeScreen(OrvoCoreHealthService& healthService, ZabbixWall& zabbix,
             AlertListenerService& alertListenerService, DeployVersionService& deployVersionService,
             NtfySseService& ntfySseService, AutoUpdateService& autoUpdateService,
             HomeScreenTiming timing = {});

  // The page, holding its one state; the state starts when it is made and
  // stops when the page is destroyed.
  std::unique_ptr<Gtk::Widget> makePage() const;

  OrvoCoreHealthService& healthService;
  ZabbixWall& zabbix;
  AlertListenerService& alertListenerService;
  DeployVersionService& deployVersionService;
  NtfySseService& ntfySseService;
  AutoUpdateService& autoUpdateService;
  HomeScreenTiming timing;
};

}  // namespace sentrel
