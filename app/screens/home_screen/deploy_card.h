// The deploy card across the top of the home page.
#pragma once

#include <gtkmm.h>

#include <string>

#include "services/alert_event.h"
#include "ui/icons.h"
#include "ui/tiles.h"

namespace sentrel::home {

// The title without its deploy tag: the first "[DEPLOY...]" at the very start
// (letters, digits or underscores inside the brackets) and the blanks after it.
std::string deployTitle(const std::string& title);
bool deployFailed(const AlertEvent& event);

class DeployCard : public ui::TintedButton {
 public:
  DeployCard();
  // _buildDeployCard: shows the event.
  void setEvent(const AlertEvent& event);

  std::string titleText() const { return title_.get_text(); }
  std::string messageText() const { return message_.get_visible() ? message_.get_text() : ""; }
  const ui::Icon& icon() const { return icon_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 20};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  ui::Icon icon_;
  Gtk::Label title_;
  Gtk::Label message_;
};

}  // namespace sentrel::home
