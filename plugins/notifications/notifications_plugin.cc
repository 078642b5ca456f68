// Desktop notifications through the freedesktop notification service on the
// session bus. Every D-Bus step is asynchronous, so the UI loop never waits
// on the desktop. A notification counts as shown when Notify answers with an
// id above 0; the "show" request is answered then, with true. Each carries
// the program's logo, an urgency and a category; a body is escaped for a
// server that reads it as markup. The desktop's ids of the notifications
// still open are kept, so that a later one can take a notification's place
// (replaces_id) or take it off the desktop (CloseNotification).
#include "notifications_plugin.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>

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
  std::string iconPath;  // the installed logo, when the view tells where it is
  bool missingReported = false;
  // The program's id and the desktop's of each notification still open,
  // oldest first; the desktop says when one closes.
  std::deque<std::pair<std::string, guint32>> open;
  GDBusConnection* watched = nullptr;  // the bus whose NotificationClosed is followed
};

Plugin& plugin() {
  static Plugin* instance = new Plugin();  // lives as long as the process
  return *instance;
}

// The desktop's id of an open notification, or 0.
guint32 openId(const std::string& id) {
  for (const auto& [own, desktop] : plugin().open)
    if (own == id) return desktop;
  return 0;
}

void forget(const std::string& id) {
  std::erase_if(plugin().open, [&](const auto& entry) { return entry.first == id; });
}

void remember(const std::string& id, guint32 desktopId) {
  auto& open = plugin().open;
  std::erase_if(open, [&](const auto& entry) { return entry.second == desktopId; });
  open.emplace_back(id, desktopId);
  // Desktops close old ones on their own, not always saying so.
  if (open.size() > 256) open.pop_front();
}

void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* params, gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
  guint32 desktopId = 0, reason = 0;
  g_variant_get(params, "(uu)", &desktopId, &reason);
  std::erase_if(plugin().open, [&](const auto& entry) { return entry.second == desktopId; });
}

// Follows the closing of notifications on the bus the program uses.
void watchClosed(GDBusConnection* bus) {
  Plugin& p = plugin();
  if (p.watched == bus) return;
  p.watched = bus;  // the session bus lives as long as the process
  g_object_ref(bus);
  g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, "NotificationClosed", kObjectPath,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onClosed, nullptr,
                                     nullptr);
}

struct Pending {
  std::string id, title, body;
  // Set when this one takes an open notification's place.
  std::string replaces;
  guint32 replacesId = 0;
  guchar urgency = 1;
  std::string category;
  sentrel::Messenger::Reply reply;
  GDBusConnection* bus = nullptr;
  ~Pending() {
    if (bus) g_object_unref(bus);
  }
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
  if (!pending->replaces.empty()) forget(pending->replaces);
  if (id > 0) remember(pending->id, id);
  pending->reply(sentrel::MethodResult::success(id > 0));
}

void notify(std::unique_ptr<Pending> pending, bool markup) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", kIdHint, g_variant_new_string(pending->id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(pending->urgency));
  if (!pending->category.empty())
    g_variant_builder_add(&hints, "{sv}", "category",
                          g_variant_new_string(pending->category.c_str()));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.brelm.sentrel"));
  // "<" and "&" in an alert are text, not markup.
  gchar* body =
      markup ? g_markup_escape_text(pending->body.c_str(), -1) : g_strdup(pending->body.c_str());
  const std::string app = utf8(plugin().appName);
  const std::string icon = utf8(plugin().iconPath);
  GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), pending->replacesId, icon.c_str(),
                                 pending->title.c_str(), body, &actions, &hints, -1);
  g_free(body);
  GDBusConnection* bus = pending->bus;
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &onNotified,
                         pending.release());
}

void onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    if (isMissingService(error)) {
      reportMissing(error);
      g_error_free(error);
      pending->reply(sentrel::MethodResult::success(false));
      return;
    }
    // A server that cannot list them still takes notifications: plain text.
    g_error_free(error);
    notify(std::move(pending), false);
    return;
  }
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap))
    if (std::string(cap) == "body-markup") markup = true;
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  notify(std::move(pending), markup);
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
  pending->bus = bus;
  watchClosed(bus);
  // Asked each time: the server may have been replaced since the last one.
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &onCapabilities, pending.release());
}

void onCloseDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<sentrel::Messenger::Reply> reply(static_cast<sentrel::Messenger::Reply*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) g_variant_unref(answer);
  if (error) g_error_free(error);  // closed already, or the desktop went: gone either way
  (*reply)(sentrel::MethodResult::success(answer != nullptr));
}

void close(const std::string& id, sentrel::Messenger::Reply reply) {
  const guint32 desktopId = openId(id);
  if (desktopId == 0) {
    reply(sentrel::MethodResult::success(false));
    return;
  }
  forget(id);
  struct Closing {
    guint32 desktopId;
    sentrel::Messenger::Reply reply;
  };
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Closing> closing(static_cast<Closing*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) {
          closing->reply(sentrel::MethodResult::success(false));
          return;
        }
        g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "CloseNotification",
                               g_variant_new("(u)", closing->desktopId), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &onCloseDone,
                               new sentrel::Messenger::Reply(std::move(closing->reply)));
        g_object_unref(bus);
      },
      new Closing{desktopId, std::move(reply)});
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
    const sentrel::Value& urgency = call.arguments["urgency"];
    const sentrel::Value& category = call.arguments["category"];
    const sentrel::Value& replaces = call.arguments["replaces"];
    if ((!urgency.isNull() && !urgency.isInt()) || (!category.isNull() && !category.isString()) ||
        (!replaces.isNull() && !replaces.isString())) {
      reply(sentrel::MethodResult::error(
          "bad_arguments", "urgency must be an integer, category and replaces strings"));
      return;
    }
    guint32 replacesId = 0;
    if (replaces.isString()) {
      replacesId = openId(replaces.asString());
      // Its place is gone (closed, or never shown): nothing pops up instead.
      if (replacesId == 0) {
        reply(sentrel::MethodResult::success(false));
        return;
      }
    }
    auto* pending = new Pending{};
    pending->id = utf8(id->asString());
    pending->title = utf8(title->asString());
    pending->body = utf8(body->asString());
    if (urgency.isInt()) pending->urgency = static_cast<guchar>(CLAMP(urgency.asInt(), 0, 2));
    if (category.isString()) pending->category = utf8(category.asString());
    if (replacesId != 0) {
      pending->replaces = replaces.asString();
      pending->replacesId = replacesId;
    }
    pending->reply = std::move(reply);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onBus, pending);
  } else if (call.method == "close") {
    const sentrel::Value* id = text(call.arguments, "id");
    if (!id) {
      reply(sentrel::MethodResult::error("bad_arguments", "id must be a string"));
      return;
    }
    close(id->asString(), std::move(reply));
  } else {
    reply(sentrel::MethodResult::notImplemented());
  }
}

}  // namespace

void notifications_plugin_register_with_registrar(SentrelPluginRegistrar* registrar) {
  GtkWidget* view = registrar ? sentrel_plugin_registrar_get_view(registrar) : nullptr;
  if (view && SENTREL_IS_ENGINE_VIEW(view)) {
    SentrelEngineProject* project = sentrel_engine_view_get_project(SENTREL_ENGINE_VIEW(view));
    gchar* logo =
        g_build_filename(sentrel_engine_project_get_assets_path(project), "logo.png", nullptr);
    if (g_file_test(logo, G_FILE_TEST_IS_REGULAR)) plugin().iconPath = logo;
    g_free(logo);
  }
  sentrel::messenger().setMethodHandler(kChannel, handle);
}
