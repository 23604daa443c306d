// Launch and quit reports against agentsim: the reports as the agent received them, its list of
// running programs, and both reports silent when no agent runs.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

// Fills identity and record with byte patterns derived from the seed, so programs built from
// different seeds carry different bytes. identity[i] is seed + i and record[i] is seed XOR 3i, so
// seed 0x10 gives identity 10 11 12 … and record 10 13 16 ….
struct Program {
  uint8_t identity[ORVEX_IDENTITY_SIZE];
  uint8_t record[ORVEX_PROGRAM_RECORD_SIZE];
  explicit Program(uint8_t seed) {
    for (size_t i = 0; i < sizeof identity; ++i) identity[i] = static_cast<uint8_t>(seed + i);
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(seed ^ (3 * i));
  }
};

// The report's entries as "keyword:type=value": data in hex, texts as they are.
std::vector<std::string> report_entries(const json& r) {
  std::vector<std::string> out;
  const std::string bytes = r["hex"];
  // The payload: a 12-byte "lnch" head, then entries.
  std::string raw;
  // Decodes two hex digits per byte; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    raw += static_cast<char>(std::stoi(bytes.substr(i, 2), nullptr, 16));
  }
  // Only bytes 0 to 7 of the head are checked (four zero bytes, then the tag); bytes 8 to 11 are
  // skipped unread.
  EXPECT_EQ(raw.substr(0, 8), std::string("\0\0\0\0lnch", 8));
  size_t at = 12;
  // Each entry is a 12-byte header (keyword, type, big-endian length) followed by its data padded
  // to a multiple of four. A 6-byte text takes 12 + 8 = 20 bytes, since (6 + 3) & ~3 is 8.
  while (at + 12 <= raw.size()) {
    const std::string keyword = raw.substr(at, 4), type = raw.substr(at + 4, 4);
    const auto* l = reinterpret_cast<const uint8_t*>(raw.data() + at + 8);
    const size_t length = (size_t{l[0]} << 24) | (l[1] << 16) | (l[2] << 8) | l[3];
    const std::string data = raw.substr(at + 12, length);
    out.push_back(keyword + ":" + type + "=" + (type == "text" ? data : hex(data)));
    at += 12 + ((length + 3) & ~size_t{3});
  }
  // Stopping exactly at the end catches leftover bytes and an entry whose length runs past the
  // payload.
  EXPECT_EQ(at, raw.size()) << "the payload is exactly the report";
  return out;
}

using ServiceLaunch = LaneTest;

TEST_P(ServiceLaunch, ReportsAndTheRunningList) {
  ASSERT_TRUE(start_agent());
  const Program editor(0x10), viewer(0x40);
  // The editor gives every text and the viewer none; the second quit names a program already quit.
  ASSERT_EQ(KeyLaunch(editor.identity, editor.record, "Editor", "2.1", "Quorra", "C:\\ed.exe"), 0);
  ASSERT_EQ(KeyLaunch(viewer.identity, viewer.record, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(KeyQuit(editor.identity), 0);
  ASSERT_EQ(KeyQuit(editor.identity), 0);

  const std::vector<json> requests = agent_->requests();
  // Each of the four calls produced exactly one request, and all of them came on the lane's
  // channel.
  ASSERT_EQ(requests.size(), 4u);
  for (const json& r : requests) EXPECT_EQ(r["channel"], lane().channel);
  EXPECT_EQ(requests[0]["op"], 6);
  const std::string record = hex(editor.record, sizeof editor.record);
  const std::string zero = "00000000";
  // Entries compare in order: prid is the whole record, idnt the first 12 identity bytes, and tstm
  // the record's first 8 bytes (16 hex digits). The name appears as both name and orig, and the
  // three long entries are zero.
  EXPECT_EQ(report_entries(requests[0]),
            (std::vector<std::string>{
                "prid:data=" + record, "idnt:data=" + hex(editor.identity, 12),
                "tstm:data=" + record.substr(0, 16), "path:text=C:\\ed.exe", "name:text=Editor",
                "orig:text=Editor", "vers:text=2.1", "publ:text=Quorra", "size:long=" + zero,
                "rmot:long=" + zero, "crdt:long=" + zero}));
  // Null texts leave out the path, name, orig, vers and publ entries entirely rather than sending
  // empty ones.
  EXPECT_EQ(report_entries(requests[1]),
            (std::vector<std::string>{"prid:data=" + hex(viewer.record, 36),
                                      "idnt:data=" + hex(viewer.identity, 12),
                                      "tstm:data=" + hex(viewer.record, 8), "size:long=" + zero,
                                      "rmot:long=" + zero, "crdt:long=" + zero}));
  EXPECT_EQ(requests[1]["running"].size(), 2u);

  // A quit carries only the 12 identity bytes. The agent knew the editor and drops it from the
  // running list, leaving the viewer.
  EXPECT_EQ(requests[2]["op"], 7);
  EXPECT_EQ(requests[2]["length"], 12);
  EXPECT_EQ(requests[2]["hex"], hex(editor.identity, 12));
  EXPECT_EQ(requests[2]["quit"]["known"], true);
  ASSERT_EQ(requests[2]["running"].size(), 1u);
  EXPECT_EQ(requests[2]["running"][0]["identity"], hex(viewer.identity, 12));
  // The repeated quit still reaches the agent, which no longer knows the program but counts the
  // quit.
  EXPECT_EQ(requests[3]["quit"]["known"], false) << "already gone";
  EXPECT_EQ(requests[3]["quits"], 2);
}

// No agent was started: both reports return 0, yet a null identity is still refused with
// PARAM_ERROR.
TEST_P(ServiceLaunch, SilentWithoutAnAgent) {
  const Program program(1);
  EXPECT_EQ(KeyLaunch(program.identity, program.record, "x", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(KeyQuit(program.identity), 0);
  EXPECT_EQ(KeyQuit(nullptr), PARAM_ERROR);
  EXPECT_EQ(KeyLaunch(nullptr, program.record, "x", nullptr, nullptr, nullptr), PARAM_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceLaunch,
                         ::testing::Values(kServiceLanes[0], kServiceLanes[1]), lane_name);

}  // namespace
}  // namespace orvex::e2e
