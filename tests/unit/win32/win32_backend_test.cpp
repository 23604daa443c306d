// The win32 backend against the real system (Wine in the Windows lane): named objects shared
// through two handles, the pipe server and client of one basket, the agent window, and the calls
// whose types we convert (threads, loaded functions, tokens).
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"

namespace orvex::platform {
namespace {

// Byte size used throughout for mappings, whole pipe messages and the heap block.
constexpr uint32_t kBasket = 262160;
// All bits set, the value Windows uses for an invalid handle. CreateFile returns it on failure,
// and as a file handle to CreateFileMapping it asks for paging-file backing.
const Handle kInvalid = reinterpret_cast<Handle>(-1);

// The ntdll export wine_get_version exists only under Wine.
bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Object names of their own for every test and process, so runs sharing a Wine prefix never meet.
std::string unique_name(const std::string& prefix, const char* what) {
  // The counter is static and atomic, so names made on concurrent threads differ. The process id
  // keeps names from different processes apart.
  static std::atomic<int> counter{0};
  return prefix + "OrvexTest" + what + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Closes the handle when destroyed unless it is null or kInvalid, since different calls signal
// failure with different values. Copying is deleted so that no handle is closed twice.
class OwnedHandle {
 public:
  explicit OwnedHandle(Handle handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != kInvalid) sys.CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  Handle get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != kInvalid; }

 private:
  Handle handle_;
};

// ---- Events -------------------------------------------------------------------------------

struct ResetCase {
  const char* label;
  int manual_reset;
  uint32_t second_wait;  // a wait right after a wait that found the event set
};

TEST(Win32Events, ResetModesSeenThroughASecondHandle) {
  // An auto-reset event is consumed by the wait that finds it set, so the second wait times out. A
  // manual-reset event stays set.
  const ResetCase cases[] = {{"auto-reset", 0, kWaitTimeout}, {"manual-reset", 1, kWaitObject0}};
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = unique_name("", "Event");
    // Clearing the last error first means a 0 after the create shows the name was new rather than
    // left over from an earlier call.
    sys.SetLastError(0);
    OwnedHandle created(sys.CreateEventA(nullptr, c.manual_reset, 0, name.c_str()));
    ASSERT_TRUE(created.valid());
    EXPECT_EQ(sys.GetLastError(), 0u) << "a new name";
    OwnedHandle opened(sys.OpenEventA(kEventAllAccess, 0, name.c_str()));
    ASSERT_TRUE(opened.valid());

    // The event was created non-signaled.
    EXPECT_EQ(sys.WaitForSingleObject(created.get(), 0), kWaitTimeout);
    // Setting through the opened handle is seen through the created one, because both handles
    // refer to one object.
    ASSERT_TRUE(sys.SetEvent(opened.get()));
    EXPECT_EQ(sys.WaitForSingleObject(created.get(), 0), kWaitObject0);
    EXPECT_EQ(sys.WaitForSingleObject(created.get(), 0), c.second_wait);
    // After a reset, both modes are non-signaled again.
    ASSERT_TRUE(sys.ResetEvent(opened.get()));
    EXPECT_EQ(sys.WaitForSingleObject(created.get(), 0), kWaitTimeout);
  }
}

TEST(Win32Events, SetOnOneHandleWakesAWaiterOnTheOther) {
  const std::string name = unique_name("", "Event");
  // This is an auto-reset event. If SetEvent runs before the waiter opens the event, it stays set
  // until a wait consumes it, so the wakeup cannot be lost.
  OwnedHandle created(sys.CreateEventA(nullptr, 0, 0, name.c_str()));
  ASSERT_TRUE(created.valid());
  // Starts as kWaitFailed, so a waiter that never got to wait shows up as a failure.
  uint32_t waited = kWaitFailed;
  std::thread waiter([&] {
    OwnedHandle opened(sys.OpenEventA(kSynchronize, 0, name.c_str()));
    // SYNCHRONIZE alone is enough to wait.
    waited = sys.WaitForSingleObject(opened.get(), kInfinite);
  });
  ASSERT_TRUE(sys.SetEvent(created.get()));
  waiter.join();
  EXPECT_EQ(waited, kWaitObject0);
}

TEST(Win32Events, OpeningAMissingNameGivesFileNotFound) {
  for (const char* prefix : {"", "Global\\"}) {
    SCOPED_TRACE(prefix);
    const std::string name = unique_name(prefix, "Missing");
    sys.SetLastError(0);
    // OpenEventA reports failure with null, not kInvalid.
    EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, name.c_str()), nullptr);
    EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
  }
}

