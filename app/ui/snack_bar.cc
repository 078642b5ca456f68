/*
 * Shows queued messages one at a time. showMessage starts the chain when nothing is current; after
 * that each timer calls next, which shows the following message or hides the bar once the queue is
 * empty.
 */
#include "ui/snack_bar.h"

#include "ui/app_frame.h"
#include "ui/page_kit.h"

namespace sentrel::ui {

SnackBar::SnackBar(std::chrono::milliseconds duration) : duration_(duration) {
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  set_transition_duration(150);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_margin_bottom(24);
  box_.get_style_context()->add_class("snack-bar");
  label_.get_style_context()->add_class("snack-bar-text");
  // Set before limitLines, which keeps a width bound it finds.
  label_.set_max_width_chars(60);
  limitLines(label_, 3);
  box_.pack_start(label_, true, true);
  add(box_);
  box_.show_all();
  set_reveal_child(false);
  set_no_show_all(false);
}

namespace {

void passThrough(GdkWindow* window) {
  gdk_window_set_pass_through(window, TRUE);
  for (GList* l = gdk_window_peek_children(window); l; l = l->next)
    passThrough(static_cast<GdkWindow*>(l->data));
}

}  // namespace

void SnackBar::on_realize() {
  // The base class creates the windows, so it has to run before they can be changed.
  Gtk::Revealer::on_realize();
  // The frame's pass-through covers only its own window: the revealer's
  // windows would still take the taps meant for the page below, also while
  // nothing is shown.
  passThrough(get_window()->gobj());
}

void SnackBar::showMessage(const std::string& text) {
  queue_.push_back(text);
  if (!current_) next();
}

void SnackBar::next() {
  if (queue_.empty()) {
    // With current_ empty the next showMessage starts at once. The label keeps its text, so the
    // last message stays readable while the bar fades out.
    current_.reset();
    set_reveal_child(false);
    return;
  }
  current_ = queue_.front();
  queue_.pop_front();
  label_.set_text(*current_);
  set_reveal_child(true);
  timer_ = Timer::once(duration_, [this] { next(); });
}

SnackBar* SnackBar::of(Gtk::Widget& widget) {
  auto* frame = AppFrame::of(widget);
  return frame ? &frame->snackBar() : nullptr;
}

}  // namespace sentrel::ui
