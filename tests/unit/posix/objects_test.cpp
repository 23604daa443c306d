// The stand-in's named events, mutex and mappings: Windows semantics within one process and
// across processes, lifetime by holders, and handles that are never trusted blindly.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

// Checks whether a named object's file exists under the runtime's "obj" directory, which is how
// these tests see an object's lifetime.
bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// ---- Events ----------------------------------------------------------------------------------

using PosixEvent = PosixTest;

TEST_F(PosixEvent, AutoResetReleasesOneWaitThenResets) {
  // The second argument 0 makes an auto-reset event and the third 0 starts it unset. A zero
  // timeout only polls.
  Handle e = sys.CreateEventA(nullptr, 0, 0, "OrvexUnitAuto");
  ASSERT_TRUE(usable_handle(e));
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitTimeout);
  ASSERT_EQ(sys.SetEvent(e), 1);
  // A set event stays singly set, so only one of the two waits below succeeds.
  ASSERT_EQ(sys.SetEvent(e), 1) << "setting a set event changes nothing";
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitObject0);
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitTimeout) << "the wait reset it";
  EXPECT_EQ(sys.CloseHandle(e), 1);

  // Created set, so even an infinite wait returns at once and uses up the signal.
  Handle initially_set = sys.CreateEventA(nullptr, 0, 1, "OrvexUnitAutoSet");
  EXPECT_EQ(sys.WaitForSingleObject(initially_set, kInfinite), kWaitObject0);
  EXPECT_EQ(sys.WaitForSingleObject(initially_set, 0), kWaitTimeout);
  sys.CloseHandle(initially_set);
}

TEST_F(PosixEvent, ManualResetStaysSignalledUntilReset) {
  // Manual reset (second argument 1): waits do not clear the event; only ResetEvent does.
  Handle e = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitManual");
  ASSERT_TRUE(usable_handle(e));
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitTimeout);
  ASSERT_EQ(sys.SetEvent(e), 1);
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitObject0);
  EXPECT_EQ(sys.WaitForSingleObject(e, kInfinite), kWaitObject0);
  ASSERT_EQ(sys.ResetEvent(e), 1);
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitTimeout);
  sys.CloseHandle(e);
}

TEST_F(PosixEvent, TimedWaitOnAnUnsetEventTimesOutAfterItsTime) {
  // Unnamed, so nothing else can set it. The elapsed time must reach the full 30 ms.
  Handle e = sys.CreateEventA(nullptr, 0, 0, nullptr);
  ASSERT_TRUE(usable_handle(e));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sys.WaitForSingleObject(e, 30), kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  sys.CloseHandle(e);
}

TEST_F(PosixEvent, SetInAnotherProcessWakesASleepingWaiter) {
  Handle e = sys.CreateEventA(nullptr, 0, 0, "OrvexUnitWake");
  // `ready` is manual reset, so the child's set stays visible until the parent waits.
  Handle ready = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitWakeReady");
  ASSERT_TRUE(usable_handle(e) && usable_handle(ready));
  Child waiter([] {
    Handle mine = sys.OpenEventA(kSynchronize, 0, "OrvexUnitWake");
    Handle go = sys.OpenEventA(kEventModifyState, 0, "OrvexUnitWakeReady");
    if (!usable_handle(mine) || !usable_handle(go)) return std::string("open failed");
    // Tells the parent that both opens succeeded before the child blocks on its own wait.
    sys.SetEvent(go);
    CHILD_EXPECT_EQ(sys.WaitForSingleObject(mine, 10000), kWaitObject0);
    return std::string();
  });
  ASSERT_EQ(sys.WaitForSingleObject(ready, 10000), kWaitObject0);
  // The set must land while the child is blocked, not before its wait starts, to test a real
  // wakeup across processes.
  ASSERT_TRUE(wait_until_sleeping(waiter.pid()));
  ASSERT_EQ(sys.SetEvent(e), 1);
  EXPECT_EQ(waiter.join(), "");
  EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitTimeout) << "the other process's wait reset it";
  sys.CloseHandle(e);
  sys.CloseHandle(ready);
}

// Two processes sleep on one event; `manual` decides whether one set frees both or one.
class PosixEventWakeCount : public PosixTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PosixEventWakeCount, OneSetWakesAllForManualResetAndOneForAutoReset) {
  const bool manual = GetParam();
  Handle e = sys.CreateEventA(nullptr, manual ? 1 : 0, 0, "OrvexUnitWakeCount");
  ASSERT_TRUE(usable_handle(e));
  // Each child opens the event by name and blocks for up to 10 s; its report is empty on success.
  auto body = [] {
    Handle mine = sys.OpenEventA(kSynchronize, 0, "OrvexUnitWakeCount");
    if (!usable_handle(mine)) return std::string("open failed");
    CHILD_EXPECT_EQ(sys.WaitForSingleObject(mine, 10000), kWaitObject0);
    return std::string();
  };
  Child first(body);
  Child second(body);
  // Both children must be blocked before the single SetEvent.
  ASSERT_TRUE(wait_until_sleeping(first.pid()));
  ASSERT_TRUE(wait_until_sleeping(second.pid()));
  ASSERT_EQ(sys.SetEvent(e), 1);
  if (!manual) {
    // Exactly one wakes: wait for one to end, then the other must still be asleep.
    int status = 0;
    // waitpid(-1) reaps whichever child ends first. WNOHANG on the other must return 0, meaning it
    // is still running.
    const pid_t ended = waitpid(-1, &status, 0);
    const pid_t other = ended == first.pid() ? second.pid() : first.pid();
    ASSERT_TRUE(ended == first.pid() || ended == second.pid());
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "both woke from one set";
    // A second set frees the remaining child. The reaped one's join still returns the report it
    // left.
    ASSERT_EQ(sys.SetEvent(e), 1);  // now the other one
    EXPECT_EQ((ended == first.pid() ? second : first).join(), "");
    EXPECT_EQ((ended == first.pid() ? first : second).join(), "") << "reaped already; its report";
    EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitTimeout);
  } else {
    EXPECT_EQ(first.join(), "");
    EXPECT_EQ(second.join(), "");
    // Manual reset: both woke from one set, and the event is still set.
    EXPECT_EQ(sys.WaitForSingleObject(e, 0), kWaitObject0) << "manual reset stays set";
  }
  sys.CloseHandle(e);
}

