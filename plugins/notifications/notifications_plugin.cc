// Desktop notifications through the freedesktop notification service on the
// session bus. Every D-Bus step is asynchronous, so the UI loop never waits
// on the desktop. A notification counts as shown when Notify answers with an
// id above 0; the "show" request is answered then, with true.
#include "notifications_plugin.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"

namespace {

constexpr const char* kChannel = "notifications";
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Vendor hint carrying the program's own id of the notification.
constexpr const char* kIdHint = "x-sentrel-id";

struct Plugin {
  std::string appName = "Sentrel";
  bool missingReported = false;
};

Plugin& plugin() {
  static Plugin* instance = new Plugin();  // lives as long as the process
  return *instance;
}

struct Pending {
  std::string id, title, body;
  sentrel::Messenger::Reply reply;
};

// D-Bus strings must be UTF-8; a stray byte must not become a GLib critical.
std::string utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// A desktop without a notification service is told once; nothing else changes.
void reportMissing(const GError* error) {
  Plugin& p = plugin();
  if (p.missingReported) return;
  p.missingReported = true;
  sentrel::log::line(std::string("NotificationsPlugin: no desktop notification service: ") +
                     (error ? error->message : "unknown"));
}

bool isMissingService(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

void onNotified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    if (isMissingService(error)) {
      reportMissing(error);
    } else {
      g_dbus_error_strip_remote_error(error);
      sentrel::log::line(std::string("NotificationsPlugin: Notify failed: ") + error->message);
    }
    g_error_free(error);
    pending->reply(sentrel::MethodResult::success(false));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  pending->reply(sentrel::MethodResult::success(id > 0));
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    reportMissing(error);
    g_error_free(error);
    pending->reply(sentrel::MethodResult::success(false));
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", kIdHint, g_variant_new_string(pending->id.c_str()));
  const std::string app = utf8(plugin().appName);
  GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", pending->title.c_str(),
                                 pending->body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &onNotified,
                         pending.release());
  g_object_unref(bus);
}

const sentrel::Value* text(const sentrel::Value& args, const char* key) {
  const sentrel::Value& v = args[key];
  return v.isString() ? &v : nullptr;
}

void handle(const sentrel::MethodCall& call, sentrel::Messenger::Reply reply) {
  if (call.method == "initialize") {
    const sentrel::Value* name = text(call.arguments, "appName");
    if (!name) {
      reply(sentrel::MethodResult::error("bad_arguments", "appName must be a string"));
      return;
    }
    plugin().appName = name->asString();
    reply(sentrel::MethodResult::success());
  } else if (call.method == "show") {
    const sentrel::Value* id = text(call.arguments, "id");
    const sentrel::Value* title = text(call.arguments, "title");
    const sentrel::Value* body = text(call.arguments, "body");
    if (!id || !title || !body) {
      reply(sentrel::MethodResult::error("bad_arguments", "id, title and body must be strings"));
      return;
    }
    auto* pending = new Pending{utf8(id->asString()), utf8(title->asString()),
                                utf8(body->asString()), std::move(reply)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onBus, pending);
  } else {
    reply(sentrel::MethodResult::notImplemented());
  }
}

}  // namespace

void notifications_plugin_register_with_registrar(SentrelPluginRegistrar*) {
  sentrel::messenger().setMethodHandler(kChannel, handle);
}
