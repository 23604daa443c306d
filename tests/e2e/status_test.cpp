// Structured status and control calls against agentsim, over the desktop agent's pipe and shared
// memory: every code through Orvex_Status, compared with its tagged twin; flat records; the
// asynchronous calls with their completion events, polling and many calls in flight at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"
#include "tests/support/process.h"

namespace orvex::e2e {
namespace {

// A packed record field as a value (gtest would bind a reference to it, which may be misaligned).
template <class T>
T value_of(T value) {
  return value;
}

constexpr int32_t kNoSuchSession = -1728;  // agentsim's default answer

StatusRecord record_for(int16_t code) {
  StatusRecord r;
  std::memset(&r, 0, sizeof r);
  r.code = code;
  r.first = 0xF1F2F3F4;
  r.third = 0x0A0B0C0D;
  return r;
}

uint32_t body32(const StatusRecord& r, size_t at) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&r) + at, 4);
  return value;
}

// A length-prefixed string as text.
std::string lp(const uint8_t* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes) + 1, bytes[0]);
}

const json kState = {
    {"vers", "0x12340005"},
    {"svrs", "0xABCD0007"},
    {"transport", {{"trns", 3}, {"flag", "0x80000001"}}},
    {"options", {{"flag", "0x108"}, {"mask", "0x8"}}},
    {"messages", {{"7", {{"msgs", "disk full"}, {"msgc", "free some space"}}}}},
    {"sessions",
     {{{"sess", 5},
       {"srvr", 2},
       {"user", "alice"},
       {"host", "ws-1"},
       {"zone", "zone-a"},
       {"maid", "M$01AB"},
       {"flag", "0x11"},
       {"addr", "0x0A000001"},
       {"link", 3},
       {"stat", 4},
       {"trst", "0x7F"}},
      {{"sess", 9}, {"srvr", 6}, {"user", "bob"}, {"host", "ws-2"}, {"logon_status", -5000}}}}};

using DesktopStatus = LaneTest;

