// The tray icon and its menu.
#include "system_tray_plugin.h"

#include "sentrel/engine/channels.h"

void system_tray_plugin_register_with_registrar(SentrelPluginRegistrar*) {
  sentrel::messenger().setMethodHandler(
      "system_tray", [](const sentrel::MethodCall&, sentrel::Messenger::Reply reply) {
        reply(sentrel::MethodResult::notImplemented());
      });
}