INSTANTIATE_TEST_SUITE_P(PosixManualAndAuto, PosixEventWakeCount, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Manual" : "Auto"; });

TEST_F(PosixEvent, UnnamedEventsAreSeparateObjects) {
  // A null name and an empty name both give unnamed events, and the empty name does not report
  // "already exists".
  Handle a = sys.CreateEventA(nullptr, 1, 0, nullptr);
  Handle b = sys.CreateEventA(nullptr, 1, 0, "");
  ASSERT_TRUE(usable_handle(a) && usable_handle(b));
  EXPECT_EQ(sys.GetLastError(), 0u);
  sys.SetEvent(a);
  EXPECT_EQ(sys.WaitForSingleObject(b, 0), kWaitTimeout);
  EXPECT_EQ(sys.WaitForSingleObject(a, 0), kWaitObject0);
  sys.CloseHandle(a);
  sys.CloseHandle(b);
}

TEST_F(PosixEvent, HandleClosedDuringAWaitKeepsTheObjectForTheWaiter) {
  Handle waited = sys.CreateEventA(nullptr, 0, 0, "OrvexUnitCloseWhileWaiting");
  Handle setter = sys.OpenEventA(kEventModifyState, 0, "OrvexUnitCloseWhileWaiting");
  ASSERT_TRUE(usable_handle(waited) && usable_handle(setter));
  // The waiter's thread id lets wait_until_sleeping watch that thread. `result` is read only after
  // join.
  std::atomic<pid_t> tid{0};
  uint32_t result = 0;
  std::thread waiter([&] {
    tid = this_thread_id();
    result = sys.WaitForSingleObject(waited, 10000);
  });
  while (tid == 0) std::this_thread::yield();
  ASSERT_TRUE(wait_until_sleeping(tid));
  // The waiter's own handle is closed while it sleeps. The set through the second handle still
  // wakes it with kWaitObject0.
  EXPECT_EQ(sys.CloseHandle(waited), 1);
  sys.SetEvent(setter);
  waiter.join();
  EXPECT_EQ(result, kWaitObject0);
  sys.CloseHandle(setter);
}

// ---- Names and lifetime ----------------------------------------------------------------------

using PosixObjectLife = PosixTest;

TEST_F(PosixObjectLife, OpenOfAMissingNameFailsWithFileNotFound) {
  // Before any object exists there is no runtime root. After another object is made the root
  // exists, and a missing name still gives file-not-found.
  EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, "OrvexUnitNone"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound) << "no runtime root at all";
  Handle other = sys.CreateEventA(nullptr, 0, 0, "OrvexUnitOther");
  EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, "OrvexUnitNone"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound) << "root there, name not";
  sys.CloseHandle(other);
}

TEST_F(PosixObjectLife, CreateOnAnExistingNameGives183AndTheSameObject) {
  Handle first = sys.CreateEventA(nullptr, 0, 0, "OrvexUnitTwice");
  ASSERT_TRUE(usable_handle(first));
  EXPECT_EQ(sys.GetLastError(), 0u);
  // The second create gets kErrorAlreadyExists and a different handle to the same object. Its
  // manual-reset and initial-state arguments are ignored, so the event stays auto reset and unset.
  Handle second = sys.CreateEventA(nullptr, 1, 1, "OrvexUnitTwice");
  ASSERT_TRUE(usable_handle(second));
  EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
  EXPECT_NE(first, second);
  EXPECT_EQ(sys.WaitForSingleObject(second, 0), kWaitTimeout) << "its own arguments are ignored";
  sys.SetEvent(first);
  EXPECT_EQ(sys.WaitForSingleObject(second, 0), kWaitObject0);
  EXPECT_EQ(sys.WaitForSingleObject(first, 0), kWaitTimeout) << "still one auto-reset event";

  // A create in another process also finds the existing object, and its set is seen through the
  // parent's handle.
  const std::string in_other = in_child([] {
    Handle mine = sys.CreateEventA(nullptr, 0, 0, "OrvexUnitTwice");
    CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
    CHILD_EXPECT_EQ(sys.SetEvent(mine), 1);
    return std::string();
  });
  EXPECT_EQ(in_other, "");
  EXPECT_EQ(sys.WaitForSingleObject(first, 0), kWaitObject0);
  sys.CloseHandle(first);
  sys.CloseHandle(second);
}

TEST_F(PosixObjectLife, ObjectOfADeadHolderIsStaleAndReadsAsAbsent) {
  const std::string made = in_child([] {
    Handle e = sys.CreateEventA(nullptr, 1, 1, "OrvexUnitStale");
    return usable_handle(e) ? std::string() : std::string("create failed");
  });  // the child ends without closing its handle
  ASSERT_EQ(made, "");
  const std::string file = runtime_.path("obj", "OrvexUnitStale");
  // A child that ends without CloseHandle leaves the object's file behind.
  ASSERT_TRUE(file_exists(file)) << "a dead holder leaves its file behind";

  // The open finds no live holder, reports the name as absent and removes the stale file.
  EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, "OrvexUnitStale"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(file_exists(file)) << "the opener removed the stale file";

  ASSERT_EQ(in_child([] {
              Handle e = sys.CreateEventA(nullptr, 1, 1, "OrvexUnitStale");
              return usable_handle(e) ? std::string() : std::string("create failed");
            }),
            "");
  // After a second dead creator, a fresh create takes the stale name with error 0 and none of the
  // old set state.
  Handle fresh = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitStale");
  ASSERT_TRUE(usable_handle(fresh));
  EXPECT_EQ(sys.GetLastError(), 0u) << "a stale name is free for a new object";
  EXPECT_EQ(sys.WaitForSingleObject(fresh, 0), kWaitTimeout) << "none of the old state";
  sys.CloseHandle(fresh);
}

// The mutex lives while any handle holds it: after a closes, b still holds it. Once b and c close,
// d makes a new one.
TEST_F(PosixObjectLife, ObjectEndsWithItsLastHandle) {
  Handle a = sys.CreateMutexA(nullptr, 0, "OrvexUnitLast");
  Handle b = sys.CreateMutexA(nullptr, 0, "OrvexUnitLast");
  sys.CloseHandle(a);
  Handle c = sys.CreateMutexA(nullptr, 0, "OrvexUnitLast");
  EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists) << "b still holds it";
  sys.CloseHandle(b);
  sys.CloseHandle(c);
  Handle d = sys.CreateMutexA(nullptr, 0, "OrvexUnitLast");
  EXPECT_EQ(sys.GetLastError(), 0u) << "a new mutex once every handle closed";
  sys.CloseHandle(d);
}