TEST(Win32Events, CreatingAnExistingNameOpensItAndKeepsItsState) {
  const std::string name = unique_name("", "Event");
  OwnedHandle first(sys.CreateEventA(nullptr, 1, 0, name.c_str()));
  ASSERT_TRUE(first.valid());
  sys.SetLastError(0);
  // The second create asks for a signaled event but gets the existing non-signaled one.
  OwnedHandle second(sys.CreateEventA(nullptr, 1, 1, name.c_str()));
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(sys.WaitForSingleObject(second.get(), 0), kWaitTimeout)
      << "the initial state of a second create is ignored";
}

TEST(Win32Events, AccessRightsOfTheOpenAreEnforced) {
  const std::string name = unique_name("", "Event");
  OwnedHandle created(sys.CreateEventA(nullptr, 1, 0, name.c_str()));
  ASSERT_TRUE(created.valid());

  OwnedHandle wait_only(sys.OpenEventA(kSynchronize, 0, name.c_str()));
  ASSERT_TRUE(wait_only.valid());
  sys.SetLastError(0);
  // A handle opened with only SYNCHRONIZE cannot change the event's state.
  EXPECT_FALSE(sys.SetEvent(wait_only.get()));
  EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);

  OwnedHandle set_only(sys.OpenEventA(kEventModifyState, 0, name.c_str()));
  ASSERT_TRUE(set_only.valid());
  // Rights belong to each handle while the state belongs to the object, so a set through set_only
  // is seen when waiting through wait_only.
  EXPECT_TRUE(sys.SetEvent(set_only.get()));
  EXPECT_EQ(sys.WaitForSingleObject(wait_only.get(), 0), kWaitObject0);
}

// ---- Mutex --------------------------------------------------------------------------------

// Runs `body` on a thread of its own and waits for it: mutex ownership is per thread.
template <class Body>
void on_other_thread(Body body) {
  // Joining before returning makes everything the body wrote visible to the caller.
  std::thread thread(body);
  thread.join();
}

TEST(Win32Mutex, RecursiveOwnershipAndRelease) {
  const std::string name = unique_name("", "Mutex");
  sys.SetLastError(0);
  // The creator asks to be the initial owner, so it owns the mutex once; the wait below takes it a
  // second time.
  OwnedHandle mutex(sys.CreateMutexA(nullptr, 1, name.c_str()));
  ASSERT_TRUE(mutex.valid());
  EXPECT_EQ(sys.GetLastError(), 0u);
  EXPECT_EQ(sys.WaitForSingleObject(mutex.get(), 0), kWaitObject0) << "the owner takes it again";

  // Another thread opens the existing mutex by name and tries it without blocking. If it gets the
  // mutex it releases it, so the thread does not end still owning it, which would abandon the
  // mutex.
  auto other_wait = [&] {
    uint32_t result = kWaitFailed;
    on_other_thread([&] {
      sys.SetLastError(0);
      OwnedHandle same(sys.CreateMutexA(nullptr, 0, name.c_str()));
      EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
      result = sys.WaitForSingleObject(same.get(), 0);
      if (result == kWaitObject0) sys.ReleaseMutex(same.get());
    });
    return result;
  };

  // Two owns need two releases: after one release the other thread still times out, and after the
  // second it succeeds.
  EXPECT_EQ(other_wait(), kWaitTimeout);
  ASSERT_TRUE(sys.ReleaseMutex(mutex.get()));
  EXPECT_EQ(other_wait(), kWaitTimeout) << "still held once";
  ASSERT_TRUE(sys.ReleaseMutex(mutex.get()));
  EXPECT_EQ(other_wait(), kWaitObject0);

  sys.SetLastError(0);
  // The other thread took the mutex and released it, so this thread no longer owns it.
  EXPECT_FALSE(sys.ReleaseMutex(mutex.get())) << "no longer the owner";
  EXPECT_EQ(sys.GetLastError(), static_cast<uint32_t>(ERROR_NOT_OWNER));
}

