// The engine's GTK embedding: project, view, plugin registry and the loading
// of the application library.
#include "sentrel/engine/engine.h"

#include <gmodule.h>

#include <string>

#include "sentrel/engine/host.h"
#include "sentrel/engine/log.h"

namespace {

// Resolves the running binary through /proc/self/exe, so the result doesn't depend on the working
// directory: /opt/app/sentrel gives /opt/app. If the link can't be read, the result stays "." and
// the paths built from it are relative.
std::string executableDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string dir = ".";
  if (exe) {
    gchar* d = g_path_get_dirname(exe);
    dir = d;
    g_free(d);
    g_free(exe);
  }
  return dir;
}

}  // namespace

// --- project -------------------------------------------------------------------

using AppEntry = void (*)(const sentrel::AppHost*);

// Owns its three string members until finalize. arguments is a NULL-terminated vector and stays
// non-null from init on, even when empty; entry stays null until a load succeeds.
struct _SentrelEngineProject {
  GObject parent_instance;
  gchar** arguments;
  gchar* application_library;
  gchar* assets_path;
  AppEntry entry;
};

G_DEFINE_TYPE(SentrelEngineProject, sentrel_engine_project, G_TYPE_OBJECT)

static void sentrel_engine_project_finalize(GObject* object) {
  auto* self = SENTREL_ENGINE_PROJECT(object);
  g_strfreev(self->arguments);
  g_free(self->application_library);
  g_free(self->assets_path);
  // Chain up last: the parent's finalize ends the object's life, so the members above must be
  // released first.
  G_OBJECT_CLASS(sentrel_engine_project_parent_class)->finalize(object);
}

static void sentrel_engine_project_class_init(SentrelEngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = sentrel_engine_project_finalize;
}

static void sentrel_engine_project_init(SentrelEngineProject* self) {
  const std::string dir = executableDir();
  // One NULL slot is an empty vector, so readers can walk it to its terminator without a special
  // case.
  self->arguments = g_new0(gchar*, 1);
  self->application_library = g_build_filename(dir.c_str(), "lib", "libsentrel_app.so", nullptr);
  self->assets_path = g_build_filename(dir.c_str(), "data", "assets", nullptr);
}

SentrelEngineProject* sentrel_engine_project_new(void) {
  return SENTREL_ENGINE_PROJECT(g_object_new(SENTREL_TYPE_ENGINE_PROJECT, nullptr));
}

// Takes a deep copy, so the caller keeps its argv. A null argv resets the project to the empty
// vector.
void sentrel_engine_project_set_entrypoint_arguments(SentrelEngineProject* self, char** argv) {
  g_return_if_fail(SENTREL_IS_ENGINE_PROJECT(self));
  g_strfreev(self->arguments);
  self->arguments = argv ? g_strdupv(argv) : g_new0(gchar*, 1);
}

// The vector still belongs to the project and is valid only until the next set call or finalize.
gchar** sentrel_engine_project_get_entrypoint_arguments(SentrelEngineProject* self) {
  return self->arguments;
}

const gchar* sentrel_engine_project_get_application_library(SentrelEngineProject* self) {
  return self->application_library;
}

const gchar* sentrel_engine_project_get_assets_path(SentrelEngineProject* self) {
  return self->assets_path;
}

// Resolves the entry once; later calls return TRUE at the first check. After a failure entry is
// still null, so another call tries again from the start, and error is filled in on both failure
// paths.
gboolean sentrel_engine_project_load(SentrelEngineProject* self, GError** error) {
  g_return_val_if_fail(SENTREL_IS_ENGINE_PROJECT(self), FALSE);
  if (self->entry) return TRUE;
  // Local binding keeps the library's symbols out of the global namespace, so the entry has to be
  // looked up through this module handle.
  GModule* module = g_module_open(self->application_library, G_MODULE_BIND_LOCAL);
  if (!module) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot load the application library: %s",
                g_module_error());
    return FALSE;
  }
  gpointer symbol = nullptr;
  // A lookup can succeed and still yield a null address, so both the result and the pointer are
  // checked.
  if (!g_module_symbol(module, "sentrel_app_main", &symbol) || !symbol) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the application library has no entry: %s",
                g_module_error());
    g_module_close(module);
    return FALSE;
  }
  // entry is a bare pointer into the library's code and the handle isn't stored, so the module
  // must stay mapped for the rest of the process.
  g_module_make_resident(module);
  self->entry = reinterpret_cast<AppEntry>(symbol);
  return TRUE;
}

