/*
 * Tests the agent link's endpoints against the fake agent: the platform version code and its
 * caching, waiting until the agent is ready, choosing a channel, and building object names with
 * their suffix, container prefix and 255-byte cut. Each test builds a FakeAgent from a Config,
 * calls one function, then checks its result and the platform calls the fake logged. Where a test
 * needs one call to behave differently, it swaps that entry with ScopedCall. The entry is a
 * captureless lambda turned into a function pointer, so state and a copy of the call table, used
 * to forward to the fake, live in statics that are reset at the start of each use.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "tests/support/call_override.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

using platform::Handle;
using platform::sys;
using test::FakeAgent;
using test::ScopedCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A config with only the agent kind set; every other field keeps the fake's default.
FakeAgent::Config with(FakeAgent::Kind kind) {
  FakeAgent::Config config;
  config.kind = kind;
  return config;
}

// Fills the buffer with 'X' first, so the result comes only from what agent_object_name wrote,
// including its terminating zero.
std::string name_of(const char* base, bool with_container) {
  char out[kObjectNameSize];
  std::memset(out, 'X', sizeof out);
  agent_object_name(out, base, with_container);
  return out;
}

// ---- platform_version ----

TEST(PlatformVersion, FormsTheCodeFromMajorMinorAndBuildAndCachesIt) {
  FakeAgent::Config config;
  config.major = 6;
  config.minor = 0x1203;   // cut to 8 bits
  config.build = 0x12345;  // cut to 16 bits
  FakeAgent fake(config);
  // The code packs major into the top byte, minor cut to 8 bits into the next, and build cut to 16
  // bits into the low half: 6, 0x1203 → 0x03, 0x12345 → 0x2345 gives 0x06032345.
  EXPECT_EQ(platform_version(), 0x06032345u);
  EXPECT_THAT(fake.calls_starting("GetVersionExA"), ElementsAre("GetVersionExA 156"));
  // Changing the major version after the first NT answer must not change the result nor cause a
  // second query.
  fake.config().major = 10;
  EXPECT_EQ(platform_version(), 0x06032345u) << "cached after the first NT answer";
  EXPECT_EQ(fake.calls_starting("GetVersionExA").size(), 1u);
}

TEST(PlatformVersion, NonNtAndFailedQueriesAreNotCached) {
  FakeAgent fake(FakeAgent::Config{});
  struct Case {
    uint32_t legacy;
    uint32_t expect;
  };
  // Each case sets a new legacy value and gets its own code back, so none of these answers was
  // cached.
  for (const Case c : {Case{0x80000003u, 0x01000000u}, Case{0x80000004u, 0x02000000u},
                       Case{0xC0000A05u, 0x02000000u}}) {
    fake.config().legacy_version = c.legacy;
    EXPECT_EQ(platform_version(), c.expect) << std::hex << c.legacy;
  }
  fake.config().legacy_version = 0x0000000A;
  {
    ScopedCall fails(
        sys.GetVersionExA, +[](platform::OsVersionInfo*) -> int { return 0; });
    // A failed query yields kVersionNt, and the next call queries again rather than keeping it.
    EXPECT_EQ(platform_version(), kVersionNt);
  }
  EXPECT_EQ(platform_version(), 0x0A004A61u) << "asked again once the query works";
}

// ---- agent_wait_ready ----

TEST(AgentWaitReady, ServiceEventIsWaitedForInTheNamespaceOfThePlatform) {
  struct Case {
    uint32_t major, minor;
    const char* event;
  };
  for (const Case c : {Case{5, 0, "Global\\OrvexService"}, Case{10, 0, "Global\\OrvexService"},
                       Case{4, 0, "OrvexService"}}) {
    FakeAgent::Config config = with(FakeAgent::Kind::kService);
    config.major = c.major;
    config.minor = c.minor;
    FakeAgent fake(config);
    EXPECT_EQ(agent_wait_ready(), 1);
    EXPECT_THAT(fake.calls_starting("OpenEventA"),
                ElementsAre("OpenEventA 0x100000 " + std::string(c.event)));
    EXPECT_THAT(fake.calls_starting("WaitForSingleObject"),
                ElementsAre("WaitForSingleObject service event 0xffffffff"));
    EXPECT_THAT(fake.calls_starting("CloseHandle"), ElementsAre("CloseHandle service event"));
  }
}

// Without a startup event the desktop agent counts as ready at once (1), and the window is never
// looked for.
TEST(AgentWaitReady, NoStartupUnderWayIsReadyWithoutHandshake) {
  FakeAgent fake(with(FakeAgent::Kind::kDesktop));
  EXPECT_EQ(agent_wait_ready(), 1);
  EXPECT_THAT(fake.calls_starting("FindWindowA"), IsEmpty());
}

TEST(AgentWaitReady, HandshakeWithTheAgentWindow) {
  struct Case {
    const char* name;
    bool window;
    std::vector<intptr_t> answers;
    int32_t expect;
    size_t asks;
  };
  // Answers are the window's replies to SendMessageA 0x7ea. A reply whose high half is 0x4D4C
  // means ready, whatever the low bits. Zero means refused. Other values, like 1, 0x4D4D0000 or
  // 0x10000, mean not yet and are asked again. With no window nothing is asked. For example, "not
  // yet twice" needs three asks before the ready reply.
  const Case cases[] = {
      {"ready", true, {0x4D4C0000}, 0, 1},
      {"ready with low bits", true, {0x4D4C1234}, 0, 1},
      {"refuses", true, {0}, kAgentNotAnswering, 1},
      {"no window", false, {}, kAgentUnreachable, 0},
      {"not yet twice", true, {1, 0x4D4D0000, 0x4D4C0001}, 0, 3},
      {"not yet then refuses", true, {0x10000, 0}, kAgentNotAnswering, 2},
  };
  for (const Case& c : cases) {
    FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
    config.startup_event = true;
    config.window = c.window;
    config.window_answers = c.answers;
    FakeAgent fake(config);
    // A finished handshake yields 0, unlike the 1 returned when no startup was under way.
    EXPECT_EQ(agent_wait_ready(), c.expect) << c.name;
    EXPECT_EQ(fake.calls_starting("SendMessageA 0x7ea 0x0 0x0").size(), c.asks) << c.name;
    // One Sleep 500 falls between consecutive asks, so a handshake of n asks pauses n - 1 times.
    EXPECT_EQ(fake.calls_starting("Sleep 500").size(), c.asks == 0 ? 0 : c.asks - 1) << c.name;
    EXPECT_THAT(fake.calls_starting("OpenEventA 0x100000 OrvexStartupEvent"), testing::SizeIs(1));
    EXPECT_THAT(fake.calls_starting("WaitForSingleObject startup event 0xffffffff"),
                testing::SizeIs(1));
  }
}

// The window only ever answers "not yet", and the fourth FindWindowA returns nothing. The window
// is looked up again before each ask, so three asks are made and the lost window ends the wait as
// kAgentUnreachable.
TEST(AgentWaitReady, WindowThatGoesAwayWhileGettingReadyIsUnreachable) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.startup_event = true;
  config.window_answers = {1};
  FakeAgent fake(config);
  static int finds;
  finds = 0;
  static platform::CallTable fakes;
  fakes = sys;
  ScopedCall find(
      sys.FindWindowA, +[](const char* c, const char* t) -> Handle {
        return ++finds <= 3 ? fakes.FindWindowA(c, t) : nullptr;
      });
  EXPECT_EQ(agent_wait_ready(), kAgentUnreachable);
  EXPECT_EQ(finds, 4);
  EXPECT_EQ(fake.calls_starting("SendMessageA").size(), 3u);
}

// The legacy value 0x80000004 is one platform_version reports as non-NT. There only the startup
// event is opened, with a different access mask, and the wait still returns 0.
TEST(AgentWaitReady, OldPlatformOpensOnlyTheStartupEventWithFullAccess) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.legacy_version = 0x80000004;
  config.startup_event = true;
  FakeAgent fake(config);
  EXPECT_EQ(agent_wait_ready(), 0);
  EXPECT_THAT(fake.calls_starting("OpenEventA"),
              ElementsAre("OpenEventA 0x1f0003 OrvexStartupEvent"));
}

// ---- agent_locate ----

TEST(AgentLocate, ChoosesTheChannel) {
  struct Case {
    const char* name;
    FakeAgent::Kind kind;
    bool desktop_pipe;
    bool window;
    int32_t expect;
    Channel channel;
  };
  // Found agents return 1: a service or a desktop pipe selects kPipe, and a window alone selects
  // kSharedMemory. With nothing found the result is 0 and the channel is still set to
  // kSharedMemory, which differs from the kPipe it starts as.
  const Case cases[] = {
      {"service", FakeAgent::Kind::kService, false, false, 1, Channel::kPipe},
      {"desktop pipe", FakeAgent::Kind::kDesktop, true, true, 1, Channel::kPipe},
      {"desktop window only", FakeAgent::Kind::kDesktop, false, true, 1, Channel::kSharedMemory},
      {"desktop nothing", FakeAgent::Kind::kDesktop, false, false, 0, Channel::kSharedMemory},
      {"no agent", FakeAgent::Kind::kNone, false, false, 0, Channel::kSharedMemory},
  };
  for (const Case& c : cases) {
    FakeAgent::Config config = with(c.kind);
    config.desktop_pipe = c.desktop_pipe;
    config.window = c.window;
    FakeAgent fake(config);
    Channel channel = Channel::kPipe;
    EXPECT_EQ(agent_locate(&channel), c.expect) << c.name;
    EXPECT_EQ(channel, c.channel) << c.name;
  }
}

TEST(AgentLocate, OldPlatformLocatesThroughTheWindowOnly) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.legacy_version = 0x80000004;
  FakeAgent fake(config);
  Channel channel = Channel::kPipe;
  EXPECT_EQ(agent_locate(&channel), 1);
  EXPECT_EQ(channel, Channel::kSharedMemory);
  EXPECT_THAT(fake.calls_starting("CreateFileA"), IsEmpty()) << "the pipe is never tried";
  EXPECT_EQ(name_of("OrvexBasketEvent", false), "OrvexBasketEvent") << "and names carry no suffix";
}

// The pipe open fails with access denied and the all-ones invalid handle. The code then neither
// waits for the pipe nor retries it. It falls back to the window test, giving 1 with a window and
// 0 without, on shared memory either way.
TEST(AgentLocate, AccessDeniedPipeFallsBackToTheWindowTest) {
  for (bool window : {true, false}) {
    FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
    config.window = window;
    FakeAgent fake(config);
    static platform::CallTable fakes;
    fakes = sys;
    ScopedCall denied(
        sys.CreateFileA,
        +[](const char* n, uint32_t a, uint32_t s, void* sec, uint32_t d, uint32_t f,
            Handle t) -> Handle {
          if (std::string(n) == "\\\\.\\pipe\\OrvexPipe") {
            sys.SetLastError(platform::kErrorAccessDenied);
            return reinterpret_cast<Handle>(~uintptr_t{0});
          }
          return fakes.CreateFileA(n, a, s, sec, d, f, t);
        });
    Channel channel = Channel::kPipe;
    EXPECT_EQ(agent_locate(&channel), window ? 1 : 0);
    EXPECT_EQ(channel, Channel::kSharedMemory);
    EXPECT_THAT(fake.calls_starting("WaitNamedPipeA"), IsEmpty());
  }
}

// With a startup event the handshake decides: a ready reply gives 0, a zero reply gives
// kAgentNotAnswering. The pipe is never opened afterwards.
TEST(AgentLocate, PassesOnTheHandshakeOutcome) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.startup_event = true;
  for (intptr_t answer : {intptr_t{0x4D4C0000}, intptr_t{0}}) {
    config.window_answers = {answer};
    FakeAgent fake(config);
    Channel channel = Channel::kPipe;
    EXPECT_EQ(agent_locate(&channel), answer == 0 ? kAgentNotAnswering : 0);
    EXPECT_EQ(channel, Channel::kSharedMemory);
    EXPECT_THAT(fake.calls_starting("CreateFileA \\\\.\\pipe\\OrvexPipe "), IsEmpty());
  }
}

// A startup event without a window does not stop the pipe probe. The channel starts as
// kSharedMemory, so kPipe proves it was written.
TEST(AgentLocate, StartupEventWithoutWindowStillTriesThePipe) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.startup_event = true;
  config.window = false;
  FakeAgent fake(config);
  Channel channel = Channel::kSharedMemory;
  EXPECT_EQ(agent_locate(&channel), 1);
  EXPECT_EQ(channel, Channel::kPipe);
}

// ---- agent_object_name ----

TEST(AgentObjectName, SuffixAndPrefixByAgentAndProcess) {
  struct Case {
    const char* name;
    FakeAgent::Kind kind;
    bool wts;
    uint32_t session;
    bool container;
    const char* event;
    const char* pipe;
  };
  // A service agent appends "Service". A desktop agent under session services appends its session
  // number, read as signed, so 0xFFFFFFFE prints as -2. The "Brokered" prefix goes only on names
  // built with_container, and only in an app container. Without session services a desktop name
  // stays bare.
  const Case cases[] = {
      {"plain desktop", FakeAgent::Kind::kDesktop, false, 0, false, "OrvexBasketEvent",
       "\\\\.\\pipe\\OrvexPipe"},
      {"service", FakeAgent::Kind::kService, true, 2, false, "OrvexBasketEventService",
       "\\\\.\\pipe\\OrvexPipeService"},
      {"terminal session 2", FakeAgent::Kind::kDesktop, true, 2, false, "OrvexBasketEvent2",
       "\\\\.\\pipe\\OrvexPipe2"},
      {"session as a signed long", FakeAgent::Kind::kDesktop, true, 0xFFFFFFFE, false,
       "OrvexBasketEvent-2", "\\\\.\\pipe\\OrvexPipe-2"},
      {"app container", FakeAgent::Kind::kDesktop, true, 3, true, "OrvexBasketEvent3",
       "\\\\.\\pipe\\BrokeredOrvexPipe3"},
      {"app container of a service", FakeAgent::Kind::kService, false, 0, true,
       "OrvexBasketEventService", "\\\\.\\pipe\\BrokeredOrvexPipeService"},
  };
  for (const Case& c : cases) {
    FakeAgent::Config config = with(c.kind);
    config.wts = c.wts;
    config.session_id = c.session;
    config.app_container = c.container;
    FakeAgent fake(config);
    EXPECT_EQ(name_of("OrvexBasketEvent", false), c.event) << c.name;
    EXPECT_EQ(name_of("\\\\.\\pipe\\OrvexPipe", true), c.pipe) << c.name;
    // Removing the five bytes at 11 ("Event") from the expected event name gives the OrvexBasket
    // form, e.g. "OrvexBasketEvent2" → "OrvexBasket2": the suffix does not depend on the base.
    EXPECT_EQ(name_of("OrvexBasket", false), std::string(c.event).replace(11, 5, "")) << c.name;
  }
}

// The fake reports the service pipe from the third probe on. The first two names use session 2 and
// every later one "Service", with no probe after the third; only two probes loaded WTSAPI32.
TEST(AgentObjectName, ServicePipeSeenOnTheThirdBuildIsServiceForGood) {
  FakeAgent::Config config = with(FakeAgent::Kind::kService);
  config.wts = true;
  config.session_id = 2;
  config.service_pipe_from_probe = 3;
  FakeAgent fake(config);
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) names.push_back(name_of("OrvexResultEvent", false));
  EXPECT_THAT(names,
              ElementsAre("OrvexResultEvent2", "OrvexResultEvent2", "OrvexResultEventService",
                          "OrvexResultEventService", "OrvexResultEventService",
                          "OrvexResultEventService", "OrvexResultEventService"));
  EXPECT_EQ(fake.service_pipe_probes, 3);
  EXPECT_EQ(fake.calls_starting("LoadLibraryA").size(), 2u);
}

// When the service pipe never appears, probing stops after five builds. Each of the five loads
// WTSAPI32, frees the session answer and unloads the library once.
TEST(AgentObjectName, ProbesStopAfterFiveBuilds) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.wts = true;
  config.session_id = 1;
  FakeAgent fake(config);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(name_of("OrvexBasket", false), "OrvexBasket1");
  EXPECT_EQ(fake.service_pipe_probes, 5);
  EXPECT_EQ(fake.calls_starting("LoadLibraryA").size(), 5u);
  EXPECT_EQ(fake.calls_starting("FreeLibrary WTSAPI32").size(), 5u);
  EXPECT_EQ(fake.calls_starting("WTSFreeMemory").size(), 5u);
}

// Only the session-service calls and error-mode changes are kept from the log. The expected order
// shows the error mode set to 0x8001 just around LoadLibraryA and restored to 0 before the
// lookups.
TEST(AgentObjectName, SessionQueryUsesTheExactArgumentsUnderTheQuietErrorMode) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.wts = true;
  FakeAgent fake(config);
  name_of("OrvexBasket", false);
  std::vector<std::string> wts;
  for (const std::string& line : fake.calls()) {
    if (line.find("WTS") != std::string::npos || line.rfind("SetErrorMode", 0) == 0) {
      wts.push_back(line);
    }
  }
  EXPECT_THAT(wts,
              ElementsAre("SetErrorMode 0x8001", "LoadLibraryA WTSAPI32 mode 0x8001",
                          "SetErrorMode 0x0", "GetProcAddress WTSAPI32 WTSQuerySessionInformationW",
                          "GetProcAddress WTSAPI32 WTSFreeMemory",
                          "WTSQuerySessionInformationW 0x0 0xffffffff 4", "WTSFreeMemory",
                          "FreeLibrary WTSAPI32"));
}

// A failed lookup, and then a missing library, both keep the session number learnt by the first
// build.
TEST(AgentObjectName, MissingSessionServicesLeaveTheSuffixAsItWas) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.wts = true;
  config.session_id = 4;
  FakeAgent fake(config);
  EXPECT_EQ(name_of("OrvexBasket", false), "OrvexBasket4");
  // Later builds whose query fails keep the number learnt before.
  ScopedCall query_fails(
      sys.GetProcAddress, +[](Handle, const char*) -> platform::AnyFn { return nullptr; });
  EXPECT_EQ(name_of("OrvexBasket", false), "OrvexBasket4");
  fake.config().wts = false;  // WTSAPI32 missing altogether
  EXPECT_EQ(name_of("OrvexBasket", false), "OrvexBasket4");
}

// The query succeeds but returns only 2 bytes; the code ignores such an answer and adds no suffix.
// WTSFreeMemory is replaced by a no-op because the buffer is a static.
TEST(AgentObjectName, ShortSessionAnswerIsNotRead) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.wts = true;
  FakeAgent fake(config);
  ScopedCall proc(
      sys.GetProcAddress, +[](Handle, const char* name) -> platform::AnyFn {
        if (std::string(name) == "WTSFreeMemory") {
          return reinterpret_cast<platform::AnyFn>(+[](void*) {});
        }
        return reinterpret_cast<platform::AnyFn>(
            +[](Handle, uint32_t, int, void** buffer, uint32_t* bytes) -> int {
              static uint16_t two_bytes = 7;
              *buffer = &two_bytes;
              *bytes = 2;
              return 1;
            });
      });
  EXPECT_EQ(name_of("OrvexBasket", false), "OrvexBasket");
}

// A failed token open or a failed heap allocation leaves the name unprefixed. Only the allocation
// case had opened the token, so one CloseHandle follows. The third build succeeds, querying token
// classes 29 and 12. After that the container state is fixed and no token is opened again.
TEST(AgentObjectName, AppContainerTestFailuresLeaveNoPrefixAndAreRetried) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.app_container = true;
  FakeAgent fake(config);
  {
    ScopedCall no_token(
        sys.OpenProcessToken, +[](Handle, uint32_t, Handle*) -> int { return 0; });
    EXPECT_EQ(name_of("\\\\.\\pipe\\OrvexPipe", true), "\\\\.\\pipe\\OrvexPipe");
  }
  {
    ScopedCall no_heap(
        sys.HeapAlloc, +[](Handle, uint32_t, size_t) -> void* { return nullptr; });
    EXPECT_EQ(name_of("\\\\.\\pipe\\OrvexPipe", true), "\\\\.\\pipe\\OrvexPipe");
  }
  EXPECT_EQ(fake.calls_starting("CloseHandle token").size(), 1u) << "closed once it was opened";
  EXPECT_EQ(name_of("\\\\.\\pipe\\OrvexPipe", true), "\\\\.\\pipe\\BrokeredOrvexPipe");
  EXPECT_THAT(fake.calls_starting("GetTokenInformation"),
              ElementsAre("GetTokenInformation 29", "GetTokenInformation 12"));
  EXPECT_THAT(fake.calls_starting("GetAppContainerNamedObjectPath"),
              ElementsAre("GetAppContainerNamedObjectPath 0x0 0x0 1024"));
  fake.clear_log();
  EXPECT_EQ(name_of("\\\\.\\pipe\\OrvexPipe", true), "\\\\.\\pipe\\BrokeredOrvexPipe");
  EXPECT_THAT(fake.calls_starting("OpenProcessToken"), IsEmpty()) << "fixed once found";
}

// A process outside a container opens and closes its token on each with_container build (three
// here); the build without the container flag opens none.
TEST(AgentObjectName, OrdinaryProcessRepeatsTheTokenQueryOnEveryContainerBuild) {
  FakeAgent fake(with(FakeAgent::Kind::kDesktop));
  for (int i = 0; i < 3; ++i) name_of("\\\\.\\pipe\\OrvexPipe", true);
  name_of("OrvexBasket", false);
  EXPECT_EQ(fake.calls_starting("OpenProcessToken 0x8").size(), 3u);
  EXPECT_EQ(fake.calls_starting("CloseHandle token").size(), 3u);
}

// The service suffix is 7 bytes; names are cut at 255 bytes and never inside a UTF-8 character.
// Each piece takes what fits; a piece that does not fit is dropped, and the next may take the room
// left. For example, 253 a + x makes 254, é needs 2 more, so it is dropped and 'S' fills byte 255.
// With 252 a, the 4-byte emoji would make 256, so 3 bytes of "Service" follow instead.
TEST(AgentObjectName, CutsAt255BytesOnWholeCharacters) {
  FakeAgent::Config config = with(FakeAgent::Kind::kService);  // suffix "Service"
  FakeAgent fake(config);
  struct Case {
    std::string base;
    std::string expect;
  };
  const std::string a250(250, 'a');
  const std::string a253(253, 'a');
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  const Case cases[] = {
      {a250, a250 + "Servi"},
      {std::string(255, 'b'), std::string(255, 'b')},
      {std::string(300, 'c'), std::string(255, 'c')},
      {a253 + e_acute, a253 + e_acute},
      // A piece that stops leaves room that the next piece may still take.
      {a253 + "x" + e_acute, a253 + "xS"},
      {a253 + euro, a253 + "Se"},
      {std::string(251, 'a') + emoji + "zz", std::string(251, 'a') + emoji},
      {std::string(252, 'a') + emoji, std::string(252, 'a') + "Ser"},
      {std::string(254, 'a') + "\xFC", std::string(254, 'a') + "\xFC"},  // lead byte at the end
  };
  for (const Case& c : cases) {
    const std::string got = name_of(c.base.c_str(), false);
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got, c.expect) << c.base.size();
  }
}

// The prefix is inserted after the last backslash: a name with none gets no prefix, and a name
// ending in one gets it at the end.
TEST(AgentObjectName, ContainerPrefixGoesAfterTheLastBackslash) {
  FakeAgent::Config config = with(FakeAgent::Kind::kDesktop);
  config.app_container = true;
  FakeAgent fake(config);
  EXPECT_EQ(name_of("a\\b\\c", true), "a\\b\\Brokeredc");
  EXPECT_EQ(name_of("NoBackslash", true), "NoBackslash");
  EXPECT_EQ(name_of("ends\\", true), "ends\\Brokered");
}

}  // namespace
}  // namespace orvex
