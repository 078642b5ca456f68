#include "screens/home_screen/connection_indicator.h"

#include "settings/app_settings.h"
#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {

ConnectionIndicator::ConnectionIndicator(NtfySseService& service)
    : service_(service),
      text_("SSE"),
      dot_({.diameter = 14, .glowOpacity = 50, .glowBlur = 10}, "disconnected"),
      listener_(service, [this] { rebuild(); }) {
  get_style_context()->add_class("sse-indicator");
  get_style_context()->add_class("tinted");
  set_relief(Gtk::RELIEF_NONE);
  signal_clicked().connect([this] { ui::runAction(GTK_WIDGET(gobj())); });
  text_.get_style_context()->add_class("sse-text");
  row_.pack_start(text_, false, false);
  row_.pack_start(dot_, false, false);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  row_.set_halign(Gtk::ALIGN_END);
  column_.pack_start(row_, false, false);
  // A refusal in words under the dot: kept narrow, clear of the deploy card.
  ui::styleLabel(problem_, "sse-problem", "disconnected");
  ui::limitLines(problem_, 2);
  problem_.set_max_width_chars(22);
  problem_.set_justify(Gtk::JUSTIFY_RIGHT);
  problem_.set_xalign(1);
  problem_.set_halign(Gtk::ALIGN_END);
  problem_.set_no_show_all(true);
  column_.pack_start(problem_, false, false);
  add(column_);
  show_all();
  connected_ = !service_.connected();  // force the first rebuild to apply
  rebuild();
}

void ConnectionIndicator::rebuild() {
  const bool connected = service_.connected();
  const bool setUp = !appSettings().ntfyBaseUrl.empty();
  const std::string problem = connected ? "" : service_.problem();
  if (connected == connected_ && setUp == setUp_ && problem == shownProblem_) return;
  connected_ = connected;
  setUp_ = setUp;
  shownProblem_ = problem;
  ui::setText(problem_, problem);
  problem_.set_visible(!problem.empty());
  // A stream that is not set up is not down: grey, and it says so.
  const char* state = !setUp ? "not-set-up" : connected ? "connected" : "disconnected";
  // The theme shows the state's colour at 60 % on the indicator's text.
  ui::setColorClass(text_, state);
  text_.set_text(setUp ? "SSE" : "SSE not set up");
  dot_.setColorClass(state);
  ui::setAccessibleName(
      *this, std::string("Alert history. Alert stream: ") + (!setUp             ? "not set up"
                                                             : connected        ? "connected"
                                                             : !problem.empty() ? problem
                                                                                : "down"));
}

}  // namespace sentrel::home
