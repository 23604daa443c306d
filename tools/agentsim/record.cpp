#include "tools/agentsim/record.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace agentsim {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::string hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Recorder::open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr && error != nullptr) *error = "cannot open " + path + " for appending";
  return file_ != nullptr;
}

void Recorder::write(const Request& r, const Outgoing& reply) {
  nlohmann::json line = {
      {"seq", r.sequence},
      {"channel", channel_name(r.channel)},
      {"op", r.op},
      {"length", r.length},
      {"hex", hex(r.payload, r.length)},
      {"status", reply.header.status},
      {"reply_length", reply.payload.size()},
  };
  if (!r.whole_header) line["short"] = true;
  if (r.whole_header && r.declared != r.length) line["declared"] = r.declared;
  if (r.op == orvex::kOpVersion && r.length == 12) {
    line["stamp"] = {
        {"size", le32(r.payload)}, {"pid", le32(r.payload + 4)}, {"drive", le32(r.payload + 8)}};
  }
  if (r.op == orvex::kOpPost) {
    const uint8_t* end = std::find(r.payload, r.payload + r.length, uint8_t{0});
    line["text"] = std::string(r.payload, end);
  }
  if (r.code) {
    line["code"] = *r.code;
    line["session"] = r.session;
  }
  // Texts from clients need not be UTF-8: replace what is not rather than fail.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  put(text);
}

void Recorder::write_window(uint32_t sequence, uint32_t ask, int64_t answer) {
  const nlohmann::json line = {
      {"seq", sequence}, {"channel", "window"}, {"ask", ask}, {"answer", answer}};
  put(line.dump() + "\n");
}

void Recorder::put(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace agentsim
