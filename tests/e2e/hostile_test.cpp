// Every export against a hostile agent: agentsim in each of its hostile modes (lying and negative
// length words, truncated, basket-filling and oversized replies, wrong types and containers for
// every parameter, the status -102, a pipe closed or cut short, the reply event set twice, the
// basket rewritten while the client reads, an agent that never answers or dies, a window that
// answers the readiness message once and vanishes), over each lane.
// Every call must return with a documented status, write nothing outside the caller's buffers
// and leave the outputs alone when it fails; where the caller waits (a live agent that does not
// answer), the test shows that it waits, that it ends once the agent is gone, and that the next
// clients recover.
//
// With ORVEX_HOSTILE_REPORT=FILE each call's status is appended to FILE as one JSON line.
#ifndef _WIN32

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"
#include "tests/support/export_calls.h"
#include "tests/support/process.h"

namespace orvex::e2e {
namespace {

using test::CallOutcome;
using test::export_calls;
using test::ExportCall;

// How a mode ends for the caller.
enum class Ending {
  kAnswers,  // every call returns
  kHangs,    // the caller waits for as long as the agent lives, and ends once it stops
  kDies,     // the agent ends on the first request: every channel reports it
};

struct HostileMode {
  const char* name;
  // Statuses beyond those of a sound agent that the mode may cause.
  std::set<int32_t> extra;
  Ending ending = Ending::kAnswers;
  // How long an asynchronous call's routine is waited for. An empty answer to a StatusRecord runs
  // none, so the wait runs out: shorter where answers are empty (every one, or those that read a
  // rewritten length word of 0).
  std::chrono::milliseconds completion_bound{5000};
  // On shared memory an asynchronous call may be lost: no routine ever runs (below).
  bool loses_async_on_shm = false;
  // On shared memory a transaction may end early on a stray reply event and read the basket as
  // its own request left it: a flat call then returns whatever its record's status field holds.
  bool flat_status_any_on_shm = false;
};

// What a sound agent with the scenario below answers: success, its unknown-code status (-1), a
// session it does not hold (-1728) and the agent API's own findings about the server's answer.
const std::set<int32_t> kSoundStatuses = {0, -1, -1728, BAD_REMOTE_REPLY, NO_SERVER_ANSWER};

const HostileMode kModes[] = {
    {"lying_length", {}},
    {"negative_length", {PARAM_ERROR}, Ending::kAnswers, std::chrono::milliseconds(1000)},
    {"short_length", {PARAM_ERROR}},
    {"truncated", {PARAM_ERROR}},
    // A structured answer longer than the wire record is malformed.
    {"full_basket", {PARAM_ERROR}},
    {"oversized", {AGENT_NO_REPLY}},
    {"wrong_types", {}},
    {"containers", {}},
    {"status_no_reply", {AGENT_NO_REPLY}},
    {"pipe_close", {AGENT_NO_REPLY}},
    {"pipe_short", {AGENT_NO_REPLY}},
    // The stray event ends the next transaction early; the agent's late answer to it may then be
    // read by the one after (a reply to another operation fails the message check). An
    // asynchronous hand-over or collection so ended leaves its worker waiting for an event the
    // agent sets for no one (no bound there, as for rewrite_basket).
    {"reply_twice",
     {AGENT_NO_REPLY, PARAM_ERROR},
     Ending::kAnswers,
     std::chrono::milliseconds(5000),
     true,
     true},
    // The agent goes on rewriting the basket while the next request is written into it, so a
    // hand-over can reach it bent: it then sets a completion event that is not the caller's, and
    // the caller's worker waits for its own without a bound (the library sets none there).
    {"rewrite_basket", {PARAM_ERROR}, Ending::kAnswers, std::chrono::milliseconds(1000), true},
    {"never_answer", {}, Ending::kHangs},
    {"die", {AGENT_NO_REPLY, AGENT_UNREACHABLE}, Ending::kDies},
};

// A state with something for every reply parameter, so that the modes have parameters to bend.
const char* kState = R"({
  "vers": "0x00030005", "svrs": 7,
  "transport": {"trns": 3, "flag": "0x80000001", "host": "relay.example"},
  "options": {"flag": "0x108", "mask": "0x028001F8"},
  "messages": {"0": {"msgs": "Disk full", "msgc": "Free some space"},
               "1": {"msgs": "Paper jam", "msgc": "Open the tray"}},
  "lock": "0x51",
  "prompt": {"name": "alice", "pass": "from-the-prompt"},
  "sessions": [
    {"sess": 1, "srvr": 2, "user": "alice", "host": "ws-1", "zone": "north", "maid": "M$01AB",
     "flag": "0x11", "addr": "0x0A000001", "link": 3, "stat": 4, "trst": 127,
     "server_name": "alpha"},
    {"sess": 5, "srvr": 3, "user": "bob", "host": "ws-2", "maid": "plain", "server_name": "beta",
     "remote_raw": {"0x20000001": "0f00 11223344 5566"}},
    {"sess": 7, "srvr": 4, "remote": "wrong_kind"}
  ],
  "time": {"diff": -10, "offs": 3600, "last": 1699990000},
  "poll": {"name": "vault-a", "time": 1700000000, "gmto": -3600, "full": [3, 4]},
  "audit": {"cookie": 5, "text": "auditing", "lists": {"7": "0102"}, "job_pending": 0},
  "prefs": {"abcd": {"mark": 1, "data": "hello"}},
  "hostinfo": {"osvr": "Debian 12"}
})";

