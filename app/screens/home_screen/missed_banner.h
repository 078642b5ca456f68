// "N alerts while Sentrel was not running": one banner for everything the
// stream replayed at start, across the bottom of the home page; a tap opens
// the alert history.
#pragma once

#include <gtkmm.h>

#include "ui/tiles.h"

namespace sentrel::home {

std::string missedBannerText(int count);

class MissedBanner : public ui::TintedButton {
 public:
  MissedBanner();
  void setCount(int count);
  std::string text() const { return text_.get_text(); }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label text_;
  Gtk::Label hint_;
};

}  // namespace sentrel::home