TEST_P(DesktopStatus, EveryCodeAnswersAsItsTaggedTwin) {
  ASSERT_TRUE(start_agent({{"state", kState}}));

  // Version, transport and options: the numbers from offset 32.
  StatusRecord version = record_for(ORVEX_CODE_VERSION);
  ASSERT_EQ(Orvex_Status(&version), 0);
  uint16_t vers = 0, svrs = 0;
  ASSERT_EQ(KeyVersion(&vers, &svrs), 0);
  EXPECT_EQ(body32(version, 32), 0x12340005u);
  EXPECT_EQ(static_cast<uint16_t>(body32(version, 32)), vers);
  EXPECT_EQ(static_cast<uint16_t>(body32(version, 36)), svrs);
  EXPECT_EQ(value_of(version.first), 0xF1F2F3F4u) << "carried there and back";
  EXPECT_EQ(value_of(version.third), 0x0A0B0C0Du);

  StatusRecord transport = record_for(ORVEX_CODE_GET_TRANSPORT);
  ASSERT_EQ(Orvex_Status(&transport), 0);
  uint32_t trns = 0, flag = 0;
  ASSERT_EQ(KeyGetTransport(&trns, &flag), 0);
  EXPECT_EQ(body32(transport, 32), trns);
  EXPECT_EQ(body32(transport, 36), flag);

  StatusRecord options = record_for(ORVEX_CODE_GET_OPTIONS);
  ASSERT_EQ(Orvex_Status(&options), 0);
  uint32_t option_flags = 0, option_mask = 0;
  ASSERT_EQ(KeyGetOptions(0, &option_flags, &option_mask), 0);
  EXPECT_EQ(body32(options, 32), option_flags);
  EXPECT_EQ(body32(options, 36), option_mask);

  // Setters change the state the tagged getters read.
  StatusRecord set_options = record_for(ORVEX_CODE_SET_OPTIONS);
  const uint32_t new_options[2] = {0x20, 0x28};
  std::memcpy(set_options.body.plain.block, new_options, sizeof new_options);
  ASSERT_EQ(Orvex_Status(&set_options), 0);
  ASSERT_EQ(KeyGetOptions(0, &option_flags, &option_mask), 0);
  EXPECT_EQ(option_flags, 0x20u);
  EXPECT_EQ(option_mask, 0x28u);

  uint8_t host[256] = {5, 'r', 'e', 'l', 'a', 'y'};
  StatusRecord set_transport = record_for(ORVEX_CODE_SET_TRANSPORT);
  set_transport.body.set_transport.transport = 7;
  set_transport.body.set_transport.host = host;
  ASSERT_EQ(Orvex_Status(&set_transport), 0);
  EXPECT_EQ(value_of(set_transport.body.set_transport.host), host);
  ASSERT_EQ(KeyGetTransport(&trns, nullptr), 0);
  EXPECT_EQ(trns, 7u);

  // Sessions: by number and by index, strings length-prefixed in the caller's buffers.
  uint8_t user[32], shost[256], zone[256], maid[32];
  StatusRecord session = record_for(ORVEX_CODE_SESSION);
  session.body.session.user = user;
  session.body.session.host = shost;
  session.body.session.zone = zone;
  session.body.session.maid = maid;
  session.body.session.session = 5;
  ASSERT_EQ(Orvex_Status(&session), 0);
  Guarded tuser(ORVEX_USER_SIZE), thost(ORVEX_HOST_SIZE), tzone(ORVEX_ZONE_SIZE),
      tmaid(ORVEX_MAID_SIZE);
  uint32_t srvr = 0;
  ASSERT_EQ(KeyGetSession(5, tuser.data(), thost.data(), &srvr), 0);
  EXPECT_EQ(lp(user), tuser.text());
  EXPECT_EQ(lp(shost), thost.text());
  EXPECT_EQ(value_of(session.body.session.server), srvr);
  uint32_t index_session = 0;
  ASSERT_EQ(KeyGetIndSessionEx(1, &index_session, tuser.data(), thost.data(), tzone.data(),
                               tmaid.data(), &srvr),
            0);
  EXPECT_EQ(lp(zone), tzone.text());
  EXPECT_EQ(lp(maid), std::string("M$\x01\xAB", 4)) << "as received, like KeyGetIndSessionEx";
  EXPECT_EQ(lp(maid), tmaid.prefix(4));
  uint32_t flags = 0, addr = 0, link = 0, state = 0, trust = 0;
  ASSERT_EQ(KeyGetSessionStatus(5, &flags, &addr, &link), 0);
  ASSERT_EQ(KeyGetSessionState(5, &state), 0);
  ASSERT_EQ(KeyGetSessionTrust(5, &trust), 0);
  EXPECT_EQ(value_of(session.body.session.flags), flags);
  EXPECT_EQ(value_of(session.body.session.address), addr);
  EXPECT_EQ(value_of(session.body.session.link), link);
  EXPECT_EQ(value_of(session.body.session.state), state);
  EXPECT_EQ(value_of(session.body.session.trust), trust);

  StatusRecord indexed = record_for(ORVEX_CODE_IND_SESSION);
  indexed.body.session.user = user;
  indexed.body.session.session = 2;
  ASSERT_EQ(Orvex_Status(&indexed), 0);
  ASSERT_EQ(KeyGetIndSession(2, &index_session, tuser.data(), nullptr, nullptr), 0);
  EXPECT_EQ(value_of(indexed.body.session.session), index_session);
  EXPECT_EQ(lp(user), tuser.text());

  // The agent's statuses are the same for both forms.
  StatusRecord missing = record_for(ORVEX_CODE_SESSION);
  missing.body.session.session = 99;
  EXPECT_EQ(Orvex_Status(&missing), kNoSuchSession);
  EXPECT_EQ(value_of(missing.status), kNoSuchSession);
  EXPECT_EQ(KeyGetSession(99, nullptr, nullptr, nullptr), static_cast<int16_t>(kNoSuchSession));
  StatusRecord past_end = record_for(ORVEX_CODE_IND_SESSION);
  past_end.body.session.session = 3;
  EXPECT_EQ(Orvex_Status(&past_end), kNoSuchSession);
  EXPECT_EQ(KeyGetIndSession(3, nullptr, nullptr, nullptr, nullptr),
            static_cast<int16_t>(kNoSuchSession));
  StatusRecord logon = record_for(ORVEX_CODE_LOGON);
  logon.body.logon.session = 9;
  EXPECT_EQ(Orvex_Status(&logon), -5000);
  EXPECT_EQ(KeyLogon(9, "bob", nullptr), -5000);

  // Messages and log.
  uint8_t msgs[256], msgc[256];
  StatusRecord message = record_for(ORVEX_CODE_GET_MESSAGE);
  message.body.get_message.number = 7;
  message.body.get_message.msgs = msgs;
  message.body.get_message.msgc = msgc;
  ASSERT_EQ(Orvex_Status(&message), 0);
  char tmsgs[256], tmsgc[256];
  ASSERT_EQ(KeyGetMessage(7, tmsgs, tmsgc), 0);
  EXPECT_EQ(lp(msgs), tmsgs);
  EXPECT_EQ(lp(msgc), tmsgc);

  uint8_t line[256] = {4, 'l', 'i', 'n', 'e'};
  StatusRecord log = record_for(ORVEX_CODE_LOG);
  log.body.log.text = line;
  EXPECT_EQ(Orvex_Status(&log), KeyLog(line));
  StatusRecord user_message = record_for(ORVEX_CODE_USER_MESSAGE);
  user_message.body.user_message.text = line;
  EXPECT_EQ(Orvex_Status(&user_message), KeyMessage(line));

  // Codes whose families answer from their own handlers once agentsim has them: the same status
  // as the bare tagged request.
  for (int16_t code : {ORVEX_CODE_TIME_SYNC, ORVEX_CODE_TIME_INFO, ORVEX_CODE_AUDIT_INFO,
                       ORVEX_CODE_AUDIT_CONTROL, ORVEX_CODE_AUDIT_LIST, ORVEX_CODE_PREF_DATA}) {
    StatusRecord r = record_for(code);
    OrvexReply* reply = nullptr;
    const int32_t tagged = key_apic_call(key_apic_start(static_cast<uint16_t>(code), 0), &reply);
    key_apic_stop(reply);
    EXPECT_EQ(Orvex_Status(&r), tagged) << std::hex << code;
  }

  // Unknown codes never reach the agent.
  StatusRecord unknown = record_for(0x4100);
  EXPECT_EQ(Orvex_Status(&unknown), NO_MEMORY);
  for (const json& request : agent_->requests()) {
    EXPECT_EQ(request["channel"], lane().channel);
  }
}

