/*
 * Shows a count of missed alerts over a fixed hint; setCount may be called again to replace the
 * number.
 */
#include "screens/home_screen/missed_banner.h"

#include "ui/text_color.h"

namespace sentrel::home {

std::string missedBannerText(int count) {
  // Only exactly 1 takes the singular: 1 gives "1 alert while ...", 0 gives "0 alerts while ...".
  return std::to_string(count) + (count == 1 ? " alert" : " alerts") +
         " while Sentrel was not running";
}

MissedBanner::MissedBanner()
    : ui::TintedButton({.radius = 18, .padding = 18, .backdrop = true}, "alert-high"),
      hint_("TAP FOR THE ALERT HISTORY") {
  get_style_context()->add_class("missed-banner");
  text_.get_style_context()->add_class("alert-title");
  hint_.get_style_context()->add_class("alert-dismiss");
  text_.set_justify(Gtk::JUSTIFY_CENTER);
  text_.set_line_wrap(true);
  ui::setColorClass(hint_, "alert-high");
  column_.pack_start(text_, false, false);
  column_.pack_start(hint_, false, false);
  add(column_);
  column_.show_all();
}

void MissedBanner::setCount(int count) {
  // The visible text and the spoken name come from the same function, so they cannot drift apart.
  text_.set_text(missedBannerText(count));
  ui::setAccessibleName(*this, missedBannerText(count) + ". Tap for the alert history");
}

}  // namespace sentrel::home
