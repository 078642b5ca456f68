#include "screens/home_screen/home_screen.h"

namespace sentrel {

HomeScreen::HomeScreen(OrvoCoreHealthService& healthService, ZabbixService& zabbixService,
                       AlertListenerService& alertListenerService,
                       DeployVersionService& deployVersionService, NtfySseService& ntfySseService,
                       AutoUpdateService& autoUpdateService, HomeScreenTiming timing)
    : healthService(healthService),
      zabbixService(zabbixService),
      alertListenerService(alertListenerService),
      deployVersionService(deployVersionService),
      ntfySseService(ntfySseService),
      autoUpdateService(autoUpdateService),
      timing(timing) {}

}  // namespace sentrel
