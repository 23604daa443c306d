/*
 * Reads a JSON scenario document into a Scenario, checking every value as it goes. load_scenario
 * reads the file, parse_scenario parses the JSON, and apply_document walks the top-level keys,
 * handing nested objects to rule, session, state, window and async_settings, which in turn use the
 * shared value checks: number, u32, word, status_word, text and hex_bytes. Any bad value or
 * unknown key throws through fail, and parse_scenario turns that exception into an error string
 * naming the path to the value. The scenario_* functions expose the same checks to the families'
 * parser.
 */
#include "tools/agentsim/scenario.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "agentlink/agentlink.h"
#include "tools/agentsim/families.h"

namespace agentsim {

namespace {

using nlohmann::json;

// The message takes the form "where: what", where "where" is the dotted path built by the callers,
// such as "state.sessions[0].sess".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// A number, given either as a JSON integer or as a string in decimal or 0x hexadecimal.
int64_t number(const json& value, const std::string& where, int64_t low, int64_t high) {
  int64_t n = 0;
  // Unsigned JSON integers above INT64_MAX are rejected here, before they could turn negative in
  // the cast.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > uint64_t{INT64_MAX}) fail(where, "out of range");
    n = static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<int64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      // Base 0 reads "42" as decimal, "0x2A" as hexadecimal and also reads a leading 0 as octal,
      // so "010" is 8; text stoll cannot read, including values beyond its range, is reported as
      // not a number.
      n = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
      fail(where, "not a number: \"" + text + "\"");
    }
    // Trailing characters are rejected: "12ms" stops after two characters and fails.
    if (used != text.size()) fail(where, "not a number: \"" + text + "\"");
  } else {
    fail(where, "expected a number");
  }
  if (n < low || n > high) fail(where, "out of range");
  return n;
}

uint32_t u32(const json& value, const std::string& where) {
  return static_cast<uint32_t>(number(value, where, 0, UINT32_MAX));
}

// Status words are 32-bit; 0x... spellings of negative values (0xFFFFFFFF) are taken as such.
int32_t status_word(const json& value, const std::string& where) {
  // The range admits both spellings of a word, and the double cast folds them: 0xFFFFFFFF
  // (4294967295) becomes -1.
  const int64_t n = number(value, where, INT32_MIN, UINT32_MAX);
  const auto status = static_cast<int32_t>(static_cast<uint32_t>(n));
  // The check follows the folding, so 0xFFFFFF9A (4294967194) is rejected just as -102 is.
  if (status == orvex::kAgentNoReply) fail(where, "an agent never answers -102");
  return status;
}

// A 32-bit word written signed or unsigned: -1 and 0xFFFFFFFF are the same word.
uint32_t word(const json& value, const std::string& where) {
  // The same folding as status_word, kept unsigned: -1 gives 0xFFFFFFFF.
  return static_cast<uint32_t>(number(value, where, INT32_MIN, UINT32_MAX));
}

bool boolean(const json& value, const std::string& where) {
  if (!value.is_boolean()) fail(where, "expected true or false");
  return value.get<bool>();
}

std::string text(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where, "expected a string");
  return value.get<std::string>();
}

std::vector<uint8_t> hex_bytes(const json& value, const std::string& where) {
  std::string digits;
  for (char c : text(value, where)) {
    // Spaces, colons and dashes are separators only, so "0a:FF" and "0aff" both give the bytes
    // 0x0A 0xFF; an empty string gives no bytes.
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) fail(where, "not hexadecimal");
    digits += c;
  }
  if (digits.size() % 2 != 0) fail(where, "odd number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void expect_object(const json& value, const std::string& where) {
  if (!value.is_object()) fail(where, "expected an object");
}

Rule rule(const json& value, const std::string& where) {
  expect_object(value, where);
  Rule r;
  // Keys left out keep Rule's defaults; each key given overwrites one field.
  for (const auto& [key, item] : value.items()) {
    const std::string at = where + "." + key;
    if (key == "status") {
      r.status = status_word(item, at);
    } else if (key == "delay_ms") {
      r.delay_ms = u32(item, at);
    } else if (key == "reply_hex") {
      r.reply = hex_bytes(item, at);
    } else if (key == "reply_size") {
      r.reply_size = u32(item, at);
    } else if (key == "length_word") {
      r.length_word = u32(item, at);
    } else if (key == "pipe_cut") {
      r.pipe_cut = u32(item, at);
    } else if (key == "empty_reply") {
      r.empty_reply = boolean(item, at);
    } else if (key == "malformed_reply") {
      r.malformed_reply = boolean(item, at);
    } else {
      fail(at, "unknown key");
    }
  }
  return r;
}

