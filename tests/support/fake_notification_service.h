// A stand-in for the desktop's notification service on the test's private
// session bus: owns org.freedesktop.Notifications on a connection of its own,
// answers Notify and CloseNotification as the freedesktop protocol says
// (a replaced notification keeps its id; closing one signals
// NotificationClosed), and keeps what is open.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace sentrel::test {

// GDBus delivers requests to onCall on the main context that was the thread's default at
// construction, so a test has to run the main loop before it reads calls, closeRequests or open.
// GDBus holds a bare pointer to the object, which therefore has to stay at one address until its
// destructor has run.
class FakeNotificationService {
 public:
  struct Call {
    std::string app, summary, body;
    guint32 replaces = 0;
    std::vector<std::string> actions;
    // Hints of type string only; onCall drops a hint of another type, such as a byte or a boolean.
    std::map<std::string, std::string> textHints;
    guint32 id = 0;  // what the service answered
  };

  // With a fixed answer every Notify gets that id (0: refused); without, ids
  // are handed out as a desktop does.
  explicit FakeNotificationService(std::optional<guint32> fixedId = std::nullopt)
      : fixedId_(fixedId) {
    GError* error = nullptr;
    // A connection of its own rather than GLib's shared one, so closing it in the destructor
    // leaves other D-Bus users in the process alone. The message bus flag makes GLib say Hello to
    // the bus, which must happen before a name can be owned.
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The test is marked as failed but the object still exists; the null connection_ tells the
    // destructor that nothing was set up.
    if (!connection_) {
      ADD_FAILURE() << "session bus: " << error->message;
      g_error_free(error);
      return;
    }
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationService::onCall, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name appear finds the
    // object already answering.
    registration_ = g_dbus_connection_register_object(connection_, kPath, info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // The acquired callback is run by the main loop, so owned_ can't turn true before the wait
    // below.
    owner_ = g_bus_own_name_on_connection(
        connection_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeNotificationService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(runLoopUntil([this] { return owned_; })) << "name not acquired";
  }

  // Undone in reverse: the name and the object both need the connection, so it is closed and
  // released after them.
  ~FakeNotificationService() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }

  // The operator closes one on the desktop.
  void dismiss(guint32 id) { closeOne(id, 2); }

  std::vector<Call> calls;
  std::vector<guint32> closeRequests;
  std::set<guint32> open;
  // When set, Notify fails with this message, as a desktop that stopped
  // answering does.
  std::string failWith;

 private:
  static constexpr const char* kName = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  // GDBus checks a call's arguments against these types before onCall runs, so they have to agree
  // with the format strings used there.
  static constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" direction="in"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u"/><arg type="u"/>
    </signal>
  </interface>
</node>)";

  // Erasing first means one signal per open notification: an id that is unknown or already closed
  // is ignored. Reason 2 comes from dismiss(), 3 from a CloseNotification call.
  void closeOne(guint32 id, guint32 reason) {
    if (!open.erase(id)) return;
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName, "NotificationClosed",
                                  g_variant_new("(uu)", id, reason), nullptr);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    if (std::string(method) == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      self->closeRequests.push_back(id);
      // The signal is queued ahead of the reply, and the reply is sent even when the id was not
      // open.
      self->closeOne(id, 3);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "unknown method");
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" strings point into params and are copied into the Call below; the two iterators are
    // allocated here and must be freed.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    Call call{app, summary, body, replaces, {}, {}, 0};
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const gchar* key;
    GVariant* value;
    // The key is borrowed from the message, but each value comes with a reference that has to be
    // dropped on every pass.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        call.textHints[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    // A replaced notification that is still open keeps its id.
    if (self->fixedId_)
      call.id = *self->fixedId_;
    else
      call.id = replaces != 0 && self->open.count(replaces) ? replaces : ++self->lastId_;
    // A failing call is recorded too, with the id it would have got, but it opens nothing. That id
    // stays used up when it came from lastId_.
    if (!self->failWith.empty()) {
      self->calls.push_back(call);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 self->failWith.c_str());
      return;
    }
    // A fixed answer of 0 is sent but never counts as open, so closing it signals nothing.
    // Replacing an open id leaves the set as it was.
    if (call.id != 0) self->open.insert(call.id);
    self->calls.push_back(call);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
  }

  std::optional<guint32> fixedId_;
  // Last id handed out, so the first is 1. With 1 and 2 given, replacing 1 while it is open
  // answers 1 again; once 1 is closed, the same request gets 3.
  guint32 lastId_ = 0;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

}  // namespace sentrel::test
