#include "tools/agentsim/tagged.h"

#include <cstring>

namespace agentsim {

void TaggedWriter::put_code(const char* code) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(code[i]));
}

void TaggedWriter::put_u32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void TaggedWriter::open(const char* keyword, const char* type) {
  put_code(keyword);
  put_code(type);
  open_.push_back(bytes_.size());
  put_u32(0);  // filled in by close()
}

void TaggedWriter::close() {
  if (open_.empty()) return;
  const size_t at = open_.back();
  open_.pop_back();
  const auto length = static_cast<uint32_t>(bytes_.size() - at - 4);
  for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
}

void TaggedWriter::add(const char* keyword, const char* type, const void* data, size_t length) {
  put_code(keyword);
  put_code(type);
  put_u32(static_cast<uint32_t>(length));
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + length);
  while (bytes_.size() % 4 != 0) bytes_.push_back(0);
}

void TaggedWriter::add_long(const char* keyword, int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t be[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  add(keyword, "long", be, 4);
}

void TaggedWriter::add_text(const char* keyword, const std::string& text) {
  add(keyword, "text", text.data(), text.size());
}

std::vector<uint8_t> TaggedWriter::finish() {
  while (!open_.empty()) close();
  return std::move(bytes_);
}

}  // namespace agentsim