std::map<uint32_t, Rule> rules(const json& value, const std::string& where) {
  expect_object(value, where);
  std::map<uint32_t, Rule> out;
  for (const auto& [key, item] : value.items()) {
    const std::string at = where + "." + key;
    // Object keys are always strings, so each goes through the number check: "700" and "0x2BC"
    // name the same op, and the one seen later in the object's iteration replaces the other.
    out[u32(json(key), at)] = rule(item, at);
  }
  return out;
}

// A machine identifier: X$ followed by hex digits is the binary form (X, '$', then the bytes);
// anything else is sent as the text it is.
std::string maid(const json& value, const std::string& where) {
  const std::string given = text(value, where);
  // Any first character followed by '$' takes the binary form: "A$0102" becomes 'A', '$' and the
  // bytes 0x01 0x02; the rest must then be valid hex.
  if (given.size() < 2 || given[1] != '$') return given;
  const std::vector<uint8_t> bytes = hex_bytes(json(given.substr(2)), where);
  return given.substr(0, 2) + std::string(bytes.begin(), bytes.end());
}

Session session(const json& value, const std::string& where) {
  expect_object(value, where);
  // Checked before the walk, so a session without "sess" fails even if every other key is good.
  if (!value.contains("sess")) fail(where, "a session needs its number \"sess\"");
  Session s;
  for (const auto& [key, item] : value.items()) {
    const std::string at = where + "." + key;
    if (key == "sess") {
      // Read with word, so a session number may be written negative.
      s.sess = word(item, at);
    } else if (key == "srvr") {
      s.srvr = u32(item, at);
    } else if (key == "user") {
      s.user = text(item, at);
    } else if (key == "host") {
      s.host = text(item, at);
    } else if (key == "zone") {
      s.zone = text(item, at);
    } else if (key == "maid") {
      s.maid = maid(item, at);
    } else if (key == "flag") {
      s.flag = u32(item, at);
    } else if (key == "addr") {
      s.addr = u32(item, at);
    } else if (key == "link") {
      s.link = u32(item, at);
    } else if (key == "stat") {
      s.stat = u32(item, at);
    } else if (key == "trst") {
      s.trst = u32(item, at);
    } else if (key == "logon_status") {
      s.logon_status = status_word(item, at);
    } else if (key == "server_name") {
      s.server_name = text(item, at);
      // The name is limited to 255 characters.
      if (s.server_name.size() > 255) fail(at, "at most 255 characters");
    } else if (key == "remote_status") {
      s.remote_status = status_word(item, at);
    } else if (key == "remote") {
      const std::string answer = text(item, at);
      if (answer == "record") {
        s.remote = RemoteAnswer::kRecord;
      } else if (answer == "wrong_kind") {
        s.remote = RemoteAnswer::kWrongKind;
      } else if (answer == "short") {
        s.remote = RemoteAnswer::kShort;
      } else {
        fail(at, "expected record, wrong_kind or short");
      }
    } else if (key == "remote_raw") {
      expect_object(item, at);
      for (const auto& [selector, bytes] : item.items()) {
        s.remote_raw[u32(json(selector), at + "." + selector)] =
            hex_bytes(bytes, at + "." + selector);
      }
    } else {
      fail(at, "unknown key");
    }
  }
  return s;
}

// A two-member object such as {"flag": 1, "mask": 2}: calls `member` for each key.
template <class Member>
void members(const json& value, const std::string& where, Member&& member) {
  expect_object(value, where);
  for (const auto& [key, item] : value.items()) {
    // The callback returns false for a key it does not know, and that becomes an unknown-key
    // failure at the key's path.
    if (!member(key, item, where + "." + key)) fail(where + "." + key, "unknown key");
  }
}

