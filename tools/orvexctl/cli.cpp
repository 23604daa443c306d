#include "tools/orvexctl/cli.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "agentlink/trace.h"
#include "messages/decode.h"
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

bool parse_u32(const std::string& text, uint32_t* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  const bool hexadecimal =
      !negative && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hexadecimal ? digits.substr(2) : digits;
  if (body.empty()) return false;
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (hexadecimal ? !std::isxdigit(u) : !std::isdigit(u)) return false;
  }
  errno = 0;
  const unsigned long long parsed = std::strtoull(body.c_str(), nullptr, hexadecimal ? 16 : 10);
  if (errno != 0) return false;
  if (negative) {
    if (parsed > 0x80000000ull) return false;
    *value = static_cast<uint32_t>(0 - parsed);
  } else {
    if (parsed > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(parsed);
  }
  return true;
}

bool split_options(const Verb& verb, const std::vector<std::string>& words,
                   std::vector<std::string>* args, std::map<std::string, std::string>* options,
                   std::string* error) {
  // The verb's options: name -> takes a value.
  std::map<std::string, bool> known;
  const std::string list = verb.options;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(at, end - at);
    const bool takes_value = !name.empty() && name.back() == '=';
    if (takes_value) name.pop_back();
    if (!name.empty()) known[name] = takes_value;
    at = end + 1;
  }
  bool positional_only = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool looks_like_option =
        word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
    if (positional_only || !looks_like_option) {
      args->push_back(word);
      continue;
    }
    if (word == "--") {
      positional_only = true;
      continue;
    }
    const auto found = known.find(word);
    if (found == known.end()) {
      *error = "unknown option " + word;
      return false;
    }
    if (found->second) {
      if (i + 1 >= words.size()) {
        *error = word + " needs a value";
        return false;
      }
      (*options)[word] = words[++i];
    } else {
      (*options)[word] = "";
    }
  }
  return true;
}

namespace {

constexpr size_t kTraceHexLimit = 64;

// The bytes of a segment list, back to back (a null data pointer stands for zero bytes).
std::string gather(const orvex::DataSegment* list) {
  std::string bytes;
  for (const orvex::DataSegment* at = list; at != nullptr && at->length != 0; ++at) {
    if (at->data == nullptr) {
      bytes.append(at->length, '\0');
    } else {
      bytes.append(static_cast<const char*>(at->data), at->length);
    }
  }
  return bytes;
}

void trace_block(const char* what, uint32_t op, const std::string& bytes) {
  std::fprintf(stderr, "trace: %s, %zu bytes\n", what, bytes.size());
  if (bytes.empty()) return;
  std::string text;
  if (op == 700) {
    text = orvex::ntld_describe(bytes.data(), bytes.size());
  } else {
    const size_t shown = bytes.size() < kTraceHexLimit ? bytes.size() : kTraceHexLimit;
    text = hex(bytes.data(), shown);
    if (shown < bytes.size()) text += " ... (+" + std::to_string(bytes.size() - shown) + " bytes)";
  }
  // Indented under its heading, one line at a time.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stderr, "    %.*s\n", static_cast<int>(end - at), text.data() + at);
    at = end + 1;
  }
}

void trace_transaction(uint32_t op, const orvex::DataSegment* request,
                       const orvex::DataSegment* reply, int32_t status) {
  std::fprintf(stderr, "trace: op %u\n", static_cast<unsigned>(op));
  trace_block("request", op, gather(request));
  std::fprintf(stderr, "trace: status %d (%s)\n", static_cast<int>(status), status_name(status));
  if (reply != nullptr) trace_block("reply", op, gather(reply));
  std::fflush(stderr);
}

}  // namespace

void install_trace() {
  orvex::agent_set_trace(trace_transaction);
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
