/*
 * Stands in for a running agent by swapping the library's platform call table (`sys`) for fakes
 * that serve named events, a mutex, a shared-memory basket, named pipes, a window, session and
 * token queries, all shaped by the active agent's Config. A request reaches the agent either
 * through SetEvent on the request event, which reads it from the basket, or through
 * TransactNamedPipe, which reads it from the input buffer. Either way it becomes a FakeRequest for
 * answer(), which records it and asks the handler, and the reply is written back in the same
 * 16-byte header format. The constructor installs the fakes and wraps CreateThread to count
 * library workers. The destructor waits for those workers, restores the real table and frees
 * leftover fake handles.
 */
#include "tests/support/fake_agent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace orvex::test {

using platform::AnyFn;
using platform::Handle;
using platform::sys;

namespace {

// The agent constructed last and not yet destroyed. Every fake reaches its config and log through
// this, so the fakes expect an agent to be alive while they are installed.
FakeAgent* g_active = nullptr;

// Distinct addresses serve as the fake handles.
struct FakeObject {
  // The text logged for the handle, read back by casting the handle to FakeObject.
  const char* kind;
};
// Static handles compared by address only; their contents are never changed.
FakeObject g_service_event{"service event"};
FakeObject g_startup_event{"startup event"};
FakeObject g_request_event{"request event"};
FakeObject g_reply_event{"reply event"};
FakeObject g_mutex{"mutex"};
FakeObject g_mapping{"mapping"};
FakeObject g_window{"window"};
FakeObject g_wtsapi{"WTSAPI32"};
FakeObject g_kernel{"KERNEL32"};
FakeObject g_token{"token"};
FakeObject g_process{"process"};
// Stands in for a per-call event after CloseHandle has freed it, so the log line can still name
// its kind.
FakeObject g_async_event_closed{"async event"};

// One heap object per opened pipe; the name tells the handler which pipe a request came through.
struct FakePipe {
  std::string name;
};
std::set<FakePipe*> g_pipes;
// Completion events, created per asynchronous call.
std::set<FakeObject*> g_async_events;
// Guards the two sets: library worker threads open and close handles too.
std::mutex g_handles;

// All bits set, the conventional invalid handle: CreateFileA returns it on failure, and
// CreateFileMappingA reads it as a pagefile-backed mapping.
const Handle kInvalid = reinterpret_cast<Handle>(~uintptr_t{0});

// For example, 255 gives "0xff"; 24 characters hold "0x", 16 digits and the terminator.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Bytes 01 02 03 04 give 0x04030201.
uint32_t load_le32(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

void store_le32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

FakeAgent& agent() {
  return FakeAgent::active();
}
const FakeAgent::Config& cfg() {
  return agent().config();
}

// Packs major, minor and build like the legacy version word: 10, 0, 19041 give 0x0A004A61. Minor
// keeps 8 bits and build keeps 16.
uint32_t version_code() {
  const auto& c = cfg();
  return (c.major << 24) | ((c.minor & 0xFF) << 16) | (c.build & 0xFFFF);
}

// The suffix a client of this agent ends up with.
std::string suffix() {
  // A service agent gives "Service"; a session-aware desktop agent gives the session as signed
  // decimal, so session 2 gives "2". Event, mapping and pipe names all end in it.
  if (cfg().kind == FakeAgent::Kind::kService) return "Service";
  if (cfg().wts) return std::to_string(static_cast<int32_t>(cfg().session_id));
  return "";
}

// Only kNone means no agent, so a desktop agent without a window still counts as running.
bool agent_running() {
  return cfg().kind != FakeAgent::Kind::kNone;
}

// Builds the reply message (header and payload) for a request.
std::vector<uint8_t> reply_message(const FakeReply& reply, const uint8_t* request_header) {
  // A raw reply goes out verbatim, even when empty. Otherwise the request header is copied first,
  // so the op word at offset 4 always echoes the request, and an untouched reply echoes the whole
  // header. With status 0 and a 3-byte payload the message is 19 bytes, and its length word is 3
  // unless the reply lies.
  if (reply.send_raw) return reply.raw_message;
  std::vector<uint8_t> message(16 + reply.payload.size());
  std::memcpy(message.data(), request_header, 16);
  if (!reply.untouched) {
    store_le32(message.data(), static_cast<uint32_t>(reply.status));
    store_le32(message.data() + 8, 4242);
    store_le32(message.data() + 12, reply.lie_about_length
                                        ? reply.length_word
                                        : static_cast<uint32_t>(reply.payload.size()));
  }
  if (!reply.payload.empty())
    std::memcpy(message.data() + 16, reply.payload.data(), reply.payload.size());
  return message;
}

// ---- the fake calls ----

uint32_t FakeGetVersion() {
  return cfg().legacy_version;
}

// Reports the configured version with platform id 2 and logs the size field the caller set.
int FakeGetVersionExA(platform::OsVersionInfo* info) {
  agent().log("GetVersionExA " + std::to_string(info->size));
  info->major = cfg().major;
  info->minor = cfg().minor;
  info->build = cfg().build;
  info->platform_id = 2;
  return 1;
}

// The service event name depends on the version: at or above kVersionGlobalService it carries the
// Global prefix. The startup event exists only for a desktop agent configured with one. The basket
// and result events need a running agent with channel objects, under the suffixed name, so a
// service agent serves "OrvexBasketEventService". Any other name fails with file-not-found.
Handle FakeOpenEventA(uint32_t access, int, const char* name) {
  agent().log("OpenEventA " + hex(access) + " " + name);
  const std::string n = name;
  const bool global = version_code() >= kVersionGlobalService;
  Handle found = nullptr;
  if (cfg().kind == FakeAgent::Kind::kService &&
      n == (global ? "Global\\OrvexService" : "OrvexService")) {
    found = &g_service_event;
  } else if (cfg().kind == FakeAgent::Kind::kDesktop && cfg().startup_event &&
             n == "OrvexStartupEvent") {
    found = &g_startup_event;
  } else if (agent_running() && cfg().channel_objects && n == "OrvexBasketEvent" + suffix()) {
    found = &g_request_event;
  } else if (agent_running() && cfg().channel_objects && n == "OrvexResultEvent" + suffix()) {
    found = &g_reply_event;
  }
  if (found == nullptr) sys.SetLastError(platform::kErrorFileNotFound);
  return found;
}

bool is_async_event_name(const std::string& name) {
  // rfind from position 0 is a starts-with test.
  return name.rfind("OrvexAsyncEvent", 0) == 0 || name.rfind("Global\\OrvexAEv", 0) == 0;
}

// Only per-call completion events can be created. Each is a fresh heap object tracked for
// CloseHandle. Clearing the last error reports a new event rather than an existing one. Any other
// creation fails with access denied, so a client that would create channel objects itself is
// refused.
Handle FakeCreateEventA(void*, int manual_reset, int initial_state, const char* name) {
  agent().log(std::string("CreateEventA ") + std::to_string(manual_reset) + " " +
              std::to_string(initial_state) + " " + (name ? name : "(null)"));
  if (name != nullptr && cfg().async_events && is_async_event_name(name)) {
    auto* event = new FakeObject{"async event"};
    std::lock_guard<std::mutex> lock(g_handles);
    g_async_events.insert(event);
    sys.SetLastError(0);
    return event;
  }
  sys.SetLastError(platform::kErrorAccessDenied);
  return nullptr;
}

int FakeSetEvent(Handle event) {
  agent().log(std::string("SetEvent ") + static_cast<FakeObject*>(event)->kind);
  // Only the request event makes the agent serve; any other event succeeds with no effect.
  if (event != &g_request_event) return 1;
  // The agent serves the request in the basket.
  std::vector<uint8_t>& basket = agent().basket;
  // The basket is sized by MapViewOfFile, so this path expects the client to have mapped it before
  // signalling.
  FakeRequest request;
  request.channel = "shm";
  request.op = load_le32(basket.data() + 4);
  uint32_t length = load_le32(basket.data() + 12);
  // A length word past the payload area, such as 0xFFFFFFFF, is cut to kBasketPayloadSize before
  // the copy.
  if (length > kBasketPayloadSize) length = kBasketPayloadSize;
  request.payload.assign(basket.begin() + 16, basket.begin() + 16 + length);
  const FakeReply reply = agent().answer(request);
  const std::vector<uint8_t> message = reply_message(reply, basket.data());
  // An empty raw reply leaves the basket exactly as the client wrote it.
  if (!message.empty()) {
    std::memcpy(basket.data(), message.data(), std::min(message.size(), basket.size()));
  }
  return 1;
}

int FakeResetEvent(Handle) {
  return 1;
}

Handle FakeCreateMutexA(void*, int initial_owner, const char* name) {
  agent().log(std::string("CreateMutexA ") + std::to_string(initial_owner) + " " + name);
  // Every name yields the same single mutex.
  return &g_mutex;
}

int FakeReleaseMutex(Handle) {
  agent().log("ReleaseMutex");
  return 1;
}

uint32_t FakeWaitForSingleObject(Handle object, uint32_t ms) {
  agent().log(std::string("WaitForSingleObject ") + static_cast<FakeObject*>(object)->kind + " " +
              hex(ms));
  // Every wait is signalled at once: the reply was already written during SetEvent, so nothing is
  // pending.
  return platform::kWaitObject0;
}

// Pipes and per-call events are freed under g_handles because library worker threads close handles
// too. A freed pipe becomes null so it is logged as a pipe. A freed event becomes
// g_async_event_closed so its kind can be logged after deletion.
int FakeCloseHandle(Handle object) {
  {
    std::lock_guard<std::mutex> lock(g_handles);
    auto* pipe = static_cast<FakePipe*>(object);
    if (g_pipes.count(pipe) != 0) {
      g_pipes.erase(pipe);
      delete pipe;
      object = nullptr;
    } else if (g_async_events.count(static_cast<FakeObject*>(object)) != 0) {
      g_async_events.erase(static_cast<FakeObject*>(object));
      delete static_cast<FakeObject*>(object);
      object = &g_async_event_closed;
    }
  }
  if (object == nullptr) {
    agent().log("CloseHandle pipe");
    return 1;
  }
  // Handles of real objects (a library worker thread) go to the backend.
  const FakeObject* fakes[] = {&g_service_event, &g_startup_event, &g_request_event,
                               &g_reply_event,   &g_mutex,         &g_mapping,
                               &g_window,        &g_wtsapi,        &g_kernel,
                               &g_token,         &g_process,       &g_async_event_closed};
  // Anything that is not a fake is a real handle, such as a worker thread's, and is closed by the
  // backend.
  if (std::find(std::begin(fakes), std::end(fakes), object) == std::end(fakes)) {
    agent().log("CloseHandle system object");
    return platform::default_calls().CloseHandle(object);
  }
  agent().log(std::string("CloseHandle ") + static_cast<FakeObject*>(object)->kind);
  return 1;
}

Handle FakeCreateFileMappingA(Handle file, void*, uint32_t protect, uint32_t high, uint32_t low,
                              const char* name) {
  // The size is rebuilt from both halves: high 0 and low 4096 give 4096.
  agent().log("CreateFileMappingA " + std::string(file == kInvalid ? "pagefile " : "file ") +
              hex(protect) + " " + std::to_string((uint64_t{high} << 32) | low) + " " + name);
  // Only opening the served basket of a running agent with channel objects succeeds.
  if (!agent_running() || !cfg().channel_objects || name != "OrvexBasket" + suffix()) {
    // A client would create a fresh, unserved mapping; the tests want to see it refused.
    sys.SetLastError(platform::kErrorAccessDenied);
    return nullptr;
  }
  return &g_mapping;
}

void* FakeMapViewOfFile(Handle, uint32_t access, uint32_t, uint32_t, size_t bytes) {
  agent().log("MapViewOfFile " + hex(access) + " " + std::to_string(bytes));
  // Whatever size is asked, the view is the agent's basket resized to kBasketSize. The same memory
  // comes back on every call, so SetEvent reads the client's writes directly.
  agent().basket.resize(kBasketSize);
  return agent().basket.data();
}

int FakeUnmapViewOfFile(const void*) {
  agent().log("UnmapViewOfFile");
  return 1;
}

Handle FakeCreateFileA(const char* name, uint32_t access, uint32_t share, void*,
                       uint32_t disposition, uint32_t flags, Handle) {
  agent().log(std::string("CreateFileA ") + name + " " + hex(access) + " " + hex(share) + " " +
              std::to_string(disposition) + " " + hex(flags));
  const std::string n = name;
  bool serves = false;
  // Service pipe attempts are counted. With service_pipe_from_probe set to 3, the first two
  // attempts fail and the third opens.
  if (n == "\\\\.\\pipe\\OrvexPipeService") {
    ++agent().service_pipe_probes;
    serves = cfg().kind == FakeAgent::Kind::kService &&
             agent().service_pipe_probes >= cfg().service_pipe_from_probe;
  } else if (cfg().kind == FakeAgent::Kind::kDesktop && cfg().desktop_pipe) {
    // A desktop agent with a pipe serves both the plain and the brokered pipe name under its
    // suffix.
    serves = n == "\\\\.\\pipe\\OrvexPipe" + suffix() ||
             n == "\\\\.\\pipe\\BrokeredOrvexPipe" + suffix();
  }
  if (!serves) {
    sys.SetLastError(platform::kErrorFileNotFound);
    return kInvalid;
  }
  // Tracked in g_pipes, so CloseHandle or the destructor can free it.
  auto* pipe = new FakePipe{n};
  std::lock_guard<std::mutex> lock(g_handles);
  g_pipes.insert(pipe);
  return pipe;
}

int FakeWaitNamedPipeA(const char* name, uint32_t timeout) {
  agent().log(std::string("WaitNamedPipeA ") + name + " " + hex(timeout));
  // Always fails, so a client waiting for a busy pipe gives up at once.
  sys.SetLastError(platform::kErrorFileNotFound);
  return 0;
}

int FakeSetNamedPipeHandleState(Handle, uint32_t* mode, uint32_t*, uint32_t*) {
  agent().log("SetNamedPipeHandleState " + (mode ? hex(*mode) : std::string("null")));
  return 1;
}

// Expects in_size of at least 16, since the header is read from the first 16 bytes.
int FakeTransactNamedPipe(Handle pipe, void* in, uint32_t in_size, void* out, uint32_t out_size,
                          uint32_t* read, void* overlapped) {
  agent().log("TransactNamedPipe " + std::to_string(in_size) + " " + std::to_string(out_size) +
              (overlapped ? " overlapped" : ""));
  const auto* bytes = static_cast<const uint8_t*>(in);
  FakeRequest request;
  request.channel = "pipe";
  request.pipe_name = static_cast<FakePipe*>(pipe)->name;
  request.op = load_le32(bytes + 4);
  // The payload length is capped by the bytes actually sent. With in_size 20 and a length word of
  // 100, 4 bytes are taken.
  const uint32_t length = std::min<uint32_t>(load_le32(bytes + 12), in_size - 16);
  request.payload.assign(bytes + 16, bytes + 16 + length);
  uint8_t header[16];
  std::memcpy(header, bytes, 16);
  const FakeReply reply = agent().answer(request);
  const std::vector<uint8_t> message = reply_message(reply, header);
  const size_t n = std::min<size_t>(message.size(), out_size);
  if (n != 0) std::memcpy(out, message.data(), n);
  *read = static_cast<uint32_t>(n);
  // A reply longer than the output buffer is cut to fit and reported as more-data with a zero
  // return, the way a message pipe reports a message too long for the buffer.
  if (message.size() > out_size) {
    sys.SetLastError(platform::kErrorMoreData);
    return 0;
  }
  return 1;
}

Handle FakeFindWindowA(const char* class_name, const char* title) {
  agent().log(std::string("FindWindowA ") + class_name + " " + title);
  // Found only for a desktop agent configured with a window, and only by exact class and title.
  const bool found = cfg().kind == FakeAgent::Kind::kDesktop && cfg().window &&
                     std::strcmp(class_name, "Vantaur32") == 0 &&
                     std::strcmp(title, "Meterlink") == 0;
  return found ? &g_window : nullptr;
}

int FakeIsWindow(Handle window) {
  agent().log("IsWindow");
  return window == &g_window && cfg().kind == FakeAgent::Kind::kDesktop && cfg().window ? 1 : 0;
}

intptr_t FakeSendMessageA(Handle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  agent().log("SendMessageA " + hex(message) + " " + hex(wparam) + " " +
              hex(static_cast<uint64_t>(lparam)));
  // Answers are given in order and the last one repeats: with {5, 7}, the calls return 5, 7, 7 and
  // so on. An empty list always returns 0.
  const auto& answers = cfg().window_answers;
  if (answers.empty()) return 0;
  const size_t at = std::min(agent().window_asks, answers.size() - 1);
  ++agent().window_asks;
  return answers[at];
}

void FakeSleep(uint32_t ms) {
  // Logs only and never waits, so retry loops run at full speed.
  agent().log("Sleep " + std::to_string(ms));
}

int FakeMessageBeep(uint32_t type) {
  agent().log("MessageBeep " + hex(type));
  return 1;
}

// Kept so SetErrorMode can return the previous mode and LoadLibraryA can log the mode in force
// while loading.
uint32_t g_error_mode = 0;
uint32_t FakeSetErrorMode(uint32_t mode) {
  agent().log("SetErrorMode " + hex(mode));
  const uint32_t previous = g_error_mode;
  g_error_mode = mode;
  return previous;
}

Handle FakeLoadLibraryA(const char* name) {
  agent().log(std::string("LoadLibraryA ") + name + " mode " + hex(g_error_mode));
  // Only WTSAPI32 loads, and only for a session-aware agent; anything else fails with
  // mod-not-found.
  if (cfg().wts && std::strcmp(name, "WTSAPI32") == 0) return &g_wtsapi;
  sys.SetLastError(platform::kErrorModNotFound);
  return nullptr;
}

int FakeFreeLibrary(Handle module) {
  agent().log(std::string("FreeLibrary ") + static_cast<FakeObject*>(module)->kind);
  return 1;
}

Handle FakeGetModuleHandleA(const char* name) {
  agent().log(std::string("GetModuleHandleA ") + name);
  return std::strcmp(name, "KERNEL32") == 0 ? &g_kernel : nullptr;
}

// Static storage, so the buffer handed out stays valid after the query returns; WTSFreeMemory
// frees nothing.
uint32_t g_session_answer = 0;
int FakeWtsQuery(Handle server, uint32_t session, int info_class, void** buffer, uint32_t* bytes) {
  agent().log("WTSQuerySessionInformationW " + hex(reinterpret_cast<uintptr_t>(server)) + " " +
              hex(session) + " " + std::to_string(info_class));
  // The configured session is the answer, whatever session or info class was asked.
  g_session_answer = cfg().session_id;
  *buffer = &g_session_answer;
  *bytes = sizeof g_session_answer;
  return 1;
}

void FakeWtsFree(void*) {
  agent().log("WTSFreeMemory");
}

int FakeObjectPath(Handle token, void* sid, uint32_t length, uint16_t* path, uint32_t* returned) {
  agent().log("GetAppContainerNamedObjectPath " + hex(reinterpret_cast<uintptr_t>(token)) + " " +
              hex(reinterpret_cast<uintptr_t>(sid)) + " " + std::to_string(length));
  static const char kPath[] = "AppContainerNamedObjects\\S-1-15-2-1";
  // Widens each character to 16 bits, copying at most `length` units including the terminator. The
  // count returned is the full size, even when the copy was cut short.
  for (size_t i = 0; i < sizeof kPath && i < length; ++i) path[i] = static_cast<uint16_t>(kPath[i]);
  *returned = sizeof kPath;
  return 1;
}

AnyFn FakeGetProcAddress(Handle module, const char* name) {
  agent().log(std::string("GetProcAddress ") + static_cast<FakeObject*>(module)->kind + " " + name);
  const std::string n = name;
  // Resolves only these three functions in their own modules; every other lookup fails with
  // proc-not-found.
  if (module == &g_wtsapi && n == "WTSQuerySessionInformationW") {
    return reinterpret_cast<AnyFn>(&FakeWtsQuery);
  }
  if (module == &g_wtsapi && n == "WTSFreeMemory") return reinterpret_cast<AnyFn>(&FakeWtsFree);
  if (module == &g_kernel && n == "GetAppContainerNamedObjectPath") {
    return reinterpret_cast<AnyFn>(&FakeObjectPath);
  }
  sys.SetLastError(platform::kErrorProcNotFound);
  return nullptr;
}

Handle FakeGetCurrentProcess() {
  return &g_process;
}

int FakeOpenProcessToken(Handle, uint32_t access, Handle* token) {
  agent().log("OpenProcessToken " + hex(access));
  *token = &g_token;
  return 1;
}

int FakeGetTokenInformation(Handle, int info_class, void* info, uint32_t length,
                            uint32_t* returned) {
  agent().log("GetTokenInformation " + std::to_string(info_class));
  uint32_t value = 0;
  // Both classes are answered as 32-bit values, and any other class gets 0. A buffer shorter than
  // 4 bytes fails without setting an error.
  if (info_class == platform::kTokenIsAppContainer) value = cfg().app_container ? 1 : 0;
  if (info_class == platform::kTokenSessionId) value = cfg().session_id;
  if (length < sizeof value) return 0;
  std::memcpy(info, &value, sizeof value);
  *returned = sizeof value;
  return 1;
}

}  // namespace

namespace {

// Worker threads the library starts (the asynchronous calls) run through the real CreateThread
// but are counted, so that a test ends (and the call table is restored) only after the last of
// them has returned: a worker still reads the table after its completion routine.
std::mutex g_threads_mutex;
std::condition_variable g_threads_done;
// Workers started and not yet finished; read by wait_for_worker_threads.
int g_live_threads = 0;
// The CreateThread that was installed before the agent's, which the wrapper calls to really start
// the thread.
decltype(platform::CallTable::CreateThread) g_next_create_thread = nullptr;

// Heap-allocated by the creating thread and freed by the new thread, or by the creator when
// creation fails.
struct CountedStart {
  platform::ThreadProc start;
  void* arg;
};

uint32_t counted_thread(void* argument) {
  // Copied and freed before the start routine runs, so the record never outlives the thread's
  // start.
  const CountedStart begin = *static_cast<CountedStart*>(argument);
  delete static_cast<CountedStart*>(argument);
  const uint32_t result = begin.start(begin.arg);
  // Notified under the lock, so the waiter cannot return (and the test end) before it is done.
  std::lock_guard<std::mutex> lock(g_threads_mutex);
  --g_live_threads;
  g_threads_done.notify_all();
  return result;
}

platform::Handle CountedCreateThread(void* security, size_t stack_size, platform::ThreadProc start,
                                     void* arg, uint32_t flags, uint32_t* thread_id) {
  auto* begin = new CountedStart{start, arg};
  {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    // Counted before the thread exists, so a waiter cannot see zero while the thread is still
    // being started.
    ++g_live_threads;
  }
  platform::Handle handle =
      g_next_create_thread(security, stack_size, counted_thread, begin, flags, thread_id);
  // Creation failed: the thread will never free the record or lower the count, so both are done
  // here.
  if (handle == nullptr) {
    delete begin;
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    --g_live_threads;
  }
  return handle;
}

void wait_for_worker_threads() {
  std::unique_lock<std::mutex> lock(g_threads_mutex);
  // Gives up after 10 s, so a hung worker cannot stall teardown forever.
  g_threads_done.wait_for(lock, std::chrono::seconds(10), [] { return g_live_threads == 0; });
}

}  // namespace

FakeAgent::FakeAgent(Config config, Handler handler)
    : config_(std::move(config)), handler_(std::move(handler)) {
  g_active = this;
  // Clears the library's link caches, so state left from an earlier agent is not reused.
  agent_link_reset_caches();
  sys.GetVersion = FakeGetVersion;
  sys.GetVersionExA = FakeGetVersionExA;
  sys.OpenEventA = FakeOpenEventA;
  sys.CreateEventA = FakeCreateEventA;
  sys.SetEvent = FakeSetEvent;
  sys.ResetEvent = FakeResetEvent;
  sys.CreateMutexA = FakeCreateMutexA;
  sys.ReleaseMutex = FakeReleaseMutex;
  sys.WaitForSingleObject = FakeWaitForSingleObject;
  sys.CloseHandle = FakeCloseHandle;
  sys.CreateFileMappingA = FakeCreateFileMappingA;
  sys.MapViewOfFile = FakeMapViewOfFile;
  sys.UnmapViewOfFile = FakeUnmapViewOfFile;
  sys.CreateFileA = FakeCreateFileA;
  sys.WaitNamedPipeA = FakeWaitNamedPipeA;
  sys.SetNamedPipeHandleState = FakeSetNamedPipeHandleState;
  sys.TransactNamedPipe = FakeTransactNamedPipe;
  sys.FindWindowA = FakeFindWindowA;
  sys.SendMessageA = FakeSendMessageA;
  sys.IsWindow = FakeIsWindow;
  sys.LoadLibraryA = FakeLoadLibraryA;
  sys.FreeLibrary = FakeFreeLibrary;
  sys.GetModuleHandleA = FakeGetModuleHandleA;
  sys.GetProcAddress = FakeGetProcAddress;
  sys.SetErrorMode = FakeSetErrorMode;
  sys.GetCurrentProcess = FakeGetCurrentProcess;
  sys.OpenProcessToken = FakeOpenProcessToken;
  sys.GetTokenInformation = FakeGetTokenInformation;
  sys.Sleep = FakeSleep;
  sys.MessageBeep = FakeMessageBeep;
  // Must be saved before the replacement, or the wrapper would call itself.
  g_next_create_thread = sys.CreateThread;
  sys.CreateThread = CountedCreateThread;
}

FakeAgent::~FakeAgent() {
  // Workers still read the call table after their completion routine, so the wait must come before
  // the restore.
  wait_for_worker_threads();
  platform::restore_calls();
  agent_link_reset_caches();
  // Pipes and events the library never closed are freed here.
  for (FakePipe* pipe : g_pipes) delete pipe;
  g_pipes.clear();
  for (FakeObject* event : g_async_events) delete event;
  g_async_events.clear();
  g_active = nullptr;
}

FakeAgent& FakeAgent::active() {
  return *g_active;
}

bool FakeAgent::wait_for_calls(const std::string& prefix, size_t count,
                               std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts logged lines that begin with the prefix each time logged_ is notified, and returns
  // false if the bound passes first. With prefix "SetEvent" and count 2, it waits for two such
  // lines.
  return logged_.wait_for(lock, bound, [&] {
    size_t seen = 0;
    for (const std::string& line : calls_) {
      if (line.compare(0, prefix.size(), prefix) == 0) ++seen;
    }
    return seen >= count;
  });
}

std::vector<std::string> FakeAgent::calls_starting(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : calls_) {
    // An empty prefix matches every line; lines keep the order in which they were logged.
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

FakeReply FakeAgent::answer(const FakeRequest& request) {
  // The request is recorded before the handler runs, so it is logged even when the handler throws.
  // With no handler, the default FakeReply is returned.
  record(request);
  if (handler_) return handler_(request);
  return FakeReply{};
}

}  // namespace orvex::test
