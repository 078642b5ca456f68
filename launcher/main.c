#include "my_application.h"

int main(int argc, char** argv) {
  /* A start that finds the running instance ending or hung tries once more
   * (it may have gone meanwhile), then runs on its own. */
  for (int attempt = 0;; ++attempt) {
    g_autoptr(MyApplication) app =
        attempt < 2 ? my_application_new() : my_application_new_standalone();
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    if (!my_application_hand_over_failed(app)) return status;
  }
}
