// orvexctl status: one structured call (Orvex_Status, or Orvex_StatusAsync with --async) and the
// record as it came back, so that the binary form of an operation can be tried by hand.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "orvex/orvex.h"
#include "tools/orvexctl/cli.h"

namespace orvexctl {

namespace {

// The buffers a record points to, kept alive with it.
struct Buffers {
  // Which of the four buffers holds what depends on the record's code. The record keeps only raw
  // pointers into them, so they must live until the call, report and release are done; fill takes
  // each data() pointer only after the vector is assigned.
  std::vector<uint8_t> a, b, c, d;
};

// Builds a zero-filled buffer of `size` bytes: a length byte, then the text. The length is capped
// at size - 1 and at 255, so "abc" at size 32 gives 3,'a','b','c' followed by zeros, and 300
// characters at size 256 keep 255. Callers pass only 32 or 256.
std::vector<uint8_t> prefixed(const std::string& text, size_t size) {
  std::vector<uint8_t> out(size, 0);
  const size_t n = std::min({text.size(), size - 1, size_t{255}});
  out[0] = static_cast<uint8_t>(n);
  std::memcpy(out.data() + 1, text.data(), n);
  return out;
}

// The text of a length-prefixed string in a buffer of `size` bytes: a length byte that runs past
// the buffer is cut to it (the tool reads only what it allocated).
std::string prefixed_text(const uint8_t* bytes, size_t size) {
  // A null pointer (an argument that was left out, or no buffer) reads as empty text.
  if (bytes == nullptr) return "";
  // For example, a length byte of 40 in a 32-byte buffer yields 31 characters.
  return std::string(reinterpret_cast<const char*>(bytes) + 1,
                     std::min<size_t>(bytes[0], size - 1));
}

// Fills the record's arguments from the words after the code; false with a message for a word
// that is not what the code takes.
bool fill(StatusRecord& r, const std::vector<std::string>& words, Buffers& keep,
          std::string* error) {
  // Word i, when given, as a number into a field (packed: assigned, never pointed to); `what`
  // names it in a usage error.
  auto number = [&](size_t i, const std::string& what, auto assign) {
    // A missing word leaves the field as it was: zero from the memset, or a default the caller set
    // first, such as a size of 256.
    if (i >= words.size()) return true;
    uint32_t value = 0;
    if (!parse_u32(words[i], &value)) {
      *error = number_error(what, words[i]);
      return false;
    }
    assign(value);
    return true;
  };
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  switch (r.code) {
    case ORVEX_CODE_USER_MESSAGE:
    case ORVEX_CODE_LOG:
      // A user message and a log take the same single text argument in one 256-byte buffer.
      keep.a = prefixed(word(0), 256);
      if (r.code == ORVEX_CODE_LOG) {
        r.body.log.text = keep.a.data();
      } else {
        r.body.user_message.text = keep.a.data();
      }
      return true;
    case ORVEX_CODE_LOGON:
      // The words are SESSION, then NAME, then the password, which verb_status adds from standard
      // input.
      keep.a = prefixed(word(1), 32);
      keep.b = prefixed(word(2), 256);
      // A name that was not given is sent as a null pointer, not as an empty string.
      r.body.logon.name = words.size() > 1 ? keep.a.data() : nullptr;
      r.body.logon.password = words.size() > 2 ? keep.b.data() : nullptr;
      return number(0, "SESSION", [&](uint32_t v) { r.body.logon.session = v; });
    case ORVEX_CODE_SET_TRANSPORT:
      keep.a = prefixed(word(1), 256);
      r.body.set_transport.host = words.size() > 1 ? keep.a.data() : nullptr;
      return number(0, "TRANSPORT", [&](uint32_t v) { r.body.set_transport.transport = v; });
    case ORVEX_CODE_SESSION:
    case ORVEX_CODE_IND_SESSION:
      // These are zeroed buffers for the library to write into. Their sizes (32, 256, 256, 32) are
      // the bounds report uses when it reads them back.
      keep.a.assign(32, 0);
      keep.b.assign(256, 0);
      keep.c.assign(256, 0);
      keep.d.assign(32, 0);
      r.body.session.user = keep.a.data();
      r.body.session.host = keep.b.data();
      r.body.session.zone = keep.c.data();
      r.body.session.maid = keep.d.data();
      // The same field takes a session number or an index, so only the usage name differs.
      return number(0, r.code == ORVEX_CODE_SESSION ? "SESSION" : "INDEX",
                    [&](uint32_t v) { r.body.session.session = v; });
    case ORVEX_CODE_GET_MESSAGE:
      keep.a.assign(256, 0);
      keep.b.assign(256, 0);
      r.body.get_message.msgs = keep.a.data();
      r.body.get_message.msgc = keep.b.data();
      return number(0, "N", [&](uint32_t v) { r.body.get_message.number = v; });
    case ORVEX_CODE_AUDIT_INFO:
      // The default of 256 is set before SIZE is parsed, so the size word, when given, overrides
      // it.
      r.body.audit_info.size = 256;
      if (!number(0, "COOKIE", [&](uint32_t v) { r.body.audit_info.cookie = v; }) ||
          !number(1, "SIZE", [&](uint32_t v) { r.body.audit_info.size = v; })) {
        return false;
      }
      // The buffer is allocated only after SIZE is known, so its length matches the size the
      // record announces.
      keep.a.assign(r.body.audit_info.size, 0);
      r.body.audit_info.data = keep.a.data();
      return true;
    case ORVEX_CODE_AUDIT_LIST:
      keep.a = prefixed(word(1), 256);
      r.body.audit_list.key = words.size() > 1 ? keep.a.data() : nullptr;
      // HEXBYTES is optional. Without it keep.b stays empty, and the request goes out as a null
      // pointer with size 0.
      if (words.size() > 2 && !parse_hex(words[2], &keep.b)) {
        *error = "HEXBYTES " + in_quotes(words[2]) + " is not hex bytes";
        return false;
      }
      r.body.audit_list.request_size = static_cast<uint32_t>(keep.b.size());
      r.body.audit_list.request = keep.b.empty() ? nullptr : keep.b.data();
      keep.c.assign(256, 0);
      r.body.audit_list.response_size = 256;
      r.body.audit_list.response = keep.c.data();
      return number(0, "WHAT", [&](uint32_t v) { r.body.audit_list.what = v; });
    case ORVEX_CODE_PREF_DATA: {
      const std::string what = word(0);
      // The selector is copied byte for byte into `what`. Shorter text keeps the zero bytes from
      // the memset, so "ab" becomes 'a','b',0,0.
      if (what.size() > 4) {
        *error = "SELECTOR " + in_quotes(what) + " has more than four characters";
        return false;
      }
      std::memcpy(&r.body.pref_data.what, what.data(), what.size());
      r.body.pref_data.size = 256;
      if (!number(1, "SIZE", [&](uint32_t v) { r.body.pref_data.size = v; })) return false;
      keep.a.assign(r.body.pref_data.size, 0);
      r.body.pref_data.data = keep.a.data();
      return true;
    }
    default:
      // Plain codes (and any other code, which the library refuses): numbers from offset 32.
      for (size_t i = 0; i < words.size() && i < 15; ++i) {
        if (!number(i, "WORD " + std::to_string(i + 1),
                    [&](uint32_t v) { std::memcpy(r.body.plain.block + 4 * i, &v, 4); })) {
          return false;
        }
      }
      return true;
  }
}

// Reports the record's fields as they came back.
void report(Context& c, const StatusRecord& r) {
  // Codes above 0x7FFF are stored as negative int16_t values, and the cast back to uint16_t shows
  // them as they were entered.
  c.say("code " + hex32(static_cast<uint16_t>(r.code)) + ", status " + std::to_string(r.status));
  c.field("code", static_cast<uint16_t>(r.code));
  c.field("record_status", r.status);
  c.field("first", r.first);
  c.field("second", r.second);
  c.field("third", r.third);
  // Each number is printed in decimal and hex and also recorded as a field.
  auto number = [&](const char* name, uint32_t value) {
    c.say(std::string("  ") + name + " " + std::to_string(value) + " (" + hex32(value) + ")");
    c.field(name, value);
  };
  auto text = [&](const char* name, const uint8_t* bytes, size_t size) {
    const std::string value = prefixed_text(bytes, size);
    c.say(std::string("  ") + name + " " + in_quotes(value));
    c.field(name, value);
  };
  // A null block pointer reports as an empty string rather than being read.
  auto block = [&](const char* name, const uint8_t* bytes, uint32_t size) {
    const std::string value = bytes == nullptr ? "" : hex(bytes, size);
    c.say(std::string("  ") + name + " " + value);
    c.field(name, value);
  };
  switch (r.code) {
    case ORVEX_CODE_USER_MESSAGE:
      number("flags", r.body.user_message.flags);
      number("answer", r.body.user_message.answer);
      break;
    case ORVEX_CODE_LOGON:
      number("session", r.body.logon.session);
      break;
    case ORVEX_CODE_SET_TRANSPORT:
      number("transport", r.body.set_transport.transport);
      text("host", r.body.set_transport.host, 256);
      break;
    case ORVEX_CODE_SESSION:
    case ORVEX_CODE_IND_SESSION:
      number("session", r.body.session.session);
      number("server", r.body.session.server);
      text("user", r.body.session.user, 32);
      text("host", r.body.session.host, 256);
      text("zone", r.body.session.zone, 256);
      if (r.body.session.maid != nullptr) {
        // The first byte is a length. It is capped at 31 because the buffer is 32 bytes, and the
        // hex shown starts after that length byte.
        block("maid", r.body.session.maid + 1, std::min<uint32_t>(r.body.session.maid[0], 31));
      }
      number("flags", r.body.session.flags);
      number("address", r.body.session.address);
      number("link", r.body.session.link);
      number("state", r.body.session.state);
      number("trust", r.body.session.trust);
      break;
    case ORVEX_CODE_GET_MESSAGE:
      number("number", r.body.get_message.number);
      text("msgs", r.body.get_message.msgs, 256);
      text("msgc", r.body.get_message.msgc, 256);
      break;
    case ORVEX_CODE_AUDIT_INFO:
      number("cookie", r.body.audit_info.cookie);
      block("data", r.body.audit_info.data, r.body.audit_info.size);
      break;
    case ORVEX_CODE_AUDIT_LIST:
      number("what", r.body.audit_list.what);
      block("response", r.body.audit_list.response, r.body.audit_list.response_size);
      break;
    case ORVEX_CODE_PREF_DATA:
      number("mark", r.body.pref_data.mark);
      block("data", r.body.pref_data.data, r.body.pref_data.size);
      break;
    case ORVEX_CODE_LOG:
      break;
    default: {
      // The audit control code shows 15 words, and every other plain code shows 8.
      const int words = r.code == ORVEX_CODE_AUDIT_CONTROL ? 15 : 8;
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      std::string line = "  words";
      for (int i = 0; i < words; ++i) {
        uint32_t value;
        // memcpy reads each word without needing the block to be aligned.
        std::memcpy(&value, r.body.plain.block + 4 * i, 4);
        line += ' ';
        line += hex32(value);
        list.push_back(value);
      }
      c.say(line);
      c.field("words", list);
    }
  }
}

// --async: the routine's signal.
struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};
// The flag is shared between the completion routine and verb_status's wait, and it is guarded by
// the mutex.
Done g_done;

// The flag is set under the lock before the notify, so the wait's predicate cannot miss it.
void on_complete(StatusRecord*) {
  std::lock_guard<std::mutex> lock(g_done.mutex);
  g_done.done = true;
  g_done.cv.notify_all();
}

}  // namespace

