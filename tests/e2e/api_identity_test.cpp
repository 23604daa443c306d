// Identity and logon against agentsim: one-session requests, the lock and the prompt, and the
// every-session walks of KeyLogon, KeyAuthenticate and KeySupported, over the service agent's
// pipe and shared memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

// Adds whole_record to the lane fixture so that a test can search everything the agent recorded
// for passwords.
class ServiceApiIdentity : public LaneTest {
 protected:
  // Every record line as written, to look for what must never be there.
  std::string whole_record() const {
    std::string all;
    // Each parsed request is dumped again, so hex data fields are searched as well.
    for (const json& r : agent_->requests()) all += r.dump() + "\n";
    return all;
  }
};

TEST_P(ServiceApiIdentity, OneSessionRequestsAndOutputs) {
  // Session 7's logon fails with -5000; the lock starts at 0x51, and the prompt answers with a
  // 40-character name and a password.
  ASSERT_TRUE(
      start_agent({{"state",
                    {{"sessions", {{{"sess", 5}}, {{"sess", 7}, {"logon_status", -5000}}}},
                     {"lock", "0x51"},
                     {"prompt", {{"name", std::string(40, 'n')}, {"pass", "answer-pw"}}}}}}));
  EXPECT_EQ(KeyLogon(5, "alice", "pw-one"), 0);
  // A null name with the sentinel password goes out as flag 0x10 alone, with no name and no pass.
  EXPECT_EQ(KeyLogon(5, nullptr, ORVEX_PASSWORD_SENTINEL), 0);
  EXPECT_EQ(KeyLogon(5, "bob", nullptr), 0);
  // Empty strings are still sent; the pass is recorded as hidden length 0.
  EXPECT_EQ(KeyLogon(5, "", ""), 0);
  EXPECT_EQ(KeyLogon(7, "alice", "pw-two"), -5000) << "a failing logon";
  // KeyAuthenticate goes out as a 4106 request with flag 0x80000011.
  EXPECT_EQ(KeyAuthenticate(5), 0);

  // The agent answers the lock it held and keeps the one sent.
  int32_t lock = 0x1234;
  // 0x1234 sent brings back 0x51; then 9 sent brings back 0x1234.
  ASSERT_EQ(KeyLockIdent(5, &lock), 0);
  EXPECT_EQ(lock, 0x51);
  lock = 9;
  ASSERT_EQ(KeyLockIdent(5, &lock), 0);
  EXPECT_EQ(lock, 0x1234);
  // A null pointer sends lock 0 and receives nothing.
  ASSERT_EQ(KeyLockIdent(5, nullptr), 0);
  lock = 3;
  // Session -1 goes out as s0, whose lock is still the 0x51 from the scenario, because the swaps
  // above were all on session 5.
  ASSERT_EQ(KeyLockIdent(-1, &lock), 0);
  EXPECT_EQ(lock, 0x51) << "session 0 has a lock of its own";

  Guarded user(ORVEX_USER_SIZE), password(ORVEX_PASSWORD_SIZE);
  std::snprintf(user.data(), ORVEX_USER_SIZE, "offered");
  std::snprintf(password.data(), ORVEX_PASSWORD_SIZE, "old-secret");
  // The offered user and password go out. The 40-character name comes back as 31 characters and a
  // zero, within the guards.
  ASSERT_EQ(KeyPromptIdent(-1, user.data(), password.data()), 0);
  EXPECT_EQ(user.prefix(32), std::string(31, 'n') + '\0');
  EXPECT_TRUE(user.guards_intact());
  EXPECT_EQ(password.text(), "answer-pw");
  Guarded password_only(ORVEX_PASSWORD_SIZE);
  std::snprintf(password_only.data(), ORVEX_PASSWORD_SIZE, "pw-three");
  // A null user sends the password alone.
  ASSERT_EQ(KeyPromptIdent(5, nullptr, password_only.data()), 0);
  EXPECT_EQ(password_only.text(), "answer-pw");

  // hidden:N records only the password length: "pw-one" is 6 and "old-secret" is 10.
  const std::vector<std::string> expected = {
      "4106 s5 name:text=\"alice\" pass:text=<hidden:6>",
      "4106 s5 flag:long=0x10",
      "4106 s5 name:text=\"bob\"",
      "4106 s5 name:text=\"\" pass:text=<hidden:0>",
      "4106 s7 name:text=\"alice\" pass:text=<hidden:6>",
      "4106 s5 flag:long=0x80000011",
      "4122 s5 lock:long=0x1234",
      "4122 s5 lock:long=0x9",
      "4122 s5 lock:long=0x0",
      "4122 s0 lock:long=0x3",
      "4123 s0 name:text=\"offered\" pass:text=<hidden:10>",
      "4123 s5 pass:text=<hidden:8>",
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
  // Passwords reach the agent but never its record, in clear or in hex.
  const std::string record = whole_record();
  // Each password is looked for in the whole record, both as text and as lower-case hex.
  for (const std::string secret : {"pw-one", "pw-two", "old-secret", "pw-three"}) {
    EXPECT_EQ(record.find(secret), std::string::npos) << secret;
    EXPECT_EQ(record.find(hex(secret)), std::string::npos) << secret;
  }
}

TEST_P(ServiceApiIdentity, FailuresLeaveOutputsAlone) {
  // Logon fails with -5006, the lock request gets an empty reply, and the prompt fails with -5004.
  ASSERT_TRUE(start_agent({{"state", {{"sessions", {{{"sess", 5}}}}}},
                           {"events",
                            {{"0x4106", {{"status", -5006}}},
                             {"0x4122", {{"empty_reply", true}}},
                             {"0x4123", {{"status", -5004}}}}}}));
  EXPECT_EQ(KeyLogon(5, "alice", "pw"), -5006);
  // KeyAuthenticate uses request 4106 as well, so it fails with the same status.
  EXPECT_EQ(KeyAuthenticate(5), -5006);
  int32_t lock = 0x1234;
  ASSERT_EQ(KeyLockIdent(5, &lock), 0);
  EXPECT_EQ(lock, 0) << "a reply without \"lock\" reads 0";
  Guarded user(ORVEX_USER_SIZE), password(ORVEX_PASSWORD_SIZE);
  // A failed prompt writes neither buffer.
  EXPECT_EQ(KeyPromptIdent(5, user.data(), password.data()), -5004);
  EXPECT_TRUE(user.untouched());
  EXPECT_TRUE(password.untouched());
  // Every call sent exactly one request, whether it failed or not.
  EXPECT_EQ(agent_->requests().size(), 4u);
}

// The every-session walks with zero, one and three sessions. Of three, the first server does not
// answer, the second session's logon fails and its server answers the wrong kind, the third
// answers: the failure is remembered past the later success, and KeySupported walks on to the
// third.
TEST_P(ServiceApiIdentity, EverySessionWalks) {
  // Session 5's server request fails with -5005, session 7 fails logon and gets a reply of the
  // wrong kind, and session 9 answers 0x0203 and "gamma".
  const json all_sessions = {{{"sess", 5}, {"remote_status", -5005}},
                             {{"sess", 7}, {"logon_status", -5000}, {"remote", "wrong_kind"}},
                             {{"sess", 9}, {"srvr", "0x0203"}, {"server_name", "gamma"}}};
  struct Case {
    std::vector<uint32_t> sessions;  // from all_sessions
    int16_t walk_status;             // KeyLogon's and KeyAuthenticate's
  };
  // Three sessions return session 7's -5000 even though session 9 succeeds after it.
  const Case cases[] = {{{}, 0}, {{9}, 0}, {{5, 7, 9}, -5000}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sessions.size()) + " sessions");
    json sessions = json::array();
    for (uint32_t s : c.sessions) {
      for (const json& candidate : all_sessions) {
        if (candidate["sess"] == s) sessions.push_back(candidate);
      }
    }
    // After the first case the agent must stop with exit 0; the agent is dropped before the root
    // it refers to, and fresh ones give an empty record and new state.
    if (!first) {
      ASSERT_TRUE(agent_->stop());
      agent_.reset();
      root_.reset();
      root_ = std::make_unique<TestRoot>();
      agent_ = std::make_unique<AgentSim>(*root_);
    }
    first = false;
    ASSERT_TRUE(start_agent({{"state", {{"sessions", sessions}}}}));

    EXPECT_EQ(KeyLogon(-1, "alice", "pw"), c.walk_status);
    EXPECT_EQ(KeyAuthenticate(-1), c.walk_status);
    Guarded name(ORVEX_HOST_SIZE);
    uint32_t number = kUntouched;
    if (c.sessions.empty()) {
      // With no sessions, the name is cleared to "" and the number goes from kUntouched to 0.
      EXPECT_EQ(KeySupported(ORVEX_ALL_SESSIONS, 7, name.data(), &number), NO_SERVER_ANSWER);
      EXPECT_EQ(name.prefix(1), std::string(1, '\0'));
      EXPECT_EQ(number, 0u);
    } else {
      EXPECT_EQ(KeySupported(ORVEX_ALL_SESSIONS, 7, name.data(), &number), 0);
      EXPECT_EQ(name.text(), "gamma");
      EXPECT_EQ(number, 0x0203u);
    }

    std::vector<std::string> expected;
    // The logon and authenticate walks ask for sessions by index from 1; the index one past the
    // last session ends them, e.g. indices 1 to 4 for three sessions.
    auto index = [](size_t i) { return "4117 s0 indx:long=0x" + std::to_string(i); };
    for (size_t i = 0; i < c.sessions.size(); ++i) {
      expected.push_back(index(i + 1));
      expected.push_back("4106 s" + std::to_string(c.sessions[i]) +
                         " name:text=\"alice\" pass:text=<hidden:2>");
    }
    expected.push_back(index(c.sessions.size() + 1));
    for (size_t i = 0; i < c.sessions.size(); ++i) {
      expected.push_back(index(i + 1));
      expected.push_back("4106 s" + std::to_string(c.sessions[i]) +
                         (i == 0 ? " flag:long=0x11" : " flag:long=0x10"));
    }
    expected.push_back(index(c.sessions.size() + 1));
    // KeySupported sends the same server request to each session and passes over 5's -5005 and 7's
    // wrong kind; once 9 answers, no further index is asked.
    for (size_t i = 0; i < c.sessions.size(); ++i) {
      expected.push_back(index(i + 1));
      expected.push_back("4100 s" + std::to_string(c.sessions[i]) +
                         " stmp:ctag=00000000 intr:long=0x2 retr:long=0x4 "
                         "sreq:data=12"
                         "00000000000000"
                         "00000007"
                         "0000"
                         "00000000"
                         "10000004");
    }
    // With no sessions the KeySupported walk asks only for index 1.
    if (c.sessions.empty()) expected.push_back(index(1));
    EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
  }
}

// Only the first two service lanes run these tests.
const Lane kApiServiceLanes[] = {kServiceLanes[0], kServiceLanes[1]};
INSTANTIATE_TEST_SUITE_P(Service, ServiceApiIdentity, ::testing::ValuesIn(kApiServiceLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
