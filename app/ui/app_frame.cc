/*
 * Stacks the snack bar over the page navigator; a widget finds its frame by climbing its parents.
 */
#include "ui/app_frame.h"

namespace sentrel::ui {

AppFrame::AppFrame(std::unique_ptr<Gtk::Widget> home) {
  get_style_context()->add_class("sentrel-page");
  add(navigator_);
  add_overlay(snackBar_);
  // Lets clicks over the snack bar's area reach the page beneath.
  set_overlay_pass_through(snackBar_, true);
  navigator_.push(std::move(home));
  navigator_.show();
  snackBar_.show();
}

AppFrame* AppFrame::of(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* frame = dynamic_cast<AppFrame*>(w)) return frame;
  }
  return nullptr;
}

}  // namespace sentrel::ui
