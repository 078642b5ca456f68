/*
 * Stores references to the services and a copy of the timing; the services must outlive this
 * object and the pages made from it, because the page's state copies the same references.
 */
#include "screens/home_screen/home_screen.h"

namespace sentrel {

HomeScreen::HomeScreen(OrvoCoreHealthService& healthService, ZabbixWall& zabbix,
                       AlertListenerService& alertListenerService,
                       DeployVersionService& deployVersionService, NtfySseService& ntfySseService,
                       AutoUpdateService& autoUpdateService, HomeScreenTiming timing)
    : healthService(healthService),
      zabbix(zabbix),
      alertListenerService(alertListenerService),
      deployVersionService(deployVersionService),
      ntfySseService(ntfySseService),
      autoUpdateService(autoUpdateService),
      timing(timing) {}

}  // namespace sentrel
