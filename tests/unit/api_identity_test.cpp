// Identity and logon: one-session and every-session logon and authentication, the identity lock
// and the user prompt.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ApiIdentity : public ApiTest {};

// ---- KeyLogon, one session ----

struct LogonCase {
  const char* name;
  const char* user;
  const char* password;
  std::vector<std::string> params;  // "keyword type length value"
};

class ApiLogonOne : public ApiTest, public ::testing::WithParamInterface<LogonCase> {};

// Renders longs in decimal, unlike summary's hex, so the sentinel's flag reads 16 here and 10 in
// the summaries further down.
std::string param_line(const Param& p) {
  return describe(p) + " " + (p.type == "long" ? std::to_string(p.as_long()) : p.as_text());
}

TEST_P(ApiLogonOne, SendsNameAndPasswordOrFlag) {
  const LogonCase& c = GetParam();
  EXPECT_EQ(KeyLogon(7, c.user, c.password), 0);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4106, 7);
  std::vector<std::string> lines;
  for (const Param& p : own_params(r)) lines.push_back(param_line(p));
  EXPECT_EQ(lines, c.params);
}

// The sentinel password sends "flag" 16 in place of "pass" and leaves the name alone; a null text
// leaves its parameter out, while empty texts are still sent with length 0.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiLogonOne,
    ::testing::Values(
        LogonCase{"NameAndPassword", "bob", "s3cret", {"name text 3 bob", "pass text 6 s3cret"}},
        LogonCase{
            "Sentinel", "bob", ORVEX_PASSWORD_SENTINEL, {"name text 3 bob", "flag long 4 16"}},
        LogonCase{"NullPassword", "bob", nullptr, {"name text 3 bob"}},
        LogonCase{"NullName", nullptr, "pw", {"pass text 2 pw"}},
        LogonCase{"NullNameSentinel", nullptr, ORVEX_PASSWORD_SENTINEL, {"flag long 4 16"}},
        LogonCase{"Nothing", nullptr, nullptr, {}},
        LogonCase{"EmptyTexts", "", "", {"name text 0 ", "pass text 0 "}}),
    [](const ::testing::TestParamInfo<LogonCase>& info) { return info.param.name; });

TEST_F(ApiIdentity, LogonOneSessionPassesTheStatusAndWantsNoReply) {
  // The reply is malformed, yet the call returns 0: for one session only the status counts.
  answer(ReplyBuilder().raw({1, 2, 3}).reply());  // malformed: never checked
  EXPECT_EQ(KeyLogon(0, "u", "p"), 0);
  answer(status_reply(kAgentRefuses));
  // The largest positive session goes into the envelope unchanged, and the refusing status comes
  // back as is.
  EXPECT_EQ(KeyLogon(0x7FFFFFFF, "u", "p"), kAgentRefuses);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  expect_envelope(requests[0], 0x4106, 0);
  expect_envelope(requests[1], 0x4106, 0x7FFFFFFF);
}

// ---- Every-session walks ----

// The session model, answering each logon or authenticate request (0x4106) with the status
// configured for its session (0 by default).
struct LogonAgent {
  SessionModel model;
  // Status for each session's 0x4106 request; a session not listed here answers 0.
  std::map<uint32_t, int32_t> status_of;

  FakeAgent::Handler handler() {
    // Every request that is not 0x4117 is answered from status_of by its envelope session.
    model.other = [this](const ParsedRequest& r) {
      const auto found = status_of.find(r.session());
      return status_reply(found != status_of.end() ? found->second : 0);
    };
    // Both lambdas capture this, so the agent must stay alive and in place for as long as the fake
    // agent can still call the handler.
    return [this](const FakeRequest& r) { return model(r); };
  }
};

