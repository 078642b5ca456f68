/*
 * Runs the registered tests while one private state home stays in scope.
 */
#include <gtest/gtest.h>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const sentrel::test::PrivateStateHome state("sentrel-integration-state-");
  return RUN_ALL_TESTS();
}
