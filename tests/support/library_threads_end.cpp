// Linked into a test program that starts threads which may be inside libcurl, OpenSSL or
// WinINet (download tasks, their transfers, workers and the request threads they cut loose):
// after the last test the program waits until every such thread has freed its library
// state and counted itself out (platform/live_threads.h), so that the program's own end (the
// static destructors, the libraries' exit clean-up, the leak checker) never runs while one
// of them is still inside a library.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/live_threads.h"

namespace {

class LibraryThreadsEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    // A minute bounds only a hang: a stalled server is cut by the transfers' own timeouts.
    EXPECT_TRUE(zemvo::platform::waitForLibraryThreads(std::chrono::steady_clock::now() +
                                                       std::chrono::minutes(1)))
        << "a thread was still inside a network library at the program's end";
  }
};

[[maybe_unused]] ::testing::Environment* const gLibraryThreadsEnd =
    ::testing::AddGlobalTestEnvironment(new LibraryThreadsEnd);

}  // namespace
