#include "tools/agentsim/server.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace agentsim {

namespace {

using orvex::platform::Handle;
using orvex::platform::sys;

// CreateFileMappingA without a file: backed by the paging file.
const Handle kNoFile = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

constexpr const char* kServiceEventGlobal = "Global\\OrvexService";
constexpr const char* kServiceEventLocal = "OrvexService";
constexpr const char* kStartupEvent = "OrvexStartupEvent";
constexpr const char* kPipePrefix = "\\\\.\\pipe\\";

void close_handle(Handle& handle) {
  if (handle != nullptr) sys.CloseHandle(handle);
  handle = nullptr;
}

void pause(uint32_t milliseconds) {
  if (milliseconds != 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string last_error() {
  return "error " + std::to_string(sys.GetLastError());
}

// Platforms before version code 0x05000000 have no global namespace: the service event is
// named without "Global\", the way the library looks for it there.
const char* service_event_name() {
  return orvex::platform_version() >= orvex::kVersionGlobalService ? kServiceEventGlobal
                                                                   : kServiceEventLocal;
}

}  // namespace

std::string session_suffix() {
  using orvex::platform::WtsFreeMemoryFn;
  using orvex::platform::WtsQuerySessionInformationFn;
  const uint32_t previous = sys.SetErrorMode(orvex::platform::kSemFailCriticalErrors |
                                             orvex::platform::kSemNoOpenFileErrorBox);
  Handle wts = sys.LoadLibraryA("WTSAPI32");
  sys.SetErrorMode(previous);
  if (wts == nullptr) return "";
  std::string suffix;
  auto query = reinterpret_cast<WtsQuerySessionInformationFn>(
      sys.GetProcAddress(wts, "WTSQuerySessionInformationW"));
  auto release = reinterpret_cast<WtsFreeMemoryFn>(sys.GetProcAddress(wts, "WTSFreeMemory"));
  void* answer = nullptr;
  uint32_t bytes = 0;
  if (query != nullptr && release != nullptr &&
      query(nullptr, orvex::platform::kWtsCurrentSession, orvex::platform::kWtsSessionId, &answer,
            &bytes) != 0) {
    if (answer != nullptr && bytes >= 4) {
      uint32_t id = 0;
      std::memcpy(&id, answer, 4);
      char text[16];
      std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(id)));
      suffix = text;
    }
    release(answer);
  }
  sys.FreeLibrary(wts);
  return suffix;
}

Servers::Servers(const Scenario& scenario, Agent& agent) : scenario_(scenario), agent_(agent) {}

Servers::~Servers() {
  stop();
}

bool Servers::start(std::string* error) {
  const bool desktop = scenario_.mode == Mode::kDesktop;
  const bool vanishing = scenario_.hostile == Hostile::kVanishWindow;
  if (vanishing && (!desktop || scenario_.window_answer() == WindowAnswer::kNone)) {
    *error = "the hostile mode vanishing_window needs a desktop agent with a window";
    return false;
  }
  if (!desktop) {
    suffix_ = "Service";
  } else {
    suffix_ = scenario_.suffix == "auto" ? session_suffix() : scenario_.suffix;
  }

  // A starting desktop agent shows its startup event first: clients that come now wait on it.
  const char* readiness = desktop ? kStartupEvent : service_event_name();
  readiness_event_ = sys.CreateEventA(nullptr, 1, 0, readiness);
  if (readiness_event_ == nullptr) {
    *error = std::string("cannot create the event ") + readiness + ": " + last_error();
    stop();
    return false;
  }
  if (sys.GetLastError() == orvex::platform::kErrorAlreadyExists) {
    *error = std::string("another agent holds the event ") + readiness;
    stop();
    return false;
  }

  if (scenario_.shared_memory && !start_shared_memory(error)) {
    stop();
    return false;
  }
  // A vanishing window's agent is reached only through its window: no pipe.
  if (scenario_.pipe && !vanishing) {
    if (!start_pipe(kPipePrefix + std::string("OrvexPipe") + suffix_, error) ||
        (scenario_.brokered_pipe &&
         !start_pipe(kPipePrefix + std::string("BrokeredOrvexPipe") + suffix_, error))) {
      stop();
      return false;
    }
  }
  if (scenario_.window_answer() != WindowAnswer::kNone) {
    window_ = orvex::host::AgentWindow::create(
        orvex::kWindowClass, orvex::kWindowTitle,
        [this](uint32_t message, uintptr_t, intptr_t) { return answer_window(message); }, error);
    if (!window_) {
      *error = "cannot create the agent window: " + *error;
      stop();
      return false;
    }
  }

  // An agent stuck in its start keeps its readiness event unset: clients wait on it for ever.
  if (scenario_.never_ready) return true;
  sys.SetEvent(readiness_event_);
  // A desktop agent that has finished starting normally drops its startup event; kept, it makes
  // every client go through the window handshake (always, when the window is to vanish).
  if (desktop && !scenario_.keep_startup_event && !vanishing) close_handle(readiness_event_);
  return true;
}

