// The verbs of the poll, time, audit, preference, host information, server page and launch
// families. Each calls the library through its public header and reports through the context.
#include "tools/orvexctl/verbs_families.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "orvex/orvex.h"

namespace orvexctl {

namespace {

// A selector: exactly four characters, whose bytes in memory are the selector.
bool parse_selector(const std::string& text, uint32_t* selector) {
  // The four bytes are copied as they are, so the number depends on byte order: on a little-endian
  // machine "osvr" gives 0x7276736F.
  if (text.size() != 4) return false;
  std::memcpy(selector, text.data(), 4);
  return true;
}

bool parse_session(const std::string& text, uint32_t* session) {
  // "all" stands for every session; any other text must pass parse_u32.
  if (text == "all") {
    *session = ORVEX_ALL_SESSIONS;
    return true;
  }
  return parse_u32(text, session);
}

// The usage errors of a SESSION and a SELECTOR argument.
std::string session_error(const std::string& text) {
  return number_error("SESSION", text) + ", nor \"all\"";
}
std::string selector_error(const std::string& text) {
  return "SELECTOR " + in_quotes(text) + " is not four characters (such as \"osvr\")";
}

// ---- Poll ----

using Json = nlohmann::ordered_json;

// The low two bits of state equal to 1 mean the server is up, and bit 2 is full_changed. For
// example, state 5 gives up and full_changed, and state 3 gives down. The name is cut by
// name_length rather than at a NUL.
Json poll_fields(const OrvexPollRecord& r) {
  return Json{{"state", r.state},
              {"server_up", (r.state & 3) == 1},
              {"full_changed", (r.state & 4) != 0},
              {"derr", r.derr},
              {"time", r.time},
              {"gmto", static_cast<int32_t>(r.gmto)},
              {"free", r.free},
              {"vers", hex32(r.vers)},
              {"name", std::string(r.name, r.name_length)},
              {"keys", r.keys},
              {"curu", r.curu},
              {"maxu", r.maxu},
              {"full", r.full}};
}

// A field for a human line: the server's name (the agent's bytes) quoted and made printable; the
// other strings are the tool's own hex words.
std::string field_text(const std::string& name, const Json& value) {
  // Numbers and booleans are dumped as JSON. Of the strings, only the name is quoted and made
  // printable.
  if (!value.is_string()) return value.dump();
  return name == "name" ? in_quotes(value.get<std::string>()) : value.get<std::string>();
}

// "name=value" for every field, or only those that differ from `before`.
std::string poll_line(const Json& now, const Json* before) {
  std::string line;
  // Ordered JSON iterates in insertion order, so lines follow the field order of poll_fields.
  for (const auto& [name, value] : now.items()) {
    // before also comes from poll_fields, so every key of now exists in it. With nothing
    // differing, the line reads "no change".
    if (before != nullptr && (*before)[name] == value) continue;
    if (!line.empty()) line += ", ";
    line += name + " " + field_text(name, value);
  }
  return line.empty() ? "no change" : line;
}

}  // namespace

namespace {

// The pause between two polls of a watch, cut short by a stop signal.
void pause_unless_stopped() {
  // Twenty slices of 50 ms make one second. The signal is checked between slices, so a stop ends
  // the pause within about 50 ms.
  constexpr int kSlices = 20;
  for (int i = 0; i < kSlices && stop_signal() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kSlices));
  }
}

}  // namespace

