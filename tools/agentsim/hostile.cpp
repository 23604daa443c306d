/*
 * Maps the scenario's hostile mode names to Hostile values and back, and bends the answers the
 * agent sends. apply_hostile changes an outgoing answer's header and payload: length words,
 * truncation, a basket-filling or oversized payload, retyped or wrapped parameters for kOpApic
 * requests, an impossible status, or a message limit for the pipe. hostile_after_reply acts on the
 * shared-memory basket once the reply event is set. Payloads are walked as a 12-byte header whose
 * last big-endian word is the top container's length, followed by entries of keyword, type,
 * big-endian length and data padded to four bytes.
 */
#include "tools/agentsim/hostile.h"

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "agentlink/agentlink.h"
#include "platform/platform.h"
#include "tools/agentsim/agent.h"

namespace agentsim {

namespace {

struct Name {
  Hostile mode;
  const char* name;
};

// parse_hostile and hostile_name both search this table; the text for kNoReplyStatus and
// kVanishWindow differs from the enumerator names.
constexpr Name kNames[] = {
    {Hostile::kNone, "none"},
    {Hostile::kLyingLength, "lying_length"},
    {Hostile::kNegativeLength, "negative_length"},
    {Hostile::kShortLength, "short_length"},
    {Hostile::kTruncated, "truncated"},
    {Hostile::kFullBasket, "full_basket"},
    {Hostile::kOversized, "oversized"},
    {Hostile::kWrongTypes, "wrong_types"},
    {Hostile::kContainers, "containers"},
    {Hostile::kNoReplyStatus, "status_no_reply"},
    {Hostile::kPipeClose, "pipe_close"},
    {Hostile::kPipeShort, "pipe_short"},
    {Hostile::kNeverAnswer, "never_answer"},
    {Hostile::kDie, "die"},
    {Hostile::kReplyTwice, "reply_twice"},
    {Hostile::kRewriteBasket, "rewrite_basket"},
    {Hostile::kVanishWindow, "vanishing_window"},
};

// The whole message, basket header included; the payload gets this minus kBasketHeaderSize.
constexpr size_t kOversizedMessage = 300000;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_entry(std::vector<uint8_t>& out, const uint8_t* keyword, const char* type,
               const uint8_t* data, uint32_t length) {
  out.insert(out.end(), keyword, keyword + 4);
  out.insert(out.end(), type, type + 4);
  put_be32(out, length);
  if (length != 0) out.insert(out.end(), data, data + length);
  // (4 - length % 4) % 4 pads the data to four bytes: a length of 5 gets 3 zero bytes, and a
  // length of 8 gets none.
  out.resize(out.size() + (4 - length % 4) % 4, 0);
}

// The reply message with each direct child of its top container replaced by `bend`'s entry.
// A reply that is not a well-formed message stays as it is.
template <class Bend>
std::vector<uint8_t> rewrite_children(const std::vector<uint8_t>& message, Bend bend) {
  if (message.size() < 12) return message;
  // Computed in 64 bits, so a length word near 0xFFFFFFFF cannot wrap and pass the size check.
  const uint64_t end = 12 + uint64_t{be32(message.data() + 8)};
  if (end > message.size()) return message;
  std::vector<uint8_t> children;
  for (uint64_t p = 12; p + 12 <= end;) {
    const uint8_t* child = message.data() + p;
    const uint32_t length = be32(child + 8);
    // The walk stops at the first child whose length runs past the top container; that child and
    // anything after it are not copied.
    if (p + 12 + length > end) break;
    bend(children, child, child + 12, length);
    // The step is rounded up to four: a child of length 5 moves p on by 12 + 8 = 20.
    p += 12 + ((uint64_t{length} + 3) & ~uint64_t{3});
  }
  std::vector<uint8_t> out(message.begin(), message.begin() + 8);
  // The top length is recounted, because the bent children can differ in size; each container, for
  // example, adds a 12-byte header.
  put_be32(out, static_cast<uint32_t>(children.size()));
  out.insert(out.end(), children.begin(), children.end());
  return out;
}

// "long" becomes "text" (the four bytes as characters); everything else becomes a "long" of the
// wrong length (its own bytes, whatever their number).
void wrong_type(std::vector<uint8_t>& out, const uint8_t* child, const uint8_t* data,
                uint32_t length) {
  // The type sits in bytes 4 to 7 of the entry. A "text" of 7 bytes becomes a "long" of 7 bytes.
  const bool is_long = std::memcmp(child + 4, "long", 4) == 0;
  put_entry(out, child, is_long ? "text" : "long", data, length);
}

// Every parameter becomes a container holding it under the keyword "innr".
void container(std::vector<uint8_t>& out, const uint8_t* child, const uint8_t* data,
               uint32_t length) {
  std::vector<uint8_t> inner;
  static const uint8_t kInner[4] = {'i', 'n', 'n', 'r'};
  // Zeroed to five bytes so the type is a terminated string; put_entry copies only its first four.
  char type[5] = {};
  std::memcpy(type, child + 4, 4);
  put_entry(inner, kInner, type, data, length);
  put_entry(out, child, "APIC", inner.data(), static_cast<uint32_t>(inner.size()));
}

// A well-formed op 700 reply filling the whole payload area: the reply's parameters, then a
// "fill" data entry up to the end.
std::vector<uint8_t> fill_basket(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> out = message;
  // A reply too short to be a message, or with no room for a 12-byte fill entry, is instead
  // resized to exactly kBasketPayloadSize: padded with 0xEE, or cut.
  if (out.size() < 12 || out.size() + 12 > orvex::kBasketPayloadSize) {
    out.resize(orvex::kBasketPayloadSize, 0xEE);
    return out;
  }
  const uint32_t fill = static_cast<uint32_t>(orvex::kBasketPayloadSize - out.size() - 12);
  static const uint8_t kFill[4] = {'f', 'i', 'l', 'l'};
  std::vector<uint8_t> zeros(fill, 0xEE);
  put_entry(out, kFill, "data", zeros.data(), fill);
  const uint32_t top = static_cast<uint32_t>(out.size() - 12);
  // The top length word is rewritten big-endian to cover everything after the 12-byte header, so
  // the filled message still parses.
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(top >> (8 * (3 - i)));
  return out;
}

}  // namespace

bool parse_hostile(const std::string& name, Hostile* mode) {
  for (const Name& n : kNames) {
    if (name == n.name) {
      *mode = n.mode;
      return true;
    }
  }
  return false;
}

const char* hostile_name(Hostile mode) {
  for (const Name& n : kNames) {
    if (n.mode == mode) return n.name;
  }
  return "?";
}

void apply_hostile(Hostile mode, const Request& request, Outgoing* out) {
  // Only kOpApic answers are reshaped parameter by parameter; other ops get raw 0xEE bytes or stay
  // unchanged.
  const bool apic = request.op == orvex::kOpApic;
  const auto size = static_cast<uint32_t>(out->payload.size());
  switch (mode) {
    case Hostile::kLyingLength:
      out->header.payload_length = 0x7FFFFFF0;
      break;
    case Hostile::kNegativeLength:
      out->header.payload_length = 0xFFFFFFF0;
      break;
    case Hostile::kShortLength:
      // The bytes are still all sent: a 100-byte payload goes out with a length word of 50.
      out->header.payload_length = size / 2;
      break;
    case Hostile::kTruncated:
      out->payload.resize(size / 2);
      out->header.payload_length = size / 2;
      break;
    case Hostile::kFullBasket:
      out->payload =
          apic ? fill_basket(out->payload) : std::vector<uint8_t>(orvex::kBasketPayloadSize, 0xEE);
      out->header.payload_length = static_cast<uint32_t>(out->payload.size());
      break;
    case Hostile::kOversized:
      // The servers send what fits their channel: the whole message on the pipe, the basket's
      // payload area (with this length word) in shared memory.
      out->payload.resize(kOversizedMessage - orvex::kBasketHeaderSize, 0xEE);
      out->header.payload_length = static_cast<uint32_t>(out->payload.size());
      // The message limit is raised so the channel servers send past the usual basket clip.
      out->message_limit = kOversizedMessage;
      break;
    case Hostile::kWrongTypes:
      if (apic) out->payload = rewrite_children(out->payload, wrong_type);
      out->header.payload_length = static_cast<uint32_t>(out->payload.size());
      break;
    case Hostile::kContainers:
      if (apic) out->payload = rewrite_children(out->payload, container);
      out->header.payload_length = static_cast<uint32_t>(out->payload.size());
      break;
    case Hostile::kNoReplyStatus:
      out->header.status = orvex::kAgentNoReply;
      break;
    case Hostile::kPipeClose:
      // A limit of 0 has the pipe server close without sending anything; 8 sends less than a
      // header.
      out->message_limit = 0;
      break;
    case Hostile::kPipeShort:
      out->message_limit = 8;
      break;
    // kNone and the modes carried out by the channel servers leave the answer as it is here.
    default:
      break;
  }
}

void hostile_after_reply(Hostile mode, uint8_t* basket, void* reply_event) {
  using orvex::platform::sys;
  if (mode == Hostile::kReplyTwice) {
    // The caller has already set the event once; this sets it a second time.
    sys.SetEvent(static_cast<orvex::platform::Handle>(reply_event));
    return;
  }
  if (mode != Hostile::kRewriteBasket) return;
  // While the client reads: length words of every size and payload bytes that keep changing.
  std::minstd_rand random(7);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) {
    const uint32_t word = static_cast<uint32_t>(random());
    // Bytes 12 to 15 of the basket take the raw word in native byte order. The same word also
    // picks a payload byte to change.
    std::memcpy(basket + 12, &word, 4);
    // The modulo keeps the changed byte inside the payload area, just past the basket header.
    const size_t at = orvex::kBasketHeaderSize + word % orvex::kBasketPayloadSize;
    basket[at] = static_cast<uint8_t>(word >> 8);
  }
}

}  // namespace agentsim
