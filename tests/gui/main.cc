#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs without a display; the tests themselves need one.
  if (!::testing::GTEST_FLAG(list_tests) && !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run the GUI tests under Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