TEST(Win32Mutex, AnOwnerThatEndsAbandonsIt) {
  const std::string name = unique_name("", "Mutex");
  // This handle is opened without asking for ownership. It keeps the mutex alive after the other
  // thread closes its handle.
  OwnedHandle held(sys.CreateMutexA(nullptr, 0, name.c_str()));  // keeps the mutex alive
  ASSERT_TRUE(held.valid());
  on_other_thread([&] {
    OwnedHandle taken(sys.CreateMutexA(nullptr, 0, name.c_str()));
    // An ASSERT failure here returns only from the lambda.
    ASSERT_EQ(sys.WaitForSingleObject(taken.get(), 0), kWaitObject0);
  });  // ends owning it
  EXPECT_EQ(sys.WaitForSingleObject(held.get(), kInfinite), kWaitAbandoned)
      << "the next waiter learns that the owner died, and owns it";
  // The abandoned wait made this thread the owner, so exactly one release succeeds and the next
  // fails.
  EXPECT_TRUE(sys.ReleaseMutex(held.get()));
  sys.SetLastError(0);
  EXPECT_FALSE(sys.ReleaseMutex(held.get()));
}

// ---- Mapping ------------------------------------------------------------------------------

TEST(Win32Mapping, OneBasketSharedThroughTwoHandlesWhileHeld) {
  const std::string name = unique_name("", "Basket");
  auto create = [&] {
    // kInvalid as the file handle asks for paging-file backing. The size is high word 0 and low
    // word kBasket.
    return sys.CreateFileMappingA(kInvalid, nullptr, kPageReadWrite, 0, kBasket, name.c_str());
  };
  sys.SetLastError(0);
  OwnedHandle first(create());
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(sys.GetLastError(), 0u);
  {
    sys.SetLastError(0);
    OwnedHandle second(create());
    ASSERT_TRUE(second.valid());
    // A second create of the same name returns the existing mapping and reports that it already
    // existed.
    EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);

    auto* a =
        static_cast<unsigned char*>(sys.MapViewOfFile(first.get(), kFileMapWrite, 0, 0, kBasket));
    auto* b =
        static_cast<unsigned char*>(sys.MapViewOfFile(second.get(), kFileMapWrite, 0, 0, kBasket));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two views of one mapping sit at different addresses but share the same bytes.
    EXPECT_NE(a, b);
    EXPECT_EQ(b[kBasket / 2], 0) << "starts zero-filled";
    // The first and last bytes are written through one view and read back through the other.
    a[0] = 0x5A;
    a[kBasket - 1] = 0xA5;
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(b[kBasket - 1], 0xA5);
    EXPECT_TRUE(sys.UnmapViewOfFile(a));
    EXPECT_TRUE(sys.UnmapViewOfFile(b));
  }
  // Still held through `first`: the contents survive the other handle.
  unsigned char* view =
      static_cast<unsigned char*>(sys.MapViewOfFile(first.get(), kFileMapWrite, 0, 0, kBasket));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0x5A);
  EXPECT_TRUE(sys.UnmapViewOfFile(view));
}

TEST(Win32Mapping, GoneOnceTheLastHandleCloses) {
  const std::string name = unique_name("", "Basket");
  {
    OwnedHandle mapping(
        sys.CreateFileMappingA(kInvalid, nullptr, kPageReadWrite, 0, kBasket, name.c_str()));
    ASSERT_TRUE(mapping.valid());
    void* view = sys.MapViewOfFile(mapping.get(), kFileMapWrite, 0, 0, kBasket);
    ASSERT_NE(view, nullptr);
    static_cast<unsigned char*>(view)[7] = 1;
    // The view is unmapped as well, since a view also keeps the mapping alive. After the block, no
    // handle or view remains.
    sys.UnmapViewOfFile(view);
  }
  sys.SetLastError(0);
  OwnedHandle again(
      sys.CreateFileMappingA(kInvalid, nullptr, kPageReadWrite, 0, kBasket, name.c_str()));
  // With every handle and view gone, the name was freed. This create makes a new mapping, and byte
  // 7 reads zero.
  ASSERT_TRUE(again.valid());
  EXPECT_EQ(sys.GetLastError(), 0u) << "a new mapping";
  void* view = sys.MapViewOfFile(again.get(), kFileMapWrite, 0, 0, kBasket);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(view)[7], 0);
  sys.UnmapViewOfFile(view);
}

// ---- Pipe: host::PipeServer and the client calls of the table -----------------------------

std::string pipe_name() {
  return unique_name("\\\\.\\pipe\\", "Pipe");
}

// Opens for reading and writing with no sharing, and only if the pipe exists. It returns kInvalid
// with the last error set on failure.
Handle open_pipe(const std::string& name) {
  return sys.CreateFileA(name.c_str(), kGenericRead | kGenericWrite, 0, nullptr, kOpenExisting, 0,
                         nullptr);
}

std::vector<unsigned char> pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  // Fills the bytes deterministically from the index and the seed, so a copy can be compared byte
  // for byte.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed) >> 3);
  return bytes;
}

