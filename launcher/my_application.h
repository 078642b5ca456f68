#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

/* Creates the application object; the caller owns it. */
MyApplication* my_application_new(void);

G_END_DECLS
