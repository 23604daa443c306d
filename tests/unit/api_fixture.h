// What the agent API tests share: a fake agent answering over the pipe, the parsed requests it
// received, caller buffers inside guard bytes, and a small model of the agent's session list.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/support/fake_agent.h"
#include "tests/support/reply_builder.h"

namespace orvex::test {

// An agent status that the library never makes itself.
inline constexpr int32_t kAgentRefuses = -5000;

class ApiTest : public ::testing::Test {
 protected:
  ApiTest() : fake_(FakeAgent::Config{}, [](const FakeRequest&) { return status_reply(0); }) {}

  // Every request is answered with `reply`.
  void answer(const FakeReply& reply) {
    fake_.set_handler([reply](const FakeRequest&) { return reply; });
  }
  void answer(const ReplyBuilder& builder) { answer(builder.reply()); }
  void answer_with(FakeAgent::Handler handler) { fake_.set_handler(std::move(handler)); }

  size_t request_count() const { return fake_.requests().size(); }
  // The requests the agent received, parsed; every one went over the pipe as operation 700.
  std::vector<ParsedRequest> sent() const {
    std::vector<ParsedRequest> parsed;
    for (const FakeRequest& r : fake_.requests()) {
      EXPECT_EQ(r.channel, "pipe");
      EXPECT_EQ(r.op, 700u);
      parsed.push_back(parse_request(r));
    }
    return parsed;
  }
  // The only request received.
  ParsedRequest only_sent() const {
    const std::vector<ParsedRequest> all = sent();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? ParsedRequest{} : all.front();
  }

  FakeAgent fake_;
};

// Checks the request envelope: "rqst" "APIC", then "whon" "ZNrq", "whov" 0x6200, "code", "sess".
inline void expect_envelope(const ParsedRequest& request, uint32_t code, uint32_t session) {
  EXPECT_TRUE(request.well_formed);
  EXPECT_EQ(request.keyword, "rqst");
  EXPECT_EQ(request.type, "APIC");
  ASSERT_GE(request.params.size(), 4u);
  EXPECT_EQ(request.params[0].keyword, "whon");
  EXPECT_EQ(request.params[0].type, "ctag");
  EXPECT_EQ(request.params[0].as_text(), "ZNrq");
  EXPECT_EQ(request.params[1].keyword, "whov");
  EXPECT_EQ(request.params[1].type, "long");
  EXPECT_EQ(request.params[1].as_long(), 0x6200u);
  EXPECT_EQ(request.params[2].keyword, "code");
  EXPECT_EQ(request.params[2].type, "long");
  EXPECT_EQ(request.params[2].as_long(), code);
  EXPECT_EQ(request.params[3].keyword, "sess");
  EXPECT_EQ(request.params[3].type, "long");
  EXPECT_EQ(request.params[3].as_long(), session);
}

// The function's own parameters: everything after the envelope.
inline std::vector<Param> own_params(const ParsedRequest& request) {
  if (request.params.size() < 4) return {};
  return std::vector<Param>(request.params.begin() + 4, request.params.end());
}

inline std::vector<std::string> own_keywords(const ParsedRequest& request) {
  std::vector<std::string> names;
  for (const Param& p : own_params(request)) names.push_back(p.keyword);
  return names;
}

// A parameter as "keyword type length".
inline std::string describe(const Param& p) {
  return p.keyword + " " + p.type + " " + std::to_string(p.length);
}

// A caller buffer of `size` bytes with guard bytes before and after it, all filled with 0xEE.
class Guarded {
 public:
  static constexpr size_t kGuard = 8;
  static constexpr uint8_t kFill = 0xEE;

  explicit Guarded(size_t size) : size_(size), bytes_(size + 2 * kGuard, kFill) {}

  char* data() { return reinterpret_cast<char*>(bytes_.data() + kGuard); }
  uint8_t* bytes() { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  uint8_t at(size_t i) const { return bytes_[kGuard + i]; }

  // The guards still hold the fill.
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kFill || bytes_[kGuard + size_ + i] != kFill) return false;
    }
    return true;
  }
  // No byte of the buffer or its guards was written.
  bool untouched() const {
    for (uint8_t b : bytes_) {
      if (b != kFill) return false;
    }
    return true;
  }
  // The bytes before the first zero of the buffer (the whole buffer when it has none).
  std::string text() const {
    const auto* start = bytes_.data() + kGuard;
    const void* zero = std::memchr(start, 0, size_);
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : size_;
    return std::string(reinterpret_cast<const char*>(start), n);
  }
  // The first n bytes of the buffer.
  std::string prefix(size_t n) const {
    return std::string(reinterpret_cast<const char*>(bytes_.data() + kGuard), n);
  }
  // Bytes [from, size) all still hold the fill.
  bool unwritten_from(size_t from) const {
    for (size_t i = from; i < size_; ++i) {
      if (at(i) != kFill) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// The agent's session list as the indexed-session request (0x4117) sees it: index i (from 1)
// answers with "sess" = sessions[i - 1]; an index past the end answers kPastEnd. Other requests
// go to `other`, which by default answers every request with status 0 and an empty reply.
struct SessionModel {
  static constexpr int32_t kPastEnd = -1728;

  std::vector<uint32_t> sessions;
  // Drop "sess" from the indexed-session replies.
  bool omit_sess = false;
  std::function<FakeReply(const ParsedRequest&)> other = [](const ParsedRequest&) {
    return status_reply(0);
  };

  FakeReply operator()(const FakeRequest& request) const {
    const ParsedRequest parsed = parse_request(request);
    if (parsed.code() != 0x4117) return other(parsed);
    const Param* indx = parsed.find("indx");
    const uint32_t index = indx != nullptr ? indx->as_long() : 0;
    if (index < 1 || index > sessions.size()) return status_reply(kPastEnd);
    if (omit_sess) return ReplyBuilder().long_("srvr", 1).reply();
    return ReplyBuilder().long_("sess", sessions[index - 1]).reply();
  }
};

// One line per request: "code sess [own parameters as keyword=value]", e.g.
// "4117 0 indx=1", "4106 9 flag=17". Longs print in hex, texts as they are.
inline std::string summary(const ParsedRequest& request) {
  char head[32];
  std::snprintf(head, sizeof head, "%x %x", request.code(), request.session());
  std::string line = head;
  for (const Param& p : own_params(request)) {
    line += " " + p.keyword + "=";
    if (p.type == "long") {
      char value[16];
      std::snprintf(value, sizeof value, "%x", p.as_long());
      line += value;
    } else if (p.type == "text") {
      line += p.as_text();
    } else {
      line += "<" + p.type + ":" + std::to_string(p.length) + ">";
    }
  }
  return line;
}

inline std::vector<std::string> summaries(const std::vector<ParsedRequest>& requests) {
  std::vector<std::string> lines;
  for (const ParsedRequest& r : requests) lines.push_back(summary(r));
  return lines;
}

inline std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace orvex::test
