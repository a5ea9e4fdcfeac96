// Entry point of every test program: gives the process a private home.
#include <gtest/gtest.h>

#include "TestHome.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testhome::setUp();
  int rc = RUN_ALL_TESTS();
  testhome::tearDown();
  return rc;
}