TEST(Win32Pipe, AWholeBasketBothWaysInOneTransaction) {
  const std::string name = pipe_name();
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  ASSERT_NE(server, nullptr) << error;

  const std::vector<unsigned char> request = pattern(kBasket, 1);
  const std::vector<unsigned char> reply = pattern(kBasket, 7);
  // These are written by the agent thread and read only after the join.
  long received = 0;
  bool request_intact = false;
  bool sent = false;
  std::thread agent([&] {
    auto connection = server->accept();
    // If accept fails, the results keep their defaults, so the expectations fail instead of the
    // test hanging.
    if (connection == nullptr) return;
    std::vector<unsigned char> buffer(kBasket);
    received = connection->read_message(buffer.data(), buffer.size());
    request_intact = buffer == request;
    sent = connection->write_message(reply.data(), reply.size());
  });

  OwnedHandle pipe(open_pipe(name));
  ASSERT_TRUE(pipe.valid()) << sys.GetLastError();
  uint32_t mode = kPipeReadmodeMessage;
  // TransactNamedPipe needs the client handle in message read mode.
  EXPECT_TRUE(sys.SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr));
  std::vector<unsigned char> in = request;
  std::vector<unsigned char> out(kBasket);
  uint32_t read = 0;
  // One call sends the whole request and waits for the whole reply, each kBasket bytes long.
  EXPECT_TRUE(
      sys.TransactNamedPipe(pipe.get(), in.data(), kBasket, out.data(), kBasket, &read, nullptr))
      << sys.GetLastError();
  agent.join();

  EXPECT_EQ(received, static_cast<long>(kBasket));
  EXPECT_TRUE(request_intact);
  EXPECT_TRUE(sent);
  EXPECT_EQ(read, kBasket);
  EXPECT_TRUE(out == reply);
}

TEST(Win32Pipe, AMessageLongerThanTheBufferIsCutAndTheNextReadWhole) {
  const std::string name = pipe_name();
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  ASSERT_NE(server, nullptr) << error;

  const std::vector<unsigned char> first = pattern(10000, 3);
  const std::vector<unsigned char> second = pattern(10, 9);
  std::thread client([&] {
    OwnedHandle pipe(open_pipe(name));
    ASSERT_TRUE(pipe.valid());
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(pipe.get(), first.data(), 10000, &written, nullptr));
    EXPECT_TRUE(::WriteFile(pipe.get(), second.data(), 10, &written, nullptr));
    char ack = 0;
    DWORD got = 0;
    // Blocks until the server's one-byte reply arrives, so the client end stays open while the
    // server reads both messages.
    EXPECT_TRUE(::ReadFile(pipe.get(), &ack, 1, &got, nullptr));  // keeps the pipe open
  });

  auto connection = server->accept();
  ASSERT_NE(connection, nullptr);
  // Filled with 0xEE so that bytes the read leaves alone can be recognised.
  std::vector<unsigned char> buffer(100, 0xEE);
  ASSERT_EQ(connection->read_message(buffer.data(), 100), 100);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), first.begin()));
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // The cut read discarded the other 9900 bytes of the first message; this read returns the
  // 10-byte second message.
  ASSERT_EQ(connection->read_message(buffer.data(), 100), 10) << "the rest of the first is gone";
  EXPECT_TRUE(std::equal(second.begin(), second.end(), buffer.begin()));
  EXPECT_EQ(buffer[10], 0xEE) << "nothing written past the message";
  EXPECT_TRUE(connection->write_message("k", 1));
  client.join();
}

TEST(Win32Pipe, AProbeThatClosesAtOnceIsAConnectionThatReadsAsClosed) {
  const std::string name = pipe_name();
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  ASSERT_NE(server, nullptr) << error;

  // The name is served from listen() on: this client finds an instance before any accept().
  {
    OwnedHandle probe(open_pipe(name));
    ASSERT_TRUE(probe.valid()) << sys.GetLastError();
  }
  // The probe connected to the listening instance and closed before any accept, yet accept still
  // hands that connection out, and reading it reports -1.
  auto probed = server->accept();
  ASSERT_NE(probed, nullptr);
  char buffer[16];
  EXPECT_EQ(probed->read_message(buffer, sizeof buffer), -1);

  std::thread client([&] {
    OwnedHandle pipe(open_pipe(name));
    ASSERT_TRUE(pipe.valid());
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(pipe.get(), "x", 1, &written, nullptr));
  });
  // A later client gets a fresh instance and its byte arrives intact.
  auto next = server->accept();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->read_message(buffer, sizeof buffer), 1);
  client.join();
}