// --- registry and registrar ----------------------------------------------------

G_DEFINE_INTERFACE(SentrelPluginRegistry, sentrel_plugin_registry, G_TYPE_OBJECT)

static void sentrel_plugin_registry_default_init(SentrelPluginRegistryInterface*) {}

// Dispatches through the interface table; for the engine view this ends in view_get_registrar,
// which hands the caller a new reference.
SentrelPluginRegistrar* sentrel_plugin_registry_get_registrar_for_plugin(
    SentrelPluginRegistry* registry, const gchar* name) {
  g_return_val_if_fail(SENTREL_IS_PLUGIN_REGISTRY(registry), nullptr);
  auto* iface = SENTREL_PLUGIN_REGISTRY_GET_IFACE(registry);
  return SENTREL_PLUGIN_REGISTRAR(iface->get_registrar_for_plugin(registry, name));
}

struct _SentrelPluginRegistrar {
  GObject parent_instance;
  gchar* name;
  GtkWidget* view;  // weak
};

G_DEFINE_TYPE(SentrelPluginRegistrar, sentrel_plugin_registrar, G_TYPE_OBJECT)

static void sentrel_plugin_registrar_finalize(GObject* object) {
  auto* self = SENTREL_PLUGIN_REGISTRAR(object);
  // The weak pointer is registered at the address of this field. Left in place, it would make
  // GObject write null into freed memory when the view goes away after the registrar.
  if (self->view) g_object_remove_weak_pointer(G_OBJECT(self->view), (gpointer*)&self->view);
  g_free(self->name);
  G_OBJECT_CLASS(sentrel_plugin_registrar_parent_class)->finalize(object);
}

static void sentrel_plugin_registrar_class_init(SentrelPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = sentrel_plugin_registrar_finalize;
}

static void sentrel_plugin_registrar_init(SentrelPluginRegistrar*) {}

const gchar* sentrel_plugin_registrar_get_name(SentrelPluginRegistrar* self) { return self->name; }

// Returns null once the view has been disposed, because the weak pointer clears the field; callers
// must check.
GtkWidget* sentrel_plugin_registrar_get_view(SentrelPluginRegistrar* self) { return self->view; }

// --- view --------------------------------------------------------------------------

struct _SentrelEngineView {
  GtkBin parent_instance;
  SentrelEngineProject* project;
  GdkRGBA background;
  GtkWidget* offscreen;  // renders the first frame while the window is hidden
  // Strong reference held from set_root until adopt_root takes it over.
  GtkWidget* pending_root;
  // Goes from FALSE to TRUE once and never back; it decides whether set_root draws off screen
  // first or swaps the root directly.
  gboolean first_frame_done;
  // Id of the idle source that will call run_entry, or 0 when none is waiting.
  guint entry_source;
  sentrel::AppHost* host;
};

enum { SIGNAL_FIRST_FRAME, N_SIGNALS };
static guint view_signals[N_SIGNALS];

static void sentrel_engine_view_registry_iface_init(SentrelPluginRegistryInterface* iface);

// The view is widget and plugin registry in one object, which is why view_get_registrar can cast
// the registry to a GtkWidget.
G_DEFINE_TYPE_WITH_CODE(SentrelEngineView, sentrel_engine_view, GTK_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(SENTREL_TYPE_PLUGIN_REGISTRY,
                                              sentrel_engine_view_registry_iface_init))

