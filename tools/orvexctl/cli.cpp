/*
 * Shared helpers for orvexctl's verbs: naming statuses, hex and number parsing, terminal-safe
 * escaping of bytes, help and usage-error text, splitting a verb's words into arguments and
 * options, tracing agent transactions, and handling stop signals. A verb reports through a Context
 * by adding lines and fields, then calls finish once. finish prints either a stored usage error
 * (exit 2) or the collected output as human lines or a single JSON object. On POSIX,
 * catch_stop_signals blocks SIGINT and SIGTERM and starts a detached thread that waits for them;
 * it and the fallback handler record the signal in g_stop_signal, which stop_signal reads.
 */
#include "tools/orvexctl/cli.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "agentlink/async.h"
#include "agentlink/status.h"
#include "agentlink/trace.h"
#include "messages/decode.h"
#include "orvex/orvex.h"

namespace orvexctl {

namespace {

// One row of the status table, used for both the human message and the JSON "status_name".
struct StatusInfo {
  int32_t status;
  const char* name;
  const char* meaning;
};

// find_status scans this linearly. Any status not listed counts as the agent's own result.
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
  // Status 0 is listed (as OK) but is not a library failure, so it is excluded here.
  return status != 0 && find_status(status) != nullptr;
}

// Lowercase digits, two per byte, high nibble first: a byte 0xAB becomes "ab".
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
  // The 16-byte buffer holds the 10 characters plus NUL; 0x2000A prints as "0x0002000A".
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
  std::string digits;
  for (char c : text) {
    // Separators are dropped wherever they appear, not only between pairs: "a b" becomes "ab" and
    // parses as one byte.
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  // `bytes` is cleared only after every character has been checked, so on failure it keeps its old
  // contents. Empty text succeeds with no bytes.
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Every pair is already known to be two hex digits, so stoul cannot fail here.
    bytes->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

bool parse_u32(const std::string& text, uint32_t* value, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  constexpr const char* kNotANumber =
      "is not a number (decimal, 0x hexadecimal, or negative decimal)";
  constexpr const char* kOutOfRange =
      "is out of range (a 32-bit number: 0 to 4294967295 or 0xFFFFFFFF, or -2147483648 to -1)";
  // strtoull would skip leading whitespace and accept a sign, so whitespace is rejected here and
  // '+' fails the digit check below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return fail(kNotANumber);
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // The 0x prefix counts only without a minus sign and with at least one digit after it. "-0x5"
  // and "0x" both fail the digit check as not a number.
  const bool hexadecimal =
      !negative && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hexadecimal ? digits.substr(2) : digits;
  if (body.empty()) return fail(kNotANumber);
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (hexadecimal ? !std::isxdigit(u) : !std::isdigit(u)) return fail(kNotANumber);
  }
  // Clearing errno lets an ERANGE from strtoull, for values beyond unsigned long long, be reported
  // as out of range.
  errno = 0;
  const unsigned long long parsed = std::strtoull(body.c_str(), nullptr, hexadecimal ? 16 : 10);
  if (errno != 0) return fail(kOutOfRange);
  // Negative values go up to 2^31 and wrap through unsigned subtraction: "-1" gives 0xFFFFFFFF,
  // "-2147483648" gives 0x80000000, "-0" gives 0.
  if (negative) {
    if (parsed > 0x80000000ull) return fail(kOutOfRange);
    *value = static_cast<uint32_t>(0 - parsed);
  } else {
    if (parsed > 0xFFFFFFFFull) return fail(kOutOfRange);
    *value = static_cast<uint32_t>(parsed);
  }
  return true;
}

std::string number_error(const std::string& what, const std::string& text) {
  uint32_t ignored = 0;
  std::string why;
  // If the text actually parses, the message says so instead of giving a reason.
  if (parse_u32(text, &ignored, &why)) return what + " " + in_quotes(text) + " is a number";
  return what + " " + in_quotes(text) + " " + why;
}

namespace {

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0. Overlong
// forms, surrogates, code points past U+10FFFF and the C1 controls (U+0080-U+009F) count as
// not printable.
size_t utf8_sequence(const unsigned char* p, size_t left) {
  // The lead ranges exclude the overlong two-byte leads C0/C1 and anything past F4. Example: C3 A9
  // decodes to 0xE9 and returns 2.
  const unsigned char lead = p[0];
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // This catches overlong three- and four-byte forms. E0 80 80 decodes to 0, which is below 0x800,
  // so it is rejected.
  if (code < kSmallest[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  // Only two-byte forms can reach this test. C2 85 decodes to 0x85 and is rejected as a C1
  // control.
  if (code <= 0x9F) return 0;  // C1 controls
  return length;
}

}  // namespace

std::string printable(std::string_view bytes, char quote) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = p[i];
    // A byte of 0x80 or above that does not start a valid sequence falls through to the \xNN
    // branch below, since it is not below 0x7F.
    if (c >= 0x80) {
      const size_t length = utf8_sequence(p + i, bytes.size() - i);
      if (length != 0) {
        out.append(bytes.data() + i, length);
        i += length;
        continue;
      }
    }
    ++i;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' || (quote != 0 && c == static_cast<unsigned char>(quote))) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Eight bytes hold "\xNN" and the NUL.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string in_quotes(std::string_view bytes) {
  std::string out(1, '"');
  out += printable(bytes, '"');
  out += '"';
  return out;
}

std::string help_text(const Verb& verb) {
  std::string text = "usage: orvexctl [--json] [--trace] " + std::string(verb.name) +
                     (*verb.usage != '\0' ? " " : "") + verb.usage + "\n" + verb.summary + "\n";
  if (*verb.help != '\0') text += std::string("\n") + verb.help + "\n";
  return text;
}

std::string argument_count_error(const Verb& verb, const std::vector<std::string>& args) {
  // Too many words is checked first. The surplus words, from index max_args on, are each shown
  // quoted.
  if (args.size() > verb.max_args) {
    std::string extra;
    for (size_t i = verb.max_args; i < args.size(); ++i) {
      extra += ' ';
      extra += in_quotes(args[i]);
    }
    if (verb.max_args == 0) return "takes no arguments; got" + extra;
    return "takes at most " + std::to_string(verb.max_args) +
           (verb.max_args == 1 ? " argument" : " arguments") + "; one too many:" + extra;
  }
  if (args.size() < verb.min_args) {
    // "at least" is omitted when the count is exact.
    return "needs " + std::string(verb.min_args == verb.max_args ? "" : "at least ") +
           std::to_string(verb.min_args) + (verb.min_args == 1 ? " argument" : " arguments") +
           " (" + verb.usage + "); got " + std::to_string(args.size());
  }
  return "";
}

int report_usage_error(const Verb* verb, const std::string& name, const std::string& message,
                       bool json) {
  const std::string usage = verb != nullptr ? "orvexctl " + std::string(verb->name) +
                                                  (*verb->usage != '\0' ? " " : "") + verb->usage
                                            : "orvexctl [--json] [--trace] [--] VERB [ARGS]";
  // With --json, the object goes to standard output, and the human message still goes to standard
  // error below.
  if (json) {
    nlohmann::ordered_json out = {{"verb", nullptr},
                                  {"status", nullptr},
                                  {"status_name", "USAGE_ERROR"},
                                  {"error", message},
                                  {"usage", usage}};
    if (!name.empty()) out["verb"] = name;
    // The replace handler substitutes invalid UTF-8 in the message instead of letting dump throw.
    std::puts(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }
  if (verb != nullptr) {
    std::fprintf(stderr, "orvexctl %s: %s\nusage: %s\n(orvexctl %s --help tells more)\n",
                 verb->name, message.c_str(), usage.c_str(), verb->name);
  } else {
    std::fprintf(stderr, "orvexctl: %s\nusage: %s\n(orvexctl help lists the verbs)\n",
                 message.c_str(), usage.c_str());
  }
  return 2;
}

bool split_options(const Verb& verb, const std::vector<std::string>& words,
                   std::vector<std::string>* args, std::map<std::string, std::string>* options,
                   std::string* error) {
  // The verb's options: name -> takes a value.
  std::map<std::string, bool> known;
  const std::string list = verb.options;
  // Parses the option list: "--user= --ex" becomes {"--ex": false, "--user": true}. Empty names,
  // for example from doubled spaces, are skipped.
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(at, end - at);
    const bool takes_value = !name.empty() && name.back() == '=';
    if (takes_value) name.pop_back();
    if (!name.empty()) known[name] = takes_value;
    at = end + 1;
  }
  // The options as a reader writes them: "--user NAME --ex".
  std::string shown;
  // std::map order makes the listing alphabetical.
  for (const auto& [name, takes_value] : known) {
    shown += (shown.empty() ? "" : " ") + name + (takes_value ? " VALUE" : "");
  }
  bool positional_only = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // "-5" and a lone "-" are positional, so negative numbers pass as arguments.
    const bool looks_like_option =
        word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
    if (positional_only || !looks_like_option) {
      args->push_back(word);
      continue;
    }
    // "--" looks like an option, so it is caught here. Every word after it is positional.
    if (word == "--") {
      positional_only = true;
      continue;
    }
    const auto found = known.find(word);
    if (found == known.end()) {
      *error = "unknown option " + in_quotes(word) +
               (list.empty() ? " (this verb takes no options)" : " (it takes: " + shown + ")");
      return false;
    }
    // The next word becomes the value even if it starts with '-'. A repeated option keeps its last
    // value.
    if (found->second) {
      if (i + 1 >= words.size()) {
        *error = word + " needs a value (" + word + " VALUE)";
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

// Example: a 100-byte block shows 64 bytes in hex followed by " ... (+36 bytes)".
constexpr size_t kTraceHexLimit = 64;

// The bytes of a segment list, back to back (a null data pointer stands for zero bytes).
std::string gather(const orvex::DataSegment* list) {
  std::string bytes;
  // The list ends at its first zero-length segment; a null list yields no bytes.
  for (const orvex::DataSegment* at = list; at != nullptr && at->length != 0; ++at) {
    if (at->data == nullptr) {
      bytes.append(at->length, '\0');
    } else {
      bytes.append(static_cast<const char*>(at->data), at->length);
    }
  }
  return bytes;
}

// A structured logon record (ops 12 to 15; behind the 40-byte asynchronous header for 14 and
// 15), whose bytes hold the password.
bool holds_logon_record(uint32_t op, const std::string& bytes) {
  if (op < 12 || op > 15) return false;
  // For ops 14 and 15 the record starts after the asynchronous header. The record's code is read
  // as two little-endian bytes.
  const size_t code_at = (op >= 14 ? orvex::kAsyncHeaderSize : 0) + orvex::kWireCode;
  if (bytes.size() < code_at + 2) return false;
  const unsigned code = static_cast<uint8_t>(bytes[code_at]) |
                        static_cast<unsigned>(static_cast<uint8_t>(bytes[code_at + 1])) << 8;
  return code == ORVEX_CODE_LOGON;
}

void trace_block(const char* what, uint32_t op, const std::string& bytes) {
  std::fprintf(stderr, "trace: %s, %zu bytes\n", what, bytes.size());
  if (bytes.empty()) return;
  std::string text;
  if (op == 700) {
    text = orvex::ntld_describe(bytes.data(), bytes.size());
  } else if (holds_logon_record(op, bytes)) {
    text = "(a logon record: not shown, it holds a password)";
  } else {
    const size_t shown = bytes.size() < kTraceHexLimit ? bytes.size() : kTraceHexLimit;
    text = hex(bytes.data(), shown);
    if (shown < bytes.size()) text += " ... (+" + std::to_string(bytes.size() - shown) + " bytes)";
  }
  // Indented under its heading, one line at a time.
  size_t at = 0;
  // Each line of the text, including multi-line decoder output, is printed with a four-space
  // indent.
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
  // A null reply prints only the request and the status.
  if (reply != nullptr) trace_block("reply", op, gather(reply));
  std::fflush(stderr);
}

}  // namespace

namespace {

// Zero means no stop was requested.
std::atomic<int> g_stop_signal{0};  // lock-free: set by a handler or the signal thread

// A thread that does not block the stop signals notes one here (see catch_stop_signals).
void on_stop_signal(int number) {
  g_stop_signal.store(number, std::memory_order_relaxed);
  // Restoring the default action means a second signal ends the process.
  std::signal(number, SIG_DFL);
}

#ifndef _WIN32
// Ends the process by `number` as its default action would, from a thread that blocks it: raised
// here it waits as pending, and is delivered once unblocked.
void raise_unblocked(int number) {
  // While the signal is blocked, raise leaves it pending. Unblocking then delivers it under
  // SIG_DFL, which ends the process.
  std::signal(number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, number);
  raise(number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Takes the stop signals that every blocking thread leaves pending: the first is noted, a second
// ends the process at once by its default action.
void take_stop_signals(sigset_t set) {
  int number = 0;
  // If sigwait fails, nothing is noted and the signals stay blocked.
  if (sigwait(&set, &number) != 0) return;
  g_stop_signal.store(number, std::memory_order_relaxed);
  std::signal(number, SIG_DFL);
  // The second signal of the set ends the process.
  if (sigwait(&set, &number) == 0) raise_unblocked(number);
}
#endif

}  // namespace

void catch_stop_signals() {
#ifndef _WIN32
  sigset_t set;
  sigemptyset(&set);
#endif
  for (const int number : {SIGINT, SIGTERM}) {
    // A signal this process was started to ignore (a background job, nohup) stays ignored.
    if (std::signal(number, on_stop_signal) == SIG_IGN) {
      std::signal(number, SIG_IGN);
      continue;
    }
#ifndef _WIN32
    sigaddset(&set, number);
#endif
  }
#ifndef _WIN32
  // The signals are blocked here (and so in every thread started from now on) and taken by a
  // thread of their own: no handler interrupts a poll halfway, and a signal that comes while a
  // poll is under way waits in the kernel until it is taken. The handler above stays for threads
  // that started earlier and do not block them.
  const bool caught = sigismember(&set, SIGINT) == 1 || sigismember(&set, SIGTERM) == 1;
  if (caught && pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) {
    // The set is captured by copy, so the detached thread does not depend on this frame.
    std::thread([set] { take_stop_signals(set); }).detach();
  }
#endif
}

int stop_signal() {
  return g_stop_signal.load(std::memory_order_relaxed);
}

void end_by_stop_signal(int number) {
  // The default action does not flush stdio, so pending output is written first.
  std::fflush(stdout);
#ifndef _WIN32
  raise_unblocked(number);
#else
  // Without signal masks, the default action is restored and the signal raised directly.
  std::signal(number, SIG_DFL);
  std::raise(number);
#endif
}

const char* signal_name(int number) {
  return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "a signal";
}

void install_trace() {
  orvex::agent_set_trace(trace_transaction);
}

int Context::finish(int32_t status) const {
  // A stored usage error takes precedence over any status. The verb row is looked up by name so
  // that its usage can be shown.
  if (!usage_error_.empty()) {
    const Verb* verb = nullptr;
    for (const Verb& candidate : verbs()) {
      if (verb_ == candidate.name) verb = &candidate;
    }
    return report_usage_error(verb, verb_, usage_error_, json_);
  }
  if (json_) {
    nlohmann::ordered_json out = {
        {"verb", verb_}, {"status", status}, {"status_name", status_name(status)}};
    // Fields follow verb, status and status_name. A field with one of those names overwrites it.
    for (const auto& [name, value] : fields_.items()) out[name] = value;
    std::puts(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    for (const std::string& line : lines_) std::puts(line.c_str());
    std::fflush(stdout);  // the lines before the failure, also when both go to one pipe
    if (status != 0) {
      std::fprintf(stderr, "orvexctl %s: %s (%d): %s\n", verb_.c_str(), status_name(status),
                   static_cast<int>(status), status_meaning(status));
    }
  }
  // Any nonzero status, whether from the library or the agent, gives exit code 1.
  return status == 0 ? 0 : 1;
}

}  // namespace orvexctl
