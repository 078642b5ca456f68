#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The program keeps state (alert history, trends, update journal) under
  // $XDG_STATE_HOME: a folder of this process's own, shared by the programs it
  // starts, so that no test sees another's state or the desktop's.
  gchar* state = g_dir_make_tmp("sentrel-integration-state-XXXXXX", nullptr);
  if (state) g_setenv("XDG_STATE_HOME", state, TRUE);
  const int status = RUN_ALL_TESTS();
  if (state) {
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    g_free(state);
  }
  return status;
}
