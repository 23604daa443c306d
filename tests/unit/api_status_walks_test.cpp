// What every agent API function shares at its edges: agent statuses whose low 16 bits are 0,
// replies read as the bytes they are, walks over the sessions that end whatever the agent answers,
// and a version answer shorter than promised.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "messages/ntld.h"
#include "platform/platform.h"
#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;

class ApiStatus : public ApiTest, public ::testing::WithParamInterface<int32_t> {};

// Statuses that are not 0 although their low 16 bits are: each a failure, never a success.
TEST_P(ApiStatus, IsAFailureThatLeavesOutputsAlone) {
  answer(status_reply(GetParam()));
  uint16_t version = 1, servers = 2;
  uint32_t transport = 3, srvr = 4, session = 5;
  int32_t lock = 6;
  Guarded user(32), host(256), msgs(256);
  EXPECT_EQ(KeyVersion(&version, &servers), PARAM_ERROR);
  EXPECT_EQ(KeyGetTransport(&transport, nullptr), PARAM_ERROR);
  EXPECT_EQ(KeyGetSession(1, user.data(), host.data(), &srvr), PARAM_ERROR);
  EXPECT_EQ(KeyGetIndSession(1, &session, user.data(), host.data(), &srvr), PARAM_ERROR);
  EXPECT_EQ(KeyLockIdent(1, &lock), PARAM_ERROR);
  EXPECT_EQ(KeyGetMessage(1, msgs.data(), nullptr), PARAM_ERROR);
  EXPECT_EQ(KeySetOptions(0, 1, 1), PARAM_ERROR) << "setters too";
  EXPECT_EQ(version, 1);
  EXPECT_EQ(servers, 2);
  EXPECT_EQ(transport, 3u);
  EXPECT_EQ(srvr, 4u);
  EXPECT_EQ(session, 5u);
  EXPECT_EQ(lock, 6);
  EXPECT_TRUE(user.untouched());
  EXPECT_TRUE(host.untouched());
  EXPECT_TRUE(msgs.untouched());
}

TEST_P(ApiStatus, EndsEveryWalk) {
  SessionModel model;
  model.sessions = {1, 2};
  answer_with([&](const FakeRequest& request) {
    return parse_request(request).code() == 0x4117 ? status_reply(GetParam()) : model(request);
  });
  EXPECT_EQ(KeyLogon(-1, "u", "p"), 0) << "no session answered";
  EXPECT_EQ(KeyAuthenticate(-1), 0);
  EXPECT_EQ(KeySupported(ORVEX_ALL_SESSIONS, 1, nullptr, nullptr), NO_SERVER_ANSWER);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1", "4117 0 indx=1", "4117 0 indx=1"));
}

INSTANTIATE_TEST_SUITE_P(Api, ApiStatus,
                         ::testing::Values(0x00010000, 0x7FFF0000, int32_t(0x80000000),
                                           int32_t(0xFFFF0000)));

TEST(ApiStatusCode, KeepsTheLow16BitsOfEveryOtherStatus) {
  EXPECT_EQ(api::api_status(0), 0);
  EXPECT_EQ(api::api_status(-5000), -5000);
  EXPECT_EQ(api::api_status(0x0001FFCE), -50);
  EXPECT_EQ(api::api_status(0x00017001), 0x7001);
  EXPECT_EQ(api::api_status(0x00010000), PARAM_ERROR);
}

// ---- Walks ----

// An agent that answers every index with a session, and every other request as `other`.
class ApiEndlessWalk : public ApiTest {
 protected:
  size_t indexes_asked() const {
    size_t n = 0;
    for (const ParsedRequest& r : sent()) n += r.code() == 0x4117;
    return n;
  }
};

TEST_F(ApiEndlessWalk, EveryWalkStopsAtTheBound) {
  answer_with([](const FakeRequest& request) {
    const ParsedRequest r = parse_request(request);
    if (r.code() == 0x4117) return ReplyBuilder().long_("sess", r.find("indx")->as_long()).reply();
    if (r.code() == 0x4106) return status_reply(0);
    return status_reply(kAgentRefuses);  // no server answers KeySupported
  });
  EXPECT_EQ(KeyLogon(-1, "u", nullptr), 0);
  EXPECT_EQ(indexes_asked(), size_t{ORVEX_MAX_SESSIONS});
  EXPECT_EQ(request_count(), 2u * ORVEX_MAX_SESSIONS);
  fake_.clear_log();
  EXPECT_EQ(KeyAuthenticate(-1), 0);
  EXPECT_EQ(indexes_asked(), size_t{ORVEX_MAX_SESSIONS});
  fake_.clear_log();
  EXPECT_EQ(KeySupported(ORVEX_ALL_SESSIONS, 1, nullptr, nullptr), NO_SERVER_ANSWER);
  EXPECT_EQ(indexes_asked(), size_t{ORVEX_MAX_SESSIONS});
  EXPECT_EQ(sent().back().code(), 0x4100u) << "the last session's server was still asked";
}

