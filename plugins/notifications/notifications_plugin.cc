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
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"

namespace {

constexpr const char* kChannel = "notifications";
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Vendor hint carrying the program's own id of the notification.
constexpr const char* kIdHint = "x-sentrel-id";

// A notification the program raised that may still be open: the program's
// id (an update takes it over), the desktop's (0 while Notify is under way)
// and what waits for that answer.
struct Shown {
  std::uint64_t slot = 0;
  std::string id;
  guint32 desktopId = 0;
  std::vector<std::function<void(guint32)>> waiting;
};

struct Plugin {
  std::string appName = "Sentrel";
  std::string iconPath;  // the installed logo, when the view tells where it is
  bool missingReported = false;
  // Oldest first; the desktop says when one closes.
  std::deque<Shown> shown;
  std::uint64_t nextSlot = 1;
  GDBusConnection* watched = nullptr;  // the bus whose NotificationClosed is followed
  // When each kind of Notify failure was last logged (monotonic µs).
  std::map<std::string, gint64> failureLogged;
};

constexpr gint64 kFailureLogEvery = 60 * G_USEC_PER_SEC;

Plugin& plugin() {
  static Plugin* instance = new Plugin();  // lives as long as the process
  return *instance;
}

template <typename Match>
Shown* findShown(Match match) {
  auto& shown = plugin().shown;
  auto it = std::find_if(shown.begin(), shown.end(), match);
  return it != shown.end() ? &*it : nullptr;
}
Shown* byId(const std::string& id) {
  return findShown([&](const Shown& s) { return !id.empty() && s.id == id; });
}

// Forgets one; what waited for its answer learns that it is gone.
void drop(std::uint64_t slot) {
  auto& shown = plugin().shown;
  auto it =
      std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.slot == slot; });
  if (it == shown.end()) return;
  auto waiting = std::move(it->waiting);
  shown.erase(it);
  for (auto& w : waiting) w(0);
}

std::uint64_t track(const std::string& id) {
  Plugin& p = plugin();
  p.shown.push_back({p.nextSlot++, id, 0, {}});
  // Desktops close old ones on their own, not always saying so.
  if (p.shown.size() > 256) drop(p.shown.front().slot);
  return p.shown.back().slot;
}

Shown* bySlot(std::uint64_t slot) {
  return findShown([&](const Shown& s) { return s.slot == slot; });
}

// The desktop answered for the notification in this slot (0: not shown).
// What waited goes on one at a time: each that asks the desktop again waits
// for that answer, so the desktop gets a notification's versions in order.
void answered(std::uint64_t slot, guint32 desktopId) {
  if (desktopId == 0) {
    drop(slot);
    return;
  }
  Shown* s = bySlot(slot);
  if (!s) return;
  s->desktopId = desktopId;
  while ((s = bySlot(slot)) && s->desktopId != 0 && !s->waiting.empty()) {
    auto next = std::move(s->waiting.front());
    s->waiting.erase(s->waiting.begin());
    next(s->desktopId);
  }
}

void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* params, gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
  guint32 desktopId = 0, reason = 0;
  g_variant_get(params, "(uu)", &desktopId, &reason);
  if (Shown* s = findShown([&](const Shown& e) { return e.desktopId == desktopId; })) drop(s->slot);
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
  std::uint64_t slot = 0;
  guint32 replacesId = 0;  // the desktop's id of the one whose place it takes
  guchar urgency = 1;
  std::string category;
  sentrel::Messenger::Reply reply;
  GDBusConnection* bus = nullptr;
  ~Pending() {
    if (bus) g_object_unref(bus);
  }
};

// Answers the request and the notifications that waited for it.
void finish(Pending& pending, guint32 desktopId) {
  answered(pending.slot, desktopId);
  pending.reply(sentrel::MethodResult::success(desktopId > 0));
}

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

// A desktop that stopped answering fails every notification alike: one
// line per kind of failure and minute, not one per alert.
void reportFailure(const std::string& message) {
  auto& logged = plugin().failureLogged;
  const gint64 now = g_get_monotonic_time();
  auto it = logged.find(message);
  if (it != logged.end() && now - it->second < kFailureLogEvery) return;
  if (logged.size() > 32) logged.clear();
  logged[message] = now;
  sentrel::log::line("NotificationsPlugin: Notify failed: " + message);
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
      reportFailure(error->message);
    }
    g_error_free(error);
    finish(*pending, 0);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  finish(*pending, id);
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
      finish(*pending, 0);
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
    finish(*pending, 0);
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

void closeOnDesktop(guint32 desktopId, sentrel::Messenger::Reply reply) {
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

void close(const std::string& id, sentrel::Messenger::Reply reply) {
  Shown* s = byId(id);
  if (!s) {
    reply(sentrel::MethodResult::success(false));
    return;
  }
  const std::uint64_t slot = s->slot;
  if (s->desktopId != 0) {
    const guint32 desktopId = s->desktopId;
    drop(slot);
    closeOnDesktop(desktopId, std::move(reply));
    return;
  }
  // Still being shown: closed once the desktop says which it is.
  s->id.clear();
  s->waiting.push_back([slot, reply = std::move(reply)](guint32 desktopId) mutable {
    if (desktopId == 0) {
      reply(sentrel::MethodResult::success(false));
      return;
    }
    drop(slot);
    closeOnDesktop(desktopId, std::move(reply));
  });
}

// Asks the desktop to put this one in the place of its notification; the
// place is under way again until it answers.
void replace(Pending* pending, guint32 desktopId) {
  pending->replacesId = desktopId;
  if (Shown* s = bySlot(pending->slot)) s->desktopId = 0;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onBus, pending);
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
    Shown* place = nullptr;
    if (replaces.isString()) {
      place = byId(replaces.asString());
      // Its place is gone (closed, or never shown): nothing pops up instead.
      if (!place) {
        reply(sentrel::MethodResult::success(false));
        return;
      }
    } else {
      // Shown again under its own id (a storm's summary): in its own place.
      place = byId(id->asString());
    }
    auto* pending = new Pending{};
    pending->id = utf8(id->asString());
    pending->title = utf8(title->asString());
    pending->body = utf8(body->asString());
    if (urgency.isInt()) pending->urgency = static_cast<guchar>(CLAMP(urgency.asInt(), 0, 2));
    if (category.isString()) pending->category = utf8(category.asString());
    pending->reply = std::move(reply);
    if (!place) {
      pending->slot = track(pending->id);
      g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onBus, pending);
      return;
    }
    // The newer takes over the place at once: an update that follows before
    // the desktop answered finds it.
    place->id = pending->id;
    pending->slot = place->slot;
    if (place->desktopId != 0) {
      replace(pending, place->desktopId);
      return;
    }
    place->waiting.push_back([pending](guint32 desktopId) {
      if (desktopId == 0) {
        std::unique_ptr<Pending> gone(pending);
        gone->reply(sentrel::MethodResult::success(false));
        return;
      }
      replace(pending, desktopId);
    });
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
