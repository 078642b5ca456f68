#include "ui/gestures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

GestureClock mainLoopClock() {
  return [](std::chrono::milliseconds delay, std::function<void()> fn) -> std::shared_ptr<void> {
    return std::shared_ptr<Timer>(Timer::once(delay, std::move(fn)));
  };
}

// --- TapRecognizer -------------------------------------------------------------

TapRecognizer::TapRecognizer(Callbacks callbacks, GestureTiming timing)
    : callbacks_(std::move(callbacks)), timing_(std::move(timing)) {
  if (!timing_.clock) timing_.clock = mainLoopClock();
}

void TapRecognizer::reset() {
  wait_.reset();
  pending_.reset();
  pressed_.reset();
  phase_ = Phase::idle;
}

void TapRecognizer::run(const std::optional<PressedControl>& control) {
  if (control && control->action.tap && (!control->shown || control->shown()))
    control->action.tap();
}

void TapRecognizer::runPending() {
  auto control = std::move(pending_);
  reset();
  run(control);
}

void TapRecognizer::press(double x, double y, int count) {
  if (phase_ == Phase::waitSecond) {
    if (count >= 2 && callbacks_.doubleTap) {
      wait_.reset();
      phase_ = Phase::secondDown;
      return;
    }
    // Not the second half of a double tap: the first one was a tap of its own.
    runPending();
  }
  reset();
  phase_ = Phase::firstDown;
  x_ = x;
  y_ = y;
  // The control is chosen now, from what the operator saw at the press.
  if (callbacks_.controlAt) pressed_ = callbacks_.controlAt(x, y);
}

bool TapRecognizer::longPress() {
  if (phase_ != Phase::firstDown || !pressed_ || !pressed_->action.longPress) return false;
  if (pressed_->shown && !pressed_->shown()) return false;
  auto action = pressed_->action.longPress;
  phase_ = Phase::consumed;
  pressed_.reset();
  action();
  return true;
}

void TapRecognizer::release(double x, double y) {
  const bool moved = std::hypot(x - x_, y - y_) > timing_.slop;
  switch (phase_) {
    case Phase::firstDown: {
      if (moved) {
        reset();  // a drag, not a tap
        break;
      }
      std::optional<PressedControl> control = std::move(pressed_);
      pressed_.reset();
      if (control && control->contains && !control->contains(x, y)) control.reset();
      if (!callbacks_.doubleTap) {
        reset();
        run(control);
        break;
      }
      pending_ = std::move(control);
      phase_ = Phase::waitSecond;
      wait_ = timing_.clock(timing_.doubleTap, [this] { runPending(); });
      break;
    }
    case Phase::secondDown:
      reset();
      if (!moved && callbacks_.doubleTap) callbacks_.doubleTap();
      break;
    case Phase::consumed:
      reset();
      break;
    case Phase::idle:
    case Phase::waitSecond:
      break;
  }
}

void TapRecognizer::cancel() {
  if (phase_ != Phase::waitSecond) reset();
}

// --- tap targets --------------------------------------------------------------

namespace {

const char* const kTargetKey = "sentrel-tap-target";

HitTest* targetOf(GtkWidget* widget) {
  return static_cast<HitTest*>(g_object_get_data(G_OBJECT(widget), kTargetKey));
}

// Every widget below root in drawing order (parents before children, later
// siblings over earlier ones).
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_is_drawable(widget)) return;
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collect(child, *static_cast<std::vector<GtkWidget*>*>(data));
        },
        &out);
  }
}

// The point of root's coordinates in the widget's own, if it lies on it.
std::optional<std::pair<double, double>> pointIn(GtkWidget* root, GtkWidget* widget, double x,
                                                 double y) {
  int ox = 0, oy = 0;
  if (!gtk_widget_translate_coordinates(root, widget, 0, 0, &ox, &oy)) return std::nullopt;
  const double wx = x + ox, wy = y + oy;
  if (wx < 0 || wy < 0 || wx >= gtk_widget_get_allocated_width(widget) ||
      wy >= gtk_widget_get_allocated_height(widget))
    return std::nullopt;
  return std::pair{wx, wy};
}

// A widget held without keeping it alive.
class WeakWidget {
 public:
  explicit WeakWidget(GtkWidget* widget) { g_weak_ref_init(&ref_, widget); }
  ~WeakWidget() { g_weak_ref_clear(&ref_); }
  WeakWidget(const WeakWidget&) = delete;
  WeakWidget& operator=(const WeakWidget&) = delete;
  // A new reference, or null once the widget is gone.
  GtkWidget* get() { return static_cast<GtkWidget*>(g_weak_ref_get(&ref_)); }

 private:
  GWeakRef ref_;
};

}  // namespace

void setTapTarget(Gtk::Widget& widget, HitTest hit) {
  g_object_set_data_full(G_OBJECT(widget.gobj()), kTargetKey, new HitTest(std::move(hit)),
                         [](gpointer p) { delete static_cast<HitTest*>(p); });
}

