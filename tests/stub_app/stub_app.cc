// A stand-in application library beside the test binaries: the launcher run
// inside a test process loads it, and it draws one frame.
#include <gtk/gtk.h>

#include "sentrel/engine/host.h"

extern "C" __attribute__((visibility("default"))) void sentrel_app_main(
    const sentrel::AppHost* host) {
  host->setRoot(gtk_label_new("frame"));
}