TEST_F(ApiIdentity, LogonEverySessionWithNoSessionsAsksOnceAndSucceeds) {
  LogonAgent agent;
  answer_with(agent.handler());
  // Session -1 walks the list by index from 1; index 1 already past the end stops the walk with no
  // logon and status 0.
  EXPECT_EQ(KeyLogon(-1, "bob", "pw"), 0);
  const std::vector<ParsedRequest> requests = sent();
  EXPECT_THAT(summaries(requests), ElementsAre("4117 0 indx=1"));
  expect_envelope(requests.at(0), 0x4117, 0);
}

TEST_F(ApiIdentity, LogonEverySessionLogsOnToEachSessionInTurn) {
  LogonAgent agent;
  agent.model.sessions = {4};
  answer_with(agent.handler());
  EXPECT_EQ(KeyLogon(-1, "bob", "pw"), 0);
  // Each session costs one index request and one logon to that session, and the walk ends on the
  // first index past the end.
  EXPECT_THAT(summaries(sent()),
              ElementsAre("4117 0 indx=1", "4106 4 name=bob pass=pw", "4117 0 indx=2"));

  fake_.clear_log();
  agent.model.sessions = {4, 8, 15};
  // The sentinel sends flag=10, 16 in hex, to every session; session 15 prints as f.
  EXPECT_EQ(KeyLogon(-1, nullptr, ORVEX_PASSWORD_SENTINEL), 0);
  EXPECT_THAT(summaries(sent()),
              ElementsAre("4117 0 indx=1", "4106 4 flag=10", "4117 0 indx=2", "4106 8 flag=10",
                          "4117 0 indx=3", "4106 f flag=10", "4117 0 indx=4"));
}

struct WalkCase {
  const char* name;
  std::vector<uint32_t> sessions;
  std::map<uint32_t, int32_t> status_of;
  // Expected result as the 16-bit value the call returns.
  int16_t result;
};

class ApiLogonWalkStatus : public ApiTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ApiLogonWalkStatus, RemembersTheLastFailure) {
  LogonAgent agent;
  agent.model.sessions = GetParam().sessions;
  agent.status_of = GetParam().status_of;
  answer_with(agent.handler());
  EXPECT_EQ(KeyLogon(-1, "u", "p"), GetParam().result);
  // With n sessions the walk sends n index requests, n logons and one final index request, so 2n +
  // 1 shows that no session was skipped after a failure.
  EXPECT_EQ(request_count(), 2 * GetParam().sessions.size() + 1) << "every session is tried";
}

// A failure followed by a success keeps the failure; of two failures the later one wins;
// 0x00011234 comes back cut to its low 16 bits, 0x1234.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiLogonWalkStatus,
    ::testing::Values(
        WalkCase{"AllSucceed", {1, 2, 3}, {}, 0},
        WalkCase{"SecondFails", {1, 2}, {{2, kAgentRefuses}}, kAgentRefuses},
        WalkCase{"FirstFailsLaterSuccessKeepsIt", {1, 2}, {{1, kAgentRefuses}}, kAgentRefuses},
        WalkCase{"LaterFailureReplacesEarlier",
                 {1, 2, 3},
                 {{1, -6000}, {2, kAgentRefuses}},
                 kAgentRefuses},
        WalkCase{"StatusNarrowed", {1}, {{1, 0x00011234}}, 0x1234}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST_F(ApiIdentity, LogonEverySessionSkipsSessionMinusOneAndUsesZeroWhenMissing) {
  LogonAgent agent;
  // Session 0xFFFFFFFF gets no logon but still uses up its index, so session 6 is asked at index
  // 2.
  agent.model.sessions = {0xFFFFFFFF, 6};
  answer_with(agent.handler());
  EXPECT_EQ(KeyLogon(-1, "u", nullptr), 0);
  EXPECT_THAT(summaries(sent()),
              ElementsAre("4117 0 indx=1", "4117 0 indx=2", "4106 6 name=u", "4117 0 indx=3"));

  fake_.clear_log();
  agent.model.sessions = {6};
  // With "sess" missing from the index reply, the logon goes to session 0.
  agent.model.omit_sess = true;
  EXPECT_EQ(KeyLogon(-1, "u", nullptr), 0);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1", "4106 0 name=u", "4117 0 indx=2"));
}

// A single-session authenticate sends only "flag" 0x80000011 and returns the agent's status.
TEST_F(ApiIdentity, AuthenticateOneSessionSendsFlag80000011) {
  answer(status_reply(kAgentRefuses));
  EXPECT_EQ(KeyAuthenticate(7), kAgentRefuses);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4106, 7);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(describe(p[0]), "flag long 4");
  EXPECT_EQ(p[0].as_long(), 0x80000011u);
}