void setTapTarget(Gtk::Widget& widget, std::function<void()> tap, std::function<void()> longPress) {
  setTapTarget(widget, [tap = std::move(tap), longPress = std::move(longPress)](double, double) {
    return std::optional<TapAction>(TapAction{tap, longPress});
  });
}

void clearTapTarget(Gtk::Widget& widget) {
  g_object_set_data(G_OBJECT(widget.gobj()), kTargetKey, nullptr);
}

std::optional<TapAction> tapActionOf(Gtk::Widget& widget, double x, double y) {
  HitTest* hit = targetOf(widget.gobj());
  if (!hit) return std::nullopt;
  return (*hit)(x, y);
}

// --- TapRouter -------------------------------------------------------------------

TapRouter::TapRouter(Gtk::Widget& root, std::function<void()> onDoubleTap, GestureTiming timing)
    : root_(root),
      recognizer_({.controlAt = [this](double x, double y) { return controlAt(x, y); },
                   .doubleTap = std::move(onDoubleTap)},
                  timing) {
  root_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                   Gdk::TOUCH_MASK);
  // GTK counts the presses; a second press within the double-tap time and
  // twice the slop of the first is the second half of a double tap. The
  // mouse's few pixels are too tight for a finger on a wall display.
  GtkSettings* settings = gtk_widget_get_settings(root_.gobj());
  g_object_set(settings, "gtk-double-click-distance", static_cast<int>(timing.slop * 2), nullptr);
  // GTK's count ends at the same time after the first press as the
  // recogniser's wait after the first release, never later.
  if (recognizer_.hasDoubleTap())
    g_object_set(settings, "gtk-double-click-time", static_cast<int>(timing.doubleTap.count()),
                 nullptr);

  press_ = Gtk::GestureMultiPress::create(root_);
  press_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  press_->set_button(GDK_BUTTON_PRIMARY);
  press_->signal_pressed().connect([this](int count, double x, double y) {
    // The page's own controls are GTK buttons, for the keyboard and
    // assistive clients; a finger's taps on this page are the recogniser's
    // alone, so that a double tap over a button is never also its click.
    press_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    recognizer_.press(x, y, count);
  });
  press_->signal_released().connect([this](int, double x, double y) { recognizer_.release(x, y); });
  press_->signal_cancel().connect([this](GdkEventSequence*) { recognizer_.cancel(); });

  long_ = Gtk::GestureLongPress::create(root_);
  long_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  long_->group(press_);
  int longPressTime = 500;
  g_object_get(settings, "gtk-long-press-time", &longPressTime, nullptr);
  g_object_set(long_->gobj(), "delay-factor",
               static_cast<double>(timing.longPress.count()) / std::max(longPressTime, 1), nullptr);
  long_->signal_pressed().connect([this](double, double) { recognizer_.longPress(); });
}

TapRouter::~TapRouter() = default;

std::optional<PressedControl> TapRouter::controlAt(double x, double y) const {
  std::vector<GtkWidget*> widgets;
  collect(root_.gobj(), widgets);
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    HitTest* hit = targetOf(*it);
    if (!hit) continue;
    auto at = pointIn(root_.gobj(), *it, x, y);
    if (!at) continue;
    auto action = (*hit)(at->first, at->second);
    if (!action) continue;
    auto widget = std::make_shared<WeakWidget>(*it);
    auto root = std::make_shared<WeakWidget>(root_.gobj());
    // Both hold a new reference to each widget, or null.
    auto both = [widget, root] {
      return std::pair<GtkWidget*, GtkWidget*>{widget->get(), root->get()};
    };
    auto release = [](std::pair<GtkWidget*, GtkWidget*> p) {
      if (p.first) g_object_unref(p.first);
      if (p.second) g_object_unref(p.second);
    };
    PressedControl control;
    control.action =
        TapAction{deferred(std::move(action->tap)), deferred(std::move(action->longPress))};
    control.contains = [both, release](double px, double py) {
      auto p = both();
      const bool on = p.first && p.second && pointIn(p.second, p.first, px, py).has_value();
      release(p);
      return on;
    };
    control.shown = [both, release] {
      auto p = both();
      const bool shown = p.first && p.second && gtk_widget_is_drawable(p.first) &&
                         (p.first == p.second || gtk_widget_is_ancestor(p.first, p.second));
      release(p);
      return shown;
    };
    return control;
  }
  return std::nullopt;
}

std::function<void()> TapRouter::deferred(std::function<void()> action) const {
  if (!action) return nullptr;
  // Run from the main loop once the pending events are delivered: an action
  // that closes or rebuilds the page must not pull its window from under
  // GTK while events for it are still queued.
  return [action = std::move(action), alive = std::weak_ptr<void>(alive_)] {
    auto* job = new std::function<void()>([action, alive] {
      if (!alive.expired()) action();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
}

std::optional<TapAction> TapRouter::actionAt(double x, double y) const {
  if (auto control = controlAt(x, y)) return control->action;
  return std::nullopt;
}

}  // namespace sentrel::ui
