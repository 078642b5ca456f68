#include "screens/home_screen/connection_indicator.h"

#include "ui/palette.h"

namespace sentrel::home {

ConnectionIndicator::ConnectionIndicator(NtfySseService& service)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      service_(service),
      text_("SSE"),
      dot_({.color = palette::red, .diameter = 14, .glowOpacity = 50, .glowBlur = 10}),
      listener_(service, [this] { rebuild(); }) {
  get_style_context()->add_class("sse-indicator");
  text_.get_style_context()->add_class("sse-text");
  pack_start(text_, false, false);
  pack_start(dot_, false, false);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  show_all();
  connected_ = !service_.connected();  // force the first rebuild to apply
  rebuild();
}

void ConnectionIndicator::rebuild() {
  const bool connected = service_.connected();
  if (connected == connected_) return;
  connected_ = connected;
  const auto color = connected ? palette::green : palette::red;
  ui::setTextColor(text_, palette::withOpacity(color, 60));
  dot_.setColor(color);
}

}  // namespace sentrel::home