constexpr uint32_t kVariants = 4;
constexpr std::chrono::milliseconds kHangShown{1500};
constexpr std::chrono::seconds kRecoveryBound{20};
// A caller whose agent is gone ends within a few of the wait's 250 ms slices; room for a loaded
// machine and the sanitizers.
constexpr std::chrono::seconds kGoneBound{5};

// One call's outcome: guards intact, outputs left alone on failure, the completion routine run
// exactly once (or, where the mode may lose it, not at all), and a status from the allowed set
// (a gate may also refuse its arguments; where the mode allows it, a flat call returns whatever
// its record's status field holds).
void expect_sound(const ExportCall& call, uint32_t variant, const CallOutcome& outcome,
                  const std::set<int32_t>& allowed, bool may_lose_async = false,
                  bool flat_status_any = false) {
  EXPECT_TRUE(outcome.guards_intact) << call.name << " variant " << variant;
  EXPECT_TRUE(outcome.untouched_on_failure)
      << call.name << " variant " << variant << " status " << outcome.status;
  EXPECT_TRUE(outcome.completed_once || (may_lose_async && outcome.completion_missing))
      << call.name << " variant " << variant
      << (outcome.completion_missing ? ": no routine ran" : ": the routine ran twice");
  const bool gate = std::string(call.family) == "gate";
  const bool flat = std::string(call.name).find("Flat") != std::string::npos;
  EXPECT_TRUE(allowed.count(outcome.status) != 0 || (gate && outcome.status == PARAM_ERROR) ||
              (flat_status_any && flat))
      << call.name << " variant " << variant << " gave " << outcome.status;
}

class HostileTest : public LaneTest {
 protected:
  const HostileMode& mode(const std::string& name) {
    for (const HostileMode& m : kModes) {
      if (name == m.name) return m;
    }
    ADD_FAILURE() << "no mode " << name;
    return kModes[0];
  }

  json scenario(const char* hostile) const {
    json changes = {{"state", json::parse(kState)}};
    if (hostile != nullptr) changes["hostile"] = hostile;
    return changes;
  }

  // Every export, every variant: returns with an allowed status, guards intact, outputs left
  // alone on failure.
  void run_every_export(const std::string& mode_name, const std::set<int32_t>& allowed,
                        bool may_lose_async = false, bool flat_status_any = false) {
    const char* report = std::getenv("ORVEX_HOSTILE_REPORT");
    std::ofstream out;
    if (report != nullptr) out.open(report, std::ios::app);
    for (const ExportCall& call : export_calls()) {
      std::set<int32_t> seen;
      for (uint32_t variant = 0; variant < kVariants; ++variant) {
        const CallOutcome outcome = call.call(variant);
        seen.insert(outcome.status);
        expect_sound(call, variant, outcome, allowed, may_lose_async, flat_status_any);
      }
      if (out.is_open()) {
        json statuses = json::array();
        for (int32_t s : seen) statuses.push_back(s);
        out << json{{"lane", std::string(lane().mode) + "/" + lane().name},
                    {"mode", mode_name},
                    {"export", call.name},
                    {"statuses", statuses}}
                   .dump()
            << "\n";
      }
    }
  }

