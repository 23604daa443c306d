// Reading an op 700 request's parameters (the request passed ntld_check_bytes before any handler
// runs) and writing the simplest answers, for the family handlers.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "messages/ntld.h"
#include "tools/agentsim/agent.h"
#include "tools/agentsim/tagged.h"

namespace agentsim::request_read {

// A "long" parameter's value, 0 when missing or not a 4-byte "long".
inline uint32_t get_long(const Request& r, const char (&keyword)[5]) {
  return orvex::ntld_get_long_bytes(r.payload, orvex::fourcc(keyword));
}

// The data of a parameter whatever its type, or nothing when it is absent.
inline std::optional<std::string> get_bytes(const Request& r, const char (&keyword)[5]) {
  const uint8_t* entry = orvex::ntld_find_bytes(r.payload, orvex::fourcc(keyword));
  if (entry == nullptr) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(entry + orvex::kEntryHeaderSize);
  return std::string(data, orvex::load_be32(entry + 8));
}

// The request's "what" as four characters (a ctag; other lengths give what there is).
inline std::string selector(const Request& r) {
  return get_bytes(r, "what").value_or("").substr(0, 4);
}

inline Reply ok(TaggedWriter& reply) {
  return Reply{0, reply.finish(), {}};
}

// A status with an empty reply message.
inline Reply status_only(int32_t status) {
  return Reply{status, TaggedWriter().finish(), {}};
}

}  // namespace agentsim::request_read
