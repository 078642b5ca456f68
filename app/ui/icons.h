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

// An icon glyph in a label: its font is set here, its colour comes from the
// colour class it is given (ui/text_color.h), like a label's.
class Icon : public Gtk::Label {
 public:
  Icon(const std::string& name, double nominalSize, const std::string& colorClass);

  void set(const std::string& name, const std::string& colorClass);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  double pixels_;
};

// Draws the icon centred on (cx, cy), turned by angle radians.
void drawIcon(cairo_t* cr, Gtk::Widget& widget, const std::string& name, double pixels,
              std::uint32_t argb, double cx, double cy, double angle = 0);

}  // namespace sentrel::ui
