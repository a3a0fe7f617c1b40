// Test entry: the engine core's static initialisers run once, as in the program.
#include <gtest/gtest.h>

#include "core/threads/static_init.h"

int main(int argc, char** argv) {
  core_run_static_initialisers();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
