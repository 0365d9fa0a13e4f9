#include <gtest/gtest.h>

#include <cstring>

#include "crypto.hpp"
#include "worker.hpp"

int main(int argc, char** argv) {
  // The service under test starts its conversion workers from this program.
  if (argc > 1 && std::strcmp(argv[1], orvantide::server::kWorkerCommand) == 0)
    return orvantide::server::run_conversion_worker(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  orvantide::server::crypto_init();
  return RUN_ALL_TESTS();
}
