/*
 * Draws tinted boxes, dots and count badges in colours read from the style context at draw time,
 * so a change of colour class needs only a redraw. Setters compare first and queue a draw only for
 * a real change. Buttons keep their action as data on the GTK object: setAction stores it there,
 * and the one click handler connected at construction finds it through runAction.
 */
#include "ui/tiles.h"

#include <algorithm>
#include <cmath>

#include "ui/paint.h"
#include "ui/text_color.h"

namespace sentrel::ui {

namespace {

// Each channel is clamped to 0..1 and rounded to a byte, so 0.5 becomes 128; opaque red gives
// 0xFFFF0000.
std::uint32_t argbOf(const Gdk::RGBA& c) {
  auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return (byte(c.get_alpha()) << 24) | (byte(c.get_red()) << 16) | (byte(c.get_green()) << 8) |
         byte(c.get_blue());
}

// The padding is put on the child as margins, so it replaces margins the child had before.
void padChild(Gtk::Widget* child, int padding) {
  child->set_margin_top(padding);
  child->set_margin_bottom(padding);
  child->set_margin_start(padding);
  child->set_margin_end(padding);
}

// The action hangs on the GObject under this key, so a bare GtkWidget pointer is enough to find
// it.
const char* const kActionKey = "sentrel-action";
using Action = std::function<void(Gtk::Widget& self)>;

}  // namespace

std::uint32_t paintColor(Gtk::Widget& widget, const std::string& cls) {
  auto context = widget.get_style_context();
  // The class changes below apply to a saved state that context_restore drops again. The two calls
  // must stay paired, or the widget would keep the borrowed colour class.
  context->context_save();
  // Only the asked class decides: the widget's own state class stays out.
  for (const auto& name : context->list_classes())
    if (std::find(colorClasses().begin(), colorClasses().end(), name) != colorClasses().end())
      context->remove_class(name);
  context->add_class(cls);
  // Must be read before the restore, while cls is still in force.
  const std::uint32_t argb = argbOf(context->get_color(Gtk::STATE_FLAG_NORMAL));
  context->context_restore();
  return argb;
}

std::uint32_t ownColor(Gtk::Widget& widget) {
  return argbOf(widget.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL));
}

template <class Base>
Tinted<Base>::Tinted(const Style& style, const std::string& tint) : style_(style) {
  ui::setColorClass(*this, tint);
}

template <class Base>
void Tinted<Base>::on_add(Gtk::Widget* child) {
  padChild(child, style_.padding);
  Base::on_add(child);
}

template <class Base>
void Tinted<Base>::setTint(const std::string& tint) {
  if (changeColorClass(*this, tint)) this->queue_draw();
}

template <class Base>
std::uint32_t Tinted<Base>::color() {
  return ownColor(*this);
}

template <class Base>
void Tinted<Base>::setFillOpacity(double percent) {
  // An equal value returns early, so setting the same opacity on each refresh causes no redraw.
  if (percent == style_.fillOpacity) return;
  style_.fillOpacity = percent;
  this->queue_draw();
}

// One path serves the backdrop, the tint and the border: the fills preserve it and the stroke uses
// it up. The base class draws last, which puts the child on top.
template <class Base>
bool Tinted<Base>::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double w = this->get_allocated_width(), h = this->get_allocated_height();
  // A stroke is centred on its path, so half the border would fall outside the widget. With a
  // width of 1.5 the path moves in by 0.75 on each side.
  const double inset = style_.borderWidth / 2;
  const std::uint32_t tint = color();
  roundedRect(c, inset, inset, w - 2 * inset, h - 2 * inset, style_.radius);
  if (style_.backdrop) {
    setSource(c, paintColor(*this, "page-backdrop"));
    cairo_fill_preserve(c);
  }
  setSource(c, withOpacity(tint, style_.fillOpacity));
  cairo_fill_preserve(c);
  setSource(c, withOpacity(tint, style_.borderOpacity));
  cairo_set_line_width(c, style_.borderWidth);
  cairo_stroke(c);
  return Base::on_draw(cr);
}

// The member templates are defined in this file alone, so a further base class needs its own line
// here to link.
template class Tinted<Gtk::EventBox>;
template class Tinted<Gtk::Button>;

TintedBox::TintedBox(const Style& style, const std::string& tint) : Tinted(style, tint) {
  // Without a window of its own the box paints on its parent's, and the area outside the rounded
  // corners shows what lies behind.
  set_visible_window(false);
  set_app_paintable(true);
}

TintedButton::TintedButton(const Style& style, const std::string& tint) : Tinted(style, tint) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("tinted");
  // Connected once, and the action is looked up at click time, so a later setAction replaces the
  // action instead of adding a second handler.
  signal_clicked().connect([this] { runAction(GTK_WIDGET(gobj())); });
}