void state(const json& value, Model* m) {
  members(value, "state", [m](const std::string& key, const json& item, const std::string& at) {
    if (key == "vers") {
      m->vers = u32(item, at);
    } else if (key == "svrs") {
      m->svrs = u32(item, at);
    } else if (key == "transport") {
      members(item, at, [m](const std::string& k, const json& v, const std::string& a) {
        if (k == "trns") {
          m->transport = u32(v, a);
        } else if (k == "flag") {
          m->transport_flag = u32(v, a);
        } else if (k == "host") {
          m->transport_host = text(v, a);
        } else {
          return false;
        }
        return true;
      });
    } else if (key == "options") {
      members(item, at, [m](const std::string& k, const json& v, const std::string& a) {
        if (k == "flag") {
          m->option_flag = u32(v, a);
        } else if (k == "mask") {
          m->option_mask = u32(v, a);
        } else {
          return false;
        }
        return true;
      });
    } else if (key == "messages") {
      expect_object(item, at);
      for (const auto& [number, texts] : item.items()) {
        // operator[] creates the entry on first sight; any of "msgs" and "msgc" left out keeps
        // Message's default.
        Message& message = m->messages[u32(json(number), at + "." + number)];
        members(texts, at + "." + number,
                [&message](const std::string& k, const json& v, const std::string& a) {
                  if (k == "msgs") {
                    message.msgs = text(v, a);
                  } else if (k == "msgc") {
                    message.msgc = text(v, a);
                  } else {
                    return false;
                  }
                  return true;
                });
      }
    } else if (key == "unknown_message_status") {
      m->unknown_message_status = status_word(item, at);
    } else if (key == "lock") {
      m->lock = word(item, at);
    } else if (key == "prompt") {
      members(item, at, [m](const std::string& k, const json& v, const std::string& a) {
        if (k == "name") {
          m->prompt_name = text(v, a);
        } else if (k == "pass") {
          m->prompt_pass = text(v, a);
        } else {
          return false;
        }
        return true;
      });
    } else if (key == "sessions") {
      if (!item.is_array()) fail(at, "expected a list of sessions");
      // The list replaces whatever sessions the model held before rather than adding to them.
      m->sessions.clear();
      for (size_t i = 0; i < item.size(); ++i) {
        m->sessions.push_back(session(item[i], at + "[" + std::to_string(i) + "]"));
      }
    } else if (parse_family_state(key, item, at, &m->families)) {
      // poll, time, audit, prefs and hostinfo: read in families_scenario.cpp
    } else if (key == "no_session_status") {
      m->no_session_status = status_word(item, at);
      // Zero is refused because it is the status that ends every session walk.
      if (m->no_session_status == 0) fail(at, "must not be 0: it ends every session walk");
    } else if (key == "endless_sessions") {
      m->endless_sessions = boolean(item, at);
    } else {
      return false;
    }
    return true;
  });
}

void window(const json& value, Scenario* s) {
  expect_object(value, "window");
  for (const auto& [key, item] : value.items()) {
    const std::string at = "window." + key;
    if (key == "answer") {
      const std::string answer = text(item, at);
      if (answer == "ready") {
        s->window = WindowAnswer::kReady;
      } else if (answer == "refuse") {
        s->window = WindowAnswer::kRefuse;
      } else if (answer == "none") {
        s->window = WindowAnswer::kNone;
      } else {
        fail(at, "expected ready, refuse or none");
      }
    } else if (key == "not_yet_count") {
      s->not_yet_count = u32(item, at);
    } else if (key == "ready_count") {
      s->ready_count = u32(item, at);
    } else if (key == "ready_value") {
      // Kept as a 64-bit number without folding, so here -1 and 0xFFFFFFFF remain different
      // values.
      s->ready_value = number(item, at, INT32_MIN, UINT32_MAX);
    } else if (key == "not_yet_value") {
      s->not_yet_value = number(item, at, INT32_MIN, UINT32_MAX);
    } else {
      fail(at, "unknown key");
    }
  }
}

