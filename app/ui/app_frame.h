// The application frame: the page navigator with the snack bar above it.
#pragma once

#include <gtkmm.h>

#include "ui/navigator.h"
#include "ui/snack_bar.h"

namespace sentrel::ui {

class AppFrame : public Gtk::Overlay {
 public:
  // home: the bottom page, owned by the navigator.
  explicit AppFrame(std::unique_ptr<Gtk::Widget> home);

  Navigator& navigator() { return navigator_; }
  SnackBar& snackBar() { return snackBar_; }

  // The frame holding the widget, or nullptr.
  static AppFrame* of(Gtk::Widget& widget);

 private:
  Navigator navigator_;
  SnackBar snackBar_;
};

}  // namespace sentrel::ui
