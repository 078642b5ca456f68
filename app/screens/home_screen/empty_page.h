// A page with only a way back: what the hub's openers push until the page
// they stand for exists.
#pragma once

#include <gtkmm.h>

#include <string>

#include "ui/icons.h"

namespace sentrel::home {

class EmptyPage : public Gtk::Box {
 public:
  explicit EmptyPage(const std::string& title);

 private:
  Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button back_;
  ui::Icon backIcon_;
  Gtk::Label title_;
};

}  // namespace sentrel::home
