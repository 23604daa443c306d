// Ops 12 to 15: the structured records, answered from the same state as the tagged requests.
//
// A structured record is turned into the tagged request of its event code, answered by that
// code's op 700 handler (events.cpp), and the handler's reply is written back into the record.
// So a structured call and its tagged twin always give the same answer from the same state, and a
// family of event codes gets its structured answer by one row in kStructured below: the function
// that reads the record's arguments into tagged parameters, and the one that writes the tagged
// reply's values into the record (the layout of each row is in docs/agentsim.md).
//
// Ops 14 and 15 come twice per call: the hand-over (the 40-byte header and the record), answered
// with status 0 at once, and collecting requests (the header alone with the collect flag), answered
// 1 until the answer is ready. The call is known by the completion event's name in the header; the
// agent sets that event when the answer is ready (scenario key "async").
#include "tools/agentsim/structured.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messages/ntld.h"
#include "platform/platform.h"
#include "tools/agentsim/tagged.h"

namespace agentsim {

namespace {

using orvex::fourcc;

constexpr size_t kWireSize = 4000;
constexpr size_t kHeaderSize = 24;
constexpr size_t kAreaStart = 68;
constexpr size_t kStatusAt = 16;
constexpr size_t kCodeAt = 10;
constexpr size_t kAsyncHeader = 40;
constexpr uint32_t kCollect = 1;
constexpr uint32_t kHasEvent = 2;
constexpr int32_t kNotReady = 1;

// The record being answered: what arrived (at most 4,000 bytes), read and written little-endian.
// Offsets outside it read as 0 and are not written.
class Wire {
 public:
  Wire(const uint8_t* bytes, size_t length) : bytes_(bytes, bytes + std::min(length, kWireSize)) {}

