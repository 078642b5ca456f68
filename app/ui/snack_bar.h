// Transient messages at the bottom of the window: each is shown for a few
// seconds, one after the other in the order they were asked for.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

class SnackBar : public Gtk::Revealer {
 public:
  explicit SnackBar(std::chrono::milliseconds duration = std::chrono::seconds(3));

  void showMessage(const std::string& text);

  // What is on screen now, if anything, and how many wait behind it.
  std::optional<std::string> current() const { return current_; }
  std::size_t waiting() const { return queue_.size(); }

  // The snack bar of the window holding the widget, or nullptr.
  static SnackBar* of(Gtk::Widget& widget);

 protected:
  void on_realize() override;

 private:
  void next();

  std::chrono::milliseconds duration_;
  Gtk::Box box_;
  Gtk::Label label_;
  std::deque<std::string> queue_;
  std::optional<std::string> current_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace sentrel::ui
