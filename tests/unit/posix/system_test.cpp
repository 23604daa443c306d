// The stand-in's platform facts (NT 10.0, no terminal sessions, no app container) and its
// process, thread, error and heap services.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

using PosixSystem = PosixTest;

// GetVersion packs the version into one value: the low byte must hold the major number 10, the
// next byte the minor number 0, and the top bit must stay clear.
TEST_F(PosixSystem, ReportsAnNtPlatformOfVersion10) {
  const uint32_t version = sys.GetVersion();
  EXPECT_EQ(version & 0x80000000u, 0u) << "NT";
  EXPECT_EQ(version & 0xFF, 10u);
  EXPECT_EQ((version >> 8) & 0xFF, 0u);

  OsVersionInfo info{};
  // GetVersionExA checks the size field before filling anything, and the call with a size of 100
  // below shows that this size is refused with a return of 0.
  info.size = 156;
  ASSERT_EQ(sys.GetVersionExA(&info), 1);
  EXPECT_EQ(info.major, 10u);
  EXPECT_EQ(info.minor, 0u);
  EXPECT_NE(info.build, 0u);
  EXPECT_EQ(info.platform_id, 2u);

  OsVersionInfo wrong{};
  wrong.size = 100;
  EXPECT_EQ(sys.GetVersionExA(&wrong), 0);
}