// A Windows object vanishes with its last handle or view: its file goes with it.
TEST_F(PosixObjectLife, FileGoesWithTheLastHandleOrViewOfEachKind) {
  struct Kind {
    const char* name;
    Handle (*make)(const char* name);
    bool view;
  };
  const Kind kinds[] = {
      {"OrvexUnitGoneEvent", [](const char* n) { return sys.CreateEventA(nullptr, 1, 0, n); },
       false},
      {"OrvexUnitGoneMutex", [](const char* n) { return sys.CreateMutexA(nullptr, 0, n); }, false},
      {"OrvexUnitGoneMapping",
       [](const char* n) {
         // File handle −1 asks for a mapping not backed by a file, as on Windows.
         return sys.CreateFileMappingA(reinterpret_cast<Handle>(intptr_t{-1}), nullptr,
                                       kPageReadWrite, 0, 4096, n);
       },
       true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string file = runtime_.path("obj", kind.name);
    Handle a = kind.make(kind.name);
    Handle b = kind.make(kind.name);
    ASSERT_TRUE(usable_handle(a) && usable_handle(b));
    // For the mapping, a view taken through `a` outlives both handles and must keep the file.
    void* view = kind.view ? sys.MapViewOfFile(a, kFileMapWrite, 0, 0, 0) : nullptr;
    sys.CloseHandle(a);
    EXPECT_TRUE(file_exists(file)) << "another handle holds it";
    sys.CloseHandle(b);
    if (view != nullptr) {
      EXPECT_TRUE(file_exists(file)) << "a view holds it";
      sys.UnmapViewOfFile(view);
    }
    EXPECT_FALSE(file_exists(file)) << "gone with the last holder";
  }
}

// The process that lets go last removes the file, whichever it is; an inherited handle closed
// in a forked child neither ends nor removes the parent's object.
TEST_F(PosixObjectLife, FileGoesWhenTheLastProcessLetsGo) {
  const std::string file = runtime_.path("obj", "OrvexUnitShared");
  Handle mine = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitShared");
  Handle held = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitHeld");
  Handle go = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitGo");
  ASSERT_TRUE(usable_handle(mine) && usable_handle(held) && usable_handle(go));

  // The forked child inherits `mine`. Closing it there neither ends the object nor removes its
  // file.
  EXPECT_EQ(in_child([&] {
              CHILD_EXPECT_EQ(sys.CloseHandle(mine), 1);
              return std::string();
            }),
            "");
  EXPECT_TRUE(file_exists(file)) << "a forked child's close leaves the parent's object";
  Handle again = sys.OpenEventA(kSynchronize, 0, "OrvexUnitShared");
  EXPECT_TRUE(usable_handle(again)) << "and it is still held";
  sys.CloseHandle(again);

  // The second child opens its own handles by name, signals `held` once it holds the object, then
  // waits for `go` before letting go.
  Child other([] {
    Handle theirs = sys.OpenEventA(kSynchronize, 0, "OrvexUnitShared");
    Handle held_by_child = sys.OpenEventA(kEventModifyState, 0, "OrvexUnitHeld");
    Handle go_by_child = sys.OpenEventA(kSynchronize, 0, "OrvexUnitGo");
    if (!usable_handle(theirs) || !usable_handle(held_by_child) || !usable_handle(go_by_child)) {
      return std::string("open failed");
    }
    sys.SetEvent(held_by_child);
    sys.WaitForSingleObject(go_by_child, kInfinite);
    sys.CloseHandle(theirs);
    return std::string();
  });
  ASSERT_EQ(sys.WaitForSingleObject(held, 10000), kWaitObject0);
  // After the parent closes its handle, the other process is the only holder, so the file must
  // remain until it lets go.
  sys.CloseHandle(mine);
  EXPECT_TRUE(file_exists(file)) << "the other process holds it";
  sys.SetEvent(go);
  EXPECT_EQ(other.join(), "");
  EXPECT_FALSE(file_exists(file)) << "the other process let go last and removed it";
  sys.CloseHandle(held);
  sys.CloseHandle(go);
}

// An agent's start removes the files of objects whose holders died, and only those.
TEST_F(PosixObjectLife, AgentStartRemovesFilesNoLiveProcessHolds) {
  std::string error;
  // Prepares the runtime before creating anything, so the second call is the one whose cleanup is
  // tested.
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  Handle live = sys.CreateEventA(nullptr, 1, 1, "OrvexUnitLive");
  ASSERT_TRUE(usable_handle(live));
  ASSERT_EQ(in_child([] {
              // The child creates two events and a mutex (created owned) and dies holding them
              // all, leaving their files stale.
              for (const char* name : {"OrvexAEv1A2B", "OrvexAEv1A2C", "OrvexUnitDeadMutex"}) {
                Handle h = std::string(name) == "OrvexUnitDeadMutex"
                               ? sys.CreateMutexA(nullptr, 1, name)
                               : sys.CreateEventA(nullptr, 0, 0, name);
                if (!usable_handle(h)) return std::string("create failed: ") + name;
              }
              return std::string();
            }),
            "");  // the child dies holding them all
  // A hand-made ".creating" file must also be removed by the next prepare.
  const int creating = open(runtime_.path("obj", ".creating").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(creating, 0);
  close(creating);
  for (const char* name : {"OrvexAEv1A2B", "OrvexAEv1A2C", "OrvexUnitDeadMutex", ".creating"}) {
    ASSERT_TRUE(file_exists(runtime_.path("obj", name))) << name;
  }

  // The second prepare removes every file without a live holder but keeps "OrvexUnitLive", which
  // this process holds, with its set state.
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  for (const char* name : {"OrvexAEv1A2B", "OrvexAEv1A2C", "OrvexUnitDeadMutex", ".creating"}) {
    EXPECT_FALSE(file_exists(runtime_.path("obj", name))) << name;
  }
  ASSERT_TRUE(file_exists(runtime_.path("obj", "OrvexUnitLive")));
  Handle again = sys.OpenEventA(kSynchronize, 0, "OrvexUnitLive");
  ASSERT_TRUE(usable_handle(again)) << "a live object stays";
  EXPECT_EQ(sys.WaitForSingleObject(again, 0), kWaitObject0) << "with its state";
  sys.CloseHandle(again);
  sys.CloseHandle(live);
}

TEST_F(PosixObjectLife, GlobalAndLocalPrefixesNameTheSameObject) {
  // The "Global\" and "Local\" prefixes are dropped from the name, so the file takes the bare name
  // and all three handles reach one event.
  Handle e = sys.CreateEventA(nullptr, 1, 0, "Global\\OrvexUnitSpace");
  ASSERT_TRUE(usable_handle(e));
  EXPECT_TRUE(file_exists(runtime_.path("obj", "OrvexUnitSpace")));
  Handle plain = sys.OpenEventA(kSynchronize, 0, "OrvexUnitSpace");
  Handle local = sys.OpenEventA(kSynchronize, 0, "Local\\OrvexUnitSpace");
  ASSERT_TRUE(usable_handle(plain) && usable_handle(local));
  sys.SetEvent(e);
  EXPECT_EQ(sys.WaitForSingleObject(plain, 0), kWaitObject0);
  EXPECT_EQ(sys.WaitForSingleObject(local, 0), kWaitObject0);
  sys.CloseHandle(e);
  sys.CloseHandle(plain);
  sys.CloseHandle(local);
}

TEST_F(PosixObjectLife, NameWithDotsAndBackslashesIsEscaped) {
  Handle m = sys.CreateMutexA(nullptr, 0, "Orvex.Mutex\\x");
  ASSERT_TRUE(usable_handle(m));
  // '.' and '\' become '%' followed by their hex byte value, 2E and 5C.
  EXPECT_TRUE(file_exists(runtime_.path("obj", "Orvex%2EMutex%5Cx")));
  sys.CloseHandle(m);
}

// An object opened or created as another kind: Windows answers ERROR_INVALID_HANDLE.
enum class Make { kEvent, kMutex, kMapping };

// Creates an object of the given kind with default arguments. The final return is reached only for
// a value outside the enum.
Handle make_object(Make kind, const char* name) {
  switch (kind) {
    case Make::kEvent:
      return sys.CreateEventA(nullptr, 0, 0, name);
    case Make::kMutex:
      return sys.CreateMutexA(nullptr, 0, name);
    case Make::kMapping:
      return sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, 4096, name);
  }
  return nullptr;
}

// One clash case: the kind that already holds the name, a label for failure messages, and the call
// tried on that name.
struct KindClash {
  Make existing;
  const char* call;
  Handle (*attempt)(const char* name);
};

class PosixKindMismatch : public PosixTest, public ::testing::WithParamInterface<KindClash> {};

TEST_P(PosixKindMismatch, FailsWithInvalidHandle) {
  Handle existing = make_object(GetParam().existing, "OrvexUnitKind");
  ASSERT_TRUE(usable_handle(existing));
  // Cleared first, so the check sees only the error the attempt itself sets.
  sys.SetLastError(0);
  EXPECT_EQ(GetParam().attempt("OrvexUnitKind"), nullptr) << GetParam().call;
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidHandle) << GetParam().call;
  sys.CloseHandle(existing);
}

