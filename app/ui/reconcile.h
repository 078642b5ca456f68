// Updating a page in place. A page describes what it shows by building
// widgets from its model, as before; the widgets on screen are then brought
// to look and act like the new ones, matched by identity (a key such as the
// event id or the worker's name, else their kind and place), and the new ones
// are dropped. A row that did not change is not touched; one whose age ticked
// gets its text set; rows appear, move and go without the others being
// rebuilt. What the operator holds, presses or has focused stays the same
// widget through every refresh.
#pragma once

#include <gtkmm.h>

#include <string>

namespace sentrel::ui {

// The identity of a row or tile among its siblings.
void setKey(Gtk::Widget& widget, const std::string& key);
std::string keyOf(GtkWidget* widget);

// The widget with that key at or below root, or nullptr.
GtkWidget* findByKey(GtkWidget* root, const std::string& key);

// Brings `kept` to look and act like `fresh`, taking over children of fresh
// that kept lacks. False when they are different kinds of widget (the caller
// then shows fresh instead). The root's own visibility is left alone.
bool morph(GtkWidget* kept, GtkWidget* fresh);

// Makes the children of the box `kept` those of `fresh`, by key.
void reconcileChildren(GtkWidget* kept, GtkWidget* fresh);

}  // namespace sentrel::ui
