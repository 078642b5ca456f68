// Desktop notifications through the freedesktop notification service on the
// session bus. Every D-Bus step is asynchronous, so the UI loop never waits
// on the desktop. A notification counts as shown when Notify answers with an
// id above 0; the "show" request is answered then, with true. Each carries
// the program's logo, an urgency and a category; a body is escaped for a
// server that reads it as markup.
#include "notifications_plugin.h"

#include <gio/gio.h>

#include <deque>
#include <map>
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
  // The server's ids of the latest notifications by the program's id: one
  // shown again under the same id replaces the one on the desktop.
  std::deque<std::pair<std::string, guint32>> shown;
  // When each kind of Notify failure was last logged (monotonic µs).
  std::map<std::string, gint64> failureLogged;
};

constexpr std::size_t kRememberedIds = 64;
constexpr gint64 kFailureLogEvery = 60 * G_USEC_PER_SEC;

// Allocated and not deleted, so no static destructor can take the state away from a D-Bus reply
// that is still handled while the process exits.
Plugin& plugin() {
  static Plugin* instance = new Plugin();  // lives as long as the process
  return *instance;
}

// One "show" request on its way through onBus, onCapabilities and onNotified. Each callback takes
// it into a unique_ptr at once and either answers and lets it go, or releases it to the next call,
// so one owner exists at a time and the reply is given once.
struct Pending {
  std::string id, title, body;
  // In the notification specification 0 is low, 1 normal and 2 critical; a request without an
  // urgency stays normal.
  guchar urgency = 1;
  std::string category;
  sentrel::Messenger::Reply reply;
  GDBusConnection* bus = nullptr;
  ~Pending() {
    // Stays null until onBus has stored the connection, so a request that ends earlier has nothing
    // to release.
    if (bus) g_object_unref(bus);
  }
};

// D-Bus strings must be UTF-8; a stray byte must not become a GLib critical.
std::string utf8(const std::string& text) {
  // The explicit length makes an embedded NUL fail the check too, where a plain C string would
  // simply end. Invalid bytes become U+FFFD: "caf" followed by a lone 0xE9 comes out as "caf" and
  // one replacement character.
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

guint32 serverIdOf(const std::string& id) {
  for (const auto& [ours, theirs] : plugin().shown)
    if (ours == id) return theirs;
  return 0;
}

void remember(const std::string& id, guint32 serverId) {
  auto& shown = plugin().shown;
  std::erase_if(shown, [&](const auto& e) { return e.first == id; });
  shown.emplace_back(id, serverId);
  if (shown.size() > kRememberedIds) shown.pop_front();
}

// A desktop that stops answering fails every notification the same way:
// once a minute per kind is enough to tell.
void reportFailure(const std::string& message) {
  auto& logged = plugin().failureLogged;
  const gint64 now = g_get_monotonic_time();
  auto it = logged.find(message);
  if (it != logged.end() && now - it->second < kFailureLogEvery) return;
  if (logged.size() > 32) logged.clear();
  logged[message] = now;
  sentrel::log::line("NotificationsPlugin: Notify failed: " + message);
}

// These three errors mean that nobody owns the name and nothing can be started to own it. Other
// failures, such as a timeout, come from a service that may exist, so they do not use up the
// single report.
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
      reportFailure(error->message);
    }
    g_error_free(error);
    pending->reply(sentrel::MethodResult::success(false));
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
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
  GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), serverIdOf(pending->id),
                                 icon.c_str(), pending->title.c_str(), body, &actions, &hints, -1);
  g_free(body);
  GDBusConnection* bus = pending->bus;
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &onNotified,
                         pending.release());
}

// Second step: learns whether the body must be escaped. Only a missing service ends the request
// here; other errors still lead to an attempt with plain text.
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
  // For the answer ["actions", "body-markup"] this ends as true, and "a < b" is then sent as "a
  // &lt; b". The "&s" format borrows each string from the reply, so the reply must outlive the
  // loop.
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

// First step: without a session bus there can be no notification service either, so both cases
// share the single report and the answer false.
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
  // g_bus_get_finish hands over a reference; from here the request owns it and drops it in its
  // destructor.
  pending->bus = bus;
  // Asked each time: the server may have been replaced since the last one.
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &onCapabilities, pending.release());
}

// Returns a pointer into the arguments, valid only as long as they are, or null when the value is
// not a string. An empty string is accepted.
const sentrel::Value* text(const sentrel::Value& args, const char* key) {
  const sentrel::Value& v = args[key];
  return v.isString() ? &v : nullptr;
}

// Checks the arguments before anything is allocated, so a malformed call gets "bad_arguments" and
// starts no D-Bus work.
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
    // Both values are optional: null passes, and only a present value of another type is refused.
    if ((!urgency.isNull() && !urgency.isInt()) || (!category.isNull() && !category.isString())) {
      reply(sentrel::MethodResult::error("bad_arguments",
                                         "urgency must be an integer and category a string"));
      return;
    }
    // A raw pointer because it travels as the user data of a C callback; onBus takes ownership of
    // it, also when the bus cannot be reached.
    auto* pending = new Pending{};
    pending->id = utf8(id->asString());
    pending->title = utf8(title->asString());
    pending->body = utf8(body->asString());
    // Clamped before the narrowing cast: 300 becomes 2, where the cast alone would give 44, and -1
    // becomes 0.
    if (urgency.isInt()) pending->urgency = static_cast<guchar>(CLAMP(urgency.asInt(), 0, 2));
    if (category.isString()) pending->category = utf8(category.asString());
    pending->reply = std::move(reply);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onBus, pending);
  } else {
    reply(sentrel::MethodResult::notImplemented());
  }
}

}  // namespace

// The view is needed for the logo only. Without one the handler is still installed, and
// notifications go out with an empty icon.
void notifications_plugin_register_with_registrar(SentrelPluginRegistrar* registrar) {
  GtkWidget* view = registrar ? sentrel_plugin_registrar_get_view(registrar) : nullptr;
  if (view && SENTREL_IS_ENGINE_VIEW(view)) {
    SentrelEngineProject* project = sentrel_engine_view_get_project(SENTREL_ENGINE_VIEW(view));
    gchar* logo =
        g_build_filename(sentrel_engine_project_get_assets_path(project), "logo.png", nullptr);
    // The path is kept only if the file is there, so the server is not sent a name it cannot open.
    if (g_file_test(logo, G_FILE_TEST_IS_REGULAR)) plugin().iconPath = logo;
    g_free(logo);
  }
  sentrel::messenger().setMethodHandler(kChannel, handle);
}
