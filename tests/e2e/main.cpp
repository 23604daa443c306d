// The end-to-end test binary. Started with --e2e-worker it is instead one of the client
// processes of the concurrency tests (concurrency_test.cpp).
#include <cstring>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

namespace orvex::e2e {
int worker_main(int argc, char** argv);
int load_worker_main(int argc, char** argv);
}

int main(int argc, char** argv) {
#ifndef _WIN32
  // A child that has gone away must fail a write to its pipe, not end this process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (argc > 1 && std::strcmp(argv[1], "--e2e-worker") == 0) {
    return orvex::e2e::worker_main(argc - 2, argv + 2);
  }
  if (argc > 1 && std::strcmp(argv[1], "--e2e-load-worker") == 0) {
    return orvex::e2e::load_worker_main(argc - 2, argv + 2);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
