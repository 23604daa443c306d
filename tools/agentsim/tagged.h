// Building the agent's tagged reply messages with the library's own list operations: entries of
// keyword, type, big-endian length and data, padded to 4 bytes; containers hold entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messages/ntld.h"

namespace agentsim {

class TaggedWriter {
 public:
  // Starts the message with its top container.
  explicit TaggedWriter(const char* keyword = "rply", const char* type = "APIC");
  ~TaggedWriter();
  TaggedWriter(const TaggedWriter&) = delete;
  TaggedWriter& operator=(const TaggedWriter&) = delete;

  void open(const char* keyword, const char* type);
  void close();
  void add(const char* keyword, const char* type, const void* data, size_t length);
  void add_long(const char* keyword, int64_t value);
  void add_text(const char* keyword, const std::string& text);
  void add_ctag(const char* keyword, const char* code) { add(keyword, "ctag", code, 4); }

  // Closes every open container and hands over the message (empty when memory ran out).
  std::vector<uint8_t> finish();

 private:
  orvex::ntld_list* list_;
};

}  // namespace agentsim
