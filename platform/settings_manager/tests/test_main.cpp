/*
 * Runs the linked tests with a global HomeEnvironment, which GoogleTest owns and deletes.
 */
#include <gtest/gtest.h>

#include "platform/settings_manager/tests/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new settings_test::HomeEnvironment);
  return RUN_ALL_TESTS();
}