// poll: once; --watch: every second, showing what changed (--count N polls, else until stopped
// by SIGINT or SIGTERM, after which the closing object still comes).
int32_t verb_poll(Context& c) {
  const bool watch = c.has("--watch");
  // A count of 0 means poll until stopped. A one-shot poll uses 1.
  uint32_t count = watch ? 0 : 1;
  // --count is accepted only with --watch and must be at least 1.
  if (const auto given = c.option("--count")) {
    if (!watch) return c.usage_error("--count goes with --watch (poll --watch --count N)");
    if (!parse_u32(*given, &count)) return c.usage_error(number_error("N", *given));
    if (count == 0) return c.usage_error("N must be at least 1");
  }
  // Signal handlers are installed only for a watch.
  if (watch) catch_stop_signals();
  OrvexPollRecord record;
  // The record is zeroed before the first poll, so unset fields read as 0.
  std::memset(&record, 0, sizeof record);
  Json previous;
  int32_t status = 0;
  for (uint32_t i = 1; count == 0 || i <= count; ++i) {
    // The pause comes only between polls, never before the first one.
    if (i > 1) pause_unless_stopped();
    if (stop_signal() != 0) break;
    KeyPoll(&record);
    status = record.status;
    // A one-shot poll leaves after one KeyPoll and is reported after the loop.
    if (!watch) break;
    // Each poll as it comes: a line, or with --json one object per line.
    Json now = poll_fields(record);
    if (c.json()) {
      // A failed poll carries only its number and status. dump(-1, …, replace) writes one line and
      // replaces invalid UTF-8 instead of throwing.
      Json line = {{"poll", i}, {"status", status}};
      if (status == 0) line.update(now);
      std::puts(line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    } else if (status != 0) {
      std::printf("poll %u: %s (%d)\n", i, status_name(status), static_cast<int>(status));
    } else {
      // The first successful poll shows every field, and later ones show only the differences.
      // previous changes only on success, so a failed poll in between does not reset the
      // comparison.
      std::printf("poll %u: %s\n", i,
                  poll_line(now, previous.is_null() ? nullptr : &previous).c_str());
      previous = now;
    }
    // Flushing after each poll lets a pipe or log see each line as it happens.
    std::fflush(stdout);
  }
  // A stop is reported as a field and, without --json, on stderr. The returned status stays that
  // of the last poll.
  if (stop_signal() != 0) {
    c.field("signal", signal_name(stop_signal()));
    if (!c.json()) std::fprintf(stderr, "stopped by %s\n", signal_name(stop_signal()));
  }
  // Only a successful one-shot poll prints the summary and one field per value.
  if (!watch && status == 0) {
    const Json fields = poll_fields(record);
    c.say("server " + std::string((record.state & 3) == 1 ? "up" : "down") + ", " +
          poll_line(fields, nullptr));
    for (const auto& [name, value] : fields.items()) c.field(name, value);
  }
  return status;
}

// ---- Time ----

// time: the three values; time sync [--mode N]: synchronise, then the difference and offset.
int32_t verb_time(Context& c) {
  const auto& args = c.args();
  int32_t diff = 0, offs = 0, last = 0;
  if (args.empty()) {
    const int32_t status = KeyTimeInfo(&diff, &offs, &last);
    if (status == 0) {
      c.say("difference " + std::to_string(diff) + ", offset " + std::to_string(offs) + ", last " +
            std::to_string(last));
      c.field("diff", diff);
      c.field("offs", offs);
      c.field("last", last);
    }
    return status;
  }
  // The only accepted argument is the single word "sync".
  if (args[0] != "sync" || args.size() != 1) return c.usage_error("expected: time, or time sync");
  const auto mode_text = c.option("--mode");
  // The default mode is 1. KeyTimeSyncEx is called only when --mode is given; otherwise
  // KeyTimeSync is used.
  uint32_t mode = 1;
  if (mode_text && !parse_u32(*mode_text, &mode)) {
    return c.usage_error(number_error("N", *mode_text));
  }
  const int32_t status = mode_text ? KeyTimeSyncEx(&diff, &offs, static_cast<int32_t>(mode))
                                   : KeyTimeSync(&diff, &offs);
  // The values come from a reading after the sync, whatever it answered.
  c.say(std::string(status == 0 ? "synchronised" : "synchronisation failed") + "; difference " +
        std::to_string(diff) + ", offset " + std::to_string(offs));
  c.field("diff", diff);
  c.field("offs", offs);
  return status;
}

// ---- Audit ----

namespace {

int32_t audit_info(Context& c) {
  // The cookie is passed in and read back; it is 0 unless --cookie gives one.
  int32_t cookie = 0;
  if (const auto given = c.option("--cookie")) {
    uint32_t value = 0;
    if (!parse_u32(*given, &value)) return c.usage_error(number_error("--cookie", *given));
    // Values above INT32_MAX become negative through the cast.
    cookie = static_cast<int32_t>(value);
  }
  std::vector<char> text(ORVEX_MESSAGE_SIZE, '\0');
  const int32_t status = KeyAuditInfo(&cookie, text.data(), static_cast<int32_t>(text.size()));
  if (status == 0) {
    c.say("cookie " + std::to_string(cookie) + ", text " + in_quotes(text.data()));
    c.field("cookie", cookie);
    c.field("text", std::string(text.data()));
  }
  return status;
}

int32_t audit_control(Context& c) {
  const auto& args = c.args();
  uint32_t action = 0, threshold = 0;
  if (args.size() != 3) return c.usage_error("expected: audit control ACTION THRESHOLD");
  if (!parse_u32(args[1], &action)) return c.usage_error(number_error("ACTION", args[1]));
  if (!parse_u32(args[2], &threshold)) return c.usage_error(number_error("THRESHOLD", args[2]));
  const int32_t status =
      KeyAuditControl(static_cast<int32_t>(action), static_cast<int32_t>(threshold));
  if (status == 0)
    c.say("action " + std::to_string(action) + ", threshold " +
          std::to_string(static_cast<int32_t>(threshold)) + " sent");
  return status;
}

int32_t audit_list(Context& c) {
  const auto& args = c.args();
  uint32_t selector = 0;
  if (args.size() != 2) {
    return c.usage_error("expected: audit list SELECTOR [--key HEX] [--request HEX]");
  }
  if (!parse_u32(args[1], &selector)) return c.usage_error(number_error("SELECTOR", args[1]));
  std::vector<uint8_t> key, request;
  if (const auto k = c.option("--key")) {
    // The key block starts with its own size, that byte included.
    std::vector<uint8_t> body;
    if (!parse_hex(*k, &body)) return c.usage_error("--key " + in_quotes(*k) + " is not hex bytes");
    // At most 254 bytes, so the size byte (body plus one) fits in a uint8_t. For example, "0A0B"
    // becomes {3, 0x0A, 0x0B}.
    if (body.size() > 254) return c.usage_error("--key has more than 254 bytes");
    key.push_back(static_cast<uint8_t>(body.size() + 1));
    key.insert(key.end(), body.begin(), body.end());
  }
  if (const auto r = c.option("--request")) {
    if (!parse_hex(*r, &request)) {
      return c.usage_error("--request " + in_quotes(*r) + " is not hex bytes");
    }
  }
  // Ask for the length first, then fetch that much.
  int32_t length = 1;
  // The first call passes no buffer and only learns the length.
  int32_t status = KeyAuditList(static_cast<int32_t>(selector), key.empty() ? nullptr : key.data(),
                                request.empty() ? nullptr : request.data(),
                                static_cast<int32_t>(request.size()), nullptr, &length);
  if (status != 0) return status;
  // The buffer gets one byte more than reported, and a negative length counts as 0. length is then
  // set to the buffer size for the second call.
  std::vector<uint8_t> response(static_cast<size_t>(length > 0 ? length : 0) + 1);
  length = static_cast<int32_t>(response.size());
  status = KeyAuditList(static_cast<int32_t>(selector), key.empty() ? nullptr : key.data(),
                        request.empty() ? nullptr : request.data(),
                        static_cast<int32_t>(request.size()), response.data(), &length);
  if (status == 0) {
    // Only the returned length of the response is printed, not the spare byte.
    const std::string bytes = hex(response.data(), static_cast<size_t>(length));
    c.say("list " + std::to_string(selector) + " (" + std::to_string(length) + " bytes): " + bytes);
    c.field("length", length);
    c.field("response", bytes);
  }
  return status;
}

// Runs the job on a thread of its own so that the wait can be shown while it lasts.
int32_t audit_offline(Context& c) {
  const auto& args = c.args();
  if (args.size() > 2) return c.usage_error("expected: audit offline [NAME] [--flags N] ...");
  const std::string name = args.size() == 2 ? args[1] : "";
  uint32_t flags = 0;
  if (const auto f = c.option("--flags"); f && !parse_u32(*f, &flags)) {
    return c.usage_error(number_error("--flags", *f));
  }
  std::vector<uint32_t> tags;
  if (const auto t = c.option("--tags")) {
    std::string list = *t;
    // Splits the text on commas; the loop ends once at passes the end. For example, "1,2,3" gives
    // three items, while a trailing comma or empty text yields an empty item that goes to
    // parse_u32 like any other.
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      uint32_t tag = 0;
      const std::string item = list.substr(at, end - at);
      if (!parse_u32(item, &tag)) return c.usage_error(number_error("--tags item", item));
      tags.push_back(tag);
      at = end + 1;
    }
  }
  const std::string path = c.option("--path").value_or("");
  // done is atomic because the job thread writes it while this thread polls it. status is read
  // only after join(), which orders the two threads.
  std::atomic<bool> done{false};
  int32_t status = 0;
  const auto started = std::chrono::steady_clock::now();
  // The lambda captures locals by reference; they outlive the thread because it is joined before
  // return.
  std::thread job([&] {
    status = KeyAuditOffline(name.c_str(), flags, static_cast<int32_t>(tags.size()),
                             tags.empty() ? nullptr : tags.data(), path.c_str());
    done = true;
  });
  const bool progress = !c.json();
  // Checks every 100 ms, and every tenth tick prints the elapsed seconds: tick 9 shows "1 s" and
  // tick 19 shows "2 s". There is no progress output with --json.
  for (unsigned tick = 0; !done; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (progress && !done && tick % 10 == 9) {
      std::fprintf(stderr, "\raudit job pending... %u s", (tick + 1) / 10);
      std::fflush(stderr);
    }
  }
  job.join();
  // Milliseconds divided by 1000.0 give fractional seconds, which are reported even on failure.
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count() /
                       1000.0;
  // After about a second a progress line may be on stderr; it is overwritten with forty spaces and
  // the cursor returned.
  if (progress && seconds >= 1) std::fprintf(stderr, "\r%40s\r", "");
  if (status == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "audit job done after %.1f s", seconds);
    c.say(text);
  }
  c.field("seconds", seconds);
  return status;
}

}  // namespace

