// orvexctl's frame: the verb table, what a verb gets (its arguments and where it reports), and
// the output in human form or as one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvexctl {

class Context {
 public:
  Context(std::string verb, std::vector<std::string> args, bool json, bool trace)
      : verb_(std::move(verb)), args_(std::move(args)), json_(json), trace_(trace) {}

  const std::vector<std::string>& args() const { return args_; }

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

  // --trace: what went to the library and what came back, on stderr. Tagged messages will be
  // shown decoded here; for now every traced block is a hex dump.
  void trace_bytes(const std::string& label, const void* bytes, size_t length) const;

  // Prints the outcome; returns the exit code (0 for status 0, else 1).
  int finish(int32_t status) const;

 private:
  std::string verb_;
  std::vector<std::string> args_;
  bool json_;
  bool trace_;
  std::string usage_error_;
  std::vector<std::string> lines_;
  nlohmann::ordered_json fields_ = nlohmann::ordered_json::object();
};

// One verb: `run` makes its calls, reports through the context and returns the status.
struct Verb {
  const char* name;
  const char* usage;    // its arguments, e.g. "TEXT"
  const char* summary;  // one line for `orvexctl help`
  size_t min_args;
  size_t max_args;
  int32_t (*run)(Context& context);
};

// The verb table (verbs.cpp). A new verb is one function and one row there.
const std::vector<Verb>& verbs();

// The name of a status ("AGENT_UNREACHABLE"), "OK" for 0, "AGENT_STATUS" for the agent's own.
const char* status_name(int32_t status);
const char* status_meaning(int32_t status);
// True for the statuses the library itself gives (no agent answer behind them).
bool is_library_status(int32_t status);

std::string hex(const void* bytes, size_t length);
std::string hex32(uint32_t value);  // "0x0002000A"
// Hex digits (spaces, ':' and '-' allowed between bytes) to bytes; false when malformed.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace orvexctl
