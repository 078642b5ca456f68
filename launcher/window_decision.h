/* Whether the window gets a GTK header bar instead of the window manager's title. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* A header bar unless the screen is X11 with a window manager other than
 * "GNOME Shell" (a missing name counts as other). */
gboolean sentrel_use_header_bar(gboolean has_screen, gboolean is_x11, const gchar* wm_name);

G_END_DECLS
