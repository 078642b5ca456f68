#include "ui/gestures.h"

#include <cmath>
#include <vector>

namespace sentrel::ui {

// --- TapRecognizer -------------------------------------------------------------

TapRecognizer::TapRecognizer(Callbacks callbacks, GestureTiming timing)
    : callbacks_(std::move(callbacks)), timing_(timing) {}

void TapRecognizer::reset() {
  timer_.reset();
  phase_ = Phase::idle;
}

void TapRecognizer::press(double x, double y) {
  if (phase_ == Phase::waitSecond && std::hypot(x - x_, y - y_) <= timing_.slop * 2) {
    timer_.reset();
    phase_ = Phase::secondDown;
    return;
  }
  if (phase_ == Phase::waitSecond) {
    // Too far from the first tap to be its second half: the first one was a
    // tap of its own.
    timer_.reset();
    phase_ = Phase::idle;
    if (callbacks_.tap) callbacks_.tap(x_, y_);
  }
  phase_ = Phase::firstDown;
  x_ = x;
  y_ = y;
  timer_ = Timer::once(timing_.longPress, [this] {
    if (phase_ != Phase::firstDown) return;
    if (callbacks_.longPress && callbacks_.longPress(x_, y_)) phase_ = Phase::consumed;
  });
}

void TapRecognizer::move(double x, double y) {
  if ((phase_ == Phase::firstDown || phase_ == Phase::secondDown) &&
      std::hypot(x - x_, y - y_) > timing_.slop) {
    timer_.reset();
    phase_ = Phase::consumed;  // a drag, not a tap
  }
}

void TapRecognizer::release(double x, double y) {
  move(x, y);
  switch (phase_) {
    case Phase::firstDown:
      phase_ = Phase::waitSecond;
      timer_ = Timer::once(timing_.doubleTap, [this] {
        const double x = x_, y = y_;
        reset();
        if (callbacks_.tap) callbacks_.tap(x, y);
      });
      break;
    case Phase::secondDown:
      reset();
      if (callbacks_.doubleTap) callbacks_.doubleTap(x_, y_);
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
      onDoubleTap_(std::move(onDoubleTap)),
      recognizer_({.tap =
                       [this](double x, double y) {
                         if (auto action = actionAt(x, y); action && action->tap) action->tap();
                       },
                   .doubleTap =
                       [this](double, double) {
                         if (onDoubleTap_) onDoubleTap_();
                       },
                   .longPress =
                       [this](double x, double y) {
                         auto action = actionAt(x, y);
                         if (!action || !action->longPress) return false;
                         action->longPress();
                         return true;
                       }},
                  timing) {
  root_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                   Gdk::TOUCH_MASK);
  drag_ = Gtk::GestureDrag::create(root_);
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double x, double y) {
    startX_ = x;
    startY_ = y;
    recognizer_.press(x, y);
  });
  drag_->signal_drag_update().connect(
      [this](double dx, double dy) { recognizer_.move(startX_ + dx, startY_ + dy); });
  drag_->signal_drag_end().connect(
      [this](double dx, double dy) { recognizer_.release(startX_ + dx, startY_ + dy); });
  drag_->signal_cancel().connect([this](GdkEventSequence*) { recognizer_.cancel(); });
}

TapRouter::~TapRouter() = default;

std::optional<TapAction> TapRouter::actionAt(double x, double y) const {
  std::vector<GtkWidget*> widgets;
  collect(root_.gobj(), widgets);
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    HitTest* hit = targetOf(*it);
    if (!hit) continue;
    int ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(root_.gobj(), *it, 0, 0, &ox, &oy)) continue;
    const double wx = x + ox, wy = y + oy;
    if (wx < 0 || wy < 0 || wx >= gtk_widget_get_allocated_width(*it) ||
        wy >= gtk_widget_get_allocated_height(*it))
      continue;
    if (auto action = (*hit)(wx, wy)) return action;
  }
  return std::nullopt;
}

}  // namespace sentrel::ui