// audit | audit control A T | audit list SEL [--key HEX] [--request HEX] | audit offline ...
int32_t verb_audit(Context& c) {
  const auto& args = c.args();
  if (args.empty()) return audit_info(c);
  if (args[0] == "control") return audit_control(c);
  if (args[0] == "list") return audit_list(c);
  if (args[0] == "offline") return audit_offline(c);
  return c.usage_error("expected: audit, audit control, audit list or audit offline");
}

// ---- Preferences, host information, server page ----

int32_t verb_prefs(Context& c) {
  uint32_t session = 0, selector = 0;
  if (!parse_session(c.args()[0], &session)) return c.usage_error(session_error(c.args()[0]));
  if (!parse_selector(c.args()[1], &selector)) return c.usage_error(selector_error(c.args()[1]));
  int32_t mark = 0, length = 0;
  // The first call, with size 0 and no buffer, learns the length. The second fills a buffer one
  // byte larger.
  int32_t status = KeyGetPrefData(session, selector, &mark, 0, nullptr, &length);
  if (status != 0) return status;
  std::vector<uint8_t> data(static_cast<size_t>(length > 0 ? length : 0) + 1);
  status = KeyGetPrefData(session, selector, &mark, static_cast<int32_t>(data.size()), data.data(),
                          &length);
  if (status == 0) {
    const std::string bytes = hex(data.data(), static_cast<size_t>(length));
    c.say("mark " + hex32(static_cast<uint32_t>(mark)) + ", data (" + std::to_string(length) +
          " bytes): " + bytes);
    c.field("mark", hex32(static_cast<uint32_t>(mark)));
    c.field("length", length);
    c.field("data", bytes);
  }
  return status;
}