// With no sessions only the index request goes out; otherwise the first session gets flag 11 and
// every later one 10, both in hex.
TEST_F(ApiIdentity, AuthenticateEverySessionSends11ThenTen) {
  LogonAgent agent;
  answer_with(agent.handler());
  EXPECT_EQ(KeyAuthenticate(-1), 0);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1"));

  fake_.clear_log();
  agent.model.sessions = {2};
  EXPECT_EQ(KeyAuthenticate(-1), 0);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1", "4106 2 flag=11", "4117 0 indx=2"));

  // No skip for -1: that session gets its request like any other.
  fake_.clear_log();
  // Unlike logon, authenticate sends to session 0xFFFFFFFF, and as a later session it gets flag
  // 10.
  agent.model.sessions = {2, 0xFFFFFFFF, 9};
  EXPECT_EQ(KeyAuthenticate(-1), 0);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1", "4106 2 flag=11", "4117 0 indx=2",
                                             "4106 ffffffff flag=10", "4117 0 indx=3",
                                             "4106 9 flag=10", "4117 0 indx=4"));
}

TEST_F(ApiIdentity, AuthenticateEverySessionRemembersTheLastFailure) {
  LogonAgent agent;
  agent.model.sessions = {1, 2, 3};
  agent.status_of = {{1, -6000}, {2, kAgentRefuses}};
  answer_with(agent.handler());
  // Session 1 fails with -6000, then session 2 refuses, and the later failure is returned.
  EXPECT_EQ(KeyAuthenticate(-1), kAgentRefuses);
  agent.status_of = {{3, -6000}, {1, kAgentRefuses}};
  // Order follows the walk, not the map: session 1 refuses first, session 3 fails later with
  // -6000, and -6000 is returned.
  EXPECT_EQ(KeyAuthenticate(-1), -6000);
  agent.status_of = {};
  // With "sess" dropped, the first authenticate goes to session 0 and still carries the
  // first-session flag 11.
  agent.model.omit_sess = true;
  fake_.clear_log();
  EXPECT_EQ(KeyAuthenticate(-1), 0);
  EXPECT_EQ(summary(sent().at(1)), "4106 0 flag=11") << "missing sess means session 0";
}

// ---- KeyLockIdent ----

