// The last alert, across the bottom of the home page.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

#include "services/alert_event.h"
#include "ui/tiles.h"

namespace sentrel::home {

// The colour class of an alert's priority: "alert-urgent" (5, red),
// "alert-high" (4, orange), else "alert-normal" (yellow).
std::string alertClass(std::int64_t priority);

class LastAlertBanner : public ui::TintedButton {
 public:
  LastAlertBanner();
  // _buildLastAlert: shows the alert.
  void setAlert(const AlertEvent& alert);

  std::string titleText() const { return title_.get_visible() ? title_.get_text() : ""; }
  std::string messageText() const { return message_.get_visible() ? message_.get_text() : ""; }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label title_;
  Gtk::Label message_;
  Gtk::Label dismiss_;
};

}  // namespace sentrel::home
