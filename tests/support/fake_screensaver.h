// Just enough of org.freedesktop.ScreenSaver to see the inhibitions a
// program takes and gives back; served on the connection given, whose owner
// claims the name.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace sentrel::test {

// Registers an object on the given connection and answers its two methods, writing each call to a
// list before replying and then telling the optional callback. GDBus delivers calls through the
// main context that was the thread default at construction, so that loop must run for anything to
// be recorded. The object's own address is the handler's user data, which is why it cannot be
// copied.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(GDBusConnection* c) : c_(c) {
    info_ = g_dbus_node_info_new_for_xml(R"xml(<node>
      <interface name="org.freedesktop.ScreenSaver">
        <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="u" direction="out"/></method>
        <method name="UnInhibit"><arg type="u" direction="in"/></method>
      </interface></node>)xml",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeScreenSaver*>(data);
          if (std::string(method) == "Inhibit") {
            const gchar *app = nullptr, *reason = nullptr;
            // The & in the format borrows the strings from params, so they are not freed here and
            // are copied into the list.
            g_variant_get(params, "(&s&s)", &app, &reason);
            self->calls.push_back(std::string("Inhibit ") + app + " / " + reason);
            // Every Inhibit gets the same cookie, 42, so a matching release is recorded as
            // "UnInhibit 42" and overlapping inhibitions cannot be told apart by cookie.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
          } else {
            guint32 cookie = 0;
            g_variant_get(params, "(u)", &cookie);
            self->calls.push_back("UnInhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
          // Runs after the reply is handed over. The argument refers into calls, so a callback
          // must copy it before changing that list.
          if (self->onCall) self->onCall(self->calls.back());
        },
        nullptr,
        nullptr,
        {}};
    id_ = g_dbus_connection_register_object(c_, "/org/freedesktop/ScreenSaver",
                                            info_->interfaces[0], &vtable, this, nullptr, nullptr);
  }
  ~FakeScreenSaver() {
    // Unregistering first stops new calls from reaching an object that is going away.
    g_dbus_connection_unregister_object(c_, id_);
    g_dbus_node_info_unref(info_);
  }
  FakeScreenSaver(const FakeScreenSaver&) = delete;
  FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

  // Every call in order: "Inhibit <application> / <reason>", "UnInhibit <cookie>".
  std::vector<std::string> calls;
  // Told of each call as it comes in.
  std::function<void(const std::string&)> onCall;

 private:
  // Borrowed without taking a reference, so the connection must outlive this object.
  GDBusConnection* c_;
  GDBusNodeInfo* info_ = nullptr;
  guint id_ = 0;
};

}  // namespace sentrel::test
