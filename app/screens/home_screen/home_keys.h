// The keyboard of a wall PC, wherever the focus is: F11 toggles full screen,
// F5 refreshes as the double tap does, Escape or Backspace closes the page
// on top. Tab, Enter and Space are GTK's own.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace sentrel {

struct HomeKeyActions {
  std::function<void()> refresh;           // F5
  std::function<void()> toggleFullScreen;  // F11
  std::function<bool()> closePage;         // Escape, Backspace; false: nothing to close
};

class HomeKeys {
 public:
  // The keys are read on the window that holds anchor, whichever it is.
  HomeKeys(Gtk::Widget& anchor, HomeKeyActions actions);
  ~HomeKeys();
  HomeKeys(const HomeKeys&) = delete;
  HomeKeys& operator=(const HomeKeys&) = delete;

  // One key press; true when it was ours.
  bool handle(guint keyval, GdkModifierType state);
  // The window manager's full screen, on or off.
  static void toggleFullScreen();

 private:
  void hook();
  void unhook();

  Gtk::Widget& anchor_;
  HomeKeyActions actions_;
  GtkWidget* window_ = nullptr;  // weak
  gulong handler_ = 0;
  sigc::connection hierarchy_;
};

}  // namespace sentrel