// One wrapper per call, each shaped as Handle(const char*) to fit KindClash.attempt.
Handle open_event(const char* name) {
  return sys.OpenEventA(kSynchronize, 0, name);
}
Handle create_event(const char* name) {
  return make_object(Make::kEvent, name);
}
Handle create_mutex(const char* name) {
  return make_object(Make::kMutex, name);
}
Handle create_mapping(const char* name) {
  return make_object(Make::kMapping, name);
}

INSTANTIATE_TEST_SUITE_P(
    PosixClashes, PosixKindMismatch,
    ::testing::Values(KindClash{Make::kMutex, "OpenEventA on a mutex", open_event},
                      KindClash{Make::kMapping, "OpenEventA on a mapping", open_event},
                      KindClash{Make::kMutex, "CreateEventA on a mutex", create_event},
                      KindClash{Make::kEvent, "CreateMutexA on an event", create_mutex},
                      KindClash{Make::kMapping, "CreateMutexA on a mapping", create_mutex},
                      KindClash{Make::kEvent, "CreateFileMappingA on an event", create_mapping},
                      KindClash{Make::kMutex, "CreateFileMappingA on a mutex", create_mapping}));

// ---- Mutex -----------------------------------------------------------------------------------

using PosixMutex = PosixTest;

// Runs `body` on another thread and gives back its result.
template <class Fn>
auto on_other_thread(Fn body) {
  // The lambda captures `result` by reference, and the join comes before the return, so the result
  // is read only after the thread ends. The tests use it to look at a mutex from a thread that
  // does not own it.
  decltype(body()) result{};
  std::thread t([&] { result = body(); });
  t.join();
  return result;
}

TEST_F(PosixMutex, OwnerMayTakeItAgainAndReleasesAsOftenAsItTookIt) {
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitMutex");
  ASSERT_TRUE(usable_handle(m));
  EXPECT_EQ(sys.WaitForSingleObject(m, kInfinite), kWaitObject0);
  // The owner takes the mutex again without blocking; ownership counts up to two.
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitObject0);
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(m, 0); }), kWaitTimeout);
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  // After one of two releases, another thread still cannot take it.
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(m, 0); }), kWaitTimeout)
      << "still owned once";
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  // A third release fails with kErrorNotOwner, and the mutex is then free for another thread.
  EXPECT_EQ(sys.ReleaseMutex(m), 0) << "released more often than taken";
  EXPECT_EQ(sys.GetLastError(), kErrorNotOwner);
  EXPECT_EQ(on_other_thread([&] {
              const uint32_t r = sys.WaitForSingleObject(m, 0);
              sys.ReleaseMutex(m);
              return r;
            }),
            kWaitObject0);
  sys.CloseHandle(m);
}

