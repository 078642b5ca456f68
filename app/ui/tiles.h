// Small drawing widgets. Their colours come from the theme (assets/theme.css):
// a drawn widget paints in the colour its style context computes under a
// colour class (ui/text_color.h), never in a colour written in the code.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sentrel::ui {

// The colour the theme gives the widget under the colour class cls (the
// widget's own colour class set aside), as ARGB.
std::uint32_t paintColor(Gtk::Widget& widget, const std::string& cls);
// The colour the theme gives the widget as it is now, as ARGB.
std::uint32_t ownColor(Gtk::Widget& widget);

struct TintStyle {
  double fillOpacity = 15;    // percent of the tint colour
  double borderOpacity = 40;  // percent
  double radius = 16;
  double borderWidth = 1.5;
  int padding = 16;
  // Painted under the tint in the page's colour, so that what lies below
  // does not show through; false leaves the box see-through.
  bool backdrop = false;
};

// A widget painted as a rounded box tinted with the colour of its colour
// class, with a border in the same colour; holds one child with the padding.
template <class Base>
class Tinted : public Base {
 public:
  using Style = TintStyle;
  Tinted(const Style& style, const std::string& tint);

  // The colour class the tint (and nothing inside) takes.
  void setTint(const std::string& tint);
  // The tint as the theme draws it now, as ARGB.
  std::uint32_t color();
  const Style& style() const { return style_; }
  void setFillOpacity(double percent);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_add(Gtk::Widget* child) override;

 private:
  Style style_;
};

// The tinted box behind a tile that is not a control.
class TintedBox : public Tinted<Gtk::EventBox> {
 public:
  TintedBox(const Style& style, const std::string& tint);
};

// The same look as a GTK button without relief: focus, activation, the focus
// ring and the accessible role come from GTK.
class TintedButton : public Tinted<Gtk::Button> {
 public:
  TintedButton(const Style& style, const std::string& tint);
};

// The button's action on a click, Enter, Space or an assistive client's
// "click"; replaces the one set before.
void setAction(Gtk::Button& button, std::function<void()> action);
// The same, handed the button on screen when it runs.
void setAction(Gtk::Button& button, std::function<void(Gtk::Widget& self)> action);
// Runs the button's action, as a click would (keys and AT-SPI come here too).
void runAction(GtkWidget* button);

// A plain GTK button without relief for a whole line or tile of the page.
Gtk::Button* makeFlatButton(const std::string& cssClass);

// The name an assistive client reads for the widget.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);
std::string accessibleName(Gtk::Widget& widget);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);
std::string accessibleDescription(Gtk::Widget& widget);

// A filled circle in the colour of its colour class, with an optional soft
// glow around it.
class Dot : public Gtk::DrawingArea {
 public:
  struct Style {
    double diameter = 12;
    double glowOpacity = 0;  // percent; 0: no glow
    double glowBlur = 8;
  };
  Dot(const Style& style, const std::string& colorClass);

  void setColorClass(const std::string& colorClass);
  std::uint32_t color() { return ownColor(*this); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Style style_;
};

// A small filled circle in the colour of its colour class, holding a count
// in bold figures.
class Badge : public Gtk::DrawingArea {
 public:
  explicit Badge(double diameter);

  void set(const std::string& colorClass, const std::string& text);
  const std::string& text() const { return text_; }
  std::uint32_t color() { return ownColor(*this); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Pango::Layout> textLayout();

  double diameter_;
  std::string text_;
};

}  // namespace sentrel::ui