TEST(Win32Pipe, ABusyPipeIsWaitedForUntilAnInstanceIsFree) {
  const std::string name = pipe_name();
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  ASSERT_NE(server, nullptr) << error;

  OwnedHandle first(open_pipe(name));  // takes the instance listen() made
  ASSERT_TRUE(first.valid());
  auto first_connection = server->accept();  // hands it out and makes a spare
  ASSERT_NE(first_connection, nullptr);
  OwnedHandle second(open_pipe(name));  // takes the spare
  ASSERT_TRUE(second.valid());

  sys.SetLastError(0);
  // Both instances are taken, the one listen() made and the spare from the first accept, so a
  // third open is refused as busy.
  EXPECT_EQ(open_pipe(name), kInvalid);
  EXPECT_EQ(sys.GetLastError(), kErrorPipeBusy);

  // The wait returns once accept() hands out the spare and makes the next free instance. The
  // bound only keeps a broken wait from hanging the run.
  int waited = 0;
  std::thread waiter([&] { waited = sys.WaitNamedPipeA(name.c_str(), 60000); });
  auto second_connection = server->accept();
  ASSERT_NE(second_connection, nullptr);
  waiter.join();
  EXPECT_TRUE(waited);
  OwnedHandle third(open_pipe(name));
  EXPECT_TRUE(third.valid()) << sys.GetLastError();
}

// One exchange the way the library makes it: open, and while the pipe is busy wait for it without
// a time limit and open again; message read mode; one transaction. The reply or the error text.
std::string transact_like_the_library(const std::string& name, const std::string& request) {
  // Retries the open only while the error is ERROR_PIPE_BUSY. Any other open error, or a failed
  // wait, ends the exchange with a text that names the error.
  Handle pipe = kInvalid;
  for (;;) {
    pipe = open_pipe(name);
    if (pipe != kInvalid) break;
    const uint32_t error = sys.GetLastError();
    if (error != kErrorPipeBusy) return "open failed with " + std::to_string(error);
    if (!sys.WaitNamedPipeA(name.c_str(), kNmpwaitWaitForever)) {
      return "wait failed with " + std::to_string(sys.GetLastError());
    }
  }
  // From here on, OwnedHandle closes the pipe on every return path.
  OwnedHandle owned(pipe);
  uint32_t mode = kPipeReadmodeMessage;
  if (!sys.SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return "read mode failed";
  std::string in = request;
  // A kBasket buffer holds any reply, and the result keeps only the read bytes.
  std::vector<char> out(kBasket);
  uint32_t read = 0;
  if (!sys.TransactNamedPipe(pipe, in.data(), static_cast<uint32_t>(in.size()), out.data(), kBasket,
                             &read, nullptr)) {
    return "transaction failed with " + std::to_string(sys.GetLastError());
  }
  return std::string(out.data(), read);
}

// Clients outnumber the accepting threads: every client must find the name (never "not found"
// between two accepts), wait while all instances are busy, and get its own reply; no instance a
// client reached may be closed under it.
TEST(Win32Pipe, ManyClientsThroughFewAcceptsEachGetTheirOwnReply) {
  struct Case {
    int acceptors;
    int clients;
  };
  for (const Case c : {Case{1, 6}, Case{4, 8}}) {
    SCOPED_TRACE(std::to_string(c.acceptors) + " accepting threads, " + std::to_string(c.clients) +
                 " clients");
    const std::string name = pipe_name();
    std::string error;
    auto server = host::PipeServer::listen(name, &error);
    ASSERT_NE(server, nullptr) << error;
    std::vector<std::thread> acceptors;
    for (int i = 0; i < c.acceptors; ++i) {
      // Each acceptor echoes one message per connection until accept returns null, which happens
      // after stop(). A read of n <= 0 (closed or failed) sends nothing back.
      acceptors.emplace_back([&] {
        std::vector<char> buffer(kBasket);
        while (auto connection = server->accept()) {
          const long n = connection->read_message(buffer.data(), buffer.size());
          if (n > 0) connection->write_message(buffer.data(), static_cast<size_t>(n));
        }
      });
    }
    constexpr int kRounds = 20;
    // There is one failure list per client index, and each thread pushes only into its own, so no
    // list is shared.
    std::vector<std::vector<std::string>> failures(c.clients);
    std::vector<std::thread> clients;
    for (int i = 0; i < c.clients; ++i) {
      // i is captured by value, so each thread keeps its own index after the loop moves on.
      clients.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          const std::string request =
              "client " + std::to_string(i) + " round " + std::to_string(round);
          const std::string reply = transact_like_the_library(name, request);
          if (reply != request) failures[i].push_back(request + ": " + reply);
        }
      });
    }
    // Clients finish first, then stop() releases the acceptors blocked in accept. Joining the
    // acceptors before stop() would never return.
    for (std::thread& t : clients) t.join();
    server->stop();
    for (std::thread& t : acceptors) t.join();
    for (int i = 0; i < c.clients; ++i) {
      // Prints the number of failures and the first one, so a failing client shows what went
      // wrong.
      EXPECT_TRUE(failures[i].empty())
          << failures[i].size()
          << " failed, first: " << (failures[i].empty() ? "" : failures[i].front());
    }
  }
}