  // orvexctl probe against the current agent, in a process of its own.
  std::unique_ptr<test::ChildProcess> start_client() {
    auto client = std::make_unique<test::ChildProcess>();
    std::string error;
    EXPECT_TRUE(client->start({ORVEX_ORVEXCTL_PATH, "probe"}, root_->environment(), &error))
        << error;
    return client;
  }

  // The caller is still waiting after a while: a live agent is waited for without a bound. Once
  // the agent stops, the caller ends by itself (pipe: the connection closes; shared memory: the
  // agent's window is gone), releasing what it held (on shared memory the named mutex).
  void expect_client_waits_while_the_agent_lives() {
    auto client = start_client();
    EXPECT_FALSE(client->wait(kHangShown)) << "the client did not wait for the answer";
    ASSERT_TRUE(agent_->stop());
    EXPECT_TRUE(client->wait(kGoneBound).has_value())
        << "the client waits on an agent that is gone";
    client->kill();
    client->wait(kRecoveryBound);
  }

  void run(const std::string& name) {
    const HostileMode& m = mode(name);
    ASSERT_TRUE(start_agent(scenario(m.name)));
    std::set<int32_t> allowed = kSoundStatuses;
    allowed.insert(m.extra.begin(), m.extra.end());
    const bool pipe = std::string(lane().channel) == "pipe";
    test::set_completion_bound(m.completion_bound);
    if (m.ending == Ending::kHangs) {
      expect_client_waits_while_the_agent_lives();
    } else {
      run_every_export(name, allowed, m.loses_async_on_shm && !pipe,
                       m.flat_status_any_on_shm && !pipe);
      test::set_completion_bound(HostileMode{}.completion_bound);
    }
    if (m.ending == Ending::kAnswers) return;
    // The agent that never answered has stopped; the one that died is gone. A sound agent then
    // serves a new client at once.
    restart_sound_agent();
    auto client = start_client();
    const std::optional<int> code = client->wait(kRecoveryBound);
    ASSERT_TRUE(code.has_value()) << "a client of the restarted agent did not get an answer";
    EXPECT_EQ(*code, 0);
    run_every_export(name + " (recovered)", kSoundStatuses);
  }

  void restart_sound_agent() {
    json sound = json::parse(lane().scenario);
    sound.merge_patch(scenario(nullptr));
    agent_ = std::make_unique<AgentSim>(*root_);
    ASSERT_TRUE(agent_->start(sound));
  }
};

