/*
 * Turns each received request into one JSON line appended to the record file. write collects the
 * header fields and the payload as hex, then adds fields that depend on the op: the version stamp,
 * a post's text, or for op 700 requests the code, session and decoded parameters with passwords
 * masked. Any note the handler attached is merged into the same line. Every line goes through put,
 * which serialises writers and flushes each line.
 */
#include "tools/agentsim/record.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "messages/ntld.h"

namespace agentsim {

namespace {

// Little-endian, unlike the big-endian parameter data; used only for the version stamp's three
// words.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Two lowercase digits per byte, high nibble first: the byte 0xA5 gives "a5", so the output is
// always twice the input's length.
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

constexpr uint32_t kHeader = orvex::kEntryHeaderSize;

bool is_pass(const uint8_t* entry) {
  return std::memcmp(entry, "pass", 4) == 0;
}

// Calls `each` for every direct child of the message's top container. The message passed
// ntld_check_bytes: every child lies within it.
template <class Each>
void for_each_child(const uint8_t* message, Each&& each) {
  // The top container's length word sits 8 bytes into its header; its children run from just past
  // that header to its end.
  const uint32_t end = kHeader + orvex::load_be32(message + 8);
  for (uint32_t at = kHeader; at < end;) {
    const uint32_t length = orvex::load_be32(message + at + 8);
    each(at, message + at, length);
    // A step skips the child's header and its padded data, which lands on the next child's header.
    at += kHeader + static_cast<uint32_t>(orvex::padded_length(length));
  }
}

// An op 700 request's parameters in order: keyword, type, length and value ("long": the number;
// "text" and "ctag": the characters; anything else: hex). A password is never written.
nlohmann::json decoded_parameters(const uint8_t* message) {
  nlohmann::json params = nlohmann::json::array();
  for_each_child(message, [&](uint32_t, const uint8_t* entry, uint32_t length) {
    const std::string keyword(entry, entry + 4);
    const std::string type(entry + 4, entry + 8);
    const uint8_t* data = entry + kHeader;
    nlohmann::json value;
    // Masking goes by keyword alone, so a "pass" parameter of any type is hidden.
    if (is_pass(entry)) {
      value = "<hidden>";
    } else if (type == "long" && length == 4) {
      value = orvex::load_be32(data);
    } else if (type == "text" || type == "ctag") {
      value = std::string(data, data + length);
    } else {
      value = hex(data, length);
    }
    params.push_back({{"keyword", keyword}, {"type", type}, {"length", length}, {"value", value}});
  });
  return params;
}

// The payload's hex with the data of every "pass" parameter written as "**" per byte.
std::string masked_hex(const uint8_t* message, size_t length) {
  std::string out = hex(message, length);
  for_each_child(message, [&](uint32_t at, const uint8_t* entry, uint32_t n) {
    // Byte offset at + kHeader is hex index 2 * (at + kHeader); replacing 2 * n characters with as
    // many stars keeps the string's length, so later children's offsets stay valid: a 3-byte
    // password becomes "******".
    if (is_pass(entry)) out.replace(2 * (at + kHeader), 2 * n, 2 * n, '*');
  });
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
      {"hex", r.code ? masked_hex(r.payload, r.length) : hex(r.payload, r.length)},
      {"status", reply.header.status},
      {"reply_length", reply.payload.size()},
  };
  if (!r.whole_header) line["short"] = true;
  // Written only when the header was whole and its length word disagrees with the bytes actually
  // received.
  if (r.whole_header && r.declared != r.length) line["declared"] = r.declared;
  if (r.op == orvex::kOpVersion && r.length == 12) {
    line["stamp"] = {
        {"size", le32(r.payload)}, {"pid", le32(r.payload + 4)}, {"drive", le32(r.payload + 8)}};
  }
  if (r.op == orvex::kOpPost) {
    // The text stops at the first NUL byte, or at the payload's end when there is none.
    const uint8_t* end = std::find(r.payload, r.payload + r.length, uint8_t{0});
    line["text"] = std::string(r.payload, end);
  }
  if (r.code) {
    line["code"] = *r.code;
    line["session"] = r.session;
    line["params"] = decoded_parameters(r.payload);
  }
  // The note is a JSON object from the handler, such as handle_server_page's "pages_shown"; update
  // overwrites any key of the same name already in the line.
  if (!reply.note.empty()) line.update(nlohmann::json::parse(reply.note));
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
  // Without a successful open, every line is dropped.
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushing each line lets a test read the record while the agent still runs.
  std::fflush(file_);
}

}  // namespace agentsim
