// Building the agent's tagged reply messages: entries of keyword, type, big-endian length and
// data, padded to 4 bytes; containers hold entries. The simulator writes its replies with its own
// writer rather than the library's, so that the library's reader meets an independent writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace agentsim {

class TaggedWriter {
 public:
  // Starts the message with its top container.
  TaggedWriter(const char* keyword = "rply", const char* type = "APIC") { open(keyword, type); }

  void open(const char* keyword, const char* type);
  void close();
  void add(const char* keyword, const char* type, const void* data, size_t length);
  void add_long(const char* keyword, int64_t value);
  void add_text(const char* keyword, const std::string& text);
  void add_ctag(const char* keyword, const char* code) { add(keyword, "ctag", code, 4); }

  // Closes every open container and hands over the message.
  std::vector<uint8_t> finish();

 private:
  void put_code(const char* code);
  void put_u32(uint32_t value);

  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;
};

}  // namespace agentsim
