// The "SSE" indicator at the top right: follows the alert stream on its own,
// and opens the alert history when tapped.
#pragma once

#include <gtkmm.h>

#include "sentrel/engine/notifier.h"
#include "services/ntfy_sse_service.h"
#include "ui/tiles.h"

namespace sentrel::home {

class ConnectionIndicator : public Gtk::Button {
 public:
  explicit ConnectionIndicator(NtfySseService& service);

  bool showsConnected() const { return connected_; }
  // Why the stream is refused, as shown under it; "" when nothing is.
  std::string problemText() const { return problem_.get_visible() ? problem_.get_text() : ""; }

 private:
  void rebuild();

  NtfySseService& service_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label problem_;
  Gtk::Label text_;
  ui::Dot dot_;
  bool connected_ = false;
  bool setUp_ = true;
  std::string shownProblem_;
  ListenerHandle listener_;
};

}  // namespace sentrel::home
