#include "ui/tiles.h"

#include <algorithm>
#include <cmath>

#include "ui/paint.h"
#include "ui/palette.h"

namespace sentrel::ui {

namespace {

void padChild(Gtk::Widget* child, int padding) {
  child->set_margin_top(padding);
  child->set_margin_bottom(padding);
  child->set_margin_start(padding);
  child->set_margin_end(padding);
}

void paintTint(cairo_t* c, const TintStyle& style, double w, double h) {
  const double inset = style.borderWidth / 2;
  roundedRect(c, inset, inset, w - 2 * inset, h - 2 * inset, style.radius);
  if (style.backdrop) {
    palette::setSource(c, style.backdrop);
    cairo_fill_preserve(c);
  }
  palette::setSource(c, palette::withOpacity(style.color, style.fillOpacity));
  cairo_fill_preserve(c);
  palette::setSource(c, palette::withOpacity(style.color, style.borderOpacity));
  cairo_set_line_width(c, style.borderWidth);
  cairo_stroke(c);
}

bool sameLook(const TintStyle& a, const TintStyle& b) {
  return a.color == b.color && a.fillOpacity == b.fillOpacity &&
         a.borderOpacity == b.borderOpacity && a.radius == b.radius &&
         a.borderWidth == b.borderWidth && a.backdrop == b.backdrop;
}

const char* const kActionKey = "sentrel-action";
using Action = std::function<void(Gtk::Widget& self)>;

}  // namespace

template <class Base>
Tinted<Base>::Tinted(const Style& style) : style_(style) {}

template <class Base>
void Tinted<Base>::on_add(Gtk::Widget* child) {
  padChild(child, style_.padding);
  Base::on_add(child);
}

template <class Base>
void Tinted<Base>::setColor(std::uint32_t argb) {
  if (argb == style_.color) return;
  style_.color = argb;
  this->queue_draw();
}

template <class Base>
void Tinted<Base>::setStyle(const Style& style) {
  if (sameLook(style, style_)) return;
  const int padding = style_.padding;
  style_ = style;
  style_.padding = padding;  // the child keeps the margins it was given
  this->queue_draw();
}

template <class Base>
void Tinted<Base>::morphFrom(Gtk::Widget& fresh) {
  if (auto* other = dynamic_cast<Tinted*>(&fresh)) setStyle(other->style());
}

template <class Base>
bool Tinted<Base>::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paintTint(cr->cobj(), style_, this->get_allocated_width(), this->get_allocated_height());
  return Base::on_draw(cr);
}

template class Tinted<Gtk::EventBox>;
template class Tinted<Gtk::Button>;

TintedBox::TintedBox(const Style& style) : Tinted(style) {
  set_visible_window(false);
  set_app_paintable(true);
}

TintedButton::TintedButton(const Style& style) : Tinted(style) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("tinted");
  signal_clicked().connect([this] { runAction(GTK_WIDGET(gobj())); });
}

void setAction(Gtk::Button& button, std::function<void(Gtk::Widget& self)> action) {
  g_object_set_data_full(G_OBJECT(button.gobj()), kActionKey, new Action(std::move(action)),
                         [](gpointer p) { delete static_cast<Action*>(p); });
}

void setAction(Gtk::Button& button, std::function<void()> action) {
  setAction(button, [action = std::move(action)](Gtk::Widget&) {
    if (action) action();
  });
}

void runAction(GtkWidget* button) {
  auto* action = static_cast<Action*>(g_object_get_data(G_OBJECT(button), kActionKey));
  if (!action || !*action) return;
  // A copy: the action may close the page, and with it this button.
  Action run = *action;
  run(*Glib::wrap(button));
}

void copyAction(GtkWidget* from, GtkWidget* to) {
  auto* action = static_cast<Action*>(g_object_get_data(G_OBJECT(from), kActionKey));
  if (!action) {
    g_object_set_data(G_OBJECT(to), kActionKey, nullptr);
    return;
  }
  g_object_set_data_full(G_OBJECT(to), kActionKey, new Action(*action),
                         [](gpointer p) { delete static_cast<Action*>(p); });
}