TEST_P(DesktopStatus, FlatRecordsReceiveTheAnswer) {
  ASSERT_TRUE(start_agent({{"state", kState}}));
  // A flat record in the agent's layout: the call code at 10, the numbers from 24.
  std::vector<uint8_t> flat(ORVEX_WIRE_SIZE, 0);
  flat[10] = 0xFF;
  flat[11] = 0x40;
  const int32_t status = Orvex_StatusFlat(flat.data());
  uint32_t vers = 0;
  std::memcpy(&vers, flat.data() + 24, 4);
  EXPECT_EQ(vers, 0x12340005u);
  EXPECT_EQ(status, static_cast<int32_t>(vers)) << "the word at offset 24 after the answer";

  std::vector<uint8_t> control(ORVEX_WIRE_SIZE, 0);
  control[10] = 0x16;
  control[11] = 0x41;
  control[24] = 0x40;  // option flags
  EXPECT_EQ(Orvex_ControlFlat(control.data()), 0x40);
  uint32_t option_flags = 0;
  ASSERT_EQ(KeyGetOptions(0, &option_flags, nullptr), 0);
  EXPECT_EQ(option_flags, 0x40u);
  EXPECT_EQ(agent_->requests()[1]["op"], 13);
}

// ---- Asynchronous calls ----

// Counts completions; each record carries its index in `first`.
struct Completions {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> calls;
  std::vector<std::thread::id> threads;

  explicit Completions(size_t n) : calls(n, 0), threads(n) {}
  bool wait_all(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, bound, [&] {
      for (int c : calls) {
        if (c == 0) return false;
      }
      return true;
    });
  }
};
Completions* g_completions = nullptr;

void count_completion(StatusRecord* record) {
  std::lock_guard<std::mutex> lock(g_completions->mutex);
  if (record->first < g_completions->calls.size()) {
    ++g_completions->calls[record->first];
    g_completions->threads[record->first] = std::this_thread::get_id();
  }
  g_completions->done.notify_all();
}

