#include "tools/agentsim/tagged.h"

#include <algorithm>

namespace agentsim {

namespace {

// A four-character code given as the first four characters of a C string.
orvex::FourCC code(const char* text) {
  const char four[5] = {text[0], text[1], text[2], text[3], '\0'};
  return orvex::fourcc(four);
}

}  // namespace

TaggedWriter::TaggedWriter(const char* keyword, const char* type) : list_(orvex::ntld_create()) {
  open(keyword, type);
}

TaggedWriter::~TaggedWriter() {
  orvex::ntld_release(list_);
}

void TaggedWriter::open(const char* keyword, const char* type) {
  orvex::ntld_open(list_, code(keyword), code(type));
}

void TaggedWriter::close() {
  orvex::ntld_close(list_);
}

void TaggedWriter::add(const char* keyword, const char* type, const void* data, size_t length) {
  orvex::ntld_append(list_, code(keyword), code(type), static_cast<uint32_t>(length), data);
}

void TaggedWriter::add_long(const char* keyword, int64_t value) {
  orvex::ntld_append_long(list_, code(keyword), static_cast<uint32_t>(value));
}

void TaggedWriter::add_text(const char* keyword, const std::string& text) {
  // Texts may hold zero bytes (a machine identifier in its binary form): written by length.
  add(keyword, "text", text.data(), text.size());
}

std::vector<uint8_t> TaggedWriter::finish() {
  const uint32_t length = orvex::ntld_wire_length(list_);
  const uint8_t* bytes = orvex::ntld_view(list_);
  if (length == 0 || bytes == nullptr) return {};
  std::vector<uint8_t> out(length);
  std::copy(bytes, bytes + length, out.begin());
  return out;
}

}  // namespace agentsim
