// An in-process fake agent for unit tests of the agent link and everything above it.
//
// It replaces the platform calls that reach the agent (events, mutex, mapping, pipe, window,
// version, session and token queries) with fakes that behave like a live agent of the configured
// kind, answers every request through a handler, and records what the library did. Only one can
// be active at a time; its destructor puts every call back and forgets the library's naming
// caches. Tests may replace further calls with ScopedCall after constructing it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agentlink/agentlink.h"
#include "platform/platform.h"

namespace orvex::test {

struct FakeRequest {
  std::string channel;  // "pipe" or "shm"
  std::string pipe_name;
  uint32_t op = 0;
  std::vector<uint8_t> payload;
};

// What the handler sends back.
struct FakeReply {
  int32_t status = 0;
  std::vector<uint8_t> payload;
  // When set, the reply length word says this instead of payload.size().
  bool lie_about_length = false;
  uint32_t length_word = 0;
  // When set, `raw_message` is the whole reply as sent (header included), verbatim; on the
  // shared-memory channel it is written over the start of the basket.
  bool send_raw = false;
  std::vector<uint8_t> raw_message;
  // Leave the status word as the library wrote it (an agent that never answers properly).
  bool untouched = false;
};

class FakeAgent {
 public:
  enum class Kind { kNone, kService, kDesktop };

  struct Config {
    Kind kind = Kind::kDesktop;
    // Desktop agent: its pipe is served (else clients fall back to the window and shared memory).
    bool desktop_pipe = true;
    // Desktop agent still starting: the startup event exists.
    bool startup_event = false;
    // The agent window exists; its answers to the readiness message, the last one repeating.
    bool window = true;
    std::vector<intptr_t> window_answers = {0x4D4C0000};
    // Shared-memory channel objects exist.
    bool channel_objects = true;
    // Platform: GetVersion's answer (top bit set: not NT) and GetVersionExA's fields.
    uint32_t legacy_version = 0x4A61000A;  // 10.0, build 0x4A61
    uint32_t major = 10, minor = 0, build = 19041;
    // Terminal session id returned by the WTS query, or none (library missing).
    bool wts = false;
    uint32_t session_id = 0;
    // The process runs in an app container.
    bool app_container = false;
    // The service pipe appears only from this probe on (1 = at once).
    int service_pipe_from_probe = 1;
    // Asynchronous completion events ("OrvexAsyncEvent..." and "Global\OrvexAEv...") can be
    // created; other names never can.
    bool async_events = true;
  };

  using Handler = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeAgent(Config config, Handler handler = nullptr);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  static FakeAgent& active();

  Config& config() { return config_; }
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  // Everything the library asked of the platform, one line per call, e.g.
  // "OpenEventA 0x100000 Global\OrvexService", "CreateFileA \\.\pipe\OrvexPipe",
  // "SendMessageA 0x7ea", "Sleep 500".
  const std::vector<std::string>& calls() const { return calls_; }
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  const std::vector<FakeRequest>& requests() const { return requests_; }
  void clear_log() {
    calls_.clear();
    requests_.clear();
  }

  // Waits (up to `bound`) until `count` logged calls begin with `prefix`; false on timeout. For
  // calls made on a library worker thread: read calls() and requests() only after this.
  bool wait_for_calls(const std::string& prefix, size_t count,
                      std::chrono::milliseconds bound = std::chrono::seconds(10));

  // Internal: used by the fake calls, from any thread.
  void log(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
    logged_.notify_all();
  }
  FakeReply answer(const FakeRequest& request);
  void record(FakeRequest request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  int service_pipe_probes = 0;
  size_t window_asks = 0;
  std::vector<uint8_t> basket;  // the shared-memory view

 private:
  Config config_;
  Handler handler_;
  std::vector<std::string> calls_;
  std::vector<FakeRequest> requests_;
  std::mutex mutex_;
  std::condition_variable logged_;
};

}  // namespace orvex::test
