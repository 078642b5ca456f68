// Text is drawn 1.4 times its nominal size whatever the desktop's setting,
// and every text colour comes from the theme.
#include "ui/theme.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "ui/text_color.h"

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

// Every colour class a label can carry is in the theme, with its own colour;
// the sheet parses without an error (GTK skips a rule it cannot read).
TEST(Theme, EveryColourClassHasItsColour) {
  GtkCssProvider* provider = gtk_css_provider_new();
  int errors = 0;
  g_signal_connect(
      provider, "parsing-error",
      G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data) {
        ++*static_cast<int*>(data);
        ADD_FAILURE() << "theme.css line " << gtk_css_section_get_end_line(section) + 1 << ": "
                      << error->message;
      }),
      &errors);
  gtk_css_provider_load_from_path(provider, SENTREL_SOURCE_DIR "/assets/theme.css", nullptr);
  EXPECT_EQ(errors, 0);
  g_object_unref(provider);

  sentrel::theme::apply(SENTREL_SOURCE_DIR "/assets");
  auto colorOf = [](const std::string& cls) {
    GtkWidget* label = gtk_label_new("x");
    g_object_ref_sink(label);
    if (!cls.empty()) gtk_style_context_add_class(gtk_widget_get_style_context(label), cls.c_str());
    GdkRGBA c{};
    gtk_style_context_get_color(gtk_widget_get_style_context(label), GTK_STATE_FLAG_NORMAL, &c);
    g_object_unref(label);
    return c;
  };
  const GdkRGBA plain = colorOf("");
  EXPECT_TRUE(plain.red == 1 && plain.green == 1 && plain.blue == 1 && plain.alpha == 1);
  for (const auto& cls : sentrel::ui::colorClasses()) {
    if (cls == "white") continue;
    const GdkRGBA c = colorOf(cls);
    EXPECT_FALSE(gdk_rgba_equal(&c, &plain)) << cls << " has no colour of its own";
  }
}
