// What the agent API tests share: the agent's record of an op 700 request condensed to one line,
// and caller buffers with guard bytes behind them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/agentsim_fixture.h"

namespace orvex::e2e {

inline constexpr uint32_t kUntouched = 0xDDDDDDDDu;

// A parameter's value as the summary shows it: numbers in hex, printable texts quoted, anything
// else as hex bytes, the password as its length.
inline std::string param_value(const json& p) {
  const std::string type = p["type"];
  if (p["keyword"] == "pass") return "<hidden:" + std::to_string(p["length"].get<int>()) + ">";
  if (type == "long" && p["value"].is_number()) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", p["value"].get<uint32_t>());
    return text;
  }
  if (type == "text" || type == "ctag") {
    const std::string value = p["value"];
    for (char c : value) {
      if (!std::isprint(static_cast<unsigned char>(c))) return hex(value);
    }
    return "\"" + value + "\"";
  }
  return p["value"];
}

// "4106 s5 name:text=\"alice\" pass:text=<hidden:3>": the event code, the envelope's session and
// the function's own parameters in the order received. Checks the envelope on the way.
inline std::string summary(const json& r) {
  EXPECT_EQ(r["op"], 700);
  const json& params = r["params"];
  if (params.size() < 4) return "malformed " + r.dump();
  EXPECT_EQ(params[0]["keyword"], "whon");
  EXPECT_EQ(params[0]["type"], "ctag");
  EXPECT_EQ(params[0]["value"], "ZNrq");
  EXPECT_EQ(params[1]["keyword"], "whov");
  EXPECT_EQ(params[1]["value"], 0x6200);
  EXPECT_EQ(params[2]["keyword"], "code");
  EXPECT_EQ(params[3]["keyword"], "sess");
  char head[32];
  std::snprintf(head, sizeof head, "%04X s%u", r["code"].get<uint32_t>(),
                static_cast<uint32_t>(r["session"].get<int32_t>()));
  std::string line = head;
  for (size_t i = 4; i < params.size(); ++i) {
    const json& p = params[i];
    line += " " + p["keyword"].get<std::string>() + ":" + p["type"].get<std::string>() + "=" +
            param_value(p);
  }
  return line;
}

// The summaries of every request, each checked to have come over `channel`.
inline std::vector<std::string> summaries(const std::vector<json>& requests,
                                          const std::string& channel) {
  std::vector<std::string> out;
  for (const json& r : requests) {
    EXPECT_EQ(r["channel"], channel);
    out.push_back(summary(r));
  }
  return out;
}

// A caller buffer of `size` bytes filled with `fill`, followed by guard bytes.
class Guarded {
 public:
  explicit Guarded(size_t size, char fill = 'X') : size_(size), bytes_(size + kGuard, fill) {
    for (size_t i = 0; i < kGuard; ++i) bytes_[size + i] = static_cast<char>(0xA5);
  }
  char* data() { return bytes_.data(); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(bytes_.data()); }
  // The text up to its zero (or the whole buffer when there is none).
  std::string text() const {
    const size_t end = bytes_.find('\0');
    return bytes_.substr(0, std::min(end, size_));
  }
  std::string prefix(size_t n) const { return bytes_.substr(0, n); }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[size_ + i] != static_cast<char>(0xA5)) return false;
    }
    return true;
  }
  // True when no byte of the buffer changed from `fill`.
  bool untouched(char fill = 'X') const { return bytes_.find_first_not_of(fill) >= size_; }

 private:
  static constexpr size_t kGuard = 16;
  size_t size_;
  std::string bytes_;
};

}  // namespace orvex::e2e
