#include <gtest/gtest.h>

#include "crypto.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orvantide::server::crypto_init();
  return RUN_ALL_TESTS();
}
