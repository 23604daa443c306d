// orvexctl's frame: the verb table, what a verb gets (its arguments and where it reports), and
// the output in human form or as one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  bool json() const { return json_; }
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

  // A malformed argument: finish() prints `message` (which should name the argument and say what
  // is wrong with it) and exits with 2; the status is not shown.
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
  // More for `orvexctl VERB --help`: what the verb does, its options, an example. Optional.
  const char* help = "";
};

// `orvexctl VERB --help` and `orvexctl help VERB`: usage, summary, options and the help text.
std::string help_text(const Verb& verb);

// Reports a usage error and returns the exit code 2: the message and the verb's usage on standard
// error and, with --json, one JSON object on standard output so that scripts always find one:
//   {"verb": VERB or null, "status": null, "status_name": "USAGE_ERROR", "error": MESSAGE,
//    "usage": "orvexctl VERB ARGS"}
// `verb` may be null (no verb, or an unknown one: `name` is then what was given, or empty).
int report_usage_error(const Verb* verb, const std::string& name, const std::string& message,
                       bool json);

// The reason a verb's word count is wrong ("takes no arguments; got \"extra\""), or "".
std::string argument_count_error(const Verb& verb, const std::vector<std::string>& args);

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
// its two's complement). False when malformed or out of range; `why`, when given, then says
// which ("is not a number ...", "is out of range ...").
bool parse_u32(const std::string& text, uint32_t* value, std::string* why = nullptr);
// The usage error for a number argument `what` ("SESSION") given as `text`, e.g.
// "SESSION \"4294967296\" is out of range: ...". For `Context::usage_error`.
std::string number_error(const std::string& what, const std::string& text);
// Overwrites a buffer that held a password, in a way the compiler keeps.
void wipe(std::vector<char>* buffer);
// One line of standard input as a password (line end taken off); false with `why` set when it is
// empty or too long (the caller adds what to do instead, which depends on the verb).
bool read_secret_line(std::vector<char>* secret, std::string* why);

// Bytes from the agent (or the user) made safe for a terminal: printable ASCII and well-formed
// UTF-8 stay; control characters, bytes that are not UTF-8 and C1 controls become \xNN (\n, \r,
// \t by name), and a backslash is doubled. With a `quote` character, that character is escaped
// too. JSON output needs none of this: the JSON writer escapes and replaces by itself.
std::string printable(std::string_view bytes, char quote = 0);
// printable() inside double quotes: "alice", "M\x01\xAB".
std::string in_quotes(std::string_view bytes);

// SIGINT and SIGTERM ask a long-running verb (poll --watch) to stop: from this call on, the first
// of them is noted for stop_signal() and its default action restored, so that a second one ends
// the process at once.
void catch_stop_signals();
// The signal that asked to stop (SIGINT or SIGTERM), or 0.
int stop_signal();
// Ends the process by `number`, the signal that asked to stop, as it would have without being
// caught.
void end_by_stop_signal(int number);
// Its name ("SIGINT"), for the output.
const char* signal_name(int number);

// --trace: installs the agent link's transaction hook, which prints every request and reply to
// standard error (tagged messages decoded, with passwords hidden; other operations in hex).
void install_trace();

}  // namespace orvexctl
