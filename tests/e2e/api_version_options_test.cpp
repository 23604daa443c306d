// Version, transport and options against agentsim: the requests as the agent received them and
// the outputs as delivered, over the desktop agent's pipe and shared memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

using DesktopApiVersionOptions = LaneTest;

TEST_P(DesktopApiVersionOptions, SettingsRoundTripThroughTheAgent) {
  ASSERT_TRUE(start_agent({{"state",
                            {{"vers", "0x12340005"},
                             {"svrs", "0xABCD0007"},
                             {"transport", {{"trns", 3}, {"flag", "0x80000001"}}},
                             {"options", {{"flag", "0x108"}, {"mask", "0x028001F8"}}}}}}));
  uint16_t version = 0xDDDD, servers = 0xDDDD;
  // Only the low 16 bits of "vers" and "svrs" are kept: 0x0005 and 0x0007.
  ASSERT_EQ(KeyVersion(&version, &servers), 0);
  EXPECT_EQ(version, 0x0005) << "the low 16 bits of \"vers\"";
  EXPECT_EQ(servers, 0x0007);
  // With both outputs null, the 40FF request still goes out.
  EXPECT_EQ(KeyVersion(nullptr, nullptr), 0);

  uint32_t transport = kUntouched, flags = kUntouched;
  ASSERT_EQ(KeyGetTransport(&transport, &flags), 0);
  EXPECT_EQ(transport, 3u);
  EXPECT_EQ(flags, 0x80000001u);
  // The agent keeps what is set; a later get shows it.
  ASSERT_EQ(KeySetTransport(9, "relay.example"), 0);
  // A null flags output is accepted.
  ASSERT_EQ(KeyGetTransport(&transport, nullptr), 0);
  EXPECT_EQ(transport, 9u);
  // A null host sends only trns; an empty text sends host as "".
  ASSERT_EQ(KeySetTransport(4, nullptr), 0);
  ASSERT_EQ(KeySetTransport(5, ""), 0);
  // Setting the transport leaves the flags at 0x80000001.
  ASSERT_EQ(KeyGetTransport(&transport, &flags), 0);
  EXPECT_EQ(transport, 5u);
  EXPECT_EQ(flags, 0x80000001u);

  uint32_t option_flags = kUntouched, option_mask = kUntouched;
  // The 77 does not appear in the request, which goes out as 4115 on session 0.
  ASSERT_EQ(KeyGetOptions(77, &option_flags, &option_mask), 0);
  EXPECT_EQ(option_flags, 0x108u);
  EXPECT_EQ(option_mask, 0x028001F8u);
  // Only the settable bits of the mask reach the agent; the flags go as given.
  ASSERT_EQ(KeySetOptions(-1, 0xFFFFFFFF, 0xFFFFFFFF), 0);
  // Only the bits in 0x028001F8 are sent: 0xFFFFFFFF goes as 0x028001F8 and 0x7 goes as 0, since
  // the two share no bits.
  ASSERT_EQ(KeySetOptions(0, 0x10, 0x00000007), 0);
  // The agent keeps what was set: flags 0x10 and mask 0.
  ASSERT_EQ(KeyGetOptions(0, &option_flags, &option_mask), 0);
  EXPECT_EQ(option_flags, 0x10u);
  EXPECT_EQ(option_mask, 0u);

  // The request of KeyGetTransport, built by hand: 76 bytes, byte for byte.
  OrvexReply* reply = nullptr;
  // key_apic_start with code 0x410D and session 0 followed by key_apic_call builds the same
  // request as KeyGetTransport, the last 410D line below.
  ASSERT_EQ(key_apic_call(key_apic_start(0x410D, 0), &reply), 0);
  ASSERT_NE(reply, nullptr);
  // The reply from key_apic_call is handed back to key_apic_stop.
  key_apic_stop(reply);

  const auto requests = agent_->requests();
  const std::vector<std::string> expected = {
      "40FF s0",
      "40FF s0",
      "410D s0",
      "410E s0 trns:long=0x9 host:text=\"relay.example\"",
      "410D s0",
      "410E s0 trns:long=0x4",
      "410E s0 trns:long=0x5 host:text=\"\"",
      "410D s0",
      "4115 s0",
      "4116 s0 flag:long=0xFFFFFFFF mask:long=0x28001F8",
      "4116 s0 flag:long=0x10 mask:long=0x0",
      "4115 s0",
      "410D s0",
  };
  EXPECT_EQ(summaries(requests, lane().channel), expected);
  ASSERT_FALSE(requests.empty());
  // The last request is the hand-built one; comparing all 76 bytes catches any change to its
  // layout.
  EXPECT_EQ(requests.back()["length"], 76);
  EXPECT_EQ(requests.back()["hex"],
            "72717374"
            "41504943"
            "00000040"
            "77686f6e"
            "63746167"
            "00000004"
            "5a4e7271"
            "77686f76"
            "6c6f6e67"
            "00000004"
            "00006200"
            "636f6465"
            "6c6f6e67"
            "00000004"
            "0000410d"
            "73657373"
            "6c6f6e67"
            "00000004"
            "00000000");
}

TEST_P(DesktopApiVersionOptions, FailuresLeaveOutputsAsDocumented) {
  // A different failure is set up for each event: an empty reply, two plain statuses, a malformed
  // reply and a status with nonzero low bits.
  ASSERT_TRUE(start_agent({{"events",
                            {{"0x40FF", {{"empty_reply", true}}},
                             {"0x410D", {{"status", -5000}}},
                             {"0x410E", {{"status", -5001}}},
                             {"0x4115", {{"malformed_reply", true}}},
                             {"0x4116", {{"status", "0x0001EC77"}}}}}}));
  // An empty reply is a success with nothing in it: the outputs read 0.
  uint16_t version = 0xDDDD, servers = 0xDDDD;
  EXPECT_EQ(KeyVersion(&version, &servers), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(servers, 0);

  uint32_t transport = kUntouched, flags = kUntouched;
  // The agent's -5000 is returned, and the failed get writes nothing.
  EXPECT_EQ(KeyGetTransport(&transport, &flags), -5000);
  EXPECT_EQ(transport, kUntouched) << "a failed get writes nothing";
  EXPECT_EQ(flags, kUntouched);
  EXPECT_EQ(KeySetTransport(9, "relay"), -5001);

  // KeyGetOptions clears its outputs before it sends: a failure leaves 0.
  uint32_t option_flags = kUntouched, option_mask = kUntouched;
  // A malformed reply becomes PARAM_ERROR, and the outputs keep the 0 they were cleared to.
  EXPECT_EQ(KeyGetOptions(0, &option_flags, &option_mask), PARAM_ERROR);
  EXPECT_EQ(option_flags, 0u);
  EXPECT_EQ(option_mask, 0u);
  // The low 16 bits of 0x0001EC77 are 0xEC77, which read as a signed 16-bit value is 60535 - 65536
  // = -5001.
  EXPECT_EQ(KeySetOptions(0, 1, 8), -5001) << "the low 16 bits of the agent's status";

  const auto requests = agent_->requests();
  // Each call, failed or not, sent exactly one request.
  const std::vector<std::string> expected = {"40FF s0", "410D s0",
                                             "410E s0 trns:long=0x9 host:text=\"relay\"", "4115 s0",
                                             "4116 s0 flag:long=0x1 mask:long=0x8"};
  EXPECT_EQ(summaries(requests, lane().channel), expected);
}

// The first two desktop lanes run this suite.
const Lane kApiDesktopLanes[] = {kDesktopLanes[0], kDesktopLanes[1]};
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopApiVersionOptions, ::testing::ValuesIn(kApiDesktopLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