void setAction(Gtk::Button& button, std::function<void(Gtk::Widget& self)> action) {
  // Storing under the same key frees the former action through the delete callback; the last one
  // is freed with the button.
  g_object_set_data_full(G_OBJECT(button.gobj()), kActionKey, new Action(std::move(action)),
                         [](gpointer p) { delete static_cast<Action*>(p); });
}

void setAction(Gtk::Button& button, std::function<void()> action) {
  // The lambda takes a widget, so this calls the other overload and not itself. The wrapper is
  // never empty, which is why the inner action is tested when it runs.
  setAction(button, [action = std::move(action)](Gtk::Widget&) {
    if (action) action();
  });
}

void runAction(GtkWidget* button) {
  auto* action = static_cast<Action*>(g_object_get_data(G_OBJECT(button), kActionKey));
  // A button without an action ignores the click; calling an empty std::function would throw.
  if (!action || !*action) return;
  // A copy: the action may close the page, and with it this button.
  Action run = *action;
  run(*Glib::wrap(button));
}

Gtk::Button* makeFlatButton(const std::string& cssClass) {
  // Managed: the container it is added to takes ownership, so the caller must not delete it.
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
  // A missing name does not count as equal to an empty one, so an empty name is still written the
  // first time.
  if (current && name == current) return;
  atk_object_set_name(accessible, name.c_str());
}

std::string accessibleName(Gtk::Widget& widget) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
  return name ? name : "";
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& description) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  if (!accessible) return;
  const char* current = atk_object_get_description(accessible);
  // Here a missing description counts as empty, so setting an empty one on a fresh widget does
  // nothing.
  if (description == (current ? current : "")) return;
  atk_object_set_description(accessible, description.c_str());
}

std::string accessibleDescription(Gtk::Widget& widget) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  const char* description = accessible ? atk_object_get_description(accessible) : nullptr;
  return description ? description : "";
}

Dot::Dot(const Style& style, const std::string& colorClass) : style_(style) {
  // Leaves room for the halo on both sides: a diameter of 12 with a glow blur of 8 asks for 28
  // pixels, which is twice the outer radius circleGlow paints (6 + 8). Without a glow it is 12.
  const int side = static_cast<int>(
      std::ceil(style.diameter + (style.glowOpacity > 0 ? 2 * style.glowBlur : 0)));
  set_size_request(side, side);
  // Qualified because the member setColorClass hides the free function.
  ui::setColorClass(*this, colorClass);
}

void Dot::setColorClass(const std::string& colorClass) {
  if (changeColorClass(*this, colorClass)) queue_draw();
}

bool Dot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_t* c = cr->cobj();
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const double r = style_.diameter / 2;
  const std::uint32_t argb = color();
  // The halo goes first, so the solid disc covers its middle.
  if (style_.glowOpacity > 0)
    circleGlow(c, cx, cy, r, style_.glowBlur, withOpacity(argb, style_.glowOpacity));
  setSource(c, argb);
  cairo_arc(c, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(c);
  return true;
}

Badge::Badge(double diameter) : diameter_(diameter) {
  const int side = static_cast<int>(std::ceil(diameter));
  set_size_request(side, side);
  ui::setColorClass(*this, "no-data");
}

void Badge::set(const std::string& colorClass, const std::string& text) {
  if (colorClass == colorClassOf(*this) && text == text_) return;
  // The size is measured again only when the byte count changes: going from 9 to 10 does, from 10
  // to 11 keeps the present request.
  const bool resize = text.size() != text_.size();
  ui::setColorClass(*this, colorClass);
  // Stored before measuring, since textLayout reads text_.
  text_ = text;
  if (resize) {
    // Wide counts stretch the circle into a pill.
    int tw = 0, th = 0;
    textLayout()->get_pixel_size(tw, th);
    const int side = static_cast<int>(std::ceil(diameter_));
    // With a diameter of 20, a text 7 pixels wide needs 19 and stays a circle of 20; one 14 pixels
    // wide needs 26 and becomes a pill.
    set_size_request(std::max(side, static_cast<int>(std::ceil(tw + diameter_ * 0.6))), side);
  }
  queue_draw();
}

// Used for both measuring and drawing, so the bold text fits the size that set asked for.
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
  // The shape keeps its own height when the widget is given more room, and shrinks when it is
  // given less. The width follows the same rule as in set, limited to the allocation.
  const double bh = std::min(h, diameter_);
  const double bw = std::min(w, std::max(bh, tw + diameter_ * 0.6));
  const double x = (w - bw) / 2, y = (h - bh) / 2;
  // Half the height as radius gives a circle when bw equals bh and round ends when it is wider.
  roundedRect(c, x, y, bw, bh, bh / 2);
  setSource(c, color());
  cairo_fill(c);
  setSource(c, paintColor(*this, "white"));
  // The text is centred in the whole allocation, which has the same centre as the shape.
  cairo_move_to(c, (w - tw) / 2.0, (h - th) / 2.0);
  pango_cairo_show_layout(c, layout->gobj());
  return true;
}

}  // namespace sentrel::ui
