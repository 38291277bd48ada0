// Windows functions bound by name: binding at first use from any thread, the fatal end when
// a library or a function cannot be found, and the release of the library at the orderly
// end. Windows only: the Linux side binds nothing by name.
//
// The fatal end shows a message box. The test runs without a display (CTest unsets DISPLAY
// for it), so under Wine the box cannot be created and MessageBoxW returns at once; the exit
// code is what is checked.
#include "platform/windows/bound_function.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/lifecycle.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::GetTickCount)> tickCount{"kernel32.dll", "GetTickCount"};
BoundFunction<decltype(&::GetTickCount)> missingFunction{"kernel32.dll", "NoSuchFunction"};
BoundFunction<decltype(&::GetTickCount)> missingLibrary{"no-such-library.dll", "GetTickCount"};
// Lies beside this program only (planted_library.c), never in the system folder.
BoundFunction<int (*)()> plantedFunction{"zemvo_planted.dll", "plantedFunction"};
// A library that nothing else here loads.
BoundFunction<void(WINAPI*)(INT)> lzClose{"lz32.dll", "LZClose"};
// WinINet imports mpr.dll, which is not among the libraries Windows always takes from the
// system folder; a marking mpr.dll lies beside this program (planted_marker.c), and CTest
// makes Wine prefer it to its own.
BoundFunction<void (*)()> internetCloseHandle{"wininet.dll", "InternetCloseHandle"};

TEST(BoundFunction, BindsOnceForAllThreads) {
  std::vector<std::thread> threads;
  std::vector<decltype(&::GetTickCount)> seen(8);
  std::atomic<bool> go{false};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = tickCount.get();
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto address : seen) EXPECT_EQ(address, seen[0]);
  EXPECT_GT(tickCount(), 0u);
}

TEST(BoundFunctionDeathTest, MissingFunctionIsTheFatalEnd) {
  EXPECT_EXIT(missingFunction(), testing::ExitedWithCode(-1), "");
}

TEST(BoundFunctionDeathTest, MissingLibraryIsTheFatalEnd) {
  EXPECT_EXIT(missingLibrary(), testing::ExitedWithCode(-1), "");
}

// Every program that uses the platform searches only the system folder for the libraries
// it loads by name, from before main.
TEST(BoundFunction, TheOrdinarySearchSkipsTheProgramsFolder) {
  EXPECT_EQ(LoadLibraryA("zemvo_planted.dll"), nullptr);
  HMODULE planted =
      LoadLibraryExA("zemvo_planted.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  ASSERT_NE(planted, nullptr) << "the planted library should lie beside the program";
  FreeLibrary(planted);
}

// A library of that name beside the program (where a download lands) is never taken, even
// where the program's search order would look beside it first (as it does here once the
// default search, the program's folder first, is put back): binding by name looks in the
// system folder only.
TEST(BoundFunctionDeathTest, LibraryBesideTheProgramIsNotLoaded) {
  EXPECT_EXIT(
      {
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        HMODULE planted = LoadLibraryA("zemvo_planted.dll");
        if (planted == nullptr) std::_Exit(2);  // the ordinary search should find it
        FreeLibrary(planted);
        plantedFunction();
      },
      testing::ExitedWithCode(-1), "");
}

// The libraries a bound library imports come from the system folder too, even where the
// program's search order would look beside it first.
TEST(BoundFunctionDeathTest, LibrariesABoundLibraryImportsComeFromTheSystemFolder) {
  const char mark[] = "mpr.dll.ran";
  DeleteFileA(mark);
  EXPECT_EXIT(
      {
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        internetCloseHandle.get();
        std::_Exit(GetModuleHandleA("wininet.dll") == nullptr ? 2 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(GetFileAttributesA(mark), INVALID_FILE_ATTRIBUTES)
      << "the mpr.dll beside the program ran";
  DeleteFileA(mark);
}

// The fatal end does not run the exit routine.
TEST(BoundFunctionDeathTest, FatalEndSkipsTheExitRoutine) {
  EXPECT_EXIT(
      {
        registerExitRoutine([] { std::_Exit(3); });
        missingFunction();
      },
      testing::ExitedWithCode(-1), "");
}

// lz32.dll is not loaded until the first call binds it, and the orderly end frees it;
// a call after that binds it again.
TEST(BoundFunctionDeathTest, OrderlyEndReleasesTheLibrary) {
  EXPECT_EXIT(
      {
        int failures = 0;
        if (GetModuleHandleA("lz32.dll") != nullptr) failures |= 1;
        lzClose(-1);
        if (GetModuleHandleA("lz32.dll") == nullptr) failures |= 2;
        runOrderlyEnd();
        if (GetModuleHandleA("lz32.dll") != nullptr) failures |= 4;
        lzClose(-1);
        if (GetModuleHandleA("lz32.dll") == nullptr) failures |= 8;
        std::_Exit(failures);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zemvo::platform
