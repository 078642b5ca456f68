// Icons from the Material Icons font, named by their ligatures ("rocket_launch").
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>

namespace sentrel::ui {

inline constexpr const char* kIconFontFamily = "Material Icons";

// Icon sizes are nominal, like text sizes: they grow with the text scale so
// that an icon keeps its size next to the text it goes with.
double iconPixels(double nominal);

class Icon : public Gtk::Label {
 public:
  Icon(const std::string& name, double nominalSize, std::uint32_t argb);

  void set(const std::string& name, std::uint32_t argb);
  const std::string& name() const { return name_; }
  std::uint32_t color() const { return color_; }
  // Takes the look of another icon (a refresh's fresh one).
  void morphFrom(Gtk::Widget& fresh);

 private:
  void apply();

  std::string name_;
  double pixels_;
  std::uint32_t color_;
};

// Draws the icon centred on (cx, cy), turned by angle radians.
void drawIcon(cairo_t* cr, Gtk::Widget& widget, const std::string& name, double pixels,
              std::uint32_t argb, double cx, double cy, double angle = 0);

}  // namespace sentrel::ui
