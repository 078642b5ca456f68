#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Home screens keep their trend samples under $XDG_STATE_HOME.
  const sentrel::test::PrivateStateHome state("sentrel-gui-state-");
  // Test discovery runs without a display; the tests themselves need one.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const auto display = sentrel::test::ownDisplay();
  if (!display || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the GUI tests need Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