TEST_F(PosixMutex, ReleaseByAThreadThatDoesNotOwnItFails) {
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitNotOwner");
  ASSERT_EQ(sys.WaitForSingleObject(m, kInfinite), kWaitObject0);
  // A release by a thread that does not own the mutex fails with kErrorNotOwner and leaves
  // ownership unchanged.
  const auto [released, error] = on_other_thread([&] {
    const int r = sys.ReleaseMutex(m);
    return std::make_pair(r, sys.GetLastError());
  });
  EXPECT_EQ(released, 0);
  EXPECT_EQ(error, kErrorNotOwner);
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(m, 0); }), kWaitTimeout)
      << "the owner still has it";
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  sys.CloseHandle(m);
}

TEST_F(PosixMutex, InitialOwnershipOnlyForANewMutex) {
  // Initial ownership 1 on a new mutex makes the creating thread its owner.
  Handle m = sys.CreateMutexA(nullptr, 1, "OrvexUnitInitial");
  ASSERT_TRUE(usable_handle(m));
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(m, 0); }), kWaitTimeout);
  ASSERT_EQ(sys.ReleaseMutex(m), 1);

  const auto [error, released] = on_other_thread([] {
    // On an existing name the ownership argument is ignored, so the releasing thread does not own
    // it.
    Handle again = sys.CreateMutexA(nullptr, 1, "OrvexUnitInitial");
    const uint32_t e = sys.GetLastError();
    const int r = sys.ReleaseMutex(again);
    sys.CloseHandle(again);
    return std::make_pair(e, r);
  });
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_EQ(released, 0) << "an existing mutex is not handed to the creator";
  sys.CloseHandle(m);
}

TEST_F(PosixMutex, TimedWaitGivesUpWhileAnotherProcessOwnsIt) {
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitHeld");
  Handle owned = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitHeldOwned");
  Handle release = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitHeldRelease");
  // The child takes the mutex, reports through `owned`, and releases only after `release` is set.
  Child owner([] {
    Handle mine = sys.CreateMutexA(nullptr, 0, "OrvexUnitHeld");
    Handle said = sys.OpenEventA(kEventModifyState, 0, "OrvexUnitHeldOwned");
    Handle told = sys.OpenEventA(kSynchronize, 0, "OrvexUnitHeldRelease");
    CHILD_EXPECT_EQ(sys.WaitForSingleObject(mine, kInfinite), kWaitObject0);
    sys.SetEvent(said);
    CHILD_EXPECT_EQ(sys.WaitForSingleObject(told, 10000), kWaitObject0);
    CHILD_EXPECT_EQ(sys.ReleaseMutex(mine), 1);
    return std::string();
  });
  ASSERT_EQ(sys.WaitForSingleObject(owned, 10000), kWaitObject0);
  // Both the poll and the 20 ms wait time out while the other process owns it.
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitTimeout);
  EXPECT_EQ(sys.WaitForSingleObject(m, 20), kWaitTimeout);
  sys.SetEvent(release);
  // Setting `release` lets the child let go, and the parent's long wait then succeeds.
  EXPECT_EQ(sys.WaitForSingleObject(m, 10000), kWaitObject0);
  EXPECT_EQ(owner.join(), "");
  sys.ReleaseMutex(m);
  for (Handle h : {m, owned, release}) sys.CloseHandle(h);
}

TEST_F(PosixMutex, OwnerProcessThatDiesAbandonsItToTheNextWaiter) {
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitAbandon");
  ASSERT_TRUE(usable_handle(m));
  // The child takes the mutex twice and ends without releasing it.
  ASSERT_EQ(in_child([] {
              Handle mine = sys.CreateMutexA(nullptr, 0, "OrvexUnitAbandon");
              CHILD_EXPECT_EQ(sys.WaitForSingleObject(mine, kInfinite), kWaitObject0);
              CHILD_EXPECT_EQ(sys.WaitForSingleObject(mine, kInfinite), kWaitObject0);
              return std::string();  // ends owning it twice
            }),
            "");
  // The next wait reports kWaitAbandoned and makes the caller the owner, with a count of one.
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitAbandoned) << "marked when its owner ended";
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(m, 0); }), kWaitTimeout)
      << "the abandoned wait made us the owner";
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  EXPECT_EQ(sys.ReleaseMutex(m), 0) << "we owned it once, not the dead owner's twice";
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitObject0) << "usable again, no longer abandoned";
  sys.ReleaseMutex(m);
  sys.CloseHandle(m);
}

TEST_F(PosixMutex, OwnerProcessThatReturnsFromMainAbandonsIt) {
  // Its static destructors run before the kernel looks at the mutexes it owned, and it closed
  // its handle: its ownership alone must keep the mutex mapped. (Opened here only after the
  // child owns it, so the child has no inherited handle to it.)
  Handle owned = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitExitOwned");
  Handle go = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitExitGo");
  // The child creates the mutex owned and closes its handle, so only its ownership holds the mutex
  // until it returns.
  Child owner(
      [&] {
        Handle mine = sys.CreateMutexA(nullptr, 1, "OrvexUnitExit");
        CHILD_EXPECT_EQ(sys.GetLastError(), 0u);
        sys.CloseHandle(mine);
        sys.SetEvent(owned);
        CHILD_EXPECT_EQ(sys.WaitForSingleObject(go, 10000), kWaitObject0);
        return std::string();
      },
      true);
  ASSERT_EQ(sys.WaitForSingleObject(owned, 10000), kWaitObject0);
  // Opened only now, so the child cannot have inherited this handle; kErrorAlreadyExists shows the
  // child's mutex still lives.
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitExit");
  EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
  sys.SetEvent(go);
  ASSERT_EQ(owner.join(), "");
  // The child's ownership ended when it returned, so the mutex comes back abandoned.
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitAbandoned);
  sys.ReleaseMutex(m);
  for (Handle h : {m, owned, go}) sys.CloseHandle(h);
}

