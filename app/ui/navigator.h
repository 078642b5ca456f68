// A stack of pages: the top one is shown, the ones below stay alive (their
// listeners and timers keep running) until they are popped.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

class Navigator : public Gtk::Stack {
 public:
  Navigator();
  ~Navigator() override;

  // Shows the page above the current one; the navigator owns it.
  void push(std::unique_ptr<Gtk::Widget> page);
  // Removes the top page (never the bottom one). The page is destroyed on the
  // next turn of the main loop, so a page may pop itself from its own handler.
  bool pop();

  std::size_t depth() const { return pages_.size(); }
  Gtk::Widget* top() const { return pages_.empty() ? nullptr : pages_.back().get(); }

  // The navigator the widget lives in, or nullptr.
  static Navigator* of(Gtk::Widget& widget);

 private:
  std::vector<std::unique_ptr<Gtk::Widget>> pages_;
  std::vector<std::unique_ptr<Gtk::Widget>> popped_;
  IdleWork reaper_;
};

}  // namespace sentrel::ui
