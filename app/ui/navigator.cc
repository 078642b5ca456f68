/*
 * Keeps pages in a Gtk::Stack and in a vector that owns them, the last one being visible. A popped
 * page leaves the stack at once but waits in popped_ until an idle callback destroys it.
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
  // A pending callback would otherwise run on a destroyed navigator.
  if (reaper_) g_source_remove(reaper_);
  for (auto& p : pages_) remove(*p);
  // Pages go from the top down, so a page never outlives the ones below it.
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) it->reset();
}

void Navigator::push(std::unique_ptr<Gtk::Widget> page) {
  // A stack only switches to a child that is itself visible.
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
  // Several pops before the loop turns share one callback.
  if (!reaper_) {
    reaper_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Navigator*>(data);
          self->reaper_ = 0;
          self->popped_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return true;
}

Navigator* Navigator::of(Gtk::Widget& widget) {
  // The nearest enclosing navigator wins, the widget itself included; the frame's is the fallback.
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (auto* nav = dynamic_cast<Navigator*>(w)) return nav;
  }
  if (auto* frame = AppFrame::of(widget)) return &frame->navigator();
  return nullptr;
}

}  // namespace sentrel::ui
