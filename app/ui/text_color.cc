#include "ui/text_color.h"

#include <algorithm>

namespace sentrel::ui {

const std::vector<std::string>& colorClasses() {
  static const std::vector<std::string> classes = {
      // Decoration: white at an opacity, the services' own colours.
      "white", "white-30", "white-40", "white-50", "white-60", "white-70", "api-service",
      "core-service",
      // States.
      "severity-0", "severity-1", "severity-2", "severity-3", "severity-4", "severity-5",
      "severity-unknown", "ok", "failing", "erring", "offline", "stale", "connected",
      "disconnected", "not-set-up", "no-data", "loading", "deployed", "deploy-failed",
      "update-available", "acknowledged", "alert-urgent", "alert-high", "alert-normal",
      "event-error", "event-warning", "action-ack", "action-undo", "action-suppress",
      "action-close",
      // What only drawn widgets paint: the page under a tile, the focus ring,
      // the accent of the refresh icon, the rim's "look at it".
      "page-backdrop", "focus-ring", "accent", "attention"};
  return classes;
}

namespace {

bool isColorClass(const char* name) {
  const auto& all = colorClasses();
  return std::find(all.begin(), all.end(), name) != all.end();
}

}  // namespace

std::string colorClassOf(GtkWidget* widget) {
  std::string found;
  GList* classes = gtk_style_context_list_classes(gtk_widget_get_style_context(widget));
  for (GList* l = classes; l; l = l->next)
    if (isColorClass(static_cast<const char*>(l->data))) found = static_cast<const char*>(l->data);
  g_list_free(classes);
  return found;
}

std::string colorClassOf(Gtk::Widget& widget) { return colorClassOf(widget.gobj()); }

void setColorClass(GtkWidget* widget, const std::string& cls) {
  // A class the theme does not know would leave the text white, and would
  // never be taken off again.
  if (!cls.empty() && !isColorClass(cls.c_str())) g_critical("no colour class %s", cls.c_str());
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  // Each change restyles the widget: take off only another colour class,
  // add the new one only when it is missing.
  GList* classes = gtk_style_context_list_classes(context);
  std::vector<std::string> stale;
  for (GList* l = classes; l; l = l->next) {
    const char* name = static_cast<const char*>(l->data);
    if (isColorClass(name) && cls != name) stale.emplace_back(name);
  }
  g_list_free(classes);
  for (const auto& name : stale) gtk_style_context_remove_class(context, name.c_str());
  if (!cls.empty() && !gtk_style_context_has_class(context, cls.c_str()))
    gtk_style_context_add_class(context, cls.c_str());
}

void setColorClass(Gtk::Widget& widget, const std::string& cls) {
  setColorClass(widget.gobj(), cls);
}

std::string severityClass(int severity) {
  if (severity >= 0 && severity <= 5) return "severity-" + std::to_string(severity);
  return "severity-unknown";
}

}  // namespace sentrel::ui