void Servers::stop() {
  stopping_ = true;
  close_handle(readiness_event_);
  window_.reset();
  for (auto& pipe : pipes_) pipe->stop();
  for (auto& thread : pipe_threads_) thread.join();
  pipe_threads_.clear();
  pipes_.clear();
  stop_shared_memory();
}

void Servers::stop_shared_memory() {
  stopping_ = true;
  if (basket_thread_.joinable()) {
    sys.SetEvent(request_event_);  // wakes the basket thread, which sees `stopping_`
    basket_thread_.join();
  }
  if (basket_ != nullptr) sys.UnmapViewOfFile(basket_);
  basket_ = nullptr;
  close_handle(mapping_);
  close_handle(reply_event_);
  close_handle(request_event_);
}

bool Servers::start_shared_memory(std::string* error) {
  const std::string request = "OrvexBasketEvent" + suffix_;
  const std::string reply = "OrvexResultEvent" + suffix_;
  const std::string basket = "OrvexBasket" + suffix_;
  request_event_ = sys.CreateEventA(nullptr, 0, 0, request.c_str());
  if (request_event_ == nullptr) {
    *error = "cannot create the event " + request + ": " + last_error();
    return false;
  }
  if (sys.GetLastError() == orvex::platform::kErrorAlreadyExists) {
    *error = "another agent holds the event " + request;
    return false;
  }
  reply_event_ = sys.CreateEventA(nullptr, 0, 0, reply.c_str());
  if (reply_event_ == nullptr) {
    *error = "cannot create the event " + reply + ": " + last_error();
    return false;
  }
  mapping_ = sys.CreateFileMappingA(kNoFile, nullptr, orvex::platform::kPageReadWrite, 0,
                                    orvex::kBasketSize, basket.c_str());
  if (mapping_ == nullptr) {
    *error = "cannot create the mapping " + basket + ": " + last_error();
    return false;
  }
  basket_ = sys.MapViewOfFile(mapping_, orvex::platform::kFileMapWrite, 0, 0, orvex::kBasketSize);
  if (basket_ == nullptr) {
    *error = "cannot map " + basket + ": " + last_error();
    return false;
  }
  basket_thread_ = std::thread([this] { serve_shared_memory(); });
  return true;
}

// One exchange per request event: the client holds the mutex from writing the request until it
// has read the reply, so the basket is ours between the two events.
void Servers::serve_shared_memory() {
  auto* basket = static_cast<uint8_t*>(basket_);
  for (;;) {
    const uint32_t wait = sys.WaitForSingleObject(request_event_, orvex::platform::kInfinite);
    if (stopping_) return;
    if (wait != orvex::platform::kWaitObject0) {
      std::fprintf(stderr, "agentsim: waiting for a request failed (%s)\n", last_error().c_str());
      return;
    }
    orvex::BasketHeader header;
    std::memcpy(&header, basket, sizeof header);
    const size_t length = std::min<size_t>(header.payload_length, orvex::kBasketPayloadSize);
    Outgoing out =
        agent_.exchange(Channel::kSharedMemory, basket, orvex::kBasketHeaderSize + length);
    if (out.hostile == Hostile::kDie) std::_Exit(3);
    if (out.hostile == Hostile::kNeverAnswer) continue;
    pause(out.delay_ms);
    if (!out.payload.empty()) {
      std::memcpy(basket + orvex::kBasketHeaderSize, out.payload.data(),
                  std::min<size_t>(out.payload.size(), orvex::kBasketPayloadSize));
    }
    std::memcpy(basket + offsetof(orvex::BasketHeader, status), &out.header.status, 4);
    std::memcpy(basket + offsetof(orvex::BasketHeader, agent_pid), &out.header.agent_pid, 4);
    std::memcpy(basket + offsetof(orvex::BasketHeader, payload_length), &out.header.payload_length,
                4);
    sys.SetEvent(reply_event_);
    hostile_after_reply(out.hostile, basket, reply_event_);
  }
}