TEST_F(PosixMutex, WaiterBlockedWithoutTimeLimitGetsItWhenTheOwnerProcessDies) {
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitBlocked");
  Handle owned = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitBlockedOwned");
  Handle die = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitBlockedDie");
  // The child owns the mutex, signals `owned`, and ends once `die` is set, still owning it.
  Child owner([] {
    Handle mine = sys.CreateMutexA(nullptr, 0, "OrvexUnitBlocked");
    CHILD_EXPECT_EQ(sys.WaitForSingleObject(mine, kInfinite), kWaitObject0);
    sys.SetEvent(sys.OpenEventA(kEventModifyState, 0, "OrvexUnitBlockedOwned"));
    sys.WaitForSingleObject(sys.OpenEventA(kSynchronize, 0, "OrvexUnitBlockedDie"), 10000);
    return std::string();  // ends owning it
  });
  ASSERT_EQ(sys.WaitForSingleObject(owned, 10000), kWaitObject0);
  const pid_t me = this_thread_id();
  std::atomic<bool> done{false};
  // Once the main thread is blocked on the mutex, this thread sets `die`. It then aborts if the
  // waiter is still blocked after 10 s, since an infinite wait cannot be cancelled.
  std::thread killer([&] {
    EXPECT_TRUE(wait_until_sleeping(me)) << "blocked on the mutex";
    sys.SetEvent(die);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (!done) {  // a wait without a time limit cannot be interrupted: fail loudly, not hang
      std::fprintf(stderr, "the blocked waiter never got the abandoned mutex\n");
      std::abort();
    }
  });
  // The infinite wait must return when the owner process dies, with kWaitAbandoned.
  EXPECT_EQ(sys.WaitForSingleObject(m, kInfinite), kWaitAbandoned);
  done = true;
  killer.join();
  EXPECT_EQ(owner.join(), "");
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  for (Handle h : {m, owned, die}) sys.CloseHandle(h);
}

TEST_F(PosixMutex, OwnerThreadThatEndsAbandonsIt) {
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitThreadAbandon");
  // The thread takes the mutex and ends without releasing it.
  std::thread([&] { EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitObject0); }).join();
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitAbandoned) << "marked when its owner ended";
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  sys.CloseHandle(m);
}

TEST_F(PosixMutex, OwnerThatClosedItsHandleStillAbandonsItAtItsEnd) {
  Handle kept = sys.CreateMutexA(nullptr, 0, "OrvexUnitClosedOwner");
  std::thread([] {
    Handle mine = sys.CreateMutexA(nullptr, 0, "OrvexUnitClosedOwner");
    EXPECT_EQ(sys.WaitForSingleObject(mine, 0), kWaitObject0);
    // Closing the handle leaves the thread as owner, so its end still abandons the mutex.
    sys.CloseHandle(mine);  // closing does not release ownership
  }).join();
  EXPECT_EQ(sys.WaitForSingleObject(kept, 0), kWaitAbandoned);
  sys.ReleaseMutex(kept);
  sys.CloseHandle(kept);
}

// A mutex whose every holder has gone is a new mutex for the next creator, even when its last
// owner died holding it (the stale file is made anew in place): not owned, not abandoned.
TEST_F(PosixMutex, CreatedAgainAfterItsOwnerDiedItIsNewAndFree) {
  ASSERT_EQ(in_child([] {
              // [[maybe_unused]] because the handle is kept only so the child dies without closing
              // it.
              [[maybe_unused]] Handle mine = sys.CreateMutexA(nullptr, 1, "OrvexUnitReborn");
              CHILD_EXPECT_EQ(sys.GetLastError(), 0u);
              return std::string();  // dies owning it, without closing
            }),
            "");
  // Every holder is gone, so the name yields a new mutex: error 0, free and not abandoned.
  Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitReborn");
  ASSERT_TRUE(usable_handle(m));
  EXPECT_EQ(sys.GetLastError(), 0u) << "a new mutex, not the dead one";
  EXPECT_EQ(sys.WaitForSingleObject(m, 0), kWaitObject0) << "free and not abandoned";
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(m, 0); }), kWaitTimeout);
  EXPECT_EQ(sys.ReleaseMutex(m), 1);
  sys.CloseHandle(m);

  // After the last handle closes, the next create is new again and honours initial ownership.
  Handle owned = sys.CreateMutexA(nullptr, 1, "OrvexUnitReborn");
  EXPECT_EQ(sys.GetLastError(), 0u) << "every handle closed: new again";
  EXPECT_EQ(on_other_thread([&] { return sys.WaitForSingleObject(owned, 0); }), kWaitTimeout)
      << "created owned";
  EXPECT_EQ(sys.ReleaseMutex(owned), 1);
  sys.CloseHandle(owned);
}

// Clients open, take, release and close the mutex on every transaction, so its file keeps
// turning stale and being made anew while others open it. Several processes doing that at once
// must still exclude each other: a count guarded by the mutex, in a mapping held throughout,
// loses no increment and never sees two owners.
TEST_F(PosixMutex, ProcessesThatCreateAndCloseItEachTimeStillExcludeEachOther) {
  constexpr int kProcesses = 3;
  constexpr int kRounds = 300;
  // Shared counters in the mapping. `inside` marks an owner in the guarded section, `overlaps`
  // counts entries that found another owner there, and `count` is the guarded total.
  struct Shared {
    uint32_t inside;
    uint32_t overlaps;
    uint32_t count;
  };
  // The parent holds this mapping throughout, so it persists while the children create and close
  // the mutex.
  Handle mapping = sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, 4096,
                                          "OrvexUnitChurnMap");
  ASSERT_TRUE(usable_handle(mapping));
  auto* shared = static_cast<Shared*>(sys.MapViewOfFile(mapping, kFileMapWrite, 0, 0, 4096));
  ASSERT_NE(shared, nullptr);
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([] {
      // Each child opens the mapping by creating it again, which must find the parent's.
      Handle m2 = sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, 4096,
                                         "OrvexUnitChurnMap");
      CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
      auto* view = static_cast<Shared*>(sys.MapViewOfFile(m2, kFileMapWrite, 0, 0, 4096));
      CHILD_EXPECT_EQ(view != nullptr, true);
      for (int round = 0; round < kRounds; ++round) {
        // Each round creates, takes, releases and closes the mutex. Between rounds its file may
        // turn stale and be made anew while other children open it.
        Handle m = sys.CreateMutexA(nullptr, 0, "OrvexUnitChurn");
        CHILD_EXPECT_EQ(usable_handle(m), true);
        CHILD_EXPECT_EQ(sys.WaitForSingleObject(m, kInfinite), kWaitObject0);
        // An exchange that finds `inside` already 1 means two owners at once.
        if (__atomic_exchange_n(&view->inside, 1u, __ATOMIC_SEQ_CST) != 0) {
          __atomic_add_fetch(&view->overlaps, 1u, __ATOMIC_SEQ_CST);
        }
        const uint32_t seen = __atomic_load_n(&view->count, __ATOMIC_SEQ_CST);
        // The count is read, the thread yields, and then it writes read + 1, so a second owner
        // would make an increment be lost.
        sched_yield();  // give another owner the chance to show itself
        __atomic_store_n(&view->count, seen + 1, __ATOMIC_SEQ_CST);
        __atomic_store_n(&view->inside, 0u, __ATOMIC_SEQ_CST);
        CHILD_EXPECT_EQ(sys.ReleaseMutex(m), 1);
        sys.CloseHandle(m);
      }
      sys.UnmapViewOfFile(view);
      sys.CloseHandle(m2);
      return std::string();
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->join(), "");
  EXPECT_EQ(shared->overlaps, 0u) << "two processes owned the mutex at once";
  // With exclusion every round adds one: 3 × 300 = 900.
  EXPECT_EQ(shared->count, static_cast<uint32_t>(kProcesses * kRounds)) << "increments lost";
  sys.UnmapViewOfFile(shared);
  sys.CloseHandle(mapping);
}

