// Messages, log and server requests against agentsim: the requests as the agent received them and
// the outputs as delivered, over the service agent's pipe and shared memory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

// A request block of `n` bytes that no server takes for a remote information request: agentsim's
// servers echo it.
std::vector<uint8_t> block(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i * 7);
  return bytes;
}

const json kMessagesState = {
    {"messages",
     {{"101", {{"msgs", "Disk full"}, {"msgc", "Free some space"}}},
      {"102", {{"msgs", std::string(300, 'm')}, {"msgc", "c"}}}}},
    {"sessions", {{{"sess", 0}}, {{"sess", 4}, {"remote_status", -5005}}}}};

using ServiceApiMessages = LaneTest;

TEST_P(ServiceApiMessages, MessagesTravelBothWays) {
  ASSERT_TRUE(start_agent({{"state", kMessagesState}}));

  Guarded msgs(ORVEX_MESSAGE_SIZE), msgc(ORVEX_MESSAGE_SIZE);
  ASSERT_EQ(KeyGetMessage(101, msgs.data(), msgc.data()), 0);
  EXPECT_EQ(msgs.text(), "Disk full");
  EXPECT_EQ(msgc.text(), "Free some space");
  // 300 bytes arrive as 255 and a zero; a null buffer is skipped.
  Guarded long_msgs(ORVEX_MESSAGE_SIZE);
  ASSERT_EQ(KeyGetMessage(102, long_msgs.data(), nullptr), 0);
  EXPECT_EQ(long_msgs.prefix(256), std::string(255, 'm') + '\0');
  EXPECT_TRUE(long_msgs.guards_intact());
  // A number the agent has no texts for: both cleared to "".
  Guarded unknown_s(ORVEX_MESSAGE_SIZE), unknown_c(ORVEX_MESSAGE_SIZE);
  ASSERT_EQ(KeyGetMessage(999, unknown_s.data(), unknown_c.data()), 0);
  EXPECT_EQ(unknown_s.prefix(1), std::string(1, '\0'));
  EXPECT_EQ(unknown_c.prefix(1), std::string(1, '\0'));
  // Sized buffers: size 1 holds only the zero, size 4 three bytes, size 0 is left alone.
  Guarded one(1), four(4), none(8);
  ASSERT_EQ(KeyGetMessageEx(101, one.data(), 1, four.data(), 4), 0);
  EXPECT_EQ(one.prefix(1), std::string(1, '\0'));
  EXPECT_EQ(four.prefix(4), std::string("Fre") + '\0');
  EXPECT_TRUE(one.guards_intact() && four.guards_intact());
  ASSERT_EQ(KeyGetMessageEx(101, none.data(), 0, nullptr, 0), 0);
  EXPECT_TRUE(none.untouched());

  const uint8_t line[] = "\x05hello";
  const uint8_t empty[] = "";
  EXPECT_EQ(KeyLog(line), 0);
  EXPECT_EQ(KeyLog(empty), 0);
  EXPECT_EQ(KeyLog(nullptr), PARAM_ERROR) << "nothing is sent";
  const uint8_t message[] = "\x03hey";
  EXPECT_EQ(KeyMessage(message), 0);

  // Server requests. Session -1 goes out as session 0; the response is cut to the capacity.
  const std::vector<uint8_t> sent = block(30);
  Guarded response(600);
  int32_t n = 10;
  ASSERT_EQ(KeySendRequest(0xFFFFFFFF, sent.data(), 30, response.data(), &n), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(std::memcmp(response.data(), sent.data(), 10), 0);
  EXPECT_EQ(response.prefix(11).back(), 'X') << "nothing past the capacity";
  // A null buffer learns the full length.
  n = 10;
  ASSERT_EQ(KeySendRequest(0, sent.data(), 30, nullptr, &n), 0);
  EXPECT_EQ(n, 30);
  // No block (length 0, or a null block): no "sreq", and no response comes back.
  n = 600;
  ASSERT_EQ(KeySendRequest(0, sent.data(), 0, response.data(), &n), 0);
  EXPECT_EQ(n, 0);
  n = 600;
  ASSERT_EQ(KeySendRequest(0, nullptr, 30, response.data(), &n), 0);
  EXPECT_EQ(n, 0);
  // Without a length pointer at most 600 bytes are copied.
  const std::vector<uint8_t> big = block(700);
  Guarded big_response(600);
  ASSERT_EQ(KeySendRequest(0, big.data(), 700, big_response.data(), nullptr), 0);
  EXPECT_EQ(std::memcmp(big_response.data(), big.data(), 600), 0);
  EXPECT_TRUE(big_response.guards_intact());
  // A server that does not answer: its status, buffer and length untouched.
  Guarded untouched(600);
  n = 10;
  EXPECT_EQ(KeySendRequest(4, sent.data(), 30, untouched.data(), &n), -5005);
  EXPECT_EQ(n, 10);
  EXPECT_TRUE(untouched.untouched());

  const auto requests = agent_->requests();
  const std::string fixed = " stmp:ctag=00000000 intr:long=0x2 retr:long=0x4";
  const std::vector<std::string> expected = {
      "4112 s0 errn:long=0x65",
      "4112 s0 errn:long=0x66",
      "4112 s0 errn:long=0x3E7",
      "4112 s0 errn:long=0x65",
      "4112 s0 errn:long=0x65",
      "4102 s0 mesg:text=\"hello\"",
      "4102 s0 mesg:text=\"\"",
      "4101 s0 flag:long=0x80000000 icon:long=0x0 mesg:text=\"hey\"",
      "4100 s0" + fixed + " sreq:data=" + hex(sent.data(), 30),
      "4100 s0" + fixed + " sreq:data=" + hex(sent.data(), 30),
      "4100 s0" + fixed,
      "4100 s0" + fixed,
      "4100 s0" + fixed + " sreq:data=" + hex(big.data(), 700),
      "4100 s4" + fixed + " sreq:data=" + hex(sent.data(), 30),
  };
  EXPECT_EQ(summaries(requests, lane().channel), expected);
  // The log line's entry: length 5, then 3 bytes of padding.
  ASSERT_GT(requests.size(), 5u);
  const std::string log_hex = requests[5]["hex"];
  EXPECT_EQ(requests[5]["length"], 96);
  EXPECT_EQ(log_hex.substr(log_hex.size() - 40),
            "6d6573677465787400000005" + hex("hello") + "000000");
}

TEST_P(ServiceApiMessages, FailuresLeaveOutputsAlone) {
  ASSERT_TRUE(start_agent({{"state", kMessagesState},
                           {"events",
                            {{"0x4112", {{"status", -5000}}},
                             {"0x4102", {{"status", -5001}}},
                             {"0x4101", {{"empty_reply", true}}},
                             {"0x4100", {{"malformed_reply", true}}}}}}));
  Guarded msgs(ORVEX_MESSAGE_SIZE), msgc(ORVEX_MESSAGE_SIZE);
  EXPECT_EQ(KeyGetMessage(101, msgs.data(), msgc.data()), -5000);
  EXPECT_TRUE(msgs.untouched());
  EXPECT_TRUE(msgc.untouched());
  const uint8_t line[] = "\x02ok";
  EXPECT_EQ(KeyLog(line), -5001);
  EXPECT_EQ(KeyMessage(line), 0) << "whatever the reply holds";
  const std::vector<uint8_t> sent = block(8);
  Guarded response(600);
  int32_t n = 10;
  EXPECT_EQ(KeySendRequest(0, sent.data(), 8, response.data(), &n), PARAM_ERROR);
  EXPECT_EQ(n, 10);
  EXPECT_TRUE(response.untouched());
  EXPECT_EQ(agent_->requests().size(), 4u);
}

const Lane kApiServiceLanes[] = {kServiceLanes[0], kServiceLanes[1]};
INSTANTIATE_TEST_SUITE_P(Service, ServiceApiMessages, ::testing::ValuesIn(kApiServiceLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
