/*
 * Checks sentrel_use_header_bar against a table of screen, X11 and window manager name inputs.
 */
#include "window_decision.h"

#include <gtest/gtest.h>

// With an X11 screen just the exact "GNOME Shell" yields TRUE: a trailing space or lower case
// gives FALSE. Off X11, both "Openbox" and null give TRUE.
TEST(HeaderBarDecision, FollowsScreenKindAndWindowManagerName) {
  struct Case {
    gboolean hasScreen, isX11;
    const char* wmName;
    gboolean headerBar;
  } cases[] = {
      {TRUE, TRUE, "GNOME Shell", TRUE},  {TRUE, TRUE, "Openbox", FALSE},
      {TRUE, TRUE, nullptr, FALSE},       {TRUE, TRUE, "GNOME Shell ", FALSE},
      {TRUE, TRUE, "gnome shell", FALSE}, {TRUE, FALSE, "Openbox", TRUE},
      {TRUE, FALSE, nullptr, TRUE},       {FALSE, FALSE, nullptr, TRUE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sentrel_use_header_bar(c.hasScreen, c.isX11, c.wmName), c.headerBar)
        << "screen=" << c.hasScreen << " x11=" << c.isX11
        << " wm=" << (c.wmName ? c.wmName : "(none)");
  }
}
