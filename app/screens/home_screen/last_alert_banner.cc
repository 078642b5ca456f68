/*
 * Shows one alert as a tinted button with a title, a message and a dismiss hint. The constructor
 * builds the labels and makes them visible once; each setAlert then replaces texts and colours and
 * hides whichever of title and message is empty.
 */
#include "screens/home_screen/last_alert_banner.h"

#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {

std::string alertClass(std::int64_t priority) {
  // Only 5 and 4 stand out; any other value, even one out of range, is normal.
  if (priority == 5) return "alert-urgent";
  if (priority == 4) return "alert-high";
  return "alert-normal";
}

LastAlertBanner::LastAlertBanner()
    : ui::TintedButton({.radius = 18, .padding = 18, .backdrop = true}, "alert-normal"),
      dismiss_("TAP TO DISMISS") {
  get_style_context()->add_class("alert-banner");
  title_.get_style_context()->add_class("alert-title");
  message_.get_style_context()->add_class("alert-message");
  dismiss_.get_style_context()->add_class("alert-dismiss");
  for (Gtk::Label* l : {&title_, &message_}) {
    l->set_justify(Gtk::JUSTIFY_CENTER);
    ui::limitLines(*l, 2);
    column_.pack_start(*l, false, false);
  }
  ui::setColorClass(message_, "white-70");
  column_.pack_start(dismiss_, false, false);
  add(column_);
  column_.show_all();
}

void LastAlertBanner::setAlert(const AlertEvent& alert) {
  setTint(alertClass(alert.priority));
  ui::setText(title_, alert.title);
  title_.set_visible(!alert.title.empty());
  // A late alert says so before its own words.
  std::string message = alert.message;
  // A missed alert without a message still shows its missed text, with no separator.
  if (alert.missed != AlertMissed::No)
    message = message.empty() ? alert.missedText() : alert.missedText() + " · " + message;
  ui::setText(message_, message);
  message_.set_visible(!message.empty());
  ui::setColorClass(dismiss_, alertClass(alert.priority));
  // Uses the combined message, so a screen reader hears the missed text too.
  ui::setAccessibleName(*this, "Alert: " + alert.title + (message.empty() ? "" : ". " + message) +
                                   ". Tap to dismiss");
}

}  // namespace sentrel::home
