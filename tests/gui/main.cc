#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs without a display; the tests themselves need one.
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
  if (!listing && !gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run the GUI tests under Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
