// Window-manager requests from the application logic, and the window-close
// event while closing is prevented.
#include "window_manager_plugin.h"

#include <memory>

#include "sentrel/engine/channels.h"
// Last: X11's macros (Success, None) collide with the channel types.
#include <gdk/gdkx.h>

namespace {

constexpr const char* kChannel = "window_manager";
constexpr const char* kEventChannel = "window_manager/events";

struct WindowManager {
  GtkWidget* view = nullptr;  // weak
  bool preventClose = false;
  std::shared_ptr<sentrel::EventSink> sink;
  gulong deleteHandler = 0;
  GtkWindow* hookedWindow = nullptr;

  GtkWindow* window() const {
    if (!view) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(view);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }

  void hook() {
    GtkWindow* w = window();
    if (!w || w == hookedWindow) return;
    if (hookedWindow) {
      g_signal_handler_disconnect(hookedWindow, deleteHandler);
      g_object_remove_weak_pointer(G_OBJECT(hookedWindow),
                                   reinterpret_cast<gpointer*>(&hookedWindow));
    }
    hookedWindow = w;
    // A destroyed window must not be taken for a new one at the same address.
    g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&hookedWindow));
    deleteHandler = g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this);
  }

  void setView(GtkWidget* v) {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    view = v;
    if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }

  // Requests that come from the tray arrive over D-Bus, with no event of
  // ours: the last user time of this process would be older than the click
  // in the panel, and a window manager would refuse the focus.
  static guint32 focusTime(GtkWindow* w) {
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (time == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
    return time;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowManager*>(data);
    if (!self->preventClose) return FALSE;  // let the window close
    if (self->sink) self->sink->success(sentrel::ValueMap{{"event", "close"}});
    return TRUE;
  }
};

WindowManager* instance = nullptr;

void handle(const sentrel::MethodCall& call, sentrel::Messenger::Reply reply) {
  WindowManager* wm = instance;
  GtkWindow* w = wm->window();
  if (!w) {
    reply(sentrel::MethodResult::error("no_window", "the window is gone"));
    return;
  }
  const std::string& m = call.method;
  if (m == "ensureInitialized") {
    wm->hook();
    reply(sentrel::MethodResult::success());
  } else if (m == "setPreventClose") {
    const sentrel::Value& v = call.arguments["isPreventClose"];
    if (!v.isBool()) {
      reply(sentrel::MethodResult::error("bad_arguments", "isPreventClose must be a bool"));
      return;
    }
    wm->hook();
    wm->preventClose = v.asBool();
    reply(sentrel::MethodResult::success());
  } else if (m == "isPreventClose") {
    reply(sentrel::MethodResult::success(wm->preventClose));
  } else if (m == "show") {
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    reply(sentrel::MethodResult::success());
  } else if (m == "minimize") {
    // A window that was never mapped has nothing to minimise: map it first.
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_iconify(w);
    reply(sentrel::MethodResult::success());
  } else if (m == "isMinimized") {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    const bool iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
    reply(sentrel::MethodResult::success(iconified));
  } else if (m == "hide") {
    gtk_widget_hide(GTK_WIDGET(w));
    reply(sentrel::MethodResult::success());
  } else if (m == "focus") {
    gtk_window_present_with_time(w, WindowManager::focusTime(w));
    reply(sentrel::MethodResult::success());
  } else if (m == "close") {
    gtk_window_close(w);
    reply(sentrel::MethodResult::success());
  } else if (m == "isVisible") {
    reply(sentrel::MethodResult::success(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))));
  } else if (m == "isFocused") {
    reply(sentrel::MethodResult::success(static_cast<bool>(gtk_window_is_active(w))));
  } else if (m == "setFullScreen") {
    const sentrel::Value& v = call.arguments["isFullScreen"];
    if (!v.isBool()) {
      reply(sentrel::MethodResult::error("bad_arguments", "isFullScreen must be a bool"));
      return;
    }
    // Before the window is shown this sets its initial state.
    if (v.asBool())
      gtk_window_fullscreen(w);
    else
      gtk_window_unfullscreen(w);
    reply(sentrel::MethodResult::success());
  } else if (m == "isFullScreen") {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    const bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
    reply(sentrel::MethodResult::success(full));
  } else {
    reply(sentrel::MethodResult::notImplemented());
  }
}

}  // namespace

void window_manager_plugin_register_with_registrar(SentrelPluginRegistrar* registrar) {
  if (!instance) instance = new WindowManager();  // lives as long as the process
  instance->setView(sentrel_plugin_registrar_get_view(registrar));
  auto& messenger = sentrel::messenger();
  messenger.setMethodHandler(kChannel, handle);
  messenger.setStreamHandler(
      kEventChannel,
      sentrel::Messenger::StreamHandler{
          [](const sentrel::Value&,
             std::shared_ptr<sentrel::EventSink> sink) -> std::optional<std::string> {
            instance->sink = std::move(sink);
            return std::nullopt;
          },
          [](const sentrel::Value&) { instance->sink.reset(); }});
}