int32_t verb_hostinfo(Context& c) {
  uint32_t selector = 0;
  if (!parse_selector(c.args()[0], &selector)) return c.usage_error(selector_error(c.args()[0]));
  int32_t length = 0;
  int32_t status = KeyGetHostInfo(selector, nullptr, 0, &length);
  if (status != 0) return status;
  // The zero-filled buffer has one spare byte. The value is built from the returned length, not up
  // to a NUL.
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  status = KeyGetHostInfo(selector, text.data(), static_cast<int32_t>(text.size()), &length);
  if (status == 0) {
    const std::string value(text.data(), static_cast<size_t>(length));
    // The screen line shows printable forms, while the JSON fields keep the raw selector and text.
    c.say(printable(c.args()[0]) + ": " + printable(value));
    c.field("selector", c.args()[0]);
    c.field("text", value);
  }
  return status;
}

int32_t verb_serverpage(Context& c) {
  uint32_t session = 0, selector = 0;
  if (!parse_session(c.args()[0], &session)) return c.usage_error(session_error(c.args()[0]));
  if (!parse_selector(c.args()[1], &selector)) return c.usage_error(selector_error(c.args()[1]));
  const int32_t status = KeyDisplayServerPage(session, selector);
  if (status == 0) c.say("server page " + in_quotes(c.args()[1]) + " asked for");
  return status;
}

