#include "my_application.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gmodule.h>
#include <signal.h>

#include "sentrel/engine/engine.h"
#include "window_decision.h"

/* How long a second start waits for the running instance to answer. */
#define HAND_OVER_TIMEOUT_MS 5000

struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
  SentrelEngineProject* project;
  GtkWindow* window; /* weak */
  gboolean window_built;
  gboolean first_frame_seen;
  gboolean hand_over_failed;
  guint signal_sources[2];
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(MyApplication* self, SentrelEngineView* view) {
  self->first_frame_seen = TRUE;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

/* Shown, de-iconified and focused. A request from another process carries no
 * input event of ours, so on X11 the server's time stands in for it. */
static void present_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (time == GDK_CURRENT_TIME && gdk_window != NULL && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
}

/* Asks the running instance to bring its window forward, and waits for its
 * answer: an instance that is ending or hung does not count as reached. */
static gboolean hand_over(GApplication* application, GError** error) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const gchar* path = g_application_get_dbus_object_path(application);
  if (bus == NULL || path == NULL) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "no session bus");
    return FALSE;
  }
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  /* The startup notification id, so the desktop lets the window take the focus. */
  G_APPLICATION_GET_CLASS(application)->add_platform_data(application, &platform_data);
  const gchar* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token != NULL && g_utf8_validate(token, -1, NULL))
    g_variant_builder_add(&platform_data, "{sv}", "activation-token", g_variant_new_string(token));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, g_application_get_application_id(application), path, "org.freedesktop.Application",
      "Activate", g_variant_new("(a{sv})", &platform_data), NULL, G_DBUS_CALL_FLAGS_NONE,
      HAND_OVER_TIMEOUT_MS, NULL, error);
  if (reply == NULL) return FALSE;
  g_variant_unref(reply);
  return TRUE;
}

/* The session's end (or Ctrl-C) ends the run as the tray's quit does: a
 * window that only minimises must not need a kill. */
static gboolean end_on_signal(gpointer data) {
  MyApplication* self = MY_APPLICATION(data);
  if (self->window != NULL)
    gtk_widget_destroy(GTK_WIDGET(self->window));
  else
    g_application_quit(G_APPLICATION(self));
  return G_SOURCE_CONTINUE;
}

/* Nothing can run without the application library: say why and end. */
static void report_cannot_start(const gchar* reason) {
  g_printerr("sentrel: cannot start: %s\n", reason);
  GtkWidget* dialog = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "Sentrel cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason);
  gtk_window_set_title(GTK_WINDOW(dialog), "Sentrel");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

/* The native plugins, opened at run time from the application library's
 * folder: a missing or broken one costs its feature, never the start. */
static const struct {
  const char* name;
  const char* library;
  const char* entry;
} kPlugins[] = {
    {"NotificationsPlugin", "libsentrel_notifications_plugin.so",
     "notifications_plugin_register_with_registrar"},
    {"ScreenInfoPlugin", "libsentrel_screen_info_plugin.so",
     "screen_info_plugin_register_with_registrar"},
    {"SystemTrayPlugin", "libsentrel_system_tray_plugin.so",
     "system_tray_plugin_register_with_registrar"},
    {"WindowManagerPlugin", "libsentrel_window_manager_plugin.so",
     "window_manager_plugin_register_with_registrar"},
};

typedef void (*RegisterPlugin)(SentrelPluginRegistrar* registrar);

static void register_plugins(SentrelPluginRegistry* registry, const gchar* library_dir) {
  for (gsize i = 0; i < G_N_ELEMENTS(kPlugins); ++i) {
    g_autofree gchar* path = g_build_filename(library_dir, kPlugins[i].library, NULL);
    GModule* module = g_module_open(path, G_MODULE_BIND_LOCAL);
    gpointer entry = NULL;
    if (module != NULL && (!g_module_symbol(module, kPlugins[i].entry, &entry) || entry == NULL)) {
      g_printerr("sentrel: %s is not available (%s has no entry); running without it\n",
                 kPlugins[i].name, path);
      g_module_close(module);
      continue;
    }
    if (module == NULL) {
      g_printerr("sentrel: %s is not available (%s); running without it\n", kPlugins[i].name,
                 g_module_error());
      continue;
    }
    g_module_make_resident(module);
    g_autoptr(SentrelPluginRegistrar) registrar =
        sentrel_plugin_registry_get_registrar_for_plugin(registry, kPlugins[i].name);
    ((RegisterPlugin)entry)(registrar);
  }
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  /* A later start of the program: bring the one window forward. Before the
   * first frame it shows itself; after the tray's quit it is gone for good. */
  if (self->window_built) {
    if (self->window != NULL && self->first_frame_seen) present_window(self->window);
    return;
  }
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  self->window_built = TRUE;
  self->window = window;
  g_object_add_weak_pointer(G_OBJECT(window), (gpointer*)&self->window);
  self->signal_sources[0] = g_unix_signal_add(SIGTERM, end_on_signal, self);
  self->signal_sources[1] = g_unix_signal_add(SIGINT, end_on_signal, self);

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

  g_autoptr(SentrelEngineProject) project =
      self->project != NULL ? g_steal_pointer(&self->project) : sentrel_engine_project_new();
  sentrel_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  SentrelEngineView* view = sentrel_engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  sentrel_engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  g_autofree gchar* library_dir =
      g_path_get_dirname(sentrel_engine_project_get_application_library(project));
  register_plugins(SENTREL_PLUGIN_REGISTRY(view), library_dir);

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

  *exit_status = 0;
  if (g_application_get_is_remote(application)) {
    /* One instance per session: a second poller would double every alert. */
    if (hand_over(application, &error)) {
      g_print("Launcher: Sentrel is already running; its window is brought forward\n");
    } else {
      g_print("Launcher: the running instance did not answer (%s); starting anew\n",
              error->message);
      self->hand_over_failed = TRUE;
    }
    return TRUE;
  }

  /* Before any window: a start that cannot work says so and ends. */
  self->project = sentrel_engine_project_new();
  if (!sentrel_engine_project_load(self->project, &error)) {
    report_cannot_start(error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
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
  g_clear_object(&self->project);
  for (guint i = 0; i < G_N_ELEMENTS(self->signal_sources); ++i)
    g_clear_handle_id(&self->signal_sources[i], g_source_remove);
  if (self->window != NULL) {
    g_object_remove_weak_pointer(G_OBJECT(self->window), (gpointer*)&self->window);
    self->window = NULL;
  }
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

static MyApplication* application_with_flags(GApplicationFlags flags) {
  g_set_prgname("com.brelm.sentrel");
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     "com.brelm.sentrel", "flags", flags, NULL));
}

MyApplication* my_application_new(void) {
  return application_with_flags(G_APPLICATION_DEFAULT_FLAGS);
}

MyApplication* my_application_new_standalone(void) {
  return application_with_flags(G_APPLICATION_NON_UNIQUE);
}

gboolean my_application_hand_over_failed(MyApplication* self) { return self->hand_over_failed; }