TEST(Win32Pipe, StopReleasesEveryWaitingAcceptAndRemovesTheName) {
  const std::string name = pipe_name();
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  ASSERT_NE(server, nullptr) << error;

  std::atomic<int> returned_null{0};
  std::vector<std::thread> acceptors;
  for (int i = 0; i < 3; ++i) {
    acceptors.emplace_back([&] {
      // Each acceptor counts itself if accept returns null, whether it was blocked when stop() ran
      // or called accept afterwards.
      if (server->accept() == nullptr) ++returned_null;
    });
  }
  server->stop();
  for (std::thread& t : acceptors) t.join();
  EXPECT_EQ(returned_null.load(), 3);
  EXPECT_EQ(server->accept(), nullptr);

  sys.SetLastError(0);
  // After stop() the name no longer exists, so an open reports file not found rather than busy.
  EXPECT_EQ(open_pipe(name), kInvalid);
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
}

TEST(Win32Pipe, ASecondServerOfTheSameNameIsRefused) {
  const std::string name = pipe_name();
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  ASSERT_NE(server, nullptr) << error;
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE: a second server would share the "
                    "name there";
  }
  std::string second_error;
  // The second listen must fail and explain why in its error text.
  EXPECT_EQ(host::PipeServer::listen(name, &second_error), nullptr);
  EXPECT_FALSE(second_error.empty());
}

TEST(Win32Pipe, AMissingPipeIsNotFoundAndCannotBeWaitedFor) {
  const std::string name = pipe_name();
  sys.SetLastError(0);
  EXPECT_EQ(open_pipe(name), kInvalid);
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
  sys.SetLastError(0);
  // WaitNamedPipeA on a name with no server fails at once with file not found instead of waiting
  // forever.
  EXPECT_FALSE(sys.WaitNamedPipeA(name.c_str(), kNmpwaitWaitForever));
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
}

// ---- Agent window -------------------------------------------------------------------------

struct Seen {
  // The fields are atomic because the handler writes them on the window's thread while the test
  // reads them on its own.
  std::atomic<int> calls{0};
  std::atomic<uint32_t> message{0};
  std::atomic<uintptr_t> wparam{0};
  std::atomic<intptr_t> lparam{0};
  std::atomic<DWORD> thread{0};
};

TEST(Win32Window, FoundByClassAndTitleAndAnswersThroughTheHandler) {
  const std::string class_name = unique_name("", "Class");
  const std::string title = unique_name("", "Title");
  Seen seen;
  std::string error;
  auto window = host::AgentWindow::create(
      class_name, title,
      [&seen](uint32_t message, uintptr_t wparam, intptr_t lparam) -> intptr_t {
        ++seen.calls;
        seen.message = message;
        seen.wparam = wparam;
        seen.lparam = lparam;
        seen.thread = ::GetCurrentThreadId();
        // One message number gets a fixed answer; every other message is answered with lparam * 2.
        return message == 0x07EA ? intptr_t{0x4D4C0000} : lparam * 2;
      },
      &error);
  if (window == nullptr) {
    // The Windows lane has a display: there the window must be made.
    if (std::getenv("ORVEX_REQUIRE_WINDOW") != nullptr) FAIL() << "no window: " << error;
    GTEST_SKIP() << "no window could be made (under Wine this needs an X display, e.g. Xvfb and "
                    "DISPLAY): "
                 << error;
  }

  Handle found = sys.FindWindowA(class_name.c_str(), title.c_str());
  ASSERT_NE(found, nullptr);
  // FindWindowA needs both the class and the title to match.
  EXPECT_EQ(sys.FindWindowA(class_name.c_str(), "Other"), nullptr);
  EXPECT_NE(sys.IsWindow(found), 0);

  EXPECT_EQ(sys.SendMessageA(found, 0x07EA, 0, 0), 0x4D4C0000);
  EXPECT_EQ(seen.message.load(), 0x07EAu);
  // SendMessageA blocks until the window's own thread has run the handler and answered.
  EXPECT_NE(seen.thread.load(), ::GetCurrentThreadId()) << "answered on the window's thread";

  // With lparam -21, the handler answers -21 * 2 = -42.
  EXPECT_EQ(sys.SendMessageA(found, WM_USER + 7, 11, -21), -42);
  EXPECT_EQ(seen.message.load(), static_cast<uint32_t>(WM_USER + 7));
  EXPECT_EQ(seen.wparam.load(), 11u);
  EXPECT_EQ(seen.lparam.load(), -21);

  const int calls = seen.calls.load();
  EXPECT_EQ(sys.SendMessageA(found, WM_NULL, 0, 0), 0);
  // WM_NULL does not reach the handler, and the call still returns 0.
  EXPECT_EQ(seen.calls.load(), calls) << "system messages are not the agent's";

  window.reset();
  // Destroying the AgentWindow removes the window, so it can no longer be found and its old handle
  // is no longer a window.
  EXPECT_EQ(sys.FindWindowA(class_name.c_str(), title.c_str()), nullptr);
  EXPECT_EQ(sys.IsWindow(found), 0) << "a destroyed window";
}