TEST_P(DesktopStatus, ThirtyTwoCallsInFlightEachCompleteOnceWithTheirOwnAnswer) {
  constexpr int kCalls = 32;
  constexpr int kThreads = 4;
  json sessions = json::array();
  for (int i = 1; i <= kCalls; ++i) {
    sessions.push_back({{"sess", i}, {"user", "user" + std::to_string(i)}, {"srvr", 100 + i}});
  }
  // Delayed answers keep every call in flight at once.
  ASSERT_TRUE(start_agent({{"state", {{"sessions", sessions}}}, {"async", {{"delay_ms", 300}}}}));
  Completions completions(kCalls);
  g_completions = &completions;
  std::vector<StatusRecord> records(kCalls);
  std::vector<std::vector<uint8_t>> users(kCalls, std::vector<uint8_t>(32, 0));
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kCalls; i += kThreads) {
        StatusRecord& r = records[i];
        r = record_for(i % 2 == 0 ? ORVEX_CODE_SESSION : ORVEX_CODE_IND_SESSION);
        r.first = static_cast<uint32_t>(i);
        r.completion = count_completion;
        r.body.session.session = static_cast<uint32_t>(i + 1);  // number or index: the same
        r.body.session.user = users[i].data();
        if (Orvex_StatusAsync(&r) != 0) ++refused;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused, 0);
  ASSERT_TRUE(completions.wait_all(std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second call would show now
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(completions.calls[i], 1) << i;
    EXPECT_NE(completions.threads[i], std::this_thread::get_id()) << "on a worker thread";
    EXPECT_EQ(value_of(records[i].status), 0) << i;
    EXPECT_EQ(lp(users[i].data()), "user" + std::to_string(i + 1)) << i;
    EXPECT_EQ(value_of(records[i].body.session.server), static_cast<uint32_t>(101 + i));
    EXPECT_EQ(value_of(records[i].body.session.user), users[i].data());
  }
  // Each call: one hand-over and one collection under its own event name.
  std::vector<std::string> handed, collected;
  for (const json& request : agent_->requests()) {
    if (request["op"] != 14) continue;
    const std::string hex_bytes = request["hex"];
    const std::string flags = hex_bytes.substr(8, 8);
    const std::string name = hex_bytes.substr(16, 64);
    (flags == "03000000" ? collected : handed).push_back(name);
  }
  EXPECT_EQ(handed.size(), static_cast<size_t>(kCalls));
  std::sort(handed.begin(), handed.end());
  std::sort(collected.begin(), collected.end());
  EXPECT_EQ(std::unique(handed.begin(), handed.end()), handed.end()) << "one name per call";
  EXPECT_EQ(handed, collected);
  g_completions = nullptr;
}

