/* The engine's GTK embedding, as the launcher and the plugins see it (C API). */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Project: what the engine runs (entry arguments, application library, assets). */
#define SENTREL_TYPE_ENGINE_PROJECT (sentrel_engine_project_get_type())
G_DECLARE_FINAL_TYPE(SentrelEngineProject, sentrel_engine_project, SENTREL, ENGINE_PROJECT, GObject)

/* A project with the default settings: the application library is
 * lib/libsentrel_app.so and the assets data/assets, both beside the executable. */
SentrelEngineProject* sentrel_engine_project_new(void);
void sentrel_engine_project_set_entrypoint_arguments(SentrelEngineProject* project, char** argv);
gchar** sentrel_engine_project_get_entrypoint_arguments(SentrelEngineProject* project);
const gchar* sentrel_engine_project_get_application_library(SentrelEngineProject* project);
const gchar* sentrel_engine_project_get_assets_path(SentrelEngineProject* project);
/* Loads the application library and finds its entry now, so that a start
 * that cannot work is known before any window exists. Views of the project
 * run that entry; without this call they load it themselves. */
gboolean sentrel_engine_project_load(SentrelEngineProject* project, GError** error);

/* Plugin registry: hands out one registrar per plugin name. */
#define SENTREL_TYPE_PLUGIN_REGISTRY (sentrel_plugin_registry_get_type())
G_DECLARE_INTERFACE(SentrelPluginRegistry, sentrel_plugin_registry, SENTREL, PLUGIN_REGISTRY,
                    GObject)
struct _SentrelPluginRegistryInterface {
  GTypeInterface g_iface;
  GObject* (*get_registrar_for_plugin)(SentrelPluginRegistry* registry, const gchar* name);
};

#define SENTREL_TYPE_PLUGIN_REGISTRAR (sentrel_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(SentrelPluginRegistrar, sentrel_plugin_registrar, SENTREL, PLUGIN_REGISTRAR,
                     GObject)

/* Returns a new reference the caller releases. */
SentrelPluginRegistrar* sentrel_plugin_registry_get_registrar_for_plugin(
    SentrelPluginRegistry* registry, const gchar* name);
const gchar* sentrel_plugin_registrar_get_name(SentrelPluginRegistrar* registrar);
GtkWidget* sentrel_plugin_registrar_get_view(SentrelPluginRegistrar* registrar);

/* View: the GTK widget the application draws into. Emits "first-frame" once
 * the application's first frame has really been drawn. */
#define SENTREL_TYPE_ENGINE_VIEW (sentrel_engine_view_get_type())
G_DECLARE_FINAL_TYPE(SentrelEngineView, sentrel_engine_view, SENTREL, ENGINE_VIEW, GtkBin)

SentrelEngineView* sentrel_engine_view_new(SentrelEngineProject* project);
SentrelEngineProject* sentrel_engine_view_get_project(SentrelEngineView* view);
void sentrel_engine_view_set_background_color(SentrelEngineView* view, const GdkRGBA* color);
/* Puts the application's root widget into the view; the first frame follows. */
void sentrel_engine_view_set_root(SentrelEngineView* view, GtkWidget* root);

G_END_DECLS