// ---- Calls whose types we convert ---------------------------------------------------------

TEST(Win32System, VersionFromBothCallsAgrees) {
  const uint32_t version = sys.GetVersion();
  // On NT systems the high bit of GetVersion is clear; the low byte holds the major version and
  // the next byte the minor version.
  EXPECT_EQ(version & 0x80000000u, 0u) << "an NT system";
  // The two sizes are those of OSVERSIONINFOEXA and OSVERSIONINFOA, and the call must accept
  // either.
  for (uint32_t size : {156u, 148u}) {
    SCOPED_TRACE(size);
    OsVersionInfo info{};
    info.size = size;
    ASSERT_TRUE(sys.GetVersionExA(&info));
    EXPECT_EQ(info.major, version & 0xFFu);
    EXPECT_EQ(info.minor, (version >> 8) & 0xFFu);
    EXPECT_EQ(info.platform_id, 2u);  // VER_PLATFORM_WIN32_NT
    EXPECT_GE(info.major, 5u);
  }
}

// Has the thread-routine type the table expects; the value it returns becomes the thread's exit
// code.
uint32_t thread_body(void* arg) {
  static_cast<std::atomic<int>*>(arg)->store(1);
  return 0xC0FFEE;
}

TEST(Win32System, ThreadRunsWithItsArgumentAndItsResultIsTheExitCode) {
  std::atomic<int> ran{0};
  uint32_t id = 0;
  // Stack size 0 asks for the default, and flags 0 start the thread at once. The thread id comes
  // back through the 32-bit out-parameter.
  OwnedHandle thread(sys.CreateThread(nullptr, 0, &thread_body, &ran, 0, &id));
  ASSERT_TRUE(thread.valid());
  EXPECT_NE(id, 0u);
  ASSERT_EQ(sys.WaitForSingleObject(thread.get(), kInfinite), kWaitObject0);
  EXPECT_EQ(ran.load(), 1);
  DWORD code = 0;
  // The exit code is read through the Windows API directly, not through the table.
  ASSERT_TRUE(::GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 0xC0FFEEu);
}