TEST_F(ApiIdentity, LockIdentSendsAndReturnsTheLockValue) {
  // The request sends the caller's current lock value and the reply's "lock" replaces it; session
  // -1 goes into the envelope as 0.
  answer(ReplyBuilder().long_("lock", 0xFEDCBA98));
  int32_t lock = 0x12345678;
  EXPECT_EQ(KeyLockIdent(-1, &lock), 0);
  EXPECT_EQ(static_cast<uint32_t>(lock), 0xFEDCBA98u);
  // A null pointer sends lock 0 and reads nothing back.
  EXPECT_EQ(KeyLockIdent(5, nullptr), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  expect_envelope(requests[0], 0x4122, 0);
  expect_envelope(requests[1], 0x4122, 5);
  EXPECT_THAT(summaries(requests), ElementsAre("4122 0 lock=12345678", "4122 5 lock=0"));
  EXPECT_EQ(describe(own_params(requests[0]).at(0)), "lock long 4");
}

TEST_F(ApiIdentity, LockIdentMissingReadsZeroAndFailureLeavesTheValue) {
  // A "lock" of text type instead of long reads back as 0.
  answer(ReplyBuilder().text("lock", "abcd"));
  int32_t lock = 3;
  EXPECT_EQ(KeyLockIdent(1, &lock), 0);
  EXPECT_EQ(lock, 0);
  answer(status_reply(kAgentRefuses));
  lock = 3;
  // A refusal leaves the caller's value at 3.
  EXPECT_EQ(KeyLockIdent(1, &lock), kAgentRefuses);
  EXPECT_EQ(lock, 3);
}

// ---- KeyPromptIdent ----

TEST_F(ApiIdentity, PromptIdentOffersTheBuffersAndTakesTheAnswers) {
  // The request carries each buffer's current text, and the reply's "name" and "pass" are copied
  // back into them; session -1 goes out as 0.
  answer(ReplyBuilder().text("name", "alice").text("pass", "hunter2"));
  Guarded user(32), password(256);
  std::strcpy(user.data(), "guest");
  std::strcpy(password.data(), "");
  EXPECT_EQ(KeyPromptIdent(-1, user.data(), password.data()), 0);
  EXPECT_EQ(user.text(), "alice");
  EXPECT_EQ(password.text(), "hunter2");
  EXPECT_TRUE(user.guards_intact());

  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4123, 0);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(describe(p[0]), "name text 5");
  EXPECT_EQ(p[0].as_text(), "guest");
  // The empty password is still sent, with length 0.
  EXPECT_EQ(describe(p[1]), "pass text 0");
}

TEST_F(ApiIdentity, PromptIdentSkipsNullBuffers) {
  answer(ReplyBuilder().text("name", "alice").text("pass", "pw"));
  Guarded password(256);
  std::strcpy(password.data(), "old");
  // A null user buffer sends no "name" and gets none back; the password is still sent and
  // replaced.
  EXPECT_EQ(KeyPromptIdent(3, nullptr, password.data()), 0);
  EXPECT_EQ(password.text(), "pw");
  EXPECT_EQ(KeyPromptIdent(3, nullptr, nullptr), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(summaries(requests), ElementsAre("4123 3 pass=old", "4123 3"));
}

// The user buffer is taken as 32 bytes and the password as 256, so a 40-character name keeps 31
// characters plus the zero and a 300-character password keeps 255 plus the zero.
TEST_F(ApiIdentity, PromptIdentCutsAnswersToTheirBuffers) {
  const std::string name40(40, 'N');
  const std::string pass300(300, 'P');
  answer(ReplyBuilder().text("name", name40).text("pass", pass300));
  Guarded user(32), password(256);
  std::strcpy(user.data(), "x");
  std::strcpy(password.data(), "y");
  EXPECT_EQ(KeyPromptIdent(1, user.data(), password.data()), 0);
  EXPECT_EQ(user.prefix(32), std::string(31, 'N') + '\0');
  EXPECT_EQ(password.prefix(256), std::string(255, 'P') + '\0');
  EXPECT_TRUE(user.guards_intact());
  EXPECT_TRUE(password.guards_intact());

  // Missing "name" and "pass" write empty texts, so each buffer starts with a zero.
  answer(ReplyBuilder());  // nothing in the reply: empty texts
  EXPECT_EQ(KeyPromptIdent(1, user.data(), password.data()), 0);
  EXPECT_EQ(user.at(0), 0);
  EXPECT_EQ(password.at(0), 0);
}

TEST_F(ApiIdentity, PromptIdentFailureLeavesBothBuffers) {
  answer(status_reply(kAgentRefuses));
  Guarded user(32), password(256);
  user.data()[0] = '\0';
  password.data()[0] = '\0';
  // A refusal returns before either buffer is written, so each keeps its zero and the fill after
  // it.
  EXPECT_EQ(KeyPromptIdent(1, user.data(), password.data()), kAgentRefuses);
  EXPECT_EQ(user.at(0), 0);
  EXPECT_TRUE(user.unwritten_from(1));
  EXPECT_TRUE(password.unwritten_from(1));
  EXPECT_TRUE(user.guards_intact());
}

}  // namespace
}  // namespace orvex::test
