// Text is drawn 1.4 times its nominal size whatever the desktop's setting.
#include "ui/theme.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

int textWidth(GtkWidget* widget, const char* font) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, "Sentrel 0123456789");
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  pango_font_description_free(desc);
  g_object_unref(layout);
  return w;
}

// The same text at the given size on a plain 96 dpi context.
int referenceWidth(const char* font) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(context, 96.0);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, "Sentrel 0123456789", -1);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(context);
  return w;
}

}  // namespace

TEST(TextScale, TenPointsAreFourteenWhateverTheDesktopSays) {
  // The desktop asks for double-size text, as a large-text setting would.
  for (int desktopDpi : {96, 192, 72}) {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", desktopDpi * 1024, nullptr);
    sentrel::theme::apply(SENTREL_SOURCE_DIR "/assets");
    EXPECT_DOUBLE_EQ(gdk_screen_get_resolution(gdk_screen_get_default()), 96.0 * 1.4);
    GtkWidget* label = gtk_label_new("x");
    g_object_ref_sink(label);
    EXPECT_NEAR(textWidth(label, "DejaVu Sans 10"), referenceWidth("DejaVu Sans 14"), 1)
        << "desktop dpi " << desktopDpi;
    g_object_unref(label);
  }
}
