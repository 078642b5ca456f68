// Small drawing widgets that take a palette colour and opacities as values.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sentrel::ui {

// What a page refresh copies from a freshly built widget onto the one on
// screen (see ui/reconcile.h): widgets drawn by hand implement it.
class Morphable {
 public:
  virtual ~Morphable() = default;
  virtual void morphFrom(Gtk::Widget& fresh) = 0;
};

struct TintStyle {
  std::uint32_t color = 0xFF2196F3;
  double fillOpacity = 15;    // percent
  double borderOpacity = 40;  // percent
  double radius = 16;
  double borderWidth = 1.5;
  int padding = 16;
  // Painted under the tint, so that what lies below (on a black page) does
  // not show through; 0 leaves the box see-through.
  std::uint32_t backdrop = 0;
};

// A widget painted as a rounded box tinted with a colour, with a border in
// the same colour; holds one child with the given padding.
template <class Base>
class Tinted : public Base, public Morphable {
 public:
  using Style = TintStyle;
  explicit Tinted(const Style& style);

  void setColor(std::uint32_t argb);
  std::uint32_t color() const { return style_.color; }
  const Style& style() const { return style_; }
  void setStyle(const Style& style);
  void morphFrom(Gtk::Widget& fresh) override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_add(Gtk::Widget* child) override;

 private:
  Style style_;
};

// The tinted box behind a tile that is not a control.
class TintedBox : public Tinted<Gtk::EventBox> {
 public:
  explicit TintedBox(const Style& style);
};

// The same look as a GTK button without relief: focus, activation, the focus
// ring and the accessible role come from GTK. Its action is set with
// setAction, so that a refresh can hand the button on screen a new one.
class TintedButton : public Tinted<Gtk::Button> {
 public:
  explicit TintedButton(const Style& style);
};

// The button's action on a click, Enter, Space or an assistive client's
// "click"; replaces the one set before.
void setAction(Gtk::Button& button, std::function<void()> action);
// The same, handed the button on screen when it runs.
void setAction(Gtk::Button& button, std::function<void(Gtk::Widget& self)> action);
// Runs the button's action, as a click would (keys and AT-SPI come here too).
void runAction(GtkWidget* button);
// Moves the action of one button to another (a refresh's fresh button to the
// one on screen).
void copyAction(GtkWidget* from, GtkWidget* to);

// A plain GTK button without relief for a whole line or tile of the page.
Gtk::Button* makeFlatButton(const std::string& cssClass);

// The name and description an assistive client reads for the widget.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);
std::string accessibleName(Gtk::Widget& widget);

// A filled circle with an optional soft glow around it.
class Dot : public Gtk::DrawingArea, public Morphable {
 public:
  struct Style {
    std::uint32_t color = 0xFF4CAF50;
    double diameter = 12;
    double glowOpacity = 0;  // percent; 0: no glow
    double glowBlur = 8;
  };
  explicit Dot(const Style& style);

  void setColor(std::uint32_t argb);
  std::uint32_t color() const { return style_.color; }
  void morphFrom(Gtk::Widget& fresh) override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Style style_;
};

// A circle outline.
class Ring : public Gtk::DrawingArea {
 public:
  struct Style {
    std::uint32_t color = 0xFF2196F3;
    double opacity = 100;  // percent
    double diameter = 24;
    double width = 2;
  };
  explicit Ring(const Style& style);

  void setColor(std::uint32_t argb);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Style style_;
};

// A small filled circle holding a count in white bold figures.
class Badge : public Gtk::DrawingArea {
 public:
  explicit Badge(double diameter);

  void set(std::uint32_t argb, const std::string& text);
  const std::string& text() const { return text_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Pango::Layout> textLayout();

  double diameter_;
  std::uint32_t color_ = 0xFF9E9E9E;
  std::string text_;
};

}  // namespace sentrel::ui