// ---- Mappings --------------------------------------------------------------------------------

using PosixMapping = PosixTest;

constexpr uint32_t kBasket = 262160;

// Each call creates or opens the same named mapping of kBasket bytes, not backed by a file.
Handle basket(const char* name = "OrvexUnitBasket") {
  return sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, kBasket, name);
}

TEST_F(PosixMapping, IsSharedBetweenProcesses) {
  Handle h = basket();
  ASSERT_TRUE(usable_handle(h));
  auto* view = static_cast<unsigned char*>(sys.MapViewOfFile(h, kFileMapWrite, 0, 0, kBasket));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0);
  // A new mapping reads as zeros at both ends.
  EXPECT_EQ(view[kBasket - 1], 0) << "a new mapping is zero-filled";
  view[0] = 0x11;
  view[kBasket - 1] = 0x22;
  EXPECT_EQ(in_child([] {
              Handle mine = basket();
              // The child finds the mapping by name, sees the parent's two writes, and writes one
              // byte back.
              CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
              auto* v =
                  static_cast<unsigned char*>(sys.MapViewOfFile(mine, kFileMapWrite, 0, 0, 0));
              if (v == nullptr) return std::string("map failed");
              CHILD_EXPECT_EQ(int{v[0]}, 0x11);
              CHILD_EXPECT_EQ(int{v[kBasket - 1]}, 0x22);
              v[100] = 0x33;
              sys.UnmapViewOfFile(v);
              sys.CloseHandle(mine);
              return std::string();
            }),
            "");
  EXPECT_EQ(view[100], 0x33);
  sys.UnmapViewOfFile(view);
  sys.CloseHandle(h);
}

TEST_F(PosixMapping, LivesWhileAViewIsHeldAfterItsHandleClosed) {
  Handle h = basket();
  auto* view = static_cast<unsigned char*>(sys.MapViewOfFile(h, kFileMapWrite, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[7] = 0x77;
  // Only the view holds the mapping once the handle is closed.
  ASSERT_EQ(sys.CloseHandle(h), 1);

  Handle again = basket();
  EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists) << "the view keeps the mapping";
  auto* second = static_cast<unsigned char*>(sys.MapViewOfFile(again, kFileMapWrite, 0, 0, 0));
  ASSERT_NE(second, nullptr);
  // A second view of the same mapping has its own address but the same bytes.
  EXPECT_NE(second, view) << "each view is a mapping of its own";
  EXPECT_EQ(second[7], 0x77);
  sys.CloseHandle(again);
  sys.UnmapViewOfFile(second);
  sys.UnmapViewOfFile(view);

  Handle fresh = basket();
  // Once every handle and view is gone, the name makes a fresh, zeroed mapping.
  EXPECT_EQ(sys.GetLastError(), 0u) << "gone with its last view";
  auto* third = static_cast<unsigned char*>(sys.MapViewOfFile(fresh, kFileMapWrite, 0, 0, 0));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third[7], 0);
  sys.UnmapViewOfFile(third);
  sys.CloseHandle(fresh);
}

TEST_F(PosixMapping, AViewInAnotherProcessKeepsItAlive) {
  Handle done = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitViewDone");
  Handle ready = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitViewReady");
  Child holder([] {
    Handle h = basket();
    auto* v = static_cast<unsigned char*>(sys.MapViewOfFile(h, kFileMapWrite, 0, 0, 0));
    if (v == nullptr) return std::string("map failed");
    v[0] = 0x5A;
    // From here the mapping is kept alive only by the child's view.
    sys.CloseHandle(h);  // only the view holds it now
    sys.SetEvent(sys.OpenEventA(kEventModifyState, 0, "OrvexUnitViewReady"));
    CHILD_EXPECT_EQ(
        sys.WaitForSingleObject(sys.OpenEventA(kSynchronize, 0, "OrvexUnitViewDone"), 10000),
        kWaitObject0);
    return std::string();
  });
  // After `ready`, the parent finds the mapping still there with the child's byte.
  ASSERT_EQ(sys.WaitForSingleObject(ready, 10000), kWaitObject0);
  Handle h = basket();
  EXPECT_EQ(sys.GetLastError(), kErrorAlreadyExists);
  auto* v = static_cast<unsigned char*>(sys.MapViewOfFile(h, kFileMapWrite, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0x5A);
  sys.SetEvent(done);
  EXPECT_EQ(holder.join(), "");
  sys.UnmapViewOfFile(v);
  sys.CloseHandle(h);
  sys.CloseHandle(done);
  sys.CloseHandle(ready);
}

// One view case: label, offset, byte count (0 means to the end), whether mapping succeeds, and the
// error expected if it does not.
struct ViewCase {
  const char* what;
  uint32_t offset;
  size_t bytes;
  bool maps;
  uint32_t error;
};

class PosixMappingView : public PosixTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(PosixMappingView, MapsInsideTheMappingOnly) {
  const ViewCase& c = GetParam();
  // Three 65536-byte granules plus 100 bytes.
  constexpr uint32_t kSize = 3 * 65536 + 100;
  Handle h = sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, kSize, nullptr);
  ASSERT_TRUE(usable_handle(h));
  auto* base = static_cast<unsigned char*>(sys.MapViewOfFile(h, kFileMapWrite, 0, 0, 0));
  ASSERT_NE(base, nullptr);
  // Marker bytes at the second granule and at the very end let a view at an offset prove it
  // reaches the same bytes.
  base[65536] = 0x65;
  base[kSize - 1] = 0x99;
  sys.SetLastError(0);
  auto* view =
      static_cast<unsigned char*>(sys.MapViewOfFile(h, kFileMapWrite, 0, c.offset, c.bytes));
  EXPECT_EQ(view != nullptr, c.maps) << c.what;
  if (view != nullptr) {
    if (c.offset == 65536) {
      EXPECT_EQ(view[0], 0x65) << c.what;
    }
    if (c.bytes == 0) {
      // A view running to the end must reach the last byte at index kSize − 1 − offset.
      EXPECT_EQ(view[kSize - 1 - c.offset], 0x99) << c.what;
    }
    sys.UnmapViewOfFile(view);
  } else {
    EXPECT_EQ(sys.GetLastError(), c.error) << c.what;
  }
  sys.UnmapViewOfFile(base);
  sys.CloseHandle(h);
}