#ifndef _WIN32
// The names in the runtime root's object folder.
std::vector<std::string> object_files(const TestRoot& root) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(root.path() / "orvex" / "obj", error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
#endif

// Each asynchronous call makes an event of its own and lets go of it when it completes; the
// event must go with it. On Windows a named object vanishes with its last handle; the stand-in
// removes the object's file then. The calls run one after the other (every call's event name is
// the process id and the tick count, so calls in flight at once could share one). Fewer under
// Wine, where each costs many times what it costs on Linux, and in the sanitizer lanes, which
// set ORVEX_E2E_LOAD_ROUNDS (of 250) for the load tests: the same share of the 10,000.
int async_calls() {
#ifdef _WIN32
  constexpr int kCalls = 500;
#else
  constexpr int kCalls = 10000;
#endif
  const char* text = std::getenv("ORVEX_E2E_LOAD_ROUNDS");
  if (text == nullptr || *text == '\0') return kCalls;
  char* end = nullptr;
  const long rounds = std::strtol(text, &end, 10);
  if (*end != '\0' || rounds < 1 || rounds > 250) return kCalls;
  return static_cast<int>(kCalls * rounds / 250);
}

TEST_P(DesktopStatus, TenThousandAsyncCallsLeaveTheObjectFolderAsTheyFoundIt) {
  const int kCalls = async_calls();
  ASSERT_TRUE(start_agent({{"state", kState}}));
#ifndef _WIN32
  const std::vector<std::string> before = object_files(*root_);
  ASSERT_FALSE(before.empty()) << "the agent's objects";
#endif
  Completions completions(1);
  g_completions = &completions;
  int failed = 0;
  for (int i = 0; i < kCalls && failed < 5; ++i) {
    {
      std::lock_guard<std::mutex> lock(completions.mutex);
      completions.calls[0] = 0;
    }
    StatusRecord r = record_for(ORVEX_CODE_VERSION);
    r.first = 0;
    r.completion = count_completion;
    ASSERT_EQ(Orvex_StatusAsync(&r), 0);
    ASSERT_TRUE(completions.wait_all(std::chrono::seconds(60))) << "call " << i;
    if (value_of(r.status) != 0) {
      ADD_FAILURE() << "call " << i << ": status " << value_of(r.status);
      ++failed;
    }
  }
  g_completions = nullptr;
#ifdef _WIN32
  // Every event a call named is gone once the workers closed them (just after the routines).
  std::vector<std::string> names;
  for (const json& request : agent_->requests()) {
    if (request["op"] != 14) continue;
    const std::string field = std::string(request["hex"]).substr(16, 64);
    std::string name;
    for (size_t at = 0; at + 2 <= field.size(); at += 2) {
      const char c = static_cast<char>(std::stoi(field.substr(at, 2), nullptr, 16));
      if (c == '\0') break;
      name.push_back(c);
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    HANDLE left = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((left = OpenEventA(SYNCHRONIZE, FALSE, name.c_str())) != nullptr &&
           std::chrono::steady_clock::now() < deadline) {
      CloseHandle(left);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(left, nullptr) << name << " is still there";
    if (left != nullptr) CloseHandle(left);
  }
#else
  // The worker closes its event just after the routine returns.
  std::vector<std::string> after = object_files(*root_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (after != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = object_files(*root_);
  }
  EXPECT_EQ(after, before);
#endif
}

// Runs one asynchronous version call against an agent with these "async" settings and checks
// that it was collected after at least two "not ready" answers and two pauses.
void expect_polled(LaneTest& test, AgentSim& agent) {
  Completions completions(1);
  g_completions = &completions;
  StatusRecord r = record_for(ORVEX_CODE_VERSION);
  r.first = 0;
  r.completion = count_completion;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Orvex_StatusAsync(&r), 0);
  ASSERT_TRUE(completions.wait_all(std::chrono::seconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000))
      << "two pauses of 500 ms";
  EXPECT_EQ(value_of(r.status), 0);
  EXPECT_EQ(body32(r, 32), 0x12340005u);
  int collections = 0;
  for (const json& request : agent.requests()) {
    if (request["op"] == 14 && std::string(request["hex"]).substr(8, 2) == "03") ++collections;
  }
  EXPECT_GE(collections, 3);
  g_completions = nullptr;
  (void)test;
}

TEST_P(DesktopStatus, NotReadyAnswersArePolledAgainAfterThePause) {
  // The event is set when the answer is ready, but the first two collections hear "not ready".
  ASSERT_TRUE(start_agent({{"state", kState}, {"async", {{"not_ready", 2}}}}));
  expect_polled(*this, *agent_);
}

TEST_P(DesktopStatus, AnEventSetAtOnceMakesTheClientPollUntilReady) {
  // Ready 950 ms after the hand-over: the collections at once and after one pause still hear
  // "not ready" when the first comes up to 450 ms late (a busy machine, the sanitizers).
  ASSERT_TRUE(
      start_agent({{"state", kState}, {"async", {{"event", "at_once"}, {"delay_ms", 950}}}}));
  expect_polled(*this, *agent_);
}

TEST_P(DesktopStatus, WithoutAnAgentTheRoutineRunsBeforeTheCallReturns) {
  Completions completions(1);
  g_completions = &completions;
  std::vector<uint8_t> flat(ORVEX_WIRE_SIZE, 0);
  const StatusCompletion routine = count_completion;
  std::memcpy(flat.data() + 16, &routine, sizeof routine);
  ASSERT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
  EXPECT_EQ(completions.calls[0], 1);
  EXPECT_EQ(completions.threads[0], std::this_thread::get_id());
  int32_t status = 0;
  std::memcpy(&status, flat.data() + 24, 4);
  EXPECT_EQ(status, AGENT_UNREACHABLE);
  StatusRecord control = record_for(ORVEX_CODE_VERSION);
  control.completion = count_completion;
  EXPECT_EQ(Orvex_ControlAsync(&control), NO_MEMORY);
  EXPECT_EQ(completions.calls[0], 1) << "no routine for a refused call";
  g_completions = nullptr;
}

// An answer that ends before the data areas (cut to 24 or 68 bytes) still hands over the agent's
// status, synchronously and asynchronously; the areas that never arrived leave the caller's
// buffers as they were.
TEST_P(DesktopStatus, AnAnswerThatEndsEarlyHandsOverTheAgentsStatus) {
  for (const int cut : {24, 68}) {
    SCOPED_TRACE(cut);
    agent_->stop();
    agent_ = std::make_unique<AgentSim>(*root_);
    ASSERT_TRUE(
        start_agent({{"state", kState},
                     {"events", {{"0x4112", {{"status", "0x55"}}}}},
                     {"ops", {{"12", {{"reply_size", cut}}}, {"14", {{"reply_size", cut}}}}}}));
    Completions completions(1);
    g_completions = &completions;
    for (const bool async : {false, true}) {
      SCOPED_TRACE(async ? "async" : "sync");
      std::vector<uint8_t> msgs(256, 0xA5), msgc(256, 0xA5);
      StatusRecord r = record_for(ORVEX_CODE_GET_MESSAGE);
      r.first = 0;  // the completion's slot
      r.body.get_message.number = 7;
      r.body.get_message.msgs = msgs.data();
      r.body.get_message.msgc = msgc.data();
      if (async) {
        r.completion = count_completion;
        ASSERT_EQ(Orvex_StatusAsync(&r), 0);
        ASSERT_TRUE(completions.wait_all(std::chrono::seconds(30)));
        std::lock_guard<std::mutex> lock(completions.mutex);
        EXPECT_EQ(completions.calls[0], 1);
      } else {
        EXPECT_EQ(Orvex_Status(&r), 0x55);
      }
      EXPECT_EQ(value_of(r.status), 0x55);
      EXPECT_EQ(msgs, std::vector<uint8_t>(256, 0xA5)) << "bytes that never arrived";
      EXPECT_EQ(msgc, std::vector<uint8_t>(256, 0xA5)) << "bytes that never arrived";
    }
    g_completions = nullptr;
  }
}

// orvexctl status: the record as answered, in JSON, sync and --async.
json orvexctl_json(const TestRoot& root, const std::vector<std::string>& args) {
  test::ChildProcess process;
  std::vector<std::string> argv = {ORVEX_ORVEXCTL_PATH, "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  if (!process.start(argv, root.environment(), &error)) {
    ADD_FAILURE() << error;
    return json::object();
  }
  process.close_stdin();
  std::string all;
  while (auto line = process.read_line(kStartBound)) all += *line;
  EXPECT_TRUE(process.wait(kStopBound).has_value());
  return json::parse(all, nullptr, false);
}

TEST_P(DesktopStatus, OrvexctlShowsTheUnpackedRecord) {
  ASSERT_TRUE(start_agent({{"state", kState}}));
  for (const char* mode : {"", "--async"}) {
    std::vector<std::string> args = {"status", "0x410F", "5"};
    if (*mode) args.push_back(mode);
    const json out = orvexctl_json(*root_, args);
    EXPECT_EQ(out["status"], 0) << out.dump();
    EXPECT_EQ(out["user"], "alice");
    EXPECT_EQ(out["host"], "ws-1");
    EXPECT_EQ(out["server"], 2);
    EXPECT_EQ(out["trust"], 0x7F);
  }
  const json missing = orvexctl_json(*root_, {"status", "0x4117", "3"});
  EXPECT_EQ(missing["status"], kNoSuchSession);
}

const Lane kStatusLanes[] = {kDesktopLanes[0], kDesktopLanes[1]};
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopStatus, ::testing::ValuesIn(kStatusLanes), lane_name);

}  // namespace
}  // namespace orvex::e2e
