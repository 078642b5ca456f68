// Window-manager requests from the application logic, and the window-close
// event while closing is prevented.
#include "window_manager_plugin.h"

#include <memory>

#include "sentrel/engine/channels.h"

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
    hookedWindow = w;
    deleteHandler = g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this);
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
    reply(sentrel::MethodResult::success());
  } else if (m == "hide") {
    gtk_widget_hide(GTK_WIDGET(w));
    reply(sentrel::MethodResult::success());
  } else if (m == "focus") {
    gtk_window_present_with_time(w, gtk_get_current_event_time());
    reply(sentrel::MethodResult::success());
  } else if (m == "close") {
    gtk_window_close(w);
    reply(sentrel::MethodResult::success());
  } else if (m == "isVisible") {
    reply(sentrel::MethodResult::success(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))));
  } else if (m == "isFocused") {
    reply(sentrel::MethodResult::success(static_cast<bool>(gtk_window_is_active(w))));
  } else {
    reply(sentrel::MethodResult::notImplemented());
  }
}

}  // namespace

void window_manager_plugin_register_with_registrar(SentrelPluginRegistrar* registrar) {
  if (!instance) instance = new WindowManager();  // lives as long as the process
  instance->view = sentrel_plugin_registrar_get_view(registrar);
  g_object_add_weak_pointer(G_OBJECT(instance->view), reinterpret_cast<gpointer*>(&instance->view));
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
