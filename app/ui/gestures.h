// What GTK's buttons do not give a page: a double tap anywhere on it, also
// over its buttons, and taps and a long press on controls drawn by hand (the
// hub's ring and disc), found by their geometry. A double tap over a control
// is the page's gesture and never also the control's tap, so a pointer's tap
// waits out the double-tap time before it acts; keys and assistive clients
// act at once.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

struct GestureTiming {
  std::chrono::milliseconds doubleTap{300};  // from the end of the first tap to the second
  std::chrono::milliseconds longPress{500};
  double slop = 18;  // pixels a press may move and still be a tap
};

// Whether a press is the second half of a double tap, from the times (ms) and
// places of the presses and releases alone: a finger's taps on a wall display
// land a little apart, and the second must come soon after the first ends.
class DoubleTapRule {
 public:
  explicit DoubleTapRule(GestureTiming timing) : timing_(timing) {}
  // One press; true for a second half.
  bool press(std::int64_t time, double x, double y);
  // The end of the press before (unknown when a control took it: its press counts).
  void release(std::int64_t time);
  // The tap before has acted: the next press starts a new one.
  void acted() { armed_ = false; }

 private:
  GestureTiming timing_;
  bool armed_ = false;  // the last press may start a double tap
  std::int64_t time_ = 0;
  double x_ = 0, y_ = 0;
};

// A control drawn by hand, found under a point of its area.
struct DrawnControl {
  int id = 0;  // the same control at the press and at the release
  std::function<void()> tap;
  std::function<void()> longPress;  // none: a long press is a tap
};
// The drawn control at a point of the area's coordinates, if any.
using DrawnHit = std::function<std::optional<DrawnControl>(double x, double y)>;

class DoubleTapPage {
 public:
  // root must have its own window (a windowed event box) so that it sees
  // every press on the page, also those over its children.
  DoubleTapPage(Gtk::Widget& root, std::function<void()> onDoubleTap, GestureTiming timing = {});
  ~DoubleTapPage();
  DoubleTapPage(const DoubleTapPage&) = delete;
  DoubleTapPage& operator=(const DoubleTapPage&) = delete;

  // The button's click, Enter, Space or an assistive client's "click" runs
  // action (see setAction); a pointer's click runs it once no second tap can
  // follow, and only while the button is still on screen.
  void setAction(Gtk::Button& button, std::function<void()> action);
  // The area's drawn controls take the presses on them; the page's own
  // gesture finds them, as GDK may hand a press over the area to the page.
  void setDrawnControls(Gtk::Widget& area, DrawnHit hit);

 private:
  class Waiting;
  // A pointer's tap on control: waits out the double-tap time.
  void tapped(Gtk::Widget& control, std::function<void()> action);
  void flush();
  std::optional<DrawnControl> drawnAt(double x, double y) const;

  GestureTiming timing_;
  std::function<void()> onDoubleTap_;
  DoubleTapRule rule_;
  Gtk::Widget& root_;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;
  Glib::RefPtr<Gtk::GestureLongPress> long_;
  Gtk::Widget* area_ = nullptr;
  DrawnHit hit_;
  std::optional<DrawnControl> pressed_;  // the drawn control under the press
  double pressX_ = 0, pressY_ = 0;
  bool longPressed_ = false;
  bool secondDown_ = false;
  double secondX_ = 0, secondY_ = 0;
  std::unique_ptr<Waiting> waiting_;
  std::unique_ptr<Timer> wait_;
  // The current event's time, unwrapped from X's 32-bit milliseconds.
  std::int64_t eventMs();
  std::uint32_t lastEvent_ = 0;
  std::int64_t eventClock_ = -1;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace sentrel::ui
