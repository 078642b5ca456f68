#include "ui/tiles.h"

#include <algorithm>
#include <cmath>

#include "ui/paint.h"
#include "ui/palette.h"

namespace sentrel::ui {

TintedBox::TintedBox(const Style& style) : style_(style) {
  set_visible_window(false);
  set_app_paintable(true);
}

void TintedBox::on_add(Gtk::Widget* child) {
  child->set_margin_top(style_.padding);
  child->set_margin_bottom(style_.padding);
  child->set_margin_start(style_.padding);
  child->set_margin_end(style_.padding);
  Gtk::EventBox::on_add(child);
}

void TintedBox::setColor(std::uint32_t argb) {
  if (argb == style_.color) return;
  style_.color = argb;
  queue_draw();
}

bool TintedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double w = get_allocated_width(), h = get_allocated_height();
  const double inset = style_.borderWidth / 2;
  roundedRect(c, inset, inset, w - 2 * inset, h - 2 * inset, style_.radius);
  if (style_.backdrop) {
    palette::setSource(c, style_.backdrop);
    cairo_fill_preserve(c);
  }
  palette::setSource(c, palette::withOpacity(style_.color, style_.fillOpacity));
  cairo_fill_preserve(c);
  palette::setSource(c, palette::withOpacity(style_.color, style_.borderOpacity));
  cairo_set_line_width(c, style_.borderWidth);
  cairo_stroke(c);
  return Gtk::EventBox::on_draw(cr);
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

void setTextColor(Gtk::Label& label, std::uint32_t argb) {
  PangoAttrList* attrs = pango_attr_list_new();
  const auto r = static_cast<guint16>(((argb >> 16) & 0xFF) * 257);
  const auto g = static_cast<guint16>(((argb >> 8) & 0xFF) * 257);
  const auto b = static_cast<guint16>((argb & 0xFF) * 257);
  const auto a = static_cast<guint16>(((argb >> 24) & 0xFF) * 257);
  pango_attr_list_insert(attrs, pango_attr_foreground_new(r, g, b));
  pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(a));
  // Setting equal attributes still makes the label measure and draw again.
  PangoAttrList* current = gtk_label_get_attributes(label.gobj());
  if (!current || !pango_attr_list_equal(current, attrs))
    gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace sentrel::ui