  uint32_t u32(size_t at) const {
    if (at + 4 > bytes_.size()) return 0;
    return uint32_t{bytes_[at]} | (uint32_t{bytes_[at + 1]} << 8) |
           (uint32_t{bytes_[at + 2]} << 16) | (uint32_t{bytes_[at + 3]} << 24);
  }
  uint16_t u16(size_t at) const {
    if (at + 2 > bytes_.size()) return 0;
    return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  void put32(size_t at, uint32_t value) {
    if (at + 4 > bytes_.size()) return;
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  void put16(size_t at, uint16_t value) {
    if (at + 2 > bytes_.size()) return;
    bytes_[at] = static_cast<uint8_t>(value);
    bytes_[at + 1] = static_cast<uint8_t>(value >> 8);
  }

  // The data area whose offset is in `slot`, and how many of its bytes arrived (at most `size`);
  // null when the slot is 0 or points outside the record.
  uint8_t* area(size_t slot, size_t size, size_t* available) {
    const uint32_t offset = u32(slot);
    if (offset < kAreaStart || offset >= bytes_.size()) return nullptr;
    *available = std::min(size, bytes_.size() - offset);
    return bytes_.data() + offset;
  }
  // A length-prefixed string in the area of `slot` (size bytes), cut to what arrived.
  std::optional<std::string> text(size_t slot, size_t size) {
    size_t available = 0;
    const uint8_t* at = area(slot, size, &available);
    if (at == nullptr) return std::nullopt;
    const size_t n = std::min<size_t>(at[0], available - 1);
    return std::string(at + 1, at + 1 + n);
  }
  // Writes a length-prefixed string into the area of `slot`, cut to the area.
  void put_text(size_t slot, size_t size, const std::string& value) {
    size_t available = 0;
    uint8_t* at = area(slot, size, &available);
    if (at == nullptr) return;
    const size_t n = std::min({value.size(), available - 1, size_t{255}});
    at[0] = static_cast<uint8_t>(n);
    std::memcpy(at + 1, value.data(), n);
  }
  // Copies a block into the area of `slot`, at most `capacity` bytes; returns the bytes copied.
  uint32_t put_block(size_t slot, size_t capacity, const std::string& value) {
    size_t available = 0;
    uint8_t* at = area(slot, capacity, &available);
    if (at == nullptr) return 0;
    const size_t n = std::min(value.size(), available);
    std::memcpy(at, value.data(), n);
    return static_cast<uint32_t>(n);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The tagged reply a handler gave, read the way the agent API reads it.
class TaggedReply {
 public:
  explicit TaggedReply(const std::vector<uint8_t>& bytes)
      : bytes_(bytes), ok_(orvex::ntld_check_bytes(bytes_.data(), bytes_.size())) {}
  uint32_t number(const char (&keyword)[5]) const {
    return ok_ ? orvex::ntld_get_long(bytes_.data(), fourcc(keyword)) : 0;
  }
  // The data of an entry whatever its type; empty when it is absent.
  std::string data(const char (&keyword)[5]) const {
    if (!ok_) return "";
    const uint8_t* entry = orvex::ntld_find(bytes_.data(), fourcc(keyword));
    if (entry == nullptr) return "";
    const auto* at = reinterpret_cast<const char*>(entry + orvex::kEntryHeaderSize);
    return std::string(at, orvex::load_be32(entry + 8));
  }

 private:
  std::vector<uint8_t> bytes_;
  bool ok_;
};

// ---- One row per event code: the record's arguments in, the reply's values out ----

// Appends the tagged parameters read from the record; returns the session of the envelope.
using ToTagged = uint32_t (*)(Wire& record, TaggedWriter& request);
// Writes the reply's values into the record.
using FromTagged = void (*)(const TaggedReply& reply, Wire& record);

uint32_t no_parameters(Wire&, TaggedWriter&) {
  return 0;
}
void nothing_returned(const TaggedReply&, Wire&) {}

void add_text(TaggedWriter& request, const char* keyword, const std::optional<std::string>& t) {
  if (t) request.add_text(keyword, *t);
}

// Version, transport and options (plain records: the numbers from offset 24).
void version_out(const TaggedReply& reply, Wire& w) {
  w.put32(24, reply.number("vers"));
  w.put32(28, reply.number("svrs"));
}
void get_transport_out(const TaggedReply& reply, Wire& w) {
  w.put32(24, reply.number("trns"));
  w.put32(28, reply.number("flag"));
}
uint32_t set_transport_in(Wire& w, TaggedWriter& request) {
  request.add_long("trns", w.u32(30));
  add_text(request, "host", w.text(26, 256));
  return 0;
}
void get_options_out(const TaggedReply& reply, Wire& w) {
  w.put32(24, reply.number("flag"));
  w.put32(28, reply.number("mask"));
}
uint32_t set_options_in(Wire& w, TaggedWriter& request) {
  request.add_long("flag", w.u32(24));
  request.add_long("mask", w.u32(28));
  return 0;
}

// Messages and log.
uint32_t user_message_in(Wire& w, TaggedWriter& request) {
  request.add_long("flag", w.u16(24));
  request.add_long("icon", 0);
  request.add_text("mesg", w.text(26, 256).value_or(""));
  return 0;
}
uint32_t log_in(Wire& w, TaggedWriter& request) {
  request.add_text("mesg", w.text(24, 256).value_or(""));
  return 0;
}
uint32_t get_message_in(Wire& w, TaggedWriter& request) {
  request.add_long("errn", w.u32(24));
  return 0;
}
void get_message_out(const TaggedReply& reply, Wire& w) {
  w.put_text(28, 256, reply.data("msgs"));
  w.put_text(32, 256, reply.data("msgc"));
}

// Logon: the session at 32, the name and the password as length-prefixed strings.
uint32_t logon_in(Wire& w, TaggedWriter& request) {
  add_text(request, "name", w.text(24, 32));
  add_text(request, "pass", w.text(28, 256));
  return w.u32(32);
}

// Sessions: the session number (0x410F) or index (0x4117) at 48; the answer's session there too.
uint32_t session_in(Wire& w, TaggedWriter&) {
  return w.u32(48);
}
uint32_t indexed_session_in(Wire& w, TaggedWriter& request) {
  request.add_long("indx", w.u32(48));
  return 0;
}
void session_out(const TaggedReply& reply, Wire& w) {
  w.put32(48, reply.number("sess"));
  w.put32(28, reply.number("srvr"));
  w.put32(40, reply.number("stat"));
  w.put32(44, reply.number("trst"));
  w.put32(56, reply.number("flag"));
  w.put32(60, reply.number("addr"));
  w.put32(64, reply.number("link"));
  w.put_text(24, 32, reply.data("user"));
  w.put_text(32, 256, reply.data("host"));
  w.put_text(36, 256, reply.data("zone"));
  w.put_text(52, 32, reply.data("maid"));
}

// Time (plain records).
uint32_t time_sync_in(Wire& w, TaggedWriter& request) {
  request.add_long("flag", w.u32(24));
  request.add_long("diff", 0);
  request.add_long("offs", 0);
  return 0;
}
void time_info_out(const TaggedReply& reply, Wire& w) {
  w.put32(24, reply.number("diff"));
  w.put32(28, reply.number("offs"));
  w.put32(32, reply.number("last"));
}

// Audit.
uint32_t audit_info_in(Wire& w, TaggedWriter& request) {
  request.add_long("cook", w.u32(24));
  return 0;
}
void audit_info_out(const TaggedReply& reply, Wire& w) {
  w.put32(24, reply.number("cook"));
  w.put32(28, w.put_block(32, w.u32(28), reply.data("msgc")));
}
uint32_t audit_control_in(Wire& w, TaggedWriter& request) {
  request.add_long("actn", w.u32(24));
  request.add_long("thrs", w.u32(28));
  return 0;
}
uint32_t audit_list_in(Wire& w, TaggedWriter& request) {
  request.add_long("what", w.u32(24));
  if (const auto key = w.text(28, 256)) {
    const std::string block = std::string(1, static_cast<char>(key->size() + 1)) + *key;
    request.add("akey", "data", block.data(), block.size());
  }
  size_t available = 0;
  if (const uint8_t* block = w.area(36, w.u32(32), &available); block && available > 0) {
    request.add("areq", "data", block, available);
  }
  return 0;
}
void audit_list_out(const TaggedReply& reply, Wire& w) {
  w.put32(40, w.put_block(44, w.u32(40), reply.data("arsp")));
}

// Preferences: the selector's four bytes as they lie in the record.
uint32_t pref_data_in(Wire& w, TaggedWriter& request) {
  const std::vector<uint8_t>& bytes = w.bytes();
  request.add("what", "ctag", bytes.data() + 24, 4);
  return 0;
}
void pref_data_out(const TaggedReply& reply, Wire& w) {
  w.put32(28, reply.number("mark"));
  w.put32(32, w.put_block(36, w.u32(32), reply.data("pref")));
}

struct StructuredEntry {
  uint16_t code;
  ToTagged in;
  FromTagged out;
};

// One row per event code with a structured form. A code whose tagged handler does not exist yet
// answers as an unknown code does (unknown_status); adding the handler is all it takes.
constexpr StructuredEntry kStructured[] = {
    {0x40FF, no_parameters, version_out},         {0x4101, user_message_in, nothing_returned},
    {0x4102, log_in, nothing_returned},           {0x4106, logon_in, nothing_returned},
    {0x4107, time_sync_in, nothing_returned},     {0x410D, no_parameters, get_transport_out},
    {0x410E, set_transport_in, nothing_returned}, {0x410F, session_in, session_out},
    {0x4111, no_parameters, time_info_out},       {0x4112, get_message_in, get_message_out},
    {0x4115, no_parameters, get_options_out},     {0x4116, set_options_in, nothing_returned},
    {0x4117, indexed_session_in, session_out},    {0x4124, audit_info_in, audit_info_out},
    {0x4125, audit_control_in, nothing_returned}, {0x4127, audit_list_in, audit_list_out},
    {0x4129, pref_data_in, pref_data_out},
};

const StructuredEntry* find_structured(uint16_t code) {
  for (const StructuredEntry& entry : kStructured) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Runs the op 700 handler of `code` on a tagged request built from the record.
Reply tagged_twin(State& state, const Request& outer, const StructuredEntry& entry, Wire& record) {
  TaggedWriter request("rqst", "APIC");
  request.add_ctag("whon", "ZNrq");
  request.add_long("whov", 0x6200);
  request.add_long("code", entry.code);
  // Handlers take the session from the request, so "sess" may follow the parameters.
  const uint32_t session = entry.in(record, request);
  request.add_long("sess", session);
  std::vector<uint8_t> message = request.finish();
  message.resize(message.size() + kPayloadSlack, 0);

  Request twin = outer;
  twin.op = orvex::kOpApic;
  twin.payload = message.data();
  twin.length = message.size() - kPayloadSlack;
  twin.code = entry.code;
  twin.session = static_cast<int32_t>(session);
  const auto it = state.scenario.events.find(entry.code);
  if (it != state.scenario.events.end() && it->second.status && *it->second.status != 0) {
    return Reply{*it->second.status, {}};  // refused: the model stays as it was
  }
  const EventEntry* handler = find_event(entry.code);
  return handler != nullptr ? handler->handler(state, twin) : unknown_event(state, twin);
}

// The answer to one structured record: the record as received, with the operation's status in
// its status field and the reply's values in their places.
Reply answer_record(State& state, const Request& request, const uint8_t* bytes, size_t length) {
  if (length < kHeaderSize) return Reply{kStatusBadRequest, {}};
  Wire record(bytes, length);
  const uint16_t code = record.u16(kCodeAt);
  const StructuredEntry* entry = find_structured(code);
  Reply reply;
  if (entry == nullptr) {
    reply.status = state.scenario.unknown_status;
  } else {
    const Reply tagged = tagged_twin(state, request, *entry, record);
    reply.status = tagged.status;
    if (tagged.status == 0) entry->out(TaggedReply(tagged.payload), record);
  }
  record.put32(kStatusAt, static_cast<uint32_t>(reply.status));
  reply.payload = std::move(record.bytes());
  return reply;
}

// ---- Asynchronous calls ----

struct PendingCall {
  Reply answer;
  std::chrono::steady_clock::time_point ready_at;
  uint32_t not_ready_left = 0;
};

void set_event(const std::string& name) {
  using orvex::platform::sys;
  orvex::platform::Handle event =
      sys.OpenEventA(orvex::platform::kEventModifyState, 0, name.c_str());
  if (event == nullptr) return;  // the caller has gone: nobody waits for it
  sys.SetEvent(event);
  sys.CloseHandle(event);
}

// The calls handed over and not yet collected, by event name, and a timer that sets the events of
// delayed answers.
class AsyncCalls {
 public:
  ~AsyncCalls() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  void add(const std::string& name, PendingCall call, bool set_at_once, bool set_when_ready) {
    const auto ready_at = call.ready_at;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_[name] = std::move(call);
      if (set_when_ready && !set_at_once) {
        events_.emplace(ready_at, name);
        if (!timer_.joinable()) timer_ = std::thread([this] { run_timer(); });
      }
    }
    wake_.notify_all();
    if (set_at_once) set_event(name);
  }

  // The answer for a collecting request: the call's answer once it is ready, else status 1.
  Reply collect(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = calls_.find(name);
    if (it == calls_.end()) return Reply{kStatusBadRequest, {}};
    PendingCall& call = it->second;
    if (call.not_ready_left > 0) {
      --call.not_ready_left;
      return Reply{kNotReady, {}};
    }
    if (std::chrono::steady_clock::now() < call.ready_at) return Reply{kNotReady, {}};
    Reply answer = std::move(call.answer);
    calls_.erase(it);
    return answer;
  }

 private:
  void run_timer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (events_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = events_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      const std::string name = first->second;
      events_.erase(first);
      lock.unlock();
      set_event(name);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, PendingCall> calls_;
  std::multimap<std::chrono::steady_clock::time_point, std::string> events_;
  std::thread timer_;
  bool stopping_ = false;
};

AsyncCalls& async_calls() {
  static AsyncCalls calls;
  return calls;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

Reply op_structured(State& state, const Request& request) {
  return answer_record(state, request, request.payload, request.length);
}

Reply op_async(State& state, const Request& request) {
  if (request.length < kAsyncHeader || le32(request.payload) != kAsyncHeader) {
    return Reply{kStatusBadRequest, {}};
  }
  const uint32_t flags = le32(request.payload + 4);
  const char* text = reinterpret_cast<const char*>(request.payload + 8);
  const std::string name(text, strnlen(text, kAsyncHeader - 8));
  if ((flags & kCollect) != 0) return async_calls().collect(name);

  const AsyncSettings& settings = state.scenario.async;
  PendingCall call;
  call.answer =
      answer_record(state, request, request.payload + kAsyncHeader, request.length - kAsyncHeader);
  call.ready_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.delay_ms);
  call.not_ready_left = settings.not_ready;
  const bool has_event = (flags & kHasEvent) != 0;
  const bool at_once =
      has_event && (settings.event == AsyncEvent::kAtOnce ||
                    (settings.event == AsyncEvent::kWhenReady && settings.delay_ms == 0));
  const bool when_ready = has_event && settings.event == AsyncEvent::kWhenReady;
  async_calls().add(name, std::move(call), at_once, when_ready);
  return Reply{};
}

}  // namespace agentsim
