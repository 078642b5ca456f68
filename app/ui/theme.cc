#include "ui/theme.h"

#include <gtk/gtk.h>

#include "sentrel/engine/log.h"

namespace sentrel {

namespace theme {

void apply(const std::string& assetsPath) {
  GtkSettings* settings = gtk_settings_get_default();
  GdkScreen* screen = gdk_screen_get_default();
  if (settings) {
    // Set by the application, so XSETTINGS from the desktop cannot override it.
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, "gtk-xft-dpi",
                 static_cast<int>(96.0 * kTextScale * 1024.0), nullptr);
  }
  if (screen) {
    // Also cancels GDK_DPI_SCALE, which only scales the xft-dpi derived value.
    gdk_screen_set_resolution(screen, 96.0 * kTextScale);
    GtkCssProvider* provider = gtk_css_provider_new();
    gchar* path = g_build_filename(assetsPath.c_str(), "theme.css", nullptr);
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_path(provider, path, &error)) {
      log::line(std::string("Theme: cannot load theme.css: ") + (error ? error->message : "?"));
      g_clear_error(&error);
    }
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(path);
  }
}

}  // namespace theme
}  // namespace sentrel
