/*
 * Lists the tests without needing a display, but runs them only once a display of its own is up;
 * without one it exits with 1.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const sentrel::test::PrivateStateHome state("sentrel-integration-state-");
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // The programs these tests start draw on it.
  const auto display = sentrel::test::ownDisplay();
  if (!display) {
    std::fprintf(stderr, "no display: the integration tests need Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