Gtk::Button* makeFlatButton(const std::string& cssClass) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("tinted");
  if (!cssClass.empty()) button->get_style_context()->add_class(cssClass);
  button->signal_clicked().connect([button] { runAction(GTK_WIDGET(button->gobj())); });
  return button;
}

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  if (!accessible) return;
  const char* current = atk_object_get_name(accessible);
  if (current && name == current) return;
  atk_object_set_name(accessible, name.c_str());
}

std::string accessibleName(Gtk::Widget& widget) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
  return name ? name : "";
}

Dot::Dot(const Style& style) : style_(style) {
  const int side = static_cast<int>(
      std::ceil(style.diameter + (style.glowOpacity > 0 ? 2 * style.glowBlur : 0)));
  set_size_request(side, side);
}

void Dot::setColor(std::uint32_t argb) {
  if (argb == style_.color) return;
  style_.color = argb;
  queue_draw();
}

void Dot::morphFrom(Gtk::Widget& fresh) {
  if (auto* other = dynamic_cast<Dot*>(&fresh)) setColor(other->color());
}

bool Dot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const double r = style_.diameter / 2;
  if (style_.glowOpacity > 0)
    circleGlow(c, cx, cy, r, style_.glowBlur,
               palette::withOpacity(style_.color, style_.glowOpacity));
  palette::setSource(c, style_.color);
  cairo_arc(c, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(c);
  return true;
}

Ring::Ring(const Style& style) : style_(style) {
  const int side = static_cast<int>(std::ceil(style.diameter + style.width));
  set_size_request(side, side);
}

void Ring::setColor(std::uint32_t argb) {
  if (argb == style_.color) return;
  style_.color = argb;
  queue_draw();
}

bool Ring::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  palette::setSource(c, palette::withOpacity(style_.color, style_.opacity));
  cairo_set_line_width(c, style_.width);
  cairo_arc(c, cx, cy, style_.diameter / 2, 0, 2 * M_PI);
  cairo_stroke(c);
  return true;
}

Badge::Badge(double diameter) : diameter_(diameter) {
  const int side = static_cast<int>(std::ceil(diameter));
  set_size_request(side, side);
}

void Badge::set(std::uint32_t argb, const std::string& text) {
  if (argb == color_ && text == text_) return;
  const bool resize = text.size() != text_.size();
  color_ = argb;
  text_ = text;
  if (resize) {
    // Wide counts stretch the circle into a pill.
    int tw = 0, th = 0;
    textLayout()->get_pixel_size(tw, th);
    const int side = static_cast<int>(std::ceil(diameter_));
    set_size_request(std::max(side, static_cast<int>(std::ceil(tw + diameter_ * 0.6))), side);
  }
  queue_draw();
}

Glib::RefPtr<Pango::Layout> Badge::textLayout() {
  auto layout = create_pango_layout(text_);
  Pango::FontDescription font = get_style_context()->get_font();
  font.set_weight(Pango::WEIGHT_BOLD);
  layout->set_font_description(font);
  return layout;
}

bool Badge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double w = get_allocated_width(), h = get_allocated_height();
  auto layout = textLayout();
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  const double bh = std::min(h, diameter_);
  const double bw = std::min(w, std::max(bh, tw + diameter_ * 0.6));
  const double x = (w - bw) / 2, y = (h - bh) / 2;
  roundedRect(c, x, y, bw, bh, bh / 2);
  palette::setSource(c, color_);
  cairo_fill(c);
  palette::setSource(c, palette::white);
  cairo_move_to(c, (w - tw) / 2.0, (h - th) / 2.0);
  pango_cairo_show_layout(c, layout->gobj());
  return true;
}

}  // namespace sentrel::ui
