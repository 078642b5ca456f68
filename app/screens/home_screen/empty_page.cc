/*
 * Lays out a bar with a back button and a title, and leaves the rest of the page blank.
 */
#include "screens/home_screen/empty_page.h"

#include "ui/navigator.h"
#include "ui/palette.h"

namespace sentrel::home {

EmptyPage::EmptyPage(const std::string& title)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      backIcon_("arrow_back", 28, palette::white),
      title_(title) {
  get_style_context()->add_class("sentrel-page");
  title_.get_style_context()->add_class("page-title");
  back_.set_relief(Gtk::RELIEF_NONE);
  back_.add(backIcon_);
  back_.set_tooltip_text("Back");
  back_.signal_clicked().connect([this] {
    // The navigator is looked up at the click, since the page has no parent yet while it is being
    // constructed.
    if (auto* nav = ui::Navigator::of(*this)) nav->pop();
  });
  bar_.set_margin_top(12);
  bar_.set_margin_start(12);
  bar_.pack_start(back_, false, false);
  bar_.pack_start(title_, false, false);
  pack_start(bar_, false, false);
  show_all();
}

}  // namespace sentrel::home
