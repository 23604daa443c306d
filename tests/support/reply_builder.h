// Building the agent's reply messages for the fake agent, and reading back the requests it
// recorded, in the tagged parameter list format.
//
// The builder encodes entries itself rather than through the library's writers, so that tests of
// the readers do not lean on the code they test, and so that it can write messages no writer would
// (an entry of the wrong type, bytes that are not an entry at all).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_agent.h"
#include "tests/support/wire_bytes.h"

namespace orvex::test {

class ReplyBuilder {
 public:
  // Top container keyword and type; the library examines neither.
  explicit ReplyBuilder(std::string_view keyword = "rply", std::string_view type = "APIC")
      : keyword_(keyword), type_(type) {}

  // One entry of any type; keywords and types are four characters.
  ReplyBuilder& entry(std::string_view keyword, std::string_view type,
                      const std::vector<uint8_t>& value);
  ReplyBuilder& long_(std::string_view keyword, uint32_t value);
  ReplyBuilder& text(std::string_view keyword, std::string_view value);
  ReplyBuilder& data(std::string_view keyword, const std::vector<uint8_t>& value);
  // Bytes put inside the top container as they are.
  ReplyBuilder& raw(const std::vector<uint8_t>& bytes);

  // The message: the top container and its children.
  std::vector<uint8_t> build() const;
  // A fake reply carrying the message with the given agent status.
  FakeReply reply(int32_t status = 0) const;

 private:
  std::string keyword_;
  std::string type_;
  std::vector<uint8_t> children_;
};

// A reply with only a status (and an empty message when the status is 0).
FakeReply status_reply(int32_t status);

// One top-level child of a recorded request.
struct Param {
  std::string keyword;
  std::string type;
  uint32_t length = 0;         // the length field
  std::vector<uint8_t> value;  // the data bytes present (up to length)

  uint32_t as_long() const;  // big-endian value of a 4-byte value, else 0
  std::string as_text() const { return std::string(value.begin(), value.end()); }
};

// A request message as received: its top container and its direct children in order.
struct ParsedRequest {
  bool well_formed = false;  // every child lay inside the top container
  std::string keyword;
  std::string type;
  std::vector<Param> params;

  // The keywords in order, e.g. {"whon", "whov", "code", "sess", "indx"}.
  std::vector<std::string> keywords() const;
  // The first child with the keyword, or null.
  const Param* find(std::string_view keyword) const;
  // The envelope's values.
  uint32_t code() const;
  uint32_t session() const;
};

ParsedRequest parse_request(const std::vector<uint8_t>& message);
ParsedRequest parse_request(const FakeRequest& request);

}  // namespace orvex::test
