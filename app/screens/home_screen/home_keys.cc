/*
 * Turns a few key presses into the caller's actions, read on whichever toplevel window currently
 * holds the anchor widget. hook() finds that window and runs again at each hierarchy change of the
 * anchor; unhook() takes back what hook() attached. The window is held through a GObject weak
 * pointer, so its destruction sets window_ to null without a call from here.
 */
#include "screens/home_screen/home_keys.h"

#include <gdk/gdkkeysyms.h>

#include "platform/window_manager.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"

namespace sentrel {
namespace {

// Spawned with nobody awaiting it, so a failure ends here as a log line.
Task<void> toggleFullScreenNow() {
  try {
    const bool full = co_await window_manager::isFullScreen();
    co_await window_manager::setFullScreen(!full);
  } catch (const std::exception& e) {
    log::line(std::string("HomeScreen: cannot toggle full screen: ") + e.what());
  }
}

}  // namespace

HomeKeys::HomeKeys(Gtk::Widget& anchor, HomeKeyActions actions)
    : anchor_(anchor), actions_(std::move(actions)) {
  // The page is first drawn in an off-screen window, then moved into the
  // real one: follow it.
  hierarchy_ = anchor_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { hook(); });
  hook();
}

HomeKeys::~HomeKeys() {
  // First, so that no later hierarchy change can hook a window on an object being destroyed.
  hierarchy_.disconnect();
  unhook();
}

void HomeKeys::unhook() {
  if (!window_) return;
  g_signal_handler_disconnect(window_, handler_);
  // Before window_ is cleared: GLib needs the object and the same address that hook() registered.
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  window_ = nullptr;
}

void HomeKeys::hook() {
  GtkWidget* top = gtk_widget_get_toplevel(anchor_.gobj());
  if (!GTK_IS_WINDOW(top) || GTK_IS_OFFSCREEN_WINDOW(top)) top = nullptr;
  // Still the same window: connecting again would run each action twice per press.
  if (top == window_) return;
  unhook();
  window_ = top;
  if (!window_) return;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // Before the window's own handling: these keys act wherever the focus is.
  handler_ = g_signal_connect(window_, "key-press-event",
                              G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) {
                                return static_cast<gboolean>(static_cast<HomeKeys*>(data)->handle(
                                    event->keyval, static_cast<GdkModifierType>(event->state)));
                              }),
                              this);
}

bool HomeKeys::handle(guint keyval, GdkModifierType state) {
  // Shortcuts of the desktop and of other programs keep their modifiers.
  if (state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return false;
  switch (keyval) {
    case GDK_KEY_F11:
      if (actions_.toggleFullScreen) actions_.toggleFullScreen();
      return true;
    case GDK_KEY_F5:
      if (actions_.refresh) actions_.refresh();
      return true;
    case GDK_KEY_Escape:
    case GDK_KEY_BackSpace:
      // False when nothing was closed, which lets the key go on to the window's own handling.
      return actions_.closePage && actions_.closePage();
    default:
      return false;
  }
}

void HomeKeys::toggleFullScreen() { spawn(toggleFullScreenNow()); }

}  // namespace sentrel