#define HOSTILE_MODE(name)    \
  TEST_P(HostileTest, name) { \
    run(#name);               \
  }
HOSTILE_MODE(lying_length)
HOSTILE_MODE(negative_length)
HOSTILE_MODE(short_length)
HOSTILE_MODE(truncated)
HOSTILE_MODE(full_basket)
HOSTILE_MODE(oversized)
HOSTILE_MODE(wrong_types)
HOSTILE_MODE(containers)
HOSTILE_MODE(status_no_reply)
HOSTILE_MODE(pipe_close)
HOSTILE_MODE(pipe_short)
HOSTILE_MODE(reply_twice)
HOSTILE_MODE(rewrite_basket)
HOSTILE_MODE(never_answer)
HOSTILE_MODE(die)

// A desktop agent reached only through its window, whose window answers the first readiness
// message with one kind of answer (ready, 0, "not yet") and then is gone with the agent. An export
// meets it on a fresh agent: its first transaction gets the answer, later ones (and the other
// variants) find no agent. The agent removes its shared-memory objects before it answers, so no
// exchange can start that it would never answer: every call ends.
//
// Every export meets one kind, in turn (export i the kind i % 3), and every kind a third of the
// exports: the answer is handled by the one transaction path all exports share, and what an
// export makes of the status that comes out of it does not depend on the kind. A fresh agent per
// export and kind would cost 150 agent starts (a minute under the sanitizers) for nothing more.
struct WindowKind {
  const char* name;
  const char* window;  // the scenario's "window"
  int64_t answer;      // what the window answers
};

const WindowKind kWindowKinds[] = {
    {"ready", R"({"answer": "ready"})", 0x4D4C0001},
    {"refuse", R"({"answer": "refuse"})", 0},
    {"not_yet", R"({"answer": "ready", "not_yet_count": 1, "not_yet_value": 7})", 7},
};

// Nothing answers: no agent (-100), a window that said 0 (-101), a notification that found no
// agent to tell (0), or a walk over every session that found none (KeySupported: -10000).
const std::set<int32_t> kVanishedStatuses = {0, AGENT_UNREACHABLE, AGENT_NOT_ANSWERING,
                                             NO_SERVER_ANSWER};

class VanishingWindowTest : public HostileTest {
 protected:
  void run_kind(size_t k) {
    const WindowKind& kind = kWindowKinds[k];
    const char* report = std::getenv("ORVEX_HOSTILE_REPORT");
    std::ofstream out;
    if (report != nullptr) out.open(report, std::ios::app);
    const std::vector<ExportCall>& calls = export_calls();
    for (size_t i = k; i < calls.size(); i += std::size(kWindowKinds)) {
      const ExportCall& call = calls[i];
      json changes = scenario("vanishing_window");
      changes["window"] = json::parse(kind.window);
      // The agents of one root share their record: this export's asks are the ones after these.
      const size_t asked_before = agent_->window_asks().size();
      agent_ = std::make_unique<AgentSim>(*root_);
      ASSERT_TRUE(start_agent(changes)) << call.name;
      std::set<int32_t> seen;
      for (uint32_t variant = 0; variant < kVariants; ++variant) {
        const CallOutcome outcome = call.call(variant);
        seen.insert(outcome.status);
        expect_sound(call, variant, outcome, kVanishedStatuses);
      }
      // The window answered as its kind says (unless the export sent nothing), and the agent,
      // gone by itself or still waiting when nothing asked, ends with 0.
      const std::vector<json> all_asks = agent_->window_asks();
      const std::vector<json> asks(all_asks.begin() + static_cast<ptrdiff_t>(asked_before),
                                   all_asks.end());
      for (const json& ask : asks) EXPECT_EQ(ask.at("answer"), kind.answer) << call.name;
      EXPECT_TRUE(agent_->stop()) << call.name;
      if (out.is_open()) {
        json statuses = json::array();
        for (int32_t s : seen) statuses.push_back(s);
        out << json{{"lane", std::string(lane().mode) + "/" + lane().name},
                    {"mode", std::string("vanishing_window/") + kind.name},
                    {"export", call.name},
                    {"asks", asks.size()},
                    {"statuses", statuses}}
                   .dump()
            << "\n";
      }
    }
  }
};

TEST_P(VanishingWindowTest, ready) {
  run_kind(0);
}
TEST_P(VanishingWindowTest, refuse) {
  run_kind(1);
}
TEST_P(VanishingWindowTest, not_yet) {
  run_kind(2);
}

INSTANTIATE_TEST_SUITE_P(DesktopHostile, VanishingWindowTest, ::testing::Values(kDesktopLanes[2]),
                         lane_name);

// A hostile service agent over its pipe; a desktop agent over its pipe and over shared memory.
INSTANTIATE_TEST_SUITE_P(ServiceHostile, HostileTest, ::testing::Values(kServiceLanes[0]),
                         lane_name);
INSTANTIATE_TEST_SUITE_P(DesktopHostile, HostileTest,
                         ::testing::Values(kDesktopLanes[0], kDesktopLanes[1]), lane_name);

}  // namespace
}  // namespace orvex::e2e

#endif  // _WIN32
