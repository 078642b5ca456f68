/*
 * Shows Material Icons glyphs in two ways: Icon is a label that GTK draws, and drawIcon paints one
 * glyph onto a cairo context. Both get their font from iconFont and pass the icon's name as plain
 * text, which the font turns into the glyph. Icon scales its nominal size through iconPixels once,
 * when built; drawIcon uses its pixels as given, so scaling is up to the caller.
 */
#include "ui/icons.h"

#include "ui/paint.h"
#include "ui/text_color.h"
#include "ui/theme.h"

namespace sentrel::ui {
namespace {

// The caller owns the result and must free it.
PangoFontDescription* iconFont(double pixels) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kIconFontFamily);
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  return font;
}

}  // namespace

double iconPixels(double nominal) { return nominal * theme::kTextScale; }

Icon::Icon(const std::string& name, double nominalSize, const std::string& colorClass)
    : name_(name), pixels_(iconPixels(nominalSize)) {
  get_style_context()->add_class("icon");
  setColorClass(*this, colorClass);
  PangoAttrList* attrs = pango_attr_list_new();
  PangoFontDescription* font = iconFont(pixels_);
  // The attribute holds its own copy of the font and the list takes over the attribute, so only
  // the font is freed here.
  pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
  pango_font_description_free(font);
  gtk_label_set_attributes(gobj(), attrs);
  pango_attr_list_unref(attrs);
  set_text(name_);
}

void Icon::set(const std::string& name, const std::string& colorClass) {
  // Set before the name check, so that a change of colour alone still takes effect.
  setColorClass(*this, colorClass);
  if (name == name_) return;
  name_ = name;
  set_text(name_);
}

void drawIcon(cairo_t* cr, Gtk::Widget& widget, const std::string& name, double pixels,
              std::uint32_t argb, double cx, double cy, double angle) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget.gobj(), name.c_str());
  PangoFontDescription* font = iconFont(pixels);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  cairo_save(cr);
  // Moving to the centre before turning makes (cx, cy) the pivot; the glyph's offset below is then
  // measured in the turned frame.
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, angle);
  // Centre the glyph's own box, not the line box, so it turns on the spot.
  cairo_move_to(cr, -(ink.x + ink.width / 2.0), -(ink.y + ink.height / 2.0));
  setSource(cr, argb);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace sentrel::ui
