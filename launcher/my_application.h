#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

/* Creates the application object; the caller owns it. One instance runs per
 * session: a later start hands over to it (brings its window forward). */
MyApplication* my_application_new(void);
/* The same, for a start that must run on its own (the running instance did
 * not answer). */
MyApplication* my_application_new_standalone(void);
/* After the run: whether this start found a running instance that did not
 * answer, so that nothing was started at all. */
gboolean my_application_hand_over_failed(MyApplication* self);

G_END_DECLS