bool Servers::start_pipe(const std::string& name, std::string* error) {
  auto server = orvex::host::PipeServer::listen(name, error);
  if (!server) {
    *error = "cannot serve " + name + ": " + *error;
    return false;
  }
  orvex::host::PipeServer& ref = *server;
  pipes_.push_back(std::move(server));
  for (unsigned i = 0; i < scenario_.pipe_threads; ++i) {
    pipe_threads_.emplace_back([this, &ref] { serve_pipe(ref); });
  }
  return true;
}

void Servers::serve_pipe(orvex::host::PipeServer& server) {
  // One buffer per serving thread: only the bytes each message brings are read back, so it is
  // reused without clearing (a locating probe costs no allocation). Room for the handlers' zero
  // slack behind the largest message lets the request be read in place.
  std::vector<uint8_t> message(orvex::kBasketSize + kPayloadSlack);
  while (auto connection = server.accept()) answer_pipe(*connection, message);
}

void Servers::answer_pipe(orvex::host::PipeConnection& connection, std::vector<uint8_t>& message) {
  const long received = connection.read_message(message.data(), orvex::kBasketSize);
  if (received < 0) return;  // closed without a message: a client locating the agent
  Outgoing out = agent_.exchange_owned(Channel::kPipe, message.data(),
                                       static_cast<size_t>(received), message.size());
  if (out.hostile == Hostile::kDie) std::_Exit(3);
  if (out.hostile == Hostile::kNeverAnswer) {
    connection.read_message(message.data(), orvex::kBasketSize);  // until the client or we give up
    return;
  }
  pause(out.delay_ms);
  message.resize(std::max(message.size(), sizeof out.header + out.payload.size()));
  std::memcpy(message.data(), &out.header, sizeof out.header);
  if (!out.payload.empty()) {
    std::memcpy(message.data() + sizeof out.header, out.payload.data(), out.payload.size());
  }
  const size_t size = std::min(sizeof out.header + out.payload.size(), out.message_limit);
  // A limit of 0: no answer at all, the connection just closes.
  if (size > 0) connection.write_message(message.data(), size);
}

intptr_t Servers::answer_window(uint32_t message) {
  if (message != orvex::kReadyMessage) return 0;
  const uint32_t ask = ++window_asks_;
  if (scenario_.hostile == Hostile::kVanishWindow) return vanish(ask);
  // Not yet, then ready; a refusing window refuses once its ready answers are used up.
  intptr_t answer = static_cast<intptr_t>(scenario_.ready_value);
  if (ask <= scenario_.not_yet_count) {
    answer = static_cast<intptr_t>(scenario_.not_yet_value);
  } else if (scenario_.window_answer() == WindowAnswer::kRefuse &&
             ask > scenario_.not_yet_count + scenario_.ready_count) {
    answer = 0;
  }
  agent_.window_asked(ask, answer);
  return answer;
}

// The first ask gets the scenario's first answer (ready, 0 or "not yet"); before it goes out the
// agent removes its shared-memory objects and its startup event, so no client can start an
// exchange it would never answer, and after it the agent stops (the window goes last). An ask that
// still reaches the window before then gets the same answer.
intptr_t Servers::vanish(uint32_t ask) {
  if (!vanished_.exchange(true)) {
    vanish_answer_ = static_cast<intptr_t>(scenario_.ready_value);
    if (scenario_.not_yet_count >= 1) {
      vanish_answer_ = static_cast<intptr_t>(scenario_.not_yet_value);
    } else if (scenario_.window_answer() == WindowAnswer::kRefuse && scenario_.ready_count == 0) {
      vanish_answer_ = 0;
    }
    stop_shared_memory();
    close_handle(readiness_event_);
    if (vanish_) vanish_();
  }
  agent_.window_asked(ask, vanish_answer_);
  return vanish_answer_;
}

}  // namespace agentsim
