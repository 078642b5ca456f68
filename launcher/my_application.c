#include "my_application.h"

#include <gdk/gdkx.h>

#include "notifications_plugin.h"
#include "screen_info_plugin.h"
#include "sentrel/engine/engine.h"
#include "system_tray_plugin.h"
#include "window_decision.h"
#include "window_manager_plugin.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(MyApplication* self, SentrelEngineView* view) {
  (void)self;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void register_plugins(SentrelPluginRegistry* registry) {
  g_autoptr(SentrelPluginRegistrar) notifications_registrar =
      sentrel_plugin_registry_get_registrar_for_plugin(registry, "NotificationsPlugin");
  notifications_plugin_register_with_registrar(notifications_registrar);
  g_autoptr(SentrelPluginRegistrar) screen_info_registrar =
      sentrel_plugin_registry_get_registrar_for_plugin(registry, "ScreenInfoPlugin");
  screen_info_plugin_register_with_registrar(screen_info_registrar);
  g_autoptr(SentrelPluginRegistrar) system_tray_registrar =
      sentrel_plugin_registry_get_registrar_for_plugin(registry, "SystemTrayPlugin");
  system_tray_plugin_register_with_registrar(system_tray_registrar);
  g_autoptr(SentrelPluginRegistrar) window_manager_registrar =
      sentrel_plugin_registry_get_registrar_for_plugin(registry, "WindowManagerPlugin");
  window_manager_plugin_register_with_registrar(window_manager_registrar);
  /* g_autoptr releases the four registrars in reverse order here. */
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  GdkScreen* screen = gtk_window_get_screen(window);
  gboolean is_x11 = FALSE;
  const gchar* wm_name = NULL;
#ifdef GDK_WINDOWING_X11
  if (screen != NULL && GDK_IS_X11_SCREEN(screen)) {
    is_x11 = TRUE;
    wm_name = gdk_x11_screen_get_window_manager_name(screen);
  }
#endif
  if (sentrel_use_header_bar(screen != NULL, is_x11, wm_name)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "sentrel");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "sentrel");
  }

  gtk_window_set_default_size(window, 1280, 720);

  g_autoptr(SentrelEngineProject) project = sentrel_engine_project_new();
  sentrel_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  SentrelEngineView* view = sentrel_engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  sentrel_engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  register_plugins(SENTREL_PLUGIN_REGISTRY(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));
  /* project is released here by g_autoptr. */
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  /* The program name is dropped; the rest goes to the application logic unchanged. */
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = NULL;
  if (!g_application_register(application, NULL, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) { (void)self; }

MyApplication* my_application_new(void) {
  g_set_prgname("com.brelm.sentrel");
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     "com.brelm.sentrel", "flags", G_APPLICATION_NON_UNIQUE, NULL));
}