static GObject* view_get_registrar(SentrelPluginRegistry* registry, const gchar* name) {
  // Nothing is cached: asking twice for the same name makes two registrars, each owned by its
  // caller.
  auto* registrar = SENTREL_PLUGIN_REGISTRAR(g_object_new(SENTREL_TYPE_PLUGIN_REGISTRAR, nullptr));
  registrar->name = g_strdup(name);
  registrar->view = GTK_WIDGET(registry);
  g_object_add_weak_pointer(G_OBJECT(registrar->view), (gpointer*)&registrar->view);
  return G_OBJECT(registrar);
}

static void sentrel_engine_view_registry_iface_init(SentrelPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = view_get_registrar;
}

static gboolean view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = SENTREL_ENGINE_VIEW(widget);
  // The background goes down before the parent draws, since the parent's draw paints the child on
  // top of it.
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(sentrel_engine_view_parent_class)->draw(widget, cr);
}

// The view holds the keyboard focus until Tab moves it into the
// application's own controls; a focusable container would otherwise keep it.
static gboolean view_focus(GtkWidget* widget, GtkDirectionType direction) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child && gtk_widget_child_focus(child, direction);
}

// Dispose can run more than once, so each step resets what it released. The idle source goes first
// because it holds a plain pointer to the view, without a reference.
static void view_dispose(GObject* object) {
  auto* self = SENTREL_ENGINE_VIEW(object);
  if (self->entry_source) {
    g_source_remove(self->entry_source);
    self->entry_source = 0;
  }
  if (self->offscreen) {
    gtk_widget_destroy(self->offscreen);
    self->offscreen = nullptr;
  }
  g_clear_object(&self->pending_root);
  g_clear_object(&self->project);
  G_OBJECT_CLASS(sentrel_engine_view_parent_class)->dispose(object);
}

static void view_finalize(GObject* object) {
  auto* self = SENTREL_ENGINE_VIEW(object);
  // Freed here and not in dispose, so the host is still valid while the parent's dispose tears
  // down the child widgets.
  delete self->host;
  G_OBJECT_CLASS(sentrel_engine_view_parent_class)->finalize(object);
}

static void sentrel_engine_view_class_init(SentrelEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = view_dispose;
  G_OBJECT_CLASS(klass)->finalize = view_finalize;
  GTK_WIDGET_CLASS(klass)->draw = view_draw;
  GTK_WIDGET_CLASS(klass)->focus = view_focus;
  view_signals[SIGNAL_FIRST_FRAME] =
      g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 0);
}