// ---- Launch and quit ----

namespace {

// The identity of a program by its path: 12 bytes that launch and quit derive alike (FNV-1a of
// the path, 64 and 32 bits), or the 24 hex digits of --identity.
bool identity_for(Context& c, const std::string& path, uint8_t (&identity)[ORVEX_IDENTITY_SIZE]) {
  // --identity takes precedence over the path and must decode to exactly ORVEX_IDENTITY_SIZE
  // bytes.
  if (const auto given = c.option("--identity")) {
    std::vector<uint8_t> bytes;
    if (!parse_hex(*given, &bytes) || bytes.size() != ORVEX_IDENTITY_SIZE) return false;
    std::memcpy(identity, bytes.data(), ORVEX_IDENTITY_SIZE);
    return true;
  }
  // Both hashes use FNV-1a in one pass: XOR each byte, then multiply by the prime. An empty path
  // leaves the two starting values unchanged. The 8 bytes of h64 and then the 4 of h32 are copied
  // in machine byte order.
  uint64_t h64 = 0xCBF29CE484222325ull;
  uint32_t h32 = 0x811C9DC5u;
  for (unsigned char ch : path) {
    h64 = (h64 ^ ch) * 0x100000001B3ull;
    h32 = (h32 ^ ch) * 0x01000193u;
  }
  std::memcpy(identity, &h64, 8);
  std::memcpy(identity + 8, &h32, 4);
  return true;
}

}  // namespace

// launch PATH [--name N] [--version V] [--publisher P] [--identity HEX]
int32_t verb_launch(Context& c) {
  const std::string& path = c.args()[0];
  uint8_t identity[ORVEX_IDENTITY_SIZE];
  // The identity is derived the same way as in quit, so the same path gives the same identity in
  // both verbs.
  if (!identity_for(c, path, identity)) return c.usage_error("--identity is 24 hex digits");
  // The program record: the launch time stamp (seconds since 1970, 64-bit), then zeros.
  uint8_t record[ORVEX_PROGRAM_RECORD_SIZE] = {};
  // The current time fills the first 8 bytes of the record in machine byte order; the remaining
  // bytes stay zero.
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  std::memcpy(record, &now, sizeof now);
  const auto name = c.option("--name"), version = c.option("--version"),
             publisher = c.option("--publisher");
  // Options that were not given are passed as null pointers.
  const int32_t status = KeyLaunch(identity, record, name ? name->c_str() : nullptr,
                                   version ? version->c_str() : nullptr,
                                   publisher ? publisher->c_str() : nullptr, path.c_str());
  // The identity is reported as a field even when the launch fails.
  const std::string id = hex(identity, sizeof identity);
  if (status == 0) c.say("launch of " + printable(path) + " reported, identity " + id);
  c.field("identity", id);
  return status;
}

// quit PATH, or quit --identity HEX
int32_t verb_quit(Context& c) {
  // With only --identity, an empty path is passed, but it is never hashed because --identity takes
  // precedence.
  if (c.args().empty() && !c.has("--identity")) return c.usage_error("give PATH or --identity");
  uint8_t identity[ORVEX_IDENTITY_SIZE];
  if (!identity_for(c, c.args().empty() ? "" : c.args()[0], identity)) {
    return c.usage_error("--identity is 24 hex digits");
  }
  const int32_t status = KeyQuit(identity);
  const std::string id = hex(identity, sizeof identity);
  if (status == 0) c.say("quit reported, identity " + id);
  c.field("identity", id);
  return status;
}

}  // namespace orvexctl
