#include "tools/orvexctl/cli.h"

#include <cctype>
#include <cstdio>

#include "orvex/orvex.h"

namespace orvexctl {

namespace {

struct StatusInfo {
  int32_t status;
  const char* name;
  const char* meaning;
};

constexpr StatusInfo kStatuses[] = {
    {ORVEX_OK, "OK", "success"},
    {BAD_REMOTE_REPLY, "BAD_REMOTE_REPLY", "the server's answer is empty or of the wrong kind"},
    {PARAM_ERROR, "PARAM_ERROR", "bad request or bad reply"},
    {AGENT_UNREACHABLE, "AGENT_UNREACHABLE",
     "no agent, or its channel objects could not be opened"},
    {AGENT_NOT_ANSWERING, "AGENT_NOT_ANSWERING",
     "the agent's window refused the readiness message"},
    {AGENT_NO_REPLY, "AGENT_NO_REPLY", "the request went out but no status came back"},
    {NO_MEMORY, "NO_MEMORY", "out of memory"},
    {NO_SERVER_ANSWER, "NO_SERVER_ANSWER", "no server answered"},
};

const StatusInfo* find_status(int32_t status) {
  for (const StatusInfo& info : kStatuses) {
    if (info.status == status) return &info;
  }
  return nullptr;
}

}  // namespace

const char* status_name(int32_t status) {
  const StatusInfo* info = find_status(status);
  return info != nullptr ? info->name : "AGENT_STATUS";
}

const char* status_meaning(int32_t status) {
  const StatusInfo* info = find_status(status);
  return info != nullptr ? info->meaning : "the agent's own result";
}

bool is_library_status(int32_t status) {
  return status != 0 && find_status(status) != nullptr;
}

std::string hex(const void* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

void Context::trace_bytes(const std::string& label, const void* bytes, size_t length) const {
  if (!trace_) return;
  std::fprintf(stderr, "trace: %s (%zu bytes)\n", label.c_str(), length);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t at = 0; at < length; at += 16) {
    const size_t n = length - at < 16 ? length - at : 16;
    std::fprintf(stderr, "  %04zx  %s\n", at, hex(p + at, n).c_str());
  }
}

int Context::finish(int32_t status) const {
  if (!usage_error_.empty()) {
    std::fprintf(stderr, "orvexctl %s: %s\n", verb_.c_str(), usage_error_.c_str());
    return 2;
  }
  if (json_) {
    nlohmann::ordered_json out = {
        {"verb", verb_}, {"status", status}, {"status_name", status_name(status)}};
    for (const auto& [name, value] : fields_.items()) out[name] = value;
    std::puts(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    for (const std::string& line : lines_) std::puts(line.c_str());
    if (status != 0) {
      std::fprintf(stderr, "orvexctl %s: %s (%d): %s\n", verb_.c_str(), status_name(status),
                   static_cast<int>(status), status_meaning(status));
    }
  }
  return status == 0 ? 0 : 1;
}

}  // namespace orvexctl
