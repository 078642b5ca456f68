// Taps, double taps and long presses for a whole page.
//
// A page has one TapRouter. The control a tap acts on is the topmost one under
// the finger at the press: nothing that appears, moves or re-sorts afterwards
// can take the tap, and a control that has left the screen by the time the tap
// acts gets nothing. Where the page has a double-tap action, a double tap
// anywhere, also over a control, runs it, and a single tap acts only once no
// second tap can follow; elsewhere a tap acts at its release and two quick
// taps are two taps. A long press runs the long-press action of the control
// pressed, if it has one.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace sentrel::ui {

// Runs fn once after the delay unless the returned handle is released first.
// Tests inject a clock they advance by hand.
using GestureClock =
    std::function<std::shared_ptr<void>(std::chrono::milliseconds delay, std::function<void()> fn)>;
// The GLib main loop's clock.
GestureClock mainLoopClock();

struct GestureTiming {
  std::chrono::milliseconds doubleTap{300};  // from the first release to the second press
  std::chrono::milliseconds longPress{500};
  double slop = 18;    // pixels a press may move and still be a tap
  GestureClock clock;  // none: the main loop's
};

struct TapAction {
  std::function<void()> tap;
  std::function<void()> longPress;
};

// The control found under the finger at a press.
struct PressedControl {
  TapAction action;
  // Whether a point of the page still lies on the control.
  std::function<bool(double x, double y)> contains;
  // Whether the control is still on screen.
  std::function<bool()> shown;
};

// The recogniser on its own, fed with presses and releases in page
// coordinates (the press count is the one GTK's multi-press controller gives).
class TapRecognizer {
 public:
  struct Callbacks {
    std::function<std::optional<PressedControl>(double x, double y)> controlAt;
    // None: the surface has no double tap, and taps act at release.
    std::function<void()> doubleTap;
  };
  TapRecognizer(Callbacks callbacks, GestureTiming timing = {});

  void press(double x, double y, int count = 1);
  void release(double x, double y);
  // The long-press time has passed with the finger down; true when a
  // long-press action ran (the press then ends as nothing).
  bool longPress();
  void cancel();
  // A single tap waits for a possible second one.
  bool waiting() const { return phase_ == Phase::waitSecond; }
  bool hasDoubleTap() const { return static_cast<bool>(callbacks_.doubleTap); }

 private:
  enum class Phase { idle, firstDown, waitSecond, secondDown, consumed };
  void reset();
  void runPending();
  static void run(const std::optional<PressedControl>& control);

  Callbacks callbacks_;
  GestureTiming timing_;
  Phase phase_ = Phase::idle;
  double x_ = 0, y_ = 0;                   // where the press was
  std::optional<PressedControl> pressed_;  // under the finger at the press
  std::optional<PressedControl> pending_;  // a single tap waiting out the double tap
  std::shared_ptr<void> wait_;
};

// Which action a control offers at a point of its own coordinates, if any.
using HitTest = std::function<std::optional<TapAction>(double x, double y)>;

// Makes the widget a control: a tap anywhere on it runs tap.
void setTapTarget(Gtk::Widget& widget, std::function<void()> tap,
                  std::function<void()> longPress = nullptr);
// Makes the widget a control whose action depends on where it is tapped.
void setTapTarget(Gtk::Widget& widget, HitTest hit);
void clearTapTarget(Gtk::Widget& widget);
// The widget's own action at a point of its coordinates: none when it is no
// control or offers nothing there (keys act on a control through it).
std::optional<TapAction> tapActionOf(Gtk::Widget& widget, double x, double y);

class TapRouter {
 public:
  // root must have its own window (a windowed event box) so that it sees
  // every press on the page, also the ones over its children.
  TapRouter(Gtk::Widget& root, std::function<void()> onDoubleTap, GestureTiming timing = {});
  ~TapRouter();

  // The topmost control's action at a point of the root's coordinates.
  std::optional<TapAction> actionAt(double x, double y) const;
  // The topmost control at that point, held weakly until the tap acts.
  std::optional<PressedControl> controlAt(double x, double y) const;
  TapRecognizer& recognizer() { return recognizer_; }

 private:
  std::function<void()> deferred(std::function<void()> action) const;

  Gtk::Widget& root_;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);  // expires with the router
  TapRecognizer recognizer_;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;
  Glib::RefPtr<Gtk::GestureLongPress> long_;
};

}  // namespace sentrel::ui
