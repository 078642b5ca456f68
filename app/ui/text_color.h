// Text and icon colours come from CSS classes of the theme (assets/theme.css),
// where the palette is written once. A label carries one colour class: a state
// (".severity-5", ".ok", ".failing", ".stale", ".connected", ...) or, where the
// colour only decorates, a palette class (".white-40", ".api-service").
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

namespace sentrel::ui {

// Every colour class the theme defines for text and icons.
const std::vector<std::string>& colorClasses();

// Gives the widget the colour class cls, taking off the one it had; an empty
// cls leaves only the theme's default (white). Nothing changes, and nothing
// is restyled, when the widget already has exactly that class.
void setColorClass(Gtk::Widget& widget, const std::string& cls);
void setColorClass(GtkWidget* widget, const std::string& cls);

// The same, true when the class changed (a drawn widget then paints again).
bool changeColorClass(Gtk::Widget& widget, const std::string& cls);

// The colour class the widget has, empty for none.
std::string colorClassOf(GtkWidget* widget);
std::string colorClassOf(Gtk::Widget& widget);

// The class of a Zabbix severity: "severity-0" to "severity-5", else
// "severity-unknown" (grey, like "Not classified").
std::string severityClass(int severity);

}  // namespace sentrel::ui
