#include "ui/gestures.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sentrel/engine/timer.h"
#include "ui/tiles.h"

namespace sentrel::ui {

bool DoubleTapRule::press(std::int64_t time, double x, double y) {
  const bool second = armed_ && time - time_ <= timing_.doubleTap.count() &&
                      std::hypot(x - x_, y - y_) <= 2 * timing_.slop;
  // The press after a double tap starts a new tap, not a second double tap.
  armed_ = !second;
  time_ = time;
  x_ = x;
  y_ = y;
  return second;
}

void DoubleTapRule::release(std::int64_t time) {
  if (armed_) time_ = time;
}

// A tap waiting out the double-tap time, holding its control weakly.
class DoubleTapPage::Waiting {
 public:
  Waiting(Gtk::Widget& control, std::function<void()> action) : action_(std::move(action)) {
    g_weak_ref_init(&control_, control.gobj());
  }
  ~Waiting() { g_weak_ref_clear(&control_); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  // A control that has left the screen meanwhile gets nothing.
  void run() {
    auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(&control_));
    const bool shown = widget && gtk_widget_is_drawable(widget);
    if (widget) g_object_unref(widget);
    if (shown && action_) action_();
  }

 private:
  GWeakRef control_;
  std::function<void()> action_;
};

namespace {

bool pointerClick() {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return false;
  const GdkEventType type = event->type;
  gdk_event_free(event);
  return type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_END;
}

}  // namespace

DoubleTapPage::DoubleTapPage(Gtk::Widget& root, std::function<void()> onDoubleTap,
                             GestureTiming timing)
    : timing_(timing), onDoubleTap_(std::move(onDoubleTap)), rule_(timing), root_(root) {
  root.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::TOUCH_MASK);
  press_ = Gtk::GestureMultiPress::create(root);
  // Before any control under the finger sees the press.
  press_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  press_->set_button(GDK_BUTTON_PRIMARY);
  press_->signal_pressed().connect([this](int, double x, double y) {
    pressed_.reset();
    longPressed_ = false;
    if (rule_.press(eventMs(), x, y)) {
      // The page's alone: the control below never sees this press.
      press_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
      wait_.reset();
      waiting_.reset();
      secondDown_ = true;
      secondX_ = x;
      secondY_ = y;
      return;
    }
    secondDown_ = false;
    // A tap still waiting was a tap of its own.
    if (waiting_) {
      wait_.reset();
      // Run from the loop: the press is still on its way to its control.
      whenIdle([waiting = std::shared_ptr<Waiting>(std::move(waiting_)),
                alive = std::weak_ptr<void>(alive_)] {
        if (!alive.expired()) waiting->run();
      });
    }
    if ((pressed_ = drawnAt(x, y))) {
      press_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
      pressX_ = x;
      pressY_ = y;
    }
  });
  press_->signal_released().connect([this](int, double x, double y) {
    if (std::exchange(secondDown_, false)) {
      if (std::hypot(x - secondX_, y - secondY_) <= timing_.slop && onDoubleTap_) onDoubleTap_();
      return;
    }
    rule_.release(eventMs());
    auto pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed || !area_) return;
    // The control is the one pressed; the finger must still be on it.
    auto here = drawnAt(x, y);
    if (std::hypot(x - pressX_, y - pressY_) > timing_.slop || !here || here->id != pressed->id)
      return;
    if (longPressed_) {
      // Acted on once the finger is up: a page that took the screen under a
      // held finger would leave GDK's pointer grab behind.
      whenIdle([action = pressed->longPress, alive = std::weak_ptr<void>(alive_)] {
        if (!alive.expired() && action) action();
      });
      return;
    }
    tapped(*area_, pressed->tap);
  });
  press_->signal_cancel().connect([this](GdkEventSequence*) {
    secondDown_ = false;
    pressed_.reset();
  });

  long_ = Gtk::GestureLongPress::create(root);
  long_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  long_->group(press_);
  int longPressTime = 500;
  g_object_get(gtk_widget_get_settings(root.gobj()), "gtk-long-press-time", &longPressTime,
               nullptr);
  g_object_set(long_->gobj(), "delay-factor",
               static_cast<double>(timing_.longPress.count()) / std::max(longPressTime, 1),
               nullptr);
  long_->signal_pressed().connect([this](double x, double y) {
    if (!pressed_ || !pressed_->longPress) return;
    auto here = drawnAt(x, y);
    if (here && here->id == pressed_->id) longPressed_ = true;
  });
}

void DoubleTapPage::setDrawnControls(Gtk::Widget& area, DrawnHit hit) {
  area_ = &area;
  hit_ = std::move(hit);
}

std::optional<DrawnControl> DoubleTapPage::drawnAt(double x, double y) const {
  if (!area_ || !hit_ || !area_->get_is_drawable()) return std::nullopt;
  // A press on a button above the area (a banner over the page) is the
  // button's; one that GDK gave the page itself, or the area, is looked up.
  if (const GdkEvent* event = press_->get_last_event(press_->get_current_sequence())) {
    GtkWidget* target = gtk_get_event_widget(const_cast<GdkEvent*>(event));
    if (target && target != root_.gobj() && target != area_->gobj() &&
        !gtk_widget_is_ancestor(target, area_->gobj()) &&
        !gtk_widget_is_ancestor(area_->gobj(), target))
      return std::nullopt;
  }
  int ax = 0, ay = 0;
  if (!root_.translate_coordinates(*area_, 0, 0, ax, ay)) return std::nullopt;
  const double px = x + ax, py = y + ay;
  if (px < 0 || py < 0 || px >= area_->get_allocated_width() || py >= area_->get_allocated_height())
    return std::nullopt;
  return hit_(px, py);
}

DoubleTapPage::~DoubleTapPage() = default;

void DoubleTapPage::setAction(Gtk::Button& button, std::function<void()> action) {
  ui::setAction(button, [this, alive = std::weak_ptr<void>(alive_), action](Gtk::Widget& self) {
    if (alive.expired()) return;
    if (pointerClick())
      tapped(self, action);
    else if (action)
      action();
  });
}

void DoubleTapPage::tapped(Gtk::Widget& control, std::function<void()> action) {
  // Taps end at their release, which a control took from the page.
  rule_.release(eventMs());
  waiting_ = std::make_unique<Waiting>(control, std::move(action));
  wait_ = Timer::once(timing_.doubleTap, [this] { flush(); });
}

void DoubleTapPage::flush() {
  auto waiting = std::move(waiting_);
  // A press still queued behind a busy loop cannot undo a tap that acted.
  if (waiting) rule_.acted();
  if (waiting) waiting->run();
}

// Taps are measured by when the operator pressed, not by when a busy loop got
// to the event: a slow frame must not join two taps into a double tap.
std::int64_t DoubleTapPage::eventMs() {
  const std::uint32_t time = gtk_get_current_event_time();
  if (eventClock_ < 0)
    eventClock_ = time;
  else
    eventClock_ += static_cast<std::int32_t>(time - lastEvent_);  // also across the wrap
  lastEvent_ = time;
  return eventClock_;
}

}  // namespace sentrel::ui
