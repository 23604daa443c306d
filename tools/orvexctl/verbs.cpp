// The verbs. Each is one function that calls the library through its public header and reports
// through the context; the table at the end lists them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "tools/orvexctl/cli.h"
#include "tools/orvexctl/verbs_families.h"

namespace orvexctl {

// Overwrites a buffer that held a password, in a way the compiler keeps.
void wipe(std::vector<char>* buffer) {
  // Each store goes through a volatile pointer, so it counts as observable and is kept although
  // nothing reads the buffer afterwards. Only size() bytes are cleared, not any spare capacity. An
  // empty buffer is fine, since the loop body never runs.
  volatile char* p = buffer->data();
  for (size_t i = 0; i < buffer->size(); ++i) p[i] = '\0';
}

// One line from standard input, without its line end. Fails with `why` set when the line is too
// long or empty (no input at all, or an empty line): logging on with an empty password by
// accident, because a pipe delivered nothing, must not pass for success.
bool read_secret_line(std::vector<char>* secret, std::string* why) {
  // Room for ORVEX_PASSWORD_SIZE * 4 bytes, all zero. The check below stores at most size - 1
  // characters, so the last byte always stays the terminator and data() can be passed on as a C
  // string.
  secret->assign(ORVEX_PASSWORD_SIZE * 4, '\0');
  size_t length = 0;
  int ch = 0;
  bool any_input = false;
  // Reads one byte at a time up to the first '\n' or end of input. Anything after that newline is
  // left unread on standard input.
  while ((ch = std::getchar()) != EOF) {
    // Set before the newline test, so a lone "\n" counts as input. It then gets the "empty line"
    // message rather than the "standard input is empty" one.
    any_input = true;
    if (ch == '\n') break;
    // The test comes before the store, so a character that would fill the last byte fails the read
    // instead. A '\r' also counts here: with a CRLF line end, the line holds one byte fewer than
    // with a plain '\n'.
    if (length + 1 >= secret->size()) {
      *why = "the password on standard input is too long (at most " +
             std::to_string(secret->size() - 1) + " bytes)";
      // Whatever was stored so far stays in the buffer. verb_logon wipes it on this path before
      // reporting the usage error.
      return false;
    }
    (*secret)[length++] = static_cast<char>(ch);
  }
  // Takes off one trailing '\r' so that CRLF input works. Only one is removed: "ab\r\r\n" keeps
  // "ab\r".
  if (length > 0 && (*secret)[length - 1] == '\r') (*secret)[--length] = '\0';
  // The test comes after the '\r' is taken off, so an input of just "\r\n" is refused as an empty
  // line.
  if (length == 0) {
    *why = any_input ? "the password on standard input is an empty line"
                     : "standard input is empty: no password to read";
    return false;
  }
  // On success the buffer holds the line, NUL-terminated, and still spans its full size. The
  // caller must wipe it once the call that needs it is done.
  return true;
}

namespace {

// ---- Helpers -----------------------------------------------------------------------------

// The session argument: a number, or "all" for every session (0xFFFFFFFF).
bool parse_session(const std::string& text, uint32_t* session) {
  // Only the exact lower-case word "all" is accepted. A number equal to ORVEX_ALL_SESSIONS gives
  // the same result as "all".
  if (text == "all") {
    *session = ORVEX_ALL_SESSIONS;
    return true;
  }
  // Anything that is not "all" must parse as a 32-bit number. parse_u32 decides which forms are
  // valid; the help text names decimal and 0x hex.
  return parse_u32(text, session);
}

// The usage error for a SESSION argument that is neither a number nor "all".
std::string session_error(const std::string& text) {
  // Builds on number_error's wording, so a SESSION error reads like any other number error, plus
  // the mention of "all".
  return number_error("SESSION", text) + ", nor \"all\"";
}

// The inverse of parse_session for display. Text output and some JSON fields show the all-sessions
// value as "all" rather than as a number.
std::string session_text(uint32_t session) {
  return session == ORVEX_ALL_SESSIONS ? "all" : std::to_string(session);
}

// A zero-filled text buffer of `size` bytes, with optional starting contents cut to size - 1.
std::vector<char> text_buffer(size_t size, const std::string& initial = "") {
  // The copy never writes byte size - 1, so the buffer is always NUL-terminated. For example, size
  // 4 with "alice" holds "ali" and a terminator. Unused bytes stay zero.
  std::vector<char> buffer(size, '\0');
  std::memcpy(buffer.data(), initial.data(), std::min(initial.size(), size - 1));
  return buffer;
}

// The worst of several statuses: the first non-zero one.
int32_t first_failure(std::initializer_list<int32_t> statuses) {
  // The list is scanned in order and the first non-zero status wins, whatever its value. For
  // example, {0, -5, 3} gives -5. Callers therefore order their statuses by which failure should
  // be reported.
  for (int32_t status : statuses) {
    if (status != 0) return status;
  }
  return 0;
}

// A length-prefixed text: byte 0 the length, then the characters. Empty when over 255 bytes.
std::vector<uint8_t> length_prefixed(const std::string& text) {
  // The length must fit in the single prefix byte; 256 would wrap to 0. An empty result here is
  // the signal for "too long".
  if (text.size() > 255) return {};
  // An empty text still yields one byte, {0}. It is sent, not refused.
  std::vector<uint8_t> out(1 + text.size());
  out[0] = static_cast<uint8_t>(text.size());
  // "hi" becomes {2, 'h', 'i'}. No terminator is added, because the prefix carries the length.
  std::memcpy(out.data() + 1, text.data(), text.size());
  return out;
}

// ---- Gates -----------------------------------------------------------------------------------

int32_t verb_probe(Context& c) {
  // The status goes back unchanged, so the context and its exit code see the library's or the
  // agent's own value.
  const int32_t status = Orvex_Probe();
  if (status == 0) c.say("agent reachable");
  return status;
}

int32_t verb_version(Context& c) {
  // Both queries run whatever the other answers. Each part that succeeds is shown on its own.
  uint32_t first = 0, second = 0;
  const int32_t words = Orvex_Version(&first, &second);
  const int32_t library = Orvex_LibVersion();
  if (words == 0) {
    c.say("agent version words: " + hex32(first) + " " + hex32(second));
    c.field("first", hex32(first));
    c.field("second", hex32(second));
  }
  uint16_t version = 0, servers = 0;
  const int32_t api = KeyVersion(&version, &servers);
  if (api == 0) {
    c.say("agent version " + std::to_string(version) + ", servers version " +
          std::to_string(servers));
    c.field("version", version);
    c.field("servers", servers);
  }
  // The library's version is local and cannot fail, so it is always reported. It plays no part in
  // the returned status.
  c.say("library interface version: " + std::to_string(library));
  c.field("library", library);
  // The Orvex_Version status is listed first, so it is the one reported when both queries fail.
  return first_failure({words, api});
}

int32_t verb_post(Context& c) {
  // The verb table gives post exactly one argument, and main checks the count before run, so
  // args()[0] always exists.
  const std::string& text = c.args()[0];
  const int32_t status = Orvex_Post(text.c_str());
  // The + 1 counts the terminating NUL that c_str() passes along with the text.
  if (status == 0) c.say("posted " + std::to_string(text.size() + 1) + " bytes");
  return status;
}

// The record: a 28-byte head (zero but for the data length at offset 24), then the data; the
// reply overwrites it from its first byte with up to ORVEX_REQUEST_ROOM bytes.
int32_t verb_request(Context& c) {
  std::vector<uint8_t> data;
  if (!parse_hex(c.args()[0], &data)) {
    return c.usage_error("HEXBYTES " + in_quotes(c.args()[0]) +
                         " is not hex bytes (pairs of hex digits; spaces, ':' and '-' allowed "
                         "between bytes)");
  }
  // The record is never shorter than ORVEX_REQUEST_ROOM, because the reply may fill that many
  // bytes. It grows only when head plus data need more.
  std::vector<uint8_t> record(
      std::max<size_t>(ORVEX_REQUEST_ROOM, ORVEX_REQUEST_HEAD + data.size()), 0);
  const auto length = static_cast<uint32_t>(data.size());
  // The data length is stored little-endian at the length offset. Five data bytes give 05 00 00 00
  // there.
  for (int i = 0; i < 4; ++i) {
    record[ORVEX_REQUEST_LENGTH_OFFSET + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  std::copy(data.begin(), data.end(), record.begin() + ORVEX_REQUEST_HEAD);

  const int32_t status = Orvex_Request(record.data());
  // A failure of the library's own making leaves the record as it was sent, so showing it would
  // only echo the request.
  if (is_library_status(status)) return status;  // nothing came back into the record
  uint32_t reply_length = 0;
  // The reply's length is read back from the same offset, also little-endian.
  for (int i = 0; i < 4; ++i) {
    reply_length |= uint32_t{record[ORVEX_REQUEST_LENGTH_OFFSET + i]} << (8 * i);
  }
  // The shown data is capped at the room after the head. The "length" field still reports the
  // value the reply claimed, even when that is larger than what is shown.
  const size_t shown = std::min<size_t>(reply_length, ORVEX_REQUEST_ROOM - ORVEX_REQUEST_HEAD);
  const std::string head = hex(record.data(), ORVEX_REQUEST_HEAD);
  const std::string reply_data = hex(record.data() + ORVEX_REQUEST_HEAD, shown);
  c.say("reply head: " + head);
  c.say("reply data (" + std::to_string(shown) + " bytes): " + reply_data);
  c.field("head", head);
  c.field("length", reply_length);
  c.field("data", reply_data);
  return status;
}

// ---- Version, transport and options ----------------------------------------------------------

int32_t verb_transport(Context& c) {
  const auto& args = c.args();
  if (!args.empty()) {
    // Arguments are either none (a query) or "set" followed by N and an optional HOST. The first
    // word is checked before the count, so a wrong word gets its own message.
    if (args[0] != "set" || args.size() < 2 || args.size() > 3) {
      return c.usage_error(args[0] != "set"
                               ? "unknown word " + in_quotes(args[0]) + " (expected set)"
                               : "set needs N and at most a HOST after it");
    }
    uint32_t transport = 0;
    if (!parse_u32(args[1], &transport)) return c.usage_error(number_error("N", args[1]));
    // A null host means HOST was left out. An argument given as "" is still a real, empty text and
    // is sent.
    const char* host = args.size() == 3 ? args[2].c_str() : nullptr;
    const int32_t status = KeySetTransport(transport, host);
    if (status == 0) {
      c.say("transport set to " + std::to_string(transport) +
            (host != nullptr ? ", host " + in_quotes(args[2]) : std::string()));
    }
    // The requested values are recorded even when the call fails, so JSON output shows what was
    // asked for.
    c.field("transport", transport);
    if (host != nullptr) c.field("host", args[2]);
    return status;
  }
  // Without arguments, the transport and flags are only read.
  uint32_t transport = 0, flags = 0;
  const int32_t status = KeyGetTransport(&transport, &flags);
  if (status == 0) {
    c.say("transport " + std::to_string(transport) + ", flags " + hex32(flags));
    c.field("transport", transport);
    c.field("flags", hex32(flags));
  }
  return status;
}

int32_t verb_options(Context& c) {
  const auto& args = c.args();
  if (!args.empty()) {
    uint32_t flags = 0, mask = 0;
    // "set" needs exactly FLAGS and MASK. Any other first word gets its own message.
    if (args[0] != "set" || args.size() != 3) {
      return c.usage_error(args[0] != "set"
                               ? "unknown word " + in_quotes(args[0]) + " (expected set)"
                               : "set needs FLAGS and MASK");
    }
    if (!parse_u32(args[1], &flags)) return c.usage_error(number_error("FLAGS", args[1]));
    if (!parse_u32(args[2], &mask)) return c.usage_error(number_error("MASK", args[2]));
    const int32_t status = KeySetOptions(0, flags, mask);
    // Only these mask bits reach the agent.
    const uint32_t sent = mask & 0x028001F8u;
    if (status == 0)
      c.say("options set: flags " + hex32(flags) + ", mask " + hex32(sent) + " sent");
    c.field("flags", hex32(flags));
    c.field("mask", hex32(sent));
    return status;
  }
  uint32_t flags = 0, mask = 0;
  // Without arguments, the flags and mask are only read.
  const int32_t status = KeyGetOptions(0, &flags, &mask);
  if (status == 0) {
    c.say("option flags " + hex32(flags) + ", mask " + hex32(mask));
    c.field("flags", hex32(flags));
    c.field("mask", hex32(mask));
  }
  return status;
}

// ---- Messages and log ------------------------------------------------------------------------

int32_t verb_message(Context& c) {
  uint32_t number = 0;
  if (!parse_u32(c.args()[0], &number)) return c.usage_error(number_error("N", c.args()[0]));
  // Both buffers start zeroed, so a text the agent leaves unwritten reads as empty rather than as
  // stale bytes.
  std::vector<char> msgs = text_buffer(ORVEX_MESSAGE_SIZE), msgc = text_buffer(ORVEX_MESSAGE_SIZE);
  const int32_t status = KeyGetMessage(number, msgs.data(), msgc.data());
  if (status == 0) {
    c.say("message " + std::to_string(number) + ":");
    // Text output goes through printable. The JSON fields below carry the raw strings instead.
    c.say("  msgs: " + printable(msgs.data()));
    c.say("  msgc: " + printable(msgc.data()));
  }
  // The number is recorded even when the call fails. The texts are recorded only on success.
  c.field("number", number);
  if (status == 0) {
    c.field("msgs", std::string(msgs.data()));
    c.field("msgc", std::string(msgc.data()));
  }
  return status;
}

// KeyLog and KeyMessage take a length-prefixed text: at most 255 bytes.
int32_t send_text(Context& c, int16_t (*send)(const uint8_t*), const char* done) {
  // One function serves both verbs: the caller passes the library call and the word that reports
  // success.
  const std::string& text = c.args()[0];
  const std::vector<uint8_t> prefixed = length_prefixed(text);
  // An empty prefixed text only ever means "over 255 bytes". It is reported as a usage error, so
  // nothing is sent.
  if (prefixed.empty()) {
    return c.usage_error("TEXT is " + std::to_string(text.size()) +
                         " bytes; at most 255 fit a length-prefixed text");
  }
  // The library's 16-bit status is widened to the verbs' 32-bit status type unchanged.
  const int32_t status = send(prefixed.data());
  if (status == 0) c.say(std::string(done) + " (" + std::to_string(text.size()) + " bytes)");
  // Recorded whenever the call was made, whether it succeeded or not.
  c.field("length", text.size());
  return status;
}

int32_t verb_log(Context& c) {
  // log and notify differ only in the library call and the success wording.
  return send_text(c, KeyLog, "logged");
}
int32_t verb_notify(Context& c) {
  // Same path as log, but the text goes to KeyMessage instead.
  return send_text(c, KeyMessage, "message handed to the agent");
}

// ---- Sessions and servers --------------------------------------------------------------------

// One session as the index queries deliver it.
struct SessionRow {
  // One row is built fresh for each index. Its zeroed buffers mean a short answer cannot show text
  // left over from an earlier index.
  uint32_t index = 0;
  uint32_t session = 0;
  // Each field is sized by its own library constant. The trailing zero keeps it a C string when
  // the agent fills it to size - 1.
  std::vector<char> user = text_buffer(ORVEX_USER_SIZE);
  std::vector<char> host = text_buffer(ORVEX_HOST_SIZE);
  std::vector<char> zone = text_buffer(ORVEX_ZONE_SIZE);
  std::vector<char> maid = text_buffer(ORVEX_MAID_SIZE);
  uint32_t srvr = 0;
};

// An agent whose list never ends must not keep the tool running for ever.
constexpr uint32_t kMaxSessionIndex = 1000;

int32_t verb_sessions(Context& c) {
  const bool ex = c.has("--ex");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  int32_t status = 0;
  // Indices start at 1. The loop runs until the agent answers with a non-zero status or the bound
  // is passed.
  uint32_t index = 1;
  for (; index <= kMaxSessionIndex; ++index) {
    SessionRow row;
    row.index = index;
    status =
        ex ? KeyGetIndSessionEx(index, &row.session, row.user.data(), row.host.data(),
                                row.zone.data(), row.maid.data(), &row.srvr)
           : KeyGetIndSession(index, &row.session, row.user.data(), row.host.data(), &row.srvr);
    // Any non-zero status ends the list, including the agent's own end-of-list status. That status
    // is not treated as a failure below.
    if (status != 0) break;
    std::string line = "  [" + std::to_string(index) + "] session " + std::to_string(row.session) +
                       ": user " + in_quotes(row.user.data()) + ", host " +
                       in_quotes(row.host.data()) + ", server " + std::to_string(row.srvr);
    nlohmann::ordered_json entry = {{"index", index},
                                    {"session", row.session},
                                    {"user", row.user.data()},
                                    {"host", row.host.data()},
                                    {"srvr", row.srvr}};
    // zone and maid exist only with --ex, so both the text line and the JSON entry grow only then.
    if (ex) {
      line += ", zone " + in_quotes(row.zone.data()) + ", maid " + in_quotes(row.maid.data());
      entry["zone"] = row.zone.data();
      entry["maid"] = row.maid.data();
    }
    c.say(line);
    list.push_back(entry);
  }
  // The agent ends its list with a status of its own; a failure of the library's making (no
  // agent, for one) is reported.
  if (is_library_status(status)) return status;
  // index passes kMaxSessionIndex only when every index up to the bound succeeded. For example,
  // answers for indices 1 to 3 and a failure at 4 leave index at 4, and the text reads "3
  // sessions".
  c.say(std::to_string(list.size()) + (list.size() == 1 ? " session" : " sessions") +
        (index > kMaxSessionIndex ? " (stopped at index " + std::to_string(kMaxSessionIndex) + ")"
                                  : ""));
  c.field("sessions", list);
  // Returns 0 even though the loop ended on a non-zero agent status, because that status is the
  // normal end of the list.
  return 0;
}

int32_t verb_session(Context& c) {
  uint32_t session = 0;
  if (!parse_session(c.args()[0], &session)) return c.usage_error(session_error(c.args()[0]));
  const bool ex = c.has("--ex");
  SessionRow row;
  // The details query and the three queries below run independently. One failing does not stop the
  // others, and each part is shown only if it succeeded.
  const int32_t details = ex ? KeyGetSessionEx(session, row.user.data(), row.host.data(),
                                               row.zone.data(), row.maid.data(), &row.srvr)
                             : KeyGetSession(session, row.user.data(), row.host.data(), &row.srvr);
  uint32_t flags = 0, addr = 0, link = 0, state = 0, trust = 0;
  const int32_t link_status = KeyGetSessionStatus(session, &flags, &addr, &link);
  const int32_t state_status = KeyGetSessionState(session, &state);
  const int32_t trust_status = KeyGetSessionTrust(session, &trust);

  c.say("session " + session_text(session) + ":");
  // JSON gets the raw number here, where the text line above shows "all" for the all-sessions
  // value.
  c.field("session", session);
  if (details == 0) {
    c.say("  user " + in_quotes(row.user.data()) + ", host " + in_quotes(row.host.data()) +
          ", server " + std::to_string(row.srvr));
    c.field("user", row.user.data());
    c.field("host", row.host.data());
    c.field("srvr", row.srvr);
    if (ex) {
      c.say("  zone " + in_quotes(row.zone.data()) + ", maid " + in_quotes(row.maid.data()));
      c.field("zone", row.zone.data());
      c.field("maid", row.maid.data());
    }
  }
  if (link_status == 0) {
    c.say("  flags " + hex32(flags) + ", addr " + hex32(addr) + ", link " + hex32(link));
    c.field("flags", hex32(flags));
    c.field("addr", hex32(addr));
    c.field("link", hex32(link));
  }
  if (state_status == 0) {
    c.say("  state " + std::to_string(state));
    c.field("state", state);
  }
  if (trust_status == 0) {
    c.say("  trust " + std::to_string(trust));
    c.field("trust", trust);
  }
  // The order here decides which failure is reported when several parts fail: details first, then
  // link, state and trust.
  return first_failure({details, link_status, state_status, trust_status});
}

int32_t verb_supported(Context& c) {
  const auto& args = c.args();
  // With a single argument, every session is asked. The ID is always the last argument, whether
  // one or two are given.
  uint32_t session = ORVEX_ALL_SESSIONS, id = 0;
  // The verb table allows one or two arguments. SESSION is parsed only when two are given.
  if (args.size() == 2 && !parse_session(args[0], &session)) {
    return c.usage_error(session_error(c.args()[0]));
  }
  if (!parse_u32(args.back(), &id)) return c.usage_error(number_error("ID", args.back()));
  std::vector<char> name = text_buffer(ORVEX_HOST_SIZE);
  uint32_t number = 0;
  const int32_t status = KeySupported(session, id, name.data(), &number);
  if (status == 0) {
    c.say("id " + std::to_string(id) + " (session " + session_text(session) + "): server " +
          in_quotes(name.data()) + ", number " + std::to_string(number));
    c.field("name", name.data());
    c.field("number", number);
  }
  return status;
}

// remote SESSION ID SELECTOR, or remote --index SESSION INDEX SELECTOR.
int32_t verb_remote(Context& c) {
  const auto& args = c.args();
  const bool by_index = c.has("--index");
  uint32_t session = 0, which = 0, selector = 0;
  if (!parse_session(args[0], &session)) return c.usage_error(session_error(args[0]));
  if (!parse_u32(args[1], &which)) {
    return c.usage_error(number_error(by_index ? "INDEX" : "ID", args[1]));
  }
  if (!parse_u32(args[2], &selector)) return c.usage_error(number_error("SELECTOR", args[2]));
  // The record is zero-filled, so bytes the library leaves untouched are zero and are trimmed
  // below.
  std::vector<uint8_t> record(ORVEX_REMOTE_RECORD_SIZE, 0);
  const int32_t status = by_index ? KeyGetIndRemoteInfo(session, which, selector, record.data())
                                  : KeyGetRemoteInfo(session, which, selector, record.data());
  // On failure nothing is shown, because the record may hold nothing meaningful.
  if (status != 0) return status;
  // The library does not say how long the record was: trailing zero bytes are left out (the
  // leading word, converted to host order, is always shown).
  size_t length = record.size();
  while (length > 4 && record[length - 1] == 0) --length;
  uint32_t word = 0;
  // memcpy reads the word in the machine's own byte order, without any swap.
  std::memcpy(&word, record.data(), sizeof word);
  c.say("record: leading word " + hex32(word));
  c.say("record bytes (" + std::to_string(length) + "): " + hex(record.data(), length));
  c.field("word", hex32(word));
  c.field("record", hex(record.data(), length));
  return status;
}

// ---- Identity and logon ----------------------------------------------------------------------

int32_t verb_logon(Context& c) {
  // With no SESSION argument, every session is logged on.
  uint32_t session = ORVEX_ALL_SESSIONS;
  if (!c.args().empty() && !parse_session(c.args()[0], &session)) {
    return c.usage_error(session_error(c.args()[0]));
  }
  // Each option adds 1, so two or more together are refused. Giving none means no password:
  // password_arg stays null.
  const int ways =
      int{c.has("--password-stdin")} + int{c.has("--no-password")} + int{c.has("--sentinel")};
  if (ways > 1) {
    return c.usage_error("give one of --password-stdin, --no-password and --sentinel");
  }
  const std::optional<std::string> user = c.option("--user");
  std::vector<char> password;
  const char* password_arg = nullptr;
  std::string how = "with no password";
  if (c.has("--sentinel")) {
    // The sentinel constant is passed in place of a password text. Nothing is read from standard
    // input on this path.
    password_arg = ORVEX_PASSWORD_SENTINEL;
    how = "without a password (the password sentinel: flag 16)";
  } else if (c.has("--password-stdin")) {
    std::string why;
    if (!read_secret_line(&password, &why)) {
      // Clears any partial line read before the failure, ahead of the usage error.
      wipe(&password);
      return c.usage_error(why + "; use --no-password or --sentinel to log on without one");
    }
    // This pointer stays valid until the wipe below, because the vector is not resized in between.
    password_arg = password.data();
    how = "with a password from standard input";
  }
  // Values above INT32_MAX become negative in this conversion. The library receives the signed
  // form.
  const int32_t status =
      KeyLogon(static_cast<int32_t>(session), user ? user->c_str() : nullptr, password_arg);
  // The password is wiped right after the call and before any output. With no password read, the
  // vector is empty and this does nothing.
  wipe(&password);
  if (status == 0) {
    c.say("logged on to session " + session_text(session) +
          (user ? " as " + in_quotes(*user) : std::string()) + " " + how);
  }
  // session_text is used here, so JSON shows "all" rather than the raw number.
  c.field("session", session_text(session));
  if (user) c.field("user", *user);
  return status;
}

int32_t verb_authenticate(Context& c) {
  uint32_t session = ORVEX_ALL_SESSIONS;
  if (!c.args().empty() && !parse_session(c.args()[0], &session)) {
    return c.usage_error(session_error(c.args()[0]));
  }
  // Same signed conversion of SESSION as in logon. Without an argument, all sessions are used.
  const int32_t status = KeyAuthenticate(static_cast<int32_t>(session));
  if (status == 0) c.say("authenticated to session " + session_text(session));
  c.field("session", session_text(session));
  return status;
}

int32_t verb_lock(Context& c) {
  uint32_t session = 0, value = 0;
  if (!parse_session(c.args()[0], &session)) return c.usage_error(session_error(c.args()[0]));
  // VALUE is optional and stays 0 when left out.
  if (c.args().size() == 2 && !parse_u32(c.args()[1], &value)) {
    return c.usage_error(number_error("VALUE", c.args()[1]));
  }
  // lock is both sent and received: KeyLockIdent gets the value and the agent's answer replaces
  // it. Values above INT32_MAX turn negative here.
  auto lock = static_cast<int32_t>(value);
  const int32_t status = KeyLockIdent(static_cast<int32_t>(session), &lock);
  if (status == 0) {
    c.say("session " + session_text(session) + " lock: " + std::to_string(lock));
    c.field("lock", lock);
  }
  return status;
}

int32_t verb_prompt(Context& c) {
  uint32_t session = 0;
  if (!parse_session(c.args()[0], &session)) return c.usage_error(session_error(c.args()[0]));
  // The user buffer is both sent and received. It is preloaded with --user, cut to size - 1, and
  // the agent may overwrite it with the name it returns.
  std::vector<char> user = text_buffer(ORVEX_USER_SIZE, c.option("--user").value_or(""));
  std::vector<char> password = text_buffer(ORVEX_PASSWORD_SIZE);
  const int32_t status =
      KeyPromptIdent(static_cast<int32_t>(session), user.data(), password.data());
  // Whether a password came back, never what it is.
  const bool got_password = password[0] != '\0';
  // Wiped whatever the status, and before any output.
  wipe(&password);
  if (status == 0) {
    c.say("user " + in_quotes(user.data()) + ", " +
          (got_password ? "a password came back" : "no password came back"));
    c.field("user", user.data());
    c.field("password_returned", got_password);
  }
  return status;
}

int32_t verb_help(Context& c) {
  if (!c.args().empty()) {  // help VERB: that verb's help
    // The table is searched the same way main does. The first entry with a matching name is used.
    for (const Verb& verb : verbs()) {
      if (c.args()[0] != verb.name) continue;
      const std::string text = help_text(verb);
      // The help text is split at each '\n' so every line goes through say. A text that ends in
      // '\n' yields no empty last line, because at then equals the size and the loop stops.
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        c.say(text.substr(at, end - at));
        at = end + 1;
      }
      // The JSON field holds the whole text in one piece, line ends included.
      c.field("help", text);
      return 0;
    }
    // An unknown VERB after help is a usage error, not a failed status.
    return c.usage_error("unknown verb " + in_quotes(c.args()[0]));
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  c.say("usage: orvexctl [--json] [--trace] [--] VERB [ARGS]");
  c.say("verbs:");
  for (const Verb& verb : verbs()) {
    // A space goes between name and usage only when usage is not empty, so "probe" stays bare.
    const std::string call = std::string(verb.name) + (*verb.usage ? " " : "") + verb.usage;
    std::string line = "  " + call;
    // Summaries start at column 24. "  help [VERB]" is 13 characters and gets 11 spaces of
    // padding. A call of 24 or more characters is printed alone, and its summary follows on a new
    // line after 24 spaces.
    if (line.size() >= 24) {  // a long call gets its summary on the next line
      c.say(line);
      line.clear();
    }
    // line is shorter than 24 characters here in every case: either the test above failed, or line
    // was cleared to empty. So the padding count cannot wrap.
    line.append(24 - line.size(), ' ');
    c.say(line + verb.summary);
    // JSON gets the same three facts, without the column layout.
    list.push_back({{"verb", verb.name}, {"usage", call}, {"summary", verb.summary}});
  }
  c.say("SESSION is a number or \"all\"; numbers are decimal or 0x hex.");
  c.say("options: --json prints one JSON object; --trace shows each request and reply on stderr;");
  c.say("  --version prints the package and library versions; VERB --help tells more of a verb;");
  c.say(
      "  -- ends the options, before or after the verb: what follows is the verb or its "
      "arguments.");
  // This is the only place in this code that states the mapping from status to exit code.
  c.say("Exit codes: 0 status 0; 1 any other status (doctor: agent not reachable); 2 usage error.");
  c.field("verbs", list);
  return 0;
}

}  // namespace

// Verbs in files of their own.
int32_t verb_doctor(Context& c);  // verbs_doctor.cpp

// Built once, on the first call, as a static local; later calls return the same vector. Its order
// is the listing order in help, and lookups stop at the first matching name.
const std::vector<Verb>& verbs() {
  // The two numbers bound the count of positional arguments; supported, for example, takes 1 or 2.
  // In the option strings, a name ending in '=' takes a value and the other names are flags. The
  // last text is the longer help shown for VERB --help.
  static const std::vector<Verb> kVerbs = {
      {"help", "[VERB]", "list the verbs, or tell more of one", 0, 1, verb_help},
      {"probe", "", "announce this process to the agent: is it reachable?", 0, 0, verb_probe, "",
       "Calls Orvex_Probe, which sends the agent this process's stamp (op 10). Exit code 0 when "
       "an\n"
       "agent answered; AGENT_UNREACHABLE (-100) when none was found: orvexctl doctor tells why."},
      {"version", "", "the agent's version words and versions, the library's version", 0, 0,
       verb_version, "",
       "Three answers: the two words of Orvex_Version (op 10, as the agent sends them), the\n"
       "low 16 bits of the agent's \"vers\" and \"svrs\" (KeyVersion), and the library's\n"
       "interface version (Orvex_LibVersion, always 2). orvexctl --version prints the package\n"
       "version."},
      {"post", "TEXT", "send a text to the agent", 1, 1, verb_post},
      {"request", "HEXBYTES", "send a request record with these data bytes; show the reply", 1, 1,
       verb_request, "",
       "Builds an Orvex_Request record: a 28-byte head (zero but for the data length at offset\n"
       "24) and the data, e.g. orvexctl request 48656c6c6f. Shows the head and the data of the\n"
       "record the agent wrote back (at most 600 data bytes)."},
      {"transport", "[set N [HOST]]", "the agent's transport and flags, or set the transport", 0, 3,
       verb_transport, "",
       "transport: KeyGetTransport. transport set N [HOST]: KeySetTransport; HOST is sent only\n"
       "when given (an empty HOST \"\" is sent as an empty text)."},
      {"options", "[set FLAGS MASK]", "the agent's option flags and mask, or set them", 0, 3,
       verb_options, "",
       "options: KeyGetOptions. options set FLAGS MASK: KeySetOptions; only the bits\n"
       "0x028001F8 of MASK reach the agent, and the mask shown is the one sent."},
      {"message", "N", "the two texts the agent holds for message N", 1, 1, verb_message},
      {"log", "TEXT", "add a line (at most 255 bytes) to the agent's log", 1, 1, verb_log},
      {"notify", "TEXT", "hand a message (at most 255 bytes) to the agent", 1, 1, verb_notify},
      {"sessions", "[--ex]", "the agent's sessions, by index", 0, 0, verb_sessions, "--ex",
       "Asks for index 1, 2, ... (KeyGetIndSession, KeyGetIndSessionEx with --ex) until the agent\n"
       "answers with a status of its own, the normal end of its list; stops at index 1000.\n"
       "--ex adds the zone and the machine identifier. Bytes that cannot be printed are shown\n"
       "as \\xNN."},
      {"session", "N [--ex]", "one session: user, host, server, status, state and trust", 1, 1,
       verb_session, "--ex",
       "KeyGetSession (KeyGetSessionEx with --ex), KeyGetSessionStatus, KeyGetSessionState and\n"
       "KeyGetSessionTrust for session N; each part that succeeds is shown, and the first\n"
       "failing status is reported."},
      {"supported", "[SESSION] ID", "the server name and number for ID (every session)", 1, 2,
       verb_supported, "",
       "KeySupported. Without SESSION every session is asked until a server answers;\n"
       "NO_SERVER_ANSWER (-10000) when none did."},
      {"remote", "[--index] SESSION ID|INDEX SELECTOR",
       "a remote information record from the session's server, in hex", 3, 3, verb_remote,
       "--index",
       "KeyGetRemoteInfo (KeyGetIndRemoteInfo with --index), e.g. orvexctl remote 7 1234\n"
       "0x10000004. Shows the record's leading word in host order and its bytes in hex, without\n"
       "trailing zero bytes (the library does not report the record's length)."},
      {"logon", "[SESSION] [--user NAME] [--password-stdin|--no-password|--sentinel]",
       "log on to a session (all by default); a password is read from stdin only", 0, 1, verb_logon,
       "--user= --password-stdin --no-password --sentinel",
       "KeyLogon. Passwords never go on the command line:\n"
       "  --password-stdin  read one line from standard input (its line end taken off); empty\n"
       "                    input or an empty line is refused (exit code 2, nothing sent)\n"
       "  --no-password     send no password (the default)\n"
       "  --sentinel        ask the agent to log on without one (the password sentinel, flag 16)\n"
       "  --user NAME       the user name to send\n"
       "Example: printf '%s\\n' \"$PASSWORD\" | orvexctl logon 7 --user alice --password-stdin"},
      {"authenticate", "[SESSION]", "have the agent authenticate (all sessions by default)", 0, 1,
       verb_authenticate},
      {"lock", "SESSION [VALUE]", "send an identity lock value; show the agent's", 1, 2, verb_lock,
       "", "KeyLockIdent: sends VALUE (0 when left out) and shows the value the agent answers."},
      {"prompt", "SESSION [--user NAME]",
       "have the agent prompt for the user; shows the name, never the password", 1, 1, verb_prompt,
       "--user=",
       "KeyPromptIdent: offers NAME (--user NAME), shows the name that comes back and whether a\n"
       "password came back, never the password itself."},
      {"doctor", "", "why the agent can or cannot be reached, step by step, and what to do", 0, 0,
       verb_doctor, "",
       "Walks the road the library takes to the agent: the runtime root (POSIX), the service\n"
       "event, the startup event and the agent window (with one readiness message while the\n"
       "startup event stays), the pipe, the shared-memory events and the mutex; then probes the\n"
       "agent. Names the first thing that stops a client (cause: no-root, unsafe-root,\n"
       "wrong-permissions, access-denied, no-agent, no-channel, agent-starting,\n"
       "window-refusing, window-not-ready, agent-busy, agent-refused, no-reply) and what to do\n"
       "about it. Waits at most 2 s where a client would wait for ever. Exit code 0 when the\n"
       "agent can be reached, 1 when not."},
      {"poll", "[--watch [--count N]]", "the server state; --watch: every second, what changed", 0,
       0, verb_poll, "--watch --count=",
       "KeyPoll: up or down, the change flag, derr, time, gmto, free, vers, name, keys, curu,\n"
       "maxu, full. --watch polls every second with one record, showing only what changed since\n"
       "the last poll (the first shows everything); --count N stops after N polls, else it runs\n"
       "until SIGINT or SIGTERM stops it. With --json, one object per poll and then the closing\n"
       "object, also when a signal stopped the watch (it then has \"signal\"); --count goes with\n"
       "--watch only."},
      {"time", "[sync [--mode N]]", "the agent's time values, or synchronise", 0, 1, verb_time,
       "--mode=",
       "time: KeyTimeInfo, the difference, offset and last synchronisation as the agent keeps\n"
       "them. time sync: KeyTimeSync (KeyTimeSyncEx with --mode N; 0 sends the flag 0x18, any\n"
       "other N the flag 8), then the difference and offset read afterwards, whatever the\n"
       "synchronisation answered. The exit code follows the synchronisation's status."},
      {"audit",
       "[--cookie N | control A T | list SEL [--key HEX] [--request HEX] | offline [NAME] "
       "[--flags N] [--path P] [--tags N,N,...]]",
       "audit cookie and text, control, lists, offline jobs", 0, 3, verb_audit,
       "--cookie= --key= --request= --flags= --path= --tags=",
       "  audit [--cookie N]             KeyAuditInfo: sends the cookie (0 by default), shows\n"
       "                                 the agent's cookie and audit text\n"
       "  audit control ACTION THRESHOLD KeyAuditControl\n"
       "  audit list SELECTOR [--key HEX] [--request HEX]\n"
       "                                 KeyAuditList: the response block in hex; --key gives\n"
       "                                 the key block's bytes (its size byte is put in front)\n"
       "  audit offline [NAME] [--flags N] [--path P] [--tags N,N,...]\n"
       "                                 KeyAuditOffline: starts a job and waits while the\n"
       "                                 agent reports it pending (at least a second)"},
      {"prefs", "SESSION SELECTOR", "preference data and mark", 2, 2, verb_prefs, "",
       "KeyGetPrefData, twice: the length, then the data. SELECTOR is four characters, sent as\n"
       "they are (e.g. orvexctl prefs 7 abcd). Shows the mark and the data in hex."},
      {"hostinfo", "SELECTOR", "one item of host information", 1, 1, verb_hostinfo, "",
       "KeyGetHostInfo, twice: the length, then the text. SELECTOR is four characters, sent as\n"
       "they are (e.g. orvexctl hostinfo osvr). Bytes that cannot be printed are shown as \\xNN."},
      {"serverpage", "SESSION SELECTOR", "have the agent show a server page", 2, 2, verb_serverpage,
       "",
       "KeyDisplayServerPage: asks the agent to show page SELECTOR (four characters) of the\n"
       "session's server. Only the status comes back."},
      {"launch", "PATH [--name N] [--version V] [--publisher P] [--identity HEX]",
       "report a program launch (identity from PATH or --identity)", 1, 1, verb_launch,
       "--name= --version= --publisher= --identity=",
       "KeyLaunch: reports that the program at PATH started, with the optional texts and the\n"
       "launch time stamp (now). The 12-byte identity is derived from PATH (the same for quit\n"
       "PATH) unless --identity gives its 24 hex digits; it is shown. A notification: with no\n"
       "agent running nothing is sent and the status is 0."},
      {"quit", "PATH|--identity HEX", "report that the program has quit", 0, 1, verb_quit,
       "--identity=",
       "KeyQuit: reports that the program with this identity has quit: derived from PATH as\n"
       "launch does, or given as 24 hex digits. A notification, like launch."},
      {"status", "CODE [ARGS] [--async] [--password-stdin]",
       "one structured call; shows the record as answered", 1, 16, verb_status,
       "--async --password-stdin",
       "Orvex_Status (Orvex_StatusAsync with --async, waiting up to 60 s for the completion\n"
       "routine): one structured call by CODE, then the record as answered. ARGS by code:\n"
       "  0x4101, 0x4102  TEXT            0x4106  SESSION [NAME] [--password-stdin]\n"
       "  0x410E  TRANSPORT [HOST]        0x410F, 0x4117  SESSION or INDEX\n"
       "  0x4112  N                       0x4124  COOKIE [SIZE]\n"
       "  0x4127  WHAT [KEY [HEXBYTES]]   0x4129  SELECTOR (four characters) [SIZE]\n"
       "  plain codes (0x40FF, 0x4107, 0x410D, 0x4111, 0x4115, 0x4116, 0x4125): up to 15\n"
       "  numbers, the 32-bit words from offset 32\n"
       "0x4106 sends no password unless --password-stdin reads one (never from the command line).\n"
       "Texts the agent returns are shown quoted, bytes that cannot be printed as \\xNN."},
  };
  // Returned by reference. Callers read it in place.
  return kVerbs;
}

}  // namespace orvexctl