// Offsets must fall on a 65536-byte boundary inside the mapping, and a byte count may not pass its
// end. The error codes are those the cases list.
INSTANTIATE_TEST_SUITE_P(
    PosixBounds, PosixMappingView,
    ::testing::Values(ViewCase{"whole", 0, 0, true, 0},
                      ViewCase{"exact size", 0, 3 * 65536 + 100, true, 0},
                      ViewCase{"one past the end", 0, 3 * 65536 + 101, false, 87},
                      ViewCase{"second granule to the end", 65536, 0, true, 0},
                      ViewCase{"last granule to the end", 3 * 65536, 0, true, 0},
                      ViewCase{"granule past the end", 4 * 65536, 0, false, 87},
                      ViewCase{"unaligned offset", 4096, 0, false, 1132}));

TEST_F(PosixMapping, RefusesWhatWindowsRefuses) {
  // A mapping not backed by a file needs a nonzero size.
  EXPECT_EQ(sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, 0, "OrvexUnitZ"),
            nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidParameter) << "size 0 without a file";
  // A null file handle is refused: only file handle −1 is accepted.
  EXPECT_EQ(sys.CreateFileMappingA(nullptr, nullptr, kPageReadWrite, 0, 16, "OrvexUnitZ"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidHandle) << "only paging-file mappings";

  // A mapping made with protection 0x02 refuses a write view with access denied but gives a view
  // for access 0x0004.
  Handle read_only =
      sys.CreateFileMappingA(invalid_handle(), nullptr, 0x02, 0, 4096, "OrvexUnitReadOnly");
  ASSERT_TRUE(usable_handle(read_only));
  EXPECT_EQ(sys.MapViewOfFile(read_only, kFileMapWrite, 0, 0, 0), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);
  void* reading = sys.MapViewOfFile(read_only, 0x0004, 0, 0, 0);
  EXPECT_NE(reading, nullptr);
  sys.UnmapViewOfFile(reading);
  sys.CloseHandle(read_only);

  int on_stack = 0;
  // An address that is not a view fails with kErrorInvalidAddress.
  EXPECT_EQ(sys.UnmapViewOfFile(&on_stack), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidAddress);
}

// ---- Handles ---------------------------------------------------------------------------------

using PosixHandle = PosixTest;

TEST_F(PosixHandle, BadHandlesFailWithInvalidHandleAndNeverCrash) {
  // The handle is closed at once, so its value is a handle that was real and no longer is.
  Handle closed = sys.CreateEventA(nullptr, 0, 0, nullptr);
  ASSERT_EQ(sys.CloseHandle(closed), 1);
  int on_stack = 0;
  const std::pair<const char*, Handle> bad[] = {
      {"null", nullptr},
      {"closed", closed},
      {"made up", reinterpret_cast<Handle>(uintptr_t{0x1234})},
      {"a stack address", &on_stack},
  };
  // Null, closed, made-up and stack-address handles each fail every call: 0 or null results,
  // kWaitFailed for the wait, and kErrorInvalidHandle, with no crash.
  for (const auto& [what, h] : bad) {
    sys.SetLastError(0);
    EXPECT_EQ(sys.SetEvent(h), 0) << what;
    EXPECT_EQ(sys.GetLastError(), kErrorInvalidHandle) << what;
    EXPECT_EQ(sys.WaitForSingleObject(h, 0), kWaitFailed) << what;
    EXPECT_EQ(sys.ReleaseMutex(h), 0) << what;
    EXPECT_EQ(sys.MapViewOfFile(h, kFileMapWrite, 0, 0, 0), nullptr) << what;
    // Cleared again, so CloseHandle's own error is what gets checked.
    sys.SetLastError(0);
    EXPECT_EQ(sys.CloseHandle(h), 0) << what;
    EXPECT_EQ(sys.GetLastError(), kErrorInvalidHandle) << what;
  }
  EXPECT_EQ(sys.CloseHandle(invalid_handle()), 1) << "the current-process pseudo handle";
}

TEST_F(PosixHandle, CallsOnAnotherKindOfObjectFail) {
  Handle event = sys.CreateEventA(nullptr, 0, 0, nullptr);
  Handle mutex = sys.CreateMutexA(nullptr, 0, nullptr);
  Handle mapping =
      sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, 64, nullptr);
  ASSERT_TRUE(usable_handle(event) && usable_handle(mutex) && usable_handle(mapping));
  // Each call refuses an object of the wrong kind: set, reset and release on the wrong kinds, a
  // view of an event, and a wait on a mapping.
  EXPECT_EQ(sys.SetEvent(mutex), 0);
  EXPECT_EQ(sys.ResetEvent(mapping), 0);
  EXPECT_EQ(sys.ReleaseMutex(event), 0);
  EXPECT_EQ(sys.MapViewOfFile(event, kFileMapWrite, 0, 0, 0), nullptr);
  EXPECT_EQ(sys.WaitForSingleObject(mapping, 0), kWaitFailed);
  uint32_t read = 0;
  char buffer[4];
  // TransactNamedPipe on an event handle fails with kErrorInvalidHandle.
  EXPECT_EQ(sys.TransactNamedPipe(event, buffer, 4, buffer, 4, &read, nullptr), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidHandle);
  for (Handle h : {event, mutex, mapping}) EXPECT_EQ(sys.CloseHandle(h), 1);
}

}  // namespace
}  // namespace orvex::platform::posix::test
