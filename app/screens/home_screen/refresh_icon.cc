/*
 * Draws a sync icon on a translucent disc, turned by a rotation controller that it does not own. A
 * frame callback requests redraws only while the controller animates and the widget is mapped.
 * Setting the controller, mapping, unmapping and drawing all go through updateTicking, which
 * starts or stops that callback.
 */
#include "screens/home_screen/refresh_icon.h"

#include <cmath>

#include "ui/icons.h"
#include "ui/paint.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {
constexpr double kDisc = 96;  // nominal, grows with the text scale like the icon
constexpr double kIcon = 44;
}  // namespace

RefreshIcon::RefreshIcon() {
  get_style_context()->add_class("refresh-icon");
  const int side = static_cast<int>(std::ceil(ui::iconPixels(kDisc)));
  set_size_request(side, side);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

RefreshIcon::~RefreshIcon() {
  // The callback holds a raw pointer to this object, so it must not outlive it.
  if (tick_) remove_tick_callback(tick_);
}

void RefreshIcon::setController(ui::RotationController* controller) {
  controller_ = controller;
  updateTicking();
}

void RefreshIcon::on_map() {
  Gtk::DrawingArea::on_map();
  updateTicking();
}

void RefreshIcon::on_unmap() {
  Gtk::DrawingArea::on_unmap();
  updateTicking();
}

void RefreshIcon::updateTicking() {
  // tick_ is 0 when no callback is registered, which keeps repeated calls from adding a second
  // one.
  const bool want = controller_ && controller_->isAnimating() && get_mapped();
  if (want && !tick_) {
    tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(gobj()), &RefreshIcon::onTick, this, nullptr);
  } else if (!want && tick_) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
    tick_ = 0;
  }
}

gboolean RefreshIcon::onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<RefreshIcon*>(data);
  if (!self->controller_ || !self->controller_->isAnimating()) {
    // Returning G_SOURCE_REMOVE already drops the callback; clearing tick_ prevents a second
    // removal and lets a later animation register again.
    self->tick_ = 0;
    return G_SOURCE_REMOVE;
  }
  self->queue_draw();
  return G_SOURCE_CONTINUE;
}

bool RefreshIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double w = get_allocated_width(), h = get_allocated_height();
  const double cx = w / 2, cy = h / 2;
  cairo_arc(c, cx, cy, std::min(w, h) / 2, 0, 2 * M_PI);
  ui::setSource(c, ui::withOpacity(ui::paintColor(*this, "page-backdrop"), 70));
  cairo_fill(c);
  double turn = 0;
  if (controller_) {
    // Without a frame clock the icon is drawn unturned. The value counts full turns: 0.25 becomes
    // a quarter circle, pi / 2, below.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj())))
      turn = controller_->value(gdk_frame_clock_get_frame_time(clock));
  }
  lastTurn_ = turn;
  ++frames_;
  ui::drawIcon(c, *this, "sync", ui::iconPixels(kIcon), ui::paintColor(*this, "accent"), cx, cy,
               turn * 2 * M_PI);
  // An animation that began since the last check is picked up here, at the next draw.
  updateTicking();
  return true;
}

}  // namespace sentrel::home