TEST(Win32System, SessionQueriesThroughFunctionsLoadedByName) {
  // Suppresses the error dialogs a failed load could show, and restores the old mode right after.
  const uint32_t mode = sys.SetErrorMode(kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
  Handle wtsapi = sys.LoadLibraryA("WTSAPI32");
  sys.SetErrorMode(mode);
  ASSERT_NE(wtsapi, nullptr);
  // Both functions are looked up by name and cast to the table's function types.
  auto query = reinterpret_cast<WtsQuerySessionInformationFn>(
      sys.GetProcAddress(wtsapi, "WTSQuerySessionInformationW"));
  auto release = reinterpret_cast<WtsFreeMemoryFn>(sys.GetProcAddress(wtsapi, "WTSFreeMemory"));
  ASSERT_NE(query, nullptr);
  ASSERT_NE(release, nullptr);

  // The user name (class 5) is answered everywhere: a zero-terminated UTF-16 text whose size
  // comes back through our 32-bit count.
  void* answer = nullptr;
  uint32_t bytes = 0;
  ASSERT_TRUE(query(nullptr, kWtsCurrentSession, 5, &answer, &bytes));
  ASSERT_NE(answer, nullptr);
  // The byte count includes the terminator: a four-character name gives (4 + 1) * 2 = 10 bytes
  // with a two-byte wchar_t.
  EXPECT_EQ(bytes, (std::wcslen(static_cast<wchar_t*>(answer)) + 1) * sizeof(wchar_t));
  release(answer);

  answer = nullptr;
  bytes = 0;
  if (query(nullptr, kWtsCurrentSession, kWtsSessionId, &answer, &bytes)) {
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(bytes, sizeof(uint32_t));
    // A sentinel that ProcessIdToSessionId must overwrite.
    DWORD expected = 0xFFFFFFFFu;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &expected));
    uint32_t id = 0;
    // The answer's four bytes are copied out with memcpy rather than read through a cast pointer.
    std::memcpy(&id, answer, sizeof id);
    EXPECT_EQ(id, expected);
    release(answer);
  } else {
    // Wine (8.0) answers no session id: names get no session suffix there.
    EXPECT_TRUE(running_under_wine()) << "the session id query failed: " << sys.GetLastError();
  }
  EXPECT_TRUE(sys.FreeLibrary(wtsapi));
}

TEST(Win32System, MissingModulesAndFunctionsReportTheirErrors) {
  sys.SetLastError(0);
  // Suppresses load-failure dialogs while the missing module is tried. The last error read
  // afterwards is still the one the failed load set.
  const uint32_t mode = sys.SetErrorMode(kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
  EXPECT_EQ(sys.LoadLibraryA("ORVEXTESTNOSUCHMODULE"), nullptr);
  sys.SetErrorMode(mode);
  EXPECT_EQ(sys.GetLastError(), kErrorModNotFound);

  Handle kernel32 = sys.GetModuleHandleA("KERNEL32");
  ASSERT_NE(kernel32, nullptr);
  // A name that kernel32 exports resolves; a made-up name fails with ERROR_PROC_NOT_FOUND.
  EXPECT_NE(sys.GetProcAddress(kernel32, "GetTickCount"), nullptr);
  sys.SetLastError(0);
  EXPECT_EQ(sys.GetProcAddress(kernel32, "OrvexTestNoSuchFunction"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorProcNotFound);
}

TEST(Win32System, AnOrdinaryProcessIsNoAppContainer) {
  Handle token = nullptr;
  ASSERT_TRUE(sys.OpenProcessToken(sys.GetCurrentProcess(), kTokenQuery, &token));
  OwnedHandle owned(token);
  // Starts at 7, so a call that writes nothing cannot pass the zero check.
  uint32_t is_container = 7;
  uint32_t returned = 0;
  ASSERT_TRUE(sys.GetTokenInformation(token, kTokenIsAppContainer, &is_container,
                                      sizeof is_container, &returned))
      << sys.GetLastError();
  EXPECT_EQ(returned, sizeof is_container);
  EXPECT_EQ(is_container, 0u);

  uint32_t session = 0xFFFFFFFFu;
  // The session id read from the token must match the one the process reports.
  ASSERT_TRUE(sys.GetTokenInformation(token, kTokenSessionId, &session, sizeof session, &returned));
  DWORD expected = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &expected));
  EXPECT_EQ(session, expected);
}

TEST(Win32System, ModulePathStartsWithADriveLetter) {
  char path[128] = {};
  // A null module asks for the executable's path. The 128-byte buffer may cut a long path, but
  // only the first two characters are checked.
  const uint32_t length = sys.GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 2u);
  EXPECT_TRUE((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) << path;
  EXPECT_EQ(path[1], ':') << path;
  // Builds a root such as "C:\" from the drive letter for GetDriveTypeA.
  const char root[] = {path[0], ':', '\\', '\0'};
  EXPECT_NE(sys.GetDriveTypeA(root), kDriveRemote);
}

TEST(Win32System, HeapBlocksComeZeroFilledFromTheProcessHeap) {
  auto* block = static_cast<unsigned char*>(heap_alloc(kBasket));
  ASSERT_NE(block, nullptr);
  // The table's process heap must be the same heap the system reports.
  EXPECT_EQ(sys.GetProcessHeap(), ::GetProcessHeap());
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[kBasket - 1], 0);
  // Writing the last byte shows the whole kBasket bytes belong to the block.
  block[kBasket - 1] = 1;
  heap_free(block);
}

}  // namespace
}  // namespace orvex::platform
