// Small drawing widgets that take a palette colour and opacities as values.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

namespace sentrel::ui {

// A rounded box tinted with a colour, with a border in the same colour;
// holds one child with the given padding.
class TintedBox : public Gtk::EventBox {
 public:
  struct Style {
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
  explicit TintedBox(const Style& style);

  void setColor(std::uint32_t argb);
  std::uint32_t color() const { return style_.color; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_add(Gtk::Widget* child) override;

 private:
  Style style_;
};

// A filled circle with an optional soft glow around it.
class Dot : public Gtk::DrawingArea {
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

// Sets a label's text colour (with its opacity) without a style sheet.
void setTextColor(Gtk::Label& label, std::uint32_t argb);

}  // namespace sentrel::ui