TEST_F(PosixSystem, HasNoTerminalSessionsAndNoAppContainer) {
  // SetErrorMode returns the mode it replaces, so the second call both restores old_mode and
  // proves the first call stored exactly these two flags around the load probe.
  const uint32_t old_mode = sys.SetErrorMode(kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
  EXPECT_EQ(sys.LoadLibraryA("WTSAPI32"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorModNotFound);
  EXPECT_EQ(sys.SetErrorMode(old_mode), kSemFailCriticalErrors | kSemNoOpenFileErrorBox);

  Handle kernel32 = sys.GetModuleHandleA("KERNEL32");
  ASSERT_NE(kernel32, nullptr);
  // KERNEL32 resolves to a module, but the app-container lookup is absent from it, so the probe
  // fails with kErrorProcNotFound.
  EXPECT_EQ(sys.GetProcAddress(kernel32, "GetAppContainerNamedObjectPath"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorProcNotFound);

  Handle token = nullptr;
  ASSERT_EQ(sys.OpenProcessToken(sys.GetCurrentProcess(), kTokenQuery, &token), 1);
  // value starts at 99 so the query is seen writing 0 rather than leaving it alone; the later
  // query with a 2-byte buffer, smaller than the 4 reported in length, must fail with 0.
  uint32_t value = 99;
  uint32_t length = 0;
  EXPECT_EQ(sys.GetTokenInformation(token, kTokenIsAppContainer, &value, sizeof(value), &length),
            1);
  EXPECT_EQ(value, 0u) << "not an app container";
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(sys.GetTokenInformation(token, kTokenIsAppContainer, &value, 2, &length), 0);
  EXPECT_EQ(sys.CloseHandle(token), 1);
}

// The error set on the test thread is not seen by a new thread, which starts at 0, and that
// thread's 42 does not leak back after join.
TEST_F(PosixSystem, LastErrorBelongsToEachThread) {
  sys.SetLastError(1234);
  uint32_t seen_there = 0;
  std::thread([&] {
    seen_there = sys.GetLastError();
    sys.SetLastError(42);
  }).join();
  EXPECT_EQ(seen_there, 0u);
  EXPECT_EQ(sys.GetLastError(), 1234u);
}

// Shared by the test and thread_body: the thread waits on go before counting itself in ran, which
// is atomic because the test reads it while the thread may still write it.
struct ThreadArgs {
  Handle go;
  std::atomic<int> ran{0};
};

uint32_t thread_body(void* raw) {
  auto* args = static_cast<ThreadArgs*>(raw);
  // The wait is bounded at 10000, so the thread ends even if go is never set.
  sys.WaitForSingleObject(args->go, 10000);
  ++args->ran;
  return 0;
}

TEST_F(PosixSystem, ThreadHandleSignalsWhenTheThreadEnds) {
  ThreadArgs args;
  // A manual-reset event that starts unsignalled: until SetEvent the thread stays blocked, so a
  // zero-timeout wait on its handle must time out, and after SetEvent the infinite wait returns
  // only once thread_body has counted itself.
  args.go = sys.CreateEventA(nullptr, 1, 0, nullptr);
  uint32_t id = 0;
  Handle thread = sys.CreateThread(nullptr, 0, thread_body, &args, 0, &id);
  ASSERT_TRUE(usable_handle(thread));
  EXPECT_NE(id, 0u);
  EXPECT_EQ(sys.WaitForSingleObject(thread, 0), kWaitTimeout) << "still waiting for go";
  sys.SetEvent(args.go);
  EXPECT_EQ(sys.WaitForSingleObject(thread, kInfinite), kWaitObject0);
  EXPECT_EQ(args.ran, 1);
  EXPECT_EQ(sys.WaitForSingleObject(thread, 0), kWaitObject0) << "stays signalled";
  EXPECT_EQ(sys.CloseHandle(thread), 1);
  sys.CloseHandle(args.go);
}

TEST_F(PosixSystem, ThreadGoesOnAfterItsHandleIsClosed) {
  ThreadArgs args;
  args.go = sys.CreateEventA(nullptr, 1, 0, nullptr);
  // The handle is closed before go is set, so the thread must keep running without it; the loop
  // below spins until ran shows the body finished.
  Handle thread = sys.CreateThread(nullptr, 64 * 1024, thread_body, &args, 0, nullptr);
  ASSERT_TRUE(usable_handle(thread));
  EXPECT_EQ(sys.CloseHandle(thread), 1);
  sys.SetEvent(args.go);
  while (args.ran == 0) std::this_thread::yield();  // the thread ends by itself
  sys.CloseHandle(args.go);
}

TEST_F(PosixSystem, ModuleFileNameIsCutLikeWindows) {
  char expected[PATH_MAX] = {};
  // readlink does not terminate its output, so the buffer starts zeroed with one byte kept free; a
  // path longer than 4 bytes makes the 5-byte buffer below a real cut.
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 4);
  const uint32_t length = static_cast<uint32_t>(std::strlen(expected));

  char whole[PATH_MAX];
  EXPECT_EQ(sys.GetModuleFileNameA(nullptr, whole, sizeof(whole)), length);
  EXPECT_STREQ(whole, expected);

  char cut[5];
  // With 5 bytes the call keeps the first 4 path bytes plus a terminator, returns the buffer size
  // 5 instead of the path length, and sets error 122.
  EXPECT_EQ(sys.GetModuleFileNameA(nullptr, cut, sizeof(cut)), 5u);
  EXPECT_EQ(sys.GetLastError(), 122u);
  EXPECT_EQ(std::string(cut), std::string(expected, 4)) << "cut and terminated";

  char exact[PATH_MAX];
  // A buffer exactly as long as the path still loses its last byte to the terminator: strlen gives
  // length - 1 while the return is length.
  EXPECT_EQ(sys.GetModuleFileNameA(nullptr, exact, length), length) << "no room for the NUL";
  EXPECT_EQ(std::strlen(exact), length - 1);
}

TEST_F(PosixSystem, HeapZeroFillsOnRequest) {
  Handle heap = sys.GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  for (int round = 0; round < 4; ++round) {
    auto* dirty = static_cast<unsigned char*>(sys.HeapAlloc(heap, 0, 4096));
    ASSERT_NE(dirty, nullptr);
    // The block is dirtied with 0xAB and freed before the zeroing allocation, so a reused block
    // would show those bytes unless kHeapZeroMemory clears them; four rounds give reuse more
    // chances.
    std::memset(dirty, 0xAB, 4096);
    sys.HeapFree(heap, 0, dirty);
    auto* clean = static_cast<unsigned char*>(sys.HeapAlloc(heap, kHeapZeroMemory, 4096));
    ASSERT_NE(clean, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(clean[i], 0) << i;
    sys.HeapFree(heap, 0, clean);
  }
  // A zero-byte request must still give a non-null pointer that HeapFree accepts.
  void* empty = sys.HeapAlloc(heap, 0, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(sys.HeapFree(heap, 0, empty), 1);
}

TEST_F(PosixSystem, HasNoNetworkDrives) {
  EXPECT_NE(sys.GetDriveTypeA("\\\\server\\share\\"), kDriveRemote);
  EXPECT_EQ(sys.GetDriveTypeA("C:\\"), 1u);
}

}  // namespace
}  // namespace orvex::platform::posix::test
