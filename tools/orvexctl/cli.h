// orvexctl's frame: the verb table, what a verb gets (its arguments and where it reports), and
// the output in human form or as one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvexctl {

class Context {
 public:
  // `options`: the verb's own options that were given ("--ex" -> "", "--user" -> its value).
  Context(std::string verb, std::vector<std::string> args,
          std::map<std::string, std::string> options, bool json)
      : verb_(std::move(verb)), args_(std::move(args)), options_(std::move(options)), json_(json) {}

  // The positional arguments (the verb's options taken out).
  const std::vector<std::string>& args() const { return args_; }
  bool has(const std::string& option) const { return options_.count(option) != 0; }
  std::optional<std::string> option(const std::string& name) const {
    const auto found = options_.find(name);
    if (found == options_.end()) return std::nullopt;
    return found->second;
  }

  // A result: a line of human output and, for --json, a named field.
  void say(const std::string& line) { lines_.push_back(line); }
  void field(const std::string& name, nlohmann::ordered_json value) {
    fields_[name] = std::move(value);
  }

  // A malformed argument: finish() prints `message` and exits with 2; the status is not shown.
  int32_t usage_error(const std::string& message) {
    usage_error_ = message;
    return 0;
  }

  // Prints the outcome; returns the exit code (0 for status 0, else 1).
  int finish(int32_t status) const;

 private:
  std::string verb_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> options_;
  bool json_;
  std::string usage_error_;
  std::vector<std::string> lines_;
  nlohmann::ordered_json fields_ = nlohmann::ordered_json::object();
};

// One verb: `run` makes its calls, reports through the context and returns the status.
struct Verb {
  const char* name;
  const char* usage;    // its arguments, e.g. "TEXT"
  const char* summary;  // one line for `orvexctl help`
  size_t min_args;      // positional arguments
  size_t max_args;
  int32_t (*run)(Context& context);
  // The verb's own options, space-separated; a trailing '=' marks one that takes a value
  // ("--ex", "--user= --password-stdin"). Anything else that starts with '-' (and is not a
  // negative number) is a usage error.
  const char* options = "";
};

// Splits a verb's words into positional arguments and its options. False, with `error` set, for
// an option the verb does not take or one that lacks its value.
bool split_options(const Verb& verb, const std::vector<std::string>& words,
                   std::vector<std::string>* args, std::map<std::string, std::string>* options,
                   std::string* error);

// The verb table (verbs.cpp). A new verb is one function and one row there.
const std::vector<Verb>& verbs();

// Verbs with a source of their own.
int32_t verb_status(Context& context);  // verbs_status.cpp

// The name of a status ("AGENT_UNREACHABLE"), "OK" for 0, "AGENT_STATUS" for the agent's own.
const char* status_name(int32_t status);
const char* status_meaning(int32_t status);
// True for the statuses the library itself gives (no agent answer behind them).
bool is_library_status(int32_t status);

std::string hex(const void* bytes, size_t length);
std::string hex32(uint32_t value);  // "0x0002000A"
// Hex digits (spaces, ':' and '-' allowed between bytes) to bytes; false when malformed.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes);
// A 32-bit number: decimal, 0x hexadecimal, or a negative decimal down to -2147483648 (taken as
// its two's complement). False when malformed or out of range.
bool parse_u32(const std::string& text, uint32_t* value);

// --trace: installs the agent link's transaction hook, which prints every request and reply to
// standard error (tagged messages decoded, with passwords hidden; other operations in hex).
void install_trace();

}  // namespace orvexctl