TEST_F(ApiEndlessWalk, AWalkWithinTheBoundIsWhole) {
  SessionModel model;
  for (uint32_t s = 1; s < ORVEX_MAX_SESSIONS; ++s) model.sessions.push_back(s);
  model.other = [](const ParsedRequest& r) {
    return status_reply(r.session() == ORVEX_MAX_SESSIONS - 1 ? -5000 : 0);
  };
  answer_with(std::ref(model));
  EXPECT_EQ(KeyAuthenticate(-1), -5000) << "the last session before the bound was reached";
  EXPECT_EQ(indexes_asked(), size_t{ORVEX_MAX_SESSIONS}) << "its end seen at the bound's index";
}

// ---- Replies are bytes ----

// Reply bytes whose head mimics a live list: a count of 1, the tag "ntld" and the list's own
// release operation, with a `bytes` field pointing at a decoy message. A reader that took them
// for a list would follow that pointer, which the agent chose.
class ReplyMimicsAList : public ::testing::Test {
 protected:
  void SetUp() override {
    decoy_ = ReplyBuilder().text("user", "decoy").long_("lock", 0xDEC0).build();
    ntld_list* list = ntld_create();
    ASSERT_NE(list, nullptr);
    auto* buffer = static_cast<uint8_t*>(platform::heap_alloc(kBasketPayloadSize));
    ASSERT_NE(buffer, nullptr);
    // Start from the live list's own fields, then make the head a valid-looking entry: the top
    // length (which lies over the retain field) says 52, and the first child, "user", starts at 12.
    std::memcpy(buffer, list, sizeof *list);
    ntld_release(list);
    auto* fake_list = reinterpret_cast<ntld_list*>(buffer);
    fake_list->bytes = decoy_.data();
    fake_list->capacity = static_cast<uint32_t>(decoy_.size());
    fake_list->open_head = kNoneOpen;
    store_be32(buffer + 8, 52);
    std::memcpy(buffer + 12, "user", 4);
    *reply_.slot() = reinterpret_cast<OrvexReply*>(buffer);
  }

  std::vector<uint8_t> decoy_;
  api::Reply reply_;
};

TEST_F(ReplyMimicsAList, TheMarksHoldSoALiveListReaderWouldFollowThePointer) {
  // The library's handle readers take it for a list: this is what replies must never meet.
  EXPECT_EQ(ntld_view(reply_.bytes()), decoy_.data());
  EXPECT_EQ(ntld_get_long(reply_.bytes(), fourcc("lock")), 0xDEC0u);
}

TEST_F(ReplyMimicsAList, ReplyReadersReadTheBytes) {
  const uint8_t* bytes = reply_.bytes();
  EXPECT_EQ(api::find(reply_, fourcc("user")), bytes + 12);
  EXPECT_EQ(api::get_long(reply_, fourcc("lock")), 0u);
  EXPECT_EQ(ntld_find_bytes(bytes, fourcc("lock")), nullptr);
  // The text is the raw bytes after the child's head, cut to the cap: never "decoy".
  // (The child's length field is whatever the release pointer's high half reads as.)
  const uint32_t n = std::min<uint32_t>(load_be32(bytes + 20), ORVEX_USER_SIZE - 1);
  char user[ORVEX_USER_SIZE] = {};
  EXPECT_EQ(api::copy_text(reply_, fourcc("user"), user, ORVEX_USER_SIZE - 1), n);
  EXPECT_EQ(std::memcmp(user, bytes + 24, n), 0);
  EXPECT_NE(std::string(user), "decoy");
}

// ---- Orvex_Version ----

class GateVersionShort : public ApiTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(GateVersionShort, FewerThanEightBytesIsAFailure) {
  FakeReply reply;
  reply.payload.assign(GetParam(), 0x11);
  answer(reply);
  uint32_t first = 1, second = 2;
  EXPECT_EQ(Orvex_Version(&first, &second), PARAM_ERROR);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
}

INSTANTIATE_TEST_SUITE_P(Api, GateVersionShort, ::testing::Values(0u, 1u, 4u, 7u));

}  // namespace
}  // namespace orvex::test
