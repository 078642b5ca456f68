/*
 * Chooses between header bar and plain title, testing the name for NULL before strcmp reads it.
 */
#include "window_decision.h"

#include <string.h>

gboolean sentrel_use_header_bar(gboolean has_screen, gboolean is_x11, const gchar* wm_name) {
  if (has_screen && is_x11) {
    if (wm_name == NULL || strcmp(wm_name, "GNOME Shell") != 0) return FALSE;
  }
  return TRUE;
}