void async_settings(const json& value, AsyncSettings* a) {
  members(value, "async", [a](const std::string& key, const json& item, const std::string& at) {
    if (key == "delay_ms") {
      a->delay_ms = u32(item, at);
    } else if (key == "not_ready") {
      a->not_ready = u32(item, at);
    } else if (key == "event") {
      const std::string when = text(item, at);
      if (when == "when_ready") {
        a->event = AsyncEvent::kWhenReady;
      } else if (when == "at_once") {
        a->event = AsyncEvent::kAtOnce;
      } else if (when == "never") {
        a->event = AsyncEvent::kNever;
      } else {
        fail(at, "expected when_ready, at_once or never");
      }
    } else {
      return false;
    }
    return true;
  });
}

// Values are written into the existing Scenario, so fields the document leaves out keep their
// earlier values, and main's command-line mode and suffix are applied afterwards over them.
void apply_document(const json& doc, Scenario* s) {
  expect_object(doc, "scenario");
  for (const auto& [key, item] : doc.items()) {
    if (key == "mode") {
      if (!parse_mode(text(item, key), &s->mode)) fail(key, "expected desktop or service");
    } else if (key == "suffix") {
      s->suffix = text(item, key);
    } else if (key == "pipe") {
      s->pipe = boolean(item, key);
    } else if (key == "brokered_pipe") {
      s->brokered_pipe = boolean(item, key);
    } else if (key == "shared_memory") {
      s->shared_memory = boolean(item, key);
    } else if (key == "pipe_threads") {
      // Between 1 and 64 threads; 0 is refused.
      s->pipe_threads = static_cast<unsigned>(number(item, key, 1, 64));
    } else if (key == "window") {
      window(item, s);
    } else if (key == "keep_startup_event") {
      s->keep_startup_event = boolean(item, key);
    } else if (key == "never_ready") {
      s->never_ready = boolean(item, key);
    } else if (key == "version") {
      // Must be an array of exactly two words.
      if (!item.is_array() || item.size() != 2) fail(key, "expected two words");
      s->version[0] = u32(item[0], "version[0]");
      s->version[1] = u32(item[1], "version[1]");
    } else if (key == "unknown_status") {
      s->unknown_status = status_word(item, key);
    } else if (key == "ops") {
      s->ops = rules(item, key);
    } else if (key == "events") {
      s->events = rules(item, key);
    } else if (key == "state") {
      state(item, &s->state);
    } else if (key == "async") {
      async_settings(item, &s->async);
    } else if (key == "hostile") {
      if (!parse_hostile(text(item, key), &s->hostile)) fail(key, "unknown hostile mode");
    } else {
      fail(key, "unknown key");
    }
  }
}

}  // namespace

// Matching is exact and case-sensitive; on any other text the mode is left unchanged and false is
// returned.
bool parse_mode(const std::string& text, Mode* mode) {
  if (text == "desktop") {
    *mode = Mode::kDesktop;
  } else if (text == "service") {
    *mode = Mode::kService;
  } else {
    return false;
  }
  return true;
}

bool parse_scenario(const std::string& text, Scenario* scenario, std::string* error) {
  try {
    // When a key fails, the keys before it have already been written into the scenario.
    apply_document(json::parse(text), scenario);
    return true;
  } catch (const std::exception& e) {
    // The error is the "where: what" message from fail or nlohmann's parse error.
    if (error) *error = e.what();
    return false;
  }
}

bool load_scenario(const std::string& path, Scenario* scenario, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  // The whole file is read as bytes, with no newline translation, before parsing.
  text << in.rdbuf();
  if (!parse_scenario(text.str(), scenario, error)) {
    // The path is prefixed to the message, giving "path: where: what".
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

// The value checks, for the families' keys (families.h).
uint32_t scenario_word(const json& value, const std::string& where) {
  // Thin wrappers over the checks in the anonymous namespace, so the families' keys follow the
  // same ranges, folding and error format as every other key.
  return word(value, where);
}
int32_t scenario_status(const json& value, const std::string& where) {
  return status_word(value, where);
}
std::string scenario_text(const json& value, const std::string& where) {
  return text(value, where);
}
std::vector<uint8_t> scenario_hex(const json& value, const std::string& where) {
  return hex_bytes(value, where);
}
void scenario_object(const json& value, const std::string& where) {
  expect_object(value, where);
}
void scenario_fail(const std::string& where, const std::string& what) {
  fail(where, what);
}

}  // namespace agentsim
