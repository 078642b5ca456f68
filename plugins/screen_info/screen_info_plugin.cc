// Facts about the screen the window is on.
#include "screen_info_plugin.h"

#include "sentrel/engine/channels.h"

namespace {
// Set to null by GObject when the widget is destroyed, so a later request falls back to the
// default display instead of using a dead widget.
GtkWidget* view = nullptr;  // weak
}

void screen_info_plugin_register_with_registrar(SentrelPluginRegistrar* registrar) {
  view = sentrel_plugin_registrar_get_view(registrar);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  sentrel::messenger().setMethodHandler(
      "screen_info", [](const sentrel::MethodCall& call, sentrel::Messenger::Reply reply) {
        if (call.method != "getScreenInfo") {
          reply(sentrel::MethodResult::notImplemented());
          return;
        }
        GdkDisplay* display = view ? gtk_widget_get_display(view) : gdk_display_get_default();
        // A display need not name a primary monitor; the first one in its list then stands in.
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) {
          reply(sentrel::MethodResult::error("no_screen", "no monitor"));
          return;
        }
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        // GDK gives the geometry in application pixels: a 3840x2160 monitor at scale 2 is reported
        // as 1920x1080 with scaleFactor 2, and multiplying gives the device pixels.
        reply(sentrel::MethodResult::success(
            sentrel::ValueMap{{"width", geometry.width},
                              {"height", geometry.height},
                              {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}}));
      });
}
