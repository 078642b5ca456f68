#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Home screens keep their trend samples under $XDG_STATE_HOME: a folder of
  // this process's own, so that no test sees another's samples or the desktop's.
  gchar* state = g_dir_make_tmp("sentrel-gui-state-XXXXXX", nullptr);
  if (state) g_setenv("XDG_STATE_HOME", state, TRUE);
  // Test discovery runs without a display; the tests themselves need one.
  if (!::testing::GTEST_FLAG(list_tests) && !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run the GUI tests under Xvfb\n");
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  if (state) {
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    g_free(state);
  }
  return status;
}