int32_t verb_status(Context& c) {
  const std::vector<std::string>& args = c.args();
  uint32_t code = 0;
  if (!parse_u32(args[0], &code)) return c.usage_error(number_error("CODE", args[0]));
  if (code > 0xFFFF) {
    return c.usage_error("CODE " + in_quotes(args[0]) +
                         " is above 0xFFFF (a call code such as 0x410F)");
  }
  StatusRecord r;
  std::memset(&r, 0, sizeof r);
  // Codes were checked to be at most 0xFFFF, so the narrowing keeps all 16 bits.
  r.code = static_cast<int16_t>(code);
  std::vector<std::string> words(args.begin() + 1, args.end());
  // A logon's password comes from standard input, never from the command line (where other
  // users see it).
  std::vector<char> password;
  if (r.code == ORVEX_CODE_LOGON) {
    // Any word after SESSION NAME would be a password typed on the command line.
    if (words.size() > 2) {
      return c.usage_error(
          "the password is not taken on the command line; give SESSION NAME "
          "and --password-stdin");
    }
    if (c.has("--password-stdin")) {
      std::string why;
      if (!read_secret_line(&password, &why)) {
        wipe(&password);
        // The record has no password sentinel: leaving the password out is the way without one.
        return c.usage_error(why +
                             "; leave out --password-stdin to send the record without a password");
      }
      // resize(2) makes the password word 2 even when NAME was omitted: {"5"} becomes {"5",""},
      // and the name is then sent as an empty string, not null.
      words.resize(2);
      words.emplace_back(password.data());
    }
  } else if (c.has("--password-stdin")) {
    return c.usage_error("--password-stdin goes with the logon code 0x4106 only");
  }
  Buffers keep;
  std::string error;
  const bool filled = fill(r, words, keep, &error);
  // Once fill has packed the password into keep.b, its copy in words is overwritten. The writes go
  // through a volatile pointer so they are not dropped.
  if (words.size() > 2 && r.code == ORVEX_CODE_LOGON) {
    volatile char* p = words[2].data();
    for (size_t i = 0; i < words[2].size(); ++i) p[i] = '\0';
  }
  // This runs before the fill result is checked, so the stdin copy is cleared on the error path
  // too.
  wipe(&password);
  if (!filled) return c.usage_error(error);
  int32_t status = 0;
  if (c.has("--async")) {
    // The completion routine is set only for the asynchronous call.
    r.completion = on_complete;
    status = Orvex_StatusAsync(&r);
    if (status == 0) {
      std::unique_lock<std::mutex> lock(g_done.mutex);
      // The wait lasts at most 60 seconds. The predicate handles spurious wakeups and a completion
      // that arrived before the wait began.
      if (!g_done.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_done.done; })) {
        c.say("no completion within 60 seconds");
        return AGENT_NO_REPLY;
      }
      // The asynchronous call's final result is the status the record holds after completion.
      status = r.status;
    }
  } else {
    status = Orvex_Status(&r);
  }
  // The packed password is cleared after the call returns and before the report. Report prints no
  // password field for a logon record.
  if (r.code == ORVEX_CODE_LOGON) {  // the packed password
    volatile uint8_t* p = keep.b.data();
    for (size_t i = 0; i < keep.b.size(); ++i) p[i] = 0;
  }
  // For these two status values the record is not reported, but it is still released below.
  if (status != NO_MEMORY && status != PARAM_ERROR) report(c, r);
  // Release comes after report, because report reads the record's fields and buffers.
  Orvex_StatusRelease(&r);
  return status;
}

}  // namespace orvexctl
