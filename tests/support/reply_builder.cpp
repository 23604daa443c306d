/*
 * Encodes and decodes messages in the tagged parameter list format: each item is a four-character
 * keyword, a four-character type, a big-endian 32-bit length and the data, padded to a multiple of
 * four. ReplyBuilder appends encoded children to children_, and build wraps them in a top
 * container whose length counts only those bytes. parse_request walks the same layout back,
 * clamping every length to the bytes present and recording in well_formed whether the declared
 * sizes matched.
 */
#include "tests/support/reply_builder.h"

#include <algorithm>
#include <cstring>

namespace orvex::test {

namespace {

void put_code(std::vector<uint8_t>& out, std::string_view code) {
  // Codes are cut or zero-padded to four bytes, e.g. "ab" becomes 'a', 'b', 0, 0.
  for (size_t i = 0; i < 4; ++i) out.push_back(i < code.size() ? static_cast<uint8_t>(code[i]) : 0);
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  const std::vector<uint8_t> bytes = be32(value);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

uint32_t get_be32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

std::string get_code(const uint8_t* at) {
  return std::string(reinterpret_cast<const char*>(at), 4);
}

}  // namespace

ReplyBuilder& ReplyBuilder::entry(std::string_view keyword, std::string_view type,
                                  const std::vector<uint8_t>& value) {
  put_code(children_, keyword);
  put_code(children_, type);
  put_be32(children_, static_cast<uint32_t>(value.size()));
  children_.insert(children_.end(), value.begin(), value.end());
  while (children_.size() % 4 != 0) children_.push_back(0);
  return *this;
}

ReplyBuilder& ReplyBuilder::long_(std::string_view keyword, uint32_t value) {
  return entry(keyword, "long", be32(value));
}

ReplyBuilder& ReplyBuilder::text(std::string_view keyword, std::string_view value) {
  return entry(keyword, "text", std::vector<uint8_t>(value.begin(), value.end()));
}

ReplyBuilder& ReplyBuilder::data(std::string_view keyword, const std::vector<uint8_t>& value) {
  return entry(keyword, "data", value);
}

ReplyBuilder& ReplyBuilder::raw(const std::vector<uint8_t>& bytes) {
  // Raw bytes get no padding, so a later entry may start unaligned until its own padding runs.
  children_.insert(children_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> ReplyBuilder::build() const {
  std::vector<uint8_t> message;
  put_code(message, keyword_);
  put_code(message, type_);
  // The top length excludes the 12-byte header of the container itself.
  put_be32(message, static_cast<uint32_t>(children_.size()));
  message.insert(message.end(), children_.begin(), children_.end());
  return message;
}

FakeReply ReplyBuilder::reply(int32_t status) const {
  FakeReply reply;
  reply.status = status;
  reply.payload = build();
  return reply;
}

FakeReply status_reply(int32_t status) {
  // A status of 0 carries an empty top container; any other status carries no payload at all.
  if (status == 0) return ReplyBuilder().reply();
  FakeReply reply;
  reply.status = status;
  return reply;
}

uint32_t Param::as_long() const {
  // Any value whose length is not exactly four reads as 0.
  return value.size() == 4 ? get_be32(value.data()) : 0;
}

std::vector<std::string> ParsedRequest::keywords() const {
  std::vector<std::string> names;
  for (const Param& p : params) names.push_back(p.keyword);
  return names;
}

const Param* ParsedRequest::find(std::string_view keyword) const {
  for (const Param& p : params) {
    if (p.keyword == keyword) return &p;
  }
  return nullptr;
}

uint32_t ParsedRequest::code() const {
  const Param* p = find("code");
  return p != nullptr ? p->as_long() : 0;
}

uint32_t ParsedRequest::session() const {
  const Param* p = find("sess");
  return p != nullptr ? p->as_long() : 0;
}

ParsedRequest parse_request(const std::vector<uint8_t>& message) {
  ParsedRequest parsed;
  // Too short for a header: the result stays empty and not well formed.
  if (message.size() < 12) return parsed;
  parsed.keyword = get_code(message.data());
  parsed.type = get_code(message.data() + 4);
  const uint64_t end =
      std::min<uint64_t>(12 + uint64_t{get_be32(message.data() + 8)}, message.size());
  uint64_t p = 12;
  while (p + 12 <= end) {
    Param param;
    param.keyword = get_code(message.data() + p);
    param.type = get_code(message.data() + p + 4);
    param.length = get_be32(message.data() + p + 8);
    // A value claiming more bytes than remain keeps only those present, while length still holds
    // the claim.
    const uint64_t data_end = std::min<uint64_t>(p + 12 + param.length, end);
    param.value.assign(message.begin() + static_cast<ptrdiff_t>(p + 12),
                       message.begin() + static_cast<ptrdiff_t>(data_end));
    parsed.params.push_back(std::move(param));
    // Steps by the declared length rounded up to four, e.g. 5 to 8, which can jump past end and
    // stop the loop.
    p += 12 + ((uint64_t{parsed.params.back().length} + 3) & ~uint64_t{3});
  }
  // True only when the last child ended exactly at the top container's end and that declared end
  // fit in the message.
  parsed.well_formed = p == end && end == 12 + uint64_t{get_be32(message.data() + 8)};
  return parsed;
}

ParsedRequest parse_request(const FakeRequest& request) {
  return parse_request(request.payload);
}

}  // namespace orvex::test