static void sentrel_engine_view_init(SentrelEngineView* self) {
  self->background = GdkRGBA{0, 0, 0, 1};
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

// Runs the application library's entry; it puts its root widget into the view.
static gboolean run_entry(gpointer data) {
  auto* self = SENTREL_ENGINE_VIEW(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten at once; otherwise dispose
  // would try to remove a source that no longer exists.
  self->entry_source = 0;
  GError* error = nullptr;
  if (!sentrel_engine_project_load(self->project, &error)) {
    sentrel::log::line(std::string("Engine: ") + error->message);
    g_error_free(error);
    return G_SOURCE_REMOVE;
  }
  auto* host = new sentrel::AppHost();
  for (gchar** a = sentrel_engine_project_get_entrypoint_arguments(self->project); a && *a; ++a)
    host->arguments.emplace_back(*a);
  host->assetsPath = sentrel_engine_project_get_assets_path(self->project);
  host->view = GTK_WIDGET(self);
  delete self->host;
  // The host is filled in and stored before the entry gets it, because the entry may call setRoot
  // straight away, and that finds the view through host->view.
  self->host = host;
  self->project->entry(host);
  return G_SOURCE_REMOVE;
}

SentrelEngineView* sentrel_engine_view_new(SentrelEngineProject* project) {
  auto* self = SENTREL_ENGINE_VIEW(g_object_new(SENTREL_TYPE_ENGINE_VIEW, nullptr));
  self->project = SENTREL_ENGINE_PROJECT(g_object_ref(project));
  // The entry runs once the launcher has finished building the window and
  // registering the plugins.
  self->entry_source = g_idle_add(run_entry, self);
  return self;
}

SentrelEngineProject* sentrel_engine_view_get_project(SentrelEngineView* self) {
  return self->project;
}

void sentrel_engine_view_set_background_color(SentrelEngineView* self, const GdkRGBA* color) {
  g_return_if_fail(SENTREL_IS_ENGINE_VIEW(self));
  self->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

// Reached from the idle queued by root_drawn, or directly from set_root after the first frame.
// Either way data carries a reference to the view, which is dropped at the end.
static gboolean adopt_root(gpointer data) {
  auto* self = SENTREL_ENGINE_VIEW(data);
  GtkWidget* root = self->pending_root;
  // The reference held by pending_root passes to the local variable. It keeps the root alive
  // between the two containers, as removal drops the container's own reference.
  self->pending_root = nullptr;
  if (self->offscreen) {
    gtk_container_remove(GTK_CONTAINER(self->offscreen), root);
    gtk_widget_destroy(self->offscreen);
    self->offscreen = nullptr;
  }
  // A GtkBin holds a single child, so the old root must leave before the new one is added.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(self)))
    gtk_container_remove(GTK_CONTAINER(self), old);
  gtk_container_add(GTK_CONTAINER(self), root);
  g_object_unref(root);
  if (!self->first_frame_done) {
    // Set before the signal goes out, so a handler that calls set_root takes the direct path and
    // the signal isn't emitted twice.
    self->first_frame_done = TRUE;
    g_signal_emit(self, view_signals[SIGNAL_FIRST_FRAME], 0);
  }
  g_object_unref(self);
  return G_SOURCE_REMOVE;
}

static gboolean root_drawn(GtkWidget* root, cairo_t*, gpointer data) {
  auto* self = SENTREL_ENGINE_VIEW(data);
  // Draw fires on each repaint, but one is enough: a second adoption would find pending_root
  // already taken.
  g_signal_handlers_disconnect_by_func(root, (gpointer)root_drawn, data);
  // Move the root into the view once this draw has completed.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, adopt_root, g_object_ref(self), nullptr);
  return FALSE;
}

// Before the first frame the root goes into an offscreen window, its first draw triggers
// root_drawn, and an idle then moves it into the view. After that, a new root replaces the old one
// immediately.
void sentrel_engine_view_set_root(SentrelEngineView* self, GtkWidget* root) {
  g_return_if_fail(SENTREL_IS_ENGINE_VIEW(self));
  // New widgets start with a floating reference; sinking it gives the view a real one that
  // survives the change of container.
  g_object_ref_sink(root);
  if (self->first_frame_done) {
    self->pending_root = root;
    // adopt_root drops a reference to the view, so this direct call has to supply one.
    adopt_root(g_object_ref(self));
    return;
  }
  // The window stays hidden until a frame exists: draw the first one
  // off screen at the window's size, then hand the widgets to the view.
  g_clear_object(&self->pending_root);
  self->pending_root = root;
  int width = 1280, height = 720;
  // Without a window around it, the toplevel is just the topmost widget, hence the type check. An
  // unset default dimension comes back as -1 and falls back on its own: 900 by -1 becomes 900 by
  // 720.
  if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self)); GTK_IS_WINDOW(top)) {
    gtk_window_get_default_size(GTK_WINDOW(top), &width, &height);
    if (width <= 0) width = 1280;
    if (height <= 0) height = 720;
  }
  if (!self->offscreen) self->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(self->offscreen), width, height);
  gtk_widget_show(root);
  gtk_container_add(GTK_CONTAINER(self->offscreen), root);
  // Connected after the default handler, so the root has painted itself by the time root_drawn
  // runs.
  g_signal_connect_after(root, "draw", G_CALLBACK(root_drawn), self);
  gtk_widget_show(self->offscreen);
}

void sentrel::AppHost::setRoot(GtkWidget* root) const {
  sentrel_engine_view_set_root(SENTREL_ENGINE_VIEW(view), root);
}
