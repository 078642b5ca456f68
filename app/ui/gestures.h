// Taps, double taps and long presses for a whole page.
//
// A page has one TapRouter. A double tap anywhere on the page, also over a
// control, runs the page's double-tap action. A single tap runs the action of
// the topmost control under it, but only once no second tap can follow, so
// the first half of a double tap never acts on a control. A long press runs
// the long-press action of the topmost control under it, if it has one.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

struct GestureTiming {
  std::chrono::milliseconds doubleTap{300};  // from the first release to the second press
  std::chrono::milliseconds longPress{500};
  double slop = 18;  // pixels a press may move and still be a tap
};

// The recogniser on its own, fed with presses and releases in page coordinates.
class TapRecognizer {
 public:
  struct Callbacks {
    std::function<void(double x, double y)> tap;
    std::function<void(double x, double y)> doubleTap;
    // Returns whether a long-press action ran; if none did, the press can
    // still end as a tap.
    std::function<bool(double x, double y)> longPress;
  };
  TapRecognizer(Callbacks callbacks, GestureTiming timing = {});

  void press(double x, double y);
  void move(double x, double y);
  void release(double x, double y);
  void cancel();

 private:
  enum class Phase { idle, firstDown, waitSecond, secondDown, consumed };
  void reset();

  Callbacks callbacks_;
  GestureTiming timing_;
  Phase phase_ = Phase::idle;
  double x_ = 0, y_ = 0;  // where the first press was
  std::unique_ptr<Timer> timer_;
};

struct TapAction {
  std::function<void()> tap;
  std::function<void()> longPress;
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

 private:
  Gtk::Widget& root_;
  std::function<void()> onDoubleTap_;
  TapRecognizer recognizer_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double startX_ = 0, startY_ = 0;
};

}  // namespace sentrel::ui
