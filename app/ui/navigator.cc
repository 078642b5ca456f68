/*
 * Shows the last page of a stack it owns; a popped page leaves the screen at once but is destroyed
 * later, from reaper_.
 */
#include "ui/navigator.h"

#include "ui/app_frame.h"

namespace sentrel::ui {

Navigator::Navigator() {
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  set_hexpand(true);
  set_vexpand(true);
}

Navigator::~Navigator() {
  reaper_.cancel();
  for (auto& p : pages_) remove(*p);
  // Pages still stacked are destroyed top first, so none outlives a page below it.
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) it->reset();
}

void Navigator::push(std::unique_ptr<Gtk::Widget> page) {
  page->show();
  add(*page);
  set_visible_child(*page);
  pages_.push_back(std::move(page));
}

bool Navigator::pop() {
  if (pages_.size() <= 1) return false;
  auto page = std::move(pages_.back());
  pages_.pop_back();
  set_visible_child(*pages_.back());
  remove(*page);
  popped_.push_back(std::move(page));
  reaper_.queue([this] { popped_.clear(); });
  return true;
}

Navigator* Navigator::of(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* nav = dynamic_cast<Navigator*>(w)) return nav;
  }
  // Reached from a widget beside the navigator, such as the frame's snack bar.
  if (auto* frame = AppFrame::of(widget)) return &frame->navigator();
  return nullptr;
}

}  // namespace sentrel::ui
