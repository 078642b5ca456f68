#include "ui/gestures.h"

#include <cmath>
#include <utility>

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

// The main loop's clock: what the operator's taps are measured in.
std::int64_t nowMs() { return g_get_monotonic_time() / 1000; }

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
    : timing_(timing), onDoubleTap_(std::move(onDoubleTap)), rule_(timing) {
  root.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::TOUCH_MASK);
  press_ = Gtk::GestureMultiPress::create(root);
  // Before any control under the finger sees the press.
  press_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  press_->set_button(GDK_BUTTON_PRIMARY);
  press_->signal_pressed().connect([this](int, double x, double y) {
    if (rule_.press(nowMs(), x, y)) {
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
      auto* job =
          new std::pair<std::unique_ptr<Waiting>, std::weak_ptr<void>>(std::move(waiting_), alive_);
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            auto* j = static_cast<std::pair<std::unique_ptr<Waiting>, std::weak_ptr<void>>*>(data);
            if (!j->second.expired()) j->first->run();
            return G_SOURCE_REMOVE;
          },
          job,
          [](gpointer data) {
            delete static_cast<std::pair<std::unique_ptr<Waiting>, std::weak_ptr<void>>*>(data);
          });
    }
  });
  press_->signal_released().connect([this](int, double x, double y) {
    if (!std::exchange(secondDown_, false)) {
      rule_.release(nowMs());
      return;
    }
    if (std::hypot(x - secondX_, y - secondY_) <= timing_.slop && onDoubleTap_) onDoubleTap_();
  });
  press_->signal_cancel().connect([this](GdkEventSequence*) { secondDown_ = false; });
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
  rule_.release(nowMs());
  waiting_ = std::make_unique<Waiting>(control, std::move(action));
  wait_ = Timer::once(timing_.doubleTap, [this] { flush(); });
}

void DoubleTapPage::flush() {
  auto waiting = std::move(waiting_);
  if (waiting) waiting->run();
}

}  // namespace sentrel::ui
