// The verbs. Each is one function that calls the library through its public header and reports
// through the context; the table at the end lists them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "tools/orvexctl/cli.h"

namespace orvexctl {

namespace {

int32_t verb_probe(Context& c) {
  const int32_t status = Orvex_Probe();
  if (status == 0) c.say("agent reachable");
  return status;
}

int32_t verb_version(Context& c) {
  uint32_t first = 0, second = 0;
  const int32_t status = Orvex_Version(&first, &second);
  const int32_t library = Orvex_LibVersion();
  if (status == 0) {
    c.say("agent version words: " + hex32(first) + " " + hex32(second));
    c.field("first", hex32(first));
    c.field("second", hex32(second));
  }
  c.say("library interface version: " + std::to_string(library));
  c.field("library", library);
  return status;
}

int32_t verb_post(Context& c) {
  const std::string& text = c.args()[0];
  c.trace_bytes("post text with its terminator", text.c_str(), text.size() + 1);
  const int32_t status = Orvex_Post(text.c_str());
  if (status == 0) c.say("posted " + std::to_string(text.size() + 1) + " bytes");
  return status;
}

// The record: a 28-byte head (zero but for the data length at offset 24), then the data; the
// reply overwrites it from its first byte with up to ORVEX_REQUEST_ROOM bytes.
int32_t verb_request(Context& c) {
  std::vector<uint8_t> data;
  if (!parse_hex(c.args()[0], &data)) return c.usage_error("HEXBYTES must be pairs of hex digits");
  std::vector<uint8_t> record(
      std::max<size_t>(ORVEX_REQUEST_ROOM, ORVEX_REQUEST_HEAD + data.size()), 0);
  const auto length = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) {
    record[ORVEX_REQUEST_LENGTH_OFFSET + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  std::copy(data.begin(), data.end(), record.begin() + ORVEX_REQUEST_HEAD);
  c.trace_bytes("request record", record.data(), ORVEX_REQUEST_HEAD + data.size());

  const int32_t status = Orvex_Request(record.data());
  if (is_library_status(status)) return status;  // nothing came back into the record
  uint32_t reply_length = 0;
  for (int i = 0; i < 4; ++i) {
    reply_length |= uint32_t{record[ORVEX_REQUEST_LENGTH_OFFSET + i]} << (8 * i);
  }
  const size_t shown = std::min<size_t>(reply_length, ORVEX_REQUEST_ROOM - ORVEX_REQUEST_HEAD);
  c.trace_bytes("reply record", record.data(), ORVEX_REQUEST_HEAD + shown);
  const std::string head = hex(record.data(), ORVEX_REQUEST_HEAD);
  const std::string reply_data = hex(record.data() + ORVEX_REQUEST_HEAD, shown);
  c.say("reply head: " + head);
  c.say("reply data (" + std::to_string(shown) + " bytes): " + reply_data);
  c.field("head", head);
  c.field("length", reply_length);
  c.field("data", reply_data);
  return status;
}

int32_t verb_help(Context& c) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  c.say("usage: orvexctl [--json] [--trace] VERB [ARGS]");
  c.say("verbs:");
  for (const Verb& verb : verbs()) {
    const std::string call = std::string(verb.name) + (*verb.usage ? " " : "") + verb.usage;
    std::string line = "  " + call;
    line.append(line.size() < 24 ? 24 - line.size() : 1, ' ');
    c.say(line + verb.summary);
    list.push_back({{"verb", verb.name}, {"usage", call}, {"summary", verb.summary}});
  }
  c.say("options: --json prints one JSON object; --trace shows what goes to the agent.");
  c.say("Exit code 0 when the status is 0, else 1 (2 for a usage error).");
  c.field("verbs", list);
  return 0;
}

}  // namespace

const std::vector<Verb>& verbs() {
  static const std::vector<Verb> kVerbs = {
      {"help", "", "list the verbs", 0, 0, verb_help},
      {"probe", "", "announce this process to the agent: is it reachable?", 0, 0, verb_probe},
      {"version", "", "the agent's two version words and the library's version", 0, 0,
       verb_version},
      {"post", "TEXT", "send a text to the agent", 1, 1, verb_post},
      {"request", "HEXBYTES", "send a request record with these data bytes; show the reply", 1, 1,
       verb_request},
  };
  return kVerbs;
}

}  // namespace orvexctl
