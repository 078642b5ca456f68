// The wall's silence, at the top right under the alert stream's indicator: a
// speaker, struck through with the minutes left while silenced. A tap opens
// a small menu: 15 minutes, an hour, and sound on again while silenced.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ui/gestures.h"
#include "ui/icons.h"

namespace sentrel::home {

struct SilenceActions {
  std::function<void(std::chrono::minutes)> silence;
  std::function<void()> lift;
};

class SilenceControl : public Gtk::Box {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr std::chrono::minutes kShort{15}, kLong{60};

  SilenceControl(ui::DoubleTapPage& taps, SilenceActions actions);

  // Shows the silence until `until` (none: sound on), as seen at `now`.
  // Returns when the minutes left next change, if they do.
  std::optional<Clock::time_point> update(std::optional<Clock::time_point> until,
                                          Clock::time_point now);

  Gtk::Button& button() { return button_; }
  Gtk::Button& shortChoice() { return short_; }
  Gtk::Button& longChoice() { return long_; }
  Gtk::Button& liftChoice() { return lift_; }
  bool menuShown() const { return menu_.get_visible(); }
  const ui::Icon& icon() const { return icon_; }
  std::string leftText() const { return left_.get_text(); }
  std::string untilText() const { return until_.get_text(); }

 private:
  void showMenu(bool shown);

  SilenceActions actions_;
  Gtk::Button button_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  ui::Icon icon_;
  Gtk::Label left_;
  Gtk::Box menu_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label until_;
  Gtk::Button short_, long_, lift_;
};

}  // namespace sentrel::home
