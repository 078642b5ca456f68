// Desktop notifications through the freedesktop notification service.
#include "notifications_plugin.h"

#include "sentrel/engine/channels.h"

void notifications_plugin_register_with_registrar(SentrelPluginRegistrar*) {
  sentrel::messenger().setMethodHandler(
      "notifications", [](const sentrel::MethodCall&, sentrel::Messenger::Reply reply) {
        reply(sentrel::MethodResult::notImplemented());
      });
}
