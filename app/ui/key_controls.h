// The keyboard of a wall PC: F11 toggles full screen, F5 refreshes, Escape
// or Backspace closes the current page, Tab and Shift+Tab move the focus
// over the current page's controls (with a visible ring), Enter or Space
// acts on the focused control as a tap would.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace sentrel::ui {

struct KeyActions {
  std::function<void()> refresh;           // F5
  std::function<void()> toggleFullScreen;  // F11
};

class KeyControls {
 public:
  // anchor: the bottom page; the keys are read on its window, the pages
  // above it are those of its navigator.
  KeyControls(Gtk::Widget& anchor, KeyActions actions);
  ~KeyControls();
  KeyControls(const KeyControls&) = delete;
  KeyControls& operator=(const KeyControls&) = delete;

  // Handles one key press; true when it was ours.
  bool handle(guint keyval, GdkModifierType state);

  // The control that holds the keyboard focus on the current page, if any.
  Gtk::Widget* focusedControl() const;

 private:
  void hook();
  Gtk::Widget* currentPage() const;
  void moveFocus(bool forward);

  Gtk::Widget& anchor_;
  KeyActions actions_;
  GtkWidget* window_ = nullptr;  // weak
  gulong handler_ = 0;
  sigc::connection hierarchy_;
};

}  // namespace sentrel::ui
