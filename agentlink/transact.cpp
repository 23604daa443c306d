// One request and its reply, over the pipe or the shared-memory channel.
#include <atomic>
#include <cstring>

#include "agentlink/agentlink.h"
#include "agentlink/trace.h"
#include "platform/platform.h"

namespace orvex {

using platform::Handle;
using platform::sys;

namespace {

const Handle kInvalidHandle = reinterpret_cast<Handle>(~uintptr_t{0});

constexpr const char* kRequestEventBase = "OrvexBasketEvent";
constexpr const char* kReplyEventBase = "OrvexResultEvent";
constexpr const char* kMappingBase = "OrvexBasket";
constexpr const char* kMutexName = "OrvexMutex";
constexpr const char* kPipeBase = "\\\\.\\pipe\\OrvexPipe";

void store_le32(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t load_le32(const unsigned char* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

// Sum of the request segment lengths; more than the payload area is reported as such without
// adding further (so the sum cannot wrap).
uint64_t request_length(const DataSegment* request) {
  uint64_t total = 0;
  for (const DataSegment* segment = request; segment != nullptr && segment->length != 0;
       ++segment) {
    total += segment->length;
    if (total > kBasketPayloadSize) break;
  }
  return total;
}

// Writes the header and the request payload at `basket`.
void fill_basket(unsigned char* basket, uint32_t op, const DataSegment* request,
                 uint32_t payload_length) {
  store_le32(basket + 0, static_cast<uint32_t>(kAgentNoReply));
  store_le32(basket + 4, op);
  store_le32(basket + 12, payload_length);
  unsigned char* next = basket + kBasketHeaderSize;
  for (const DataSegment* segment = request; segment != nullptr && segment->length != 0;
       ++segment) {
    if (segment->data != nullptr) {
      std::memcpy(next, segment->data, segment->length);
    } else {
      std::memset(next, 0, segment->length);
    }
    next += segment->length;
  }
}

// The reply length word is the agent's: a negative one delivers nothing, a larger one than the
// payload area (or than the bytes that actually arrived) is cut to it.
uint32_t clip_reply_length(uint32_t word, uint32_t available) {
  if (static_cast<int32_t>(word) < 0) return 0;
  return word < available ? word : available;
}

void scatter_reply(DataSegment* reply, uint32_t first_capacity, const unsigned char* source,
                   uint32_t remaining) {
  reply[0].length = first_capacity;
  DataSegment* segment = reply;
  while (remaining > 0 && segment->length != 0) {
    const uint32_t n = remaining < segment->length ? remaining : segment->length;
    segment->length = n;
    if (segment->data != nullptr) std::memcpy(segment->data, source, n);
    remaining -= n;
    source += n;
    ++segment;
  }
  segment->length = 0;
}

struct Exchange {
  int32_t status = kAgentNoReply;
  const unsigned char* payload = nullptr;
  uint32_t payload_length = 0;
};

// Pipe channel: one message each way through a heap basket. Returns a transport code when the
// channel could not be set up, else 0 with the outcome in `out` (valid until `basket` is freed).
//
// The basket is not cleared: the request is written in full before it is sent, and the reply
// is read only as far as it arrived, so no byte of the block is used unwritten. Clearing it
// would touch all 262,160 bytes on every call for the sake of the agent's process-id word,
// which is written here instead.
int32_t exchange_over_pipe(uint32_t op, const DataSegment* request, uint32_t request_length,
                           unsigned char** basket_out, Exchange* out) {
  auto* basket = static_cast<unsigned char*>(sys.HeapAlloc(sys.GetProcessHeap(), 0, kBasketSize));
  if (basket == nullptr) return kAgentUnreachable;
  *basket_out = basket;
  fill_basket(basket, op, request, request_length);
  store_le32(basket + 8, 0);  // the agent's word goes out as zero

  char name[kObjectNameSize];
  agent_object_name(name, kPipeBase, true);
  Handle pipe = kInvalidHandle;
  for (;;) {
    pipe = sys.CreateFileA(name, platform::kGenericRead | platform::kGenericWrite, 0, nullptr,
                           platform::kOpenExisting, 0, nullptr);
    if (pipe != kInvalidHandle && pipe != nullptr) break;
    pipe = kInvalidHandle;
    if (sys.GetLastError() == platform::kErrorAccessDenied) break;
    if (!sys.WaitNamedPipeA(name, platform::kNmpwaitWaitForever)) break;
  }
  if (pipe == kInvalidHandle) return 0;  // given up: no status came back

  uint32_t read_mode = platform::kPipeReadmodeMessage;
  sys.SetNamedPipeHandleState(pipe, &read_mode, nullptr, nullptr);
  uint32_t received = 0;
  const int ok = sys.TransactNamedPipe(pipe, basket, kBasketHeaderSize + request_length, basket,
                                       kBasketSize, &received, nullptr);
  sys.CloseHandle(pipe);

  // The basket doubles as the receive buffer: a reply shorter than the header would leave parts
  // of the request standing in it, so such a reply (or a failed exchange) counts as none.
  if (!ok || received < kBasketHeaderSize || received > kBasketSize) return 0;
  out->status = static_cast<int32_t>(load_le32(basket));
  out->payload = basket + kBasketHeaderSize;
  out->payload_length = clip_reply_length(load_le32(basket + 12), received - kBasketHeaderSize);
  return 0;
}

// Shared-memory channel: the named objects are opened, used and closed within the call.
class SharedBasket {
 public:
  ~SharedBasket() {
    if (owns_mutex_) sys.ReleaseMutex(mutex_);
    if (view_ != nullptr) sys.UnmapViewOfFile(view_);
    if (mapping_ != nullptr) sys.CloseHandle(mapping_);
    if (mutex_ != nullptr) sys.CloseHandle(mutex_);
    if (reply_event_ != nullptr) sys.CloseHandle(reply_event_);
    if (request_event_ != nullptr) sys.CloseHandle(request_event_);
  }

  bool open() {
    char name[kObjectNameSize];
    agent_object_name(name, kRequestEventBase, false);
    request_event_ = sys.OpenEventA(platform::kEventModifyState, 0, name);
    if (request_event_ == nullptr) return false;
    agent_object_name(name, kReplyEventBase, false);
    reply_event_ = sys.OpenEventA(platform::kEventAllAccess, 0, name);
    if (reply_event_ == nullptr) return false;
    mutex_ = sys.CreateMutexA(nullptr, 0, kMutexName);
    if (mutex_ == nullptr) return false;
    agent_object_name(name, kMappingBase, false);
    mapping_ = sys.CreateFileMappingA(kInvalidHandle, nullptr, platform::kPageReadWrite, 0,
                                      kBasketSize, name);
    if (mapping_ == nullptr) return false;
    view_ = static_cast<unsigned char*>(
        sys.MapViewOfFile(mapping_, platform::kFileMapWrite, 0, 0, kBasketSize));
    if (view_ == nullptr) return false;
    sys.WaitForSingleObject(mutex_, platform::kInfinite);
    owns_mutex_ = true;
    return true;
  }

  // Runs the exchange; the reply stays in the view until this object is destroyed.
  Exchange exchange(uint32_t op, const DataSegment* request, uint32_t request_length) {
    fill_basket(view_, op, request, request_length);
    sys.SetEvent(request_event_);
    const uint32_t wait = wait_for_reply();
    if (wait == platform::kWaitTimeout) return Exchange{};  // the agent is gone: no status
    if (wait == platform::kWaitFailed) sys.MessageBeep(0xFFFF);
    // Each word is read once: the agent's process could still be writing the view.
    Exchange result;
    result.status = static_cast<int32_t>(load_le32(view_));
    result.payload = view_ + kBasketHeaderSize;
    result.payload_length = clip_reply_length(load_le32(view_ + 12), kBasketPayloadSize);
    return result;
  }

 private:
  // A live agent is waited for however long it takes; one that is gone is not. The reply event
  // is waited for in slices, and after a slice that ends without it the agent's window is looked
  // at: the shared-memory channel is only chosen when that window was found, and it goes with
  // the agent's process however that ends. A call answered within the first slice pays nothing
  // more. kWaitTimeout: the agent is gone (and no reply was set before it went).
  uint32_t wait_for_reply() {
    Handle window = nullptr;
    for (;;) {
      const uint32_t wait = sys.WaitForSingleObject(reply_event_, kAgentWaitSlice);
      if (wait != platform::kWaitTimeout) return wait;
      const bool there = window == nullptr
                             ? (window = sys.FindWindowA(kWindowClass, kWindowTitle)) != nullptr
                             : sys.IsWindow(window) != 0;
      // One last look: a reply set just before the agent ended is still taken.
      if (!there) return sys.WaitForSingleObject(reply_event_, 0);
    }
  }

  Handle request_event_ = nullptr;
  Handle reply_event_ = nullptr;
  Handle mutex_ = nullptr;
  Handle mapping_ = nullptr;
  unsigned char* view_ = nullptr;
  bool owns_mutex_ = false;
};

std::atomic<TransactTrace> trace_hook{nullptr};

int32_t transact(uint32_t mode, uint32_t op, DataSegment* reply, const DataSegment* request) {
  uint32_t first_capacity = 0;
  if (reply != nullptr) {
    first_capacity = reply[0].length;
    reply[0].length = 0;
  }
  const uint64_t total = request_length(request);
  if (total > kBasketPayloadSize) return kRequestTooLarge;
  const auto payload_length = static_cast<uint32_t>(total);

  Channel channel = Channel::kSharedMemory;
  if (agent_locate(&channel) == 0) {
    if ((mode & kModeWaitForAgent) == 0) return 0;
    const int32_t ready = agent_wait_ready();
    if (ready == 1) return kAgentUnreachable;
    if (ready != 0) return ready;
    channel = Channel::kSharedMemory;
  }

  Exchange result;
  if (channel == Channel::kPipe) {
    unsigned char* basket = nullptr;
    const int32_t setup = exchange_over_pipe(op, request, payload_length, &basket, &result);
    if (setup == 0 && result.status != kAgentNoReply && reply != nullptr) {
      scatter_reply(reply, first_capacity, result.payload, result.payload_length);
    }
    platform::heap_free(basket);
    return setup != 0 ? setup : result.status;
  }

  SharedBasket shared;
  if (!shared.open()) return kAgentUnreachable;
  result = shared.exchange(op, request, payload_length);
  if (result.status != kAgentNoReply && reply != nullptr) {
    scatter_reply(reply, first_capacity, result.payload, result.payload_length);
  }
  return result.status;
}

}  // namespace

void agent_set_trace(TransactTrace hook) {
  trace_hook.store(hook, std::memory_order_relaxed);
}

int32_t agent_transact(uint32_t mode, uint32_t op, DataSegment* reply, const DataSegment* request) {
  const int32_t status = transact(mode, op, reply, request);
  // Unset (always, in the shipped library): one relaxed load.
  if (const TransactTrace hook = trace_hook.load(std::memory_order_relaxed); hook != nullptr) {
    hook(op, request, reply, status);
  }
  return status;
}

uint32_t launch_drive_code() {
  char path[128];
  const uint32_t length = sys.GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0) return 0;
  // A path that filled the buffer may come back without its terminator.
  path[sizeof path - 1] = '\0';
  const unsigned char first = static_cast<unsigned char>(path[0]);
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
    return static_cast<uint32_t>((first | 0x20) - 'a' + 1);
  }
  if (path[0] == '\\' && path[1] == '\\') {
    // \\server\share\rest: keep "\\server\share\" for the drive-type query.
    char* server_end = std::strchr(path + 2, '\\');
    char* share_end = server_end != nullptr ? std::strchr(server_end + 1, '\\') : nullptr;
    if (share_end != nullptr) share_end[1] = '\0';
    return sys.GetDriveTypeA(path) == platform::kDriveRemote ? 100 : 0;
  }
  return 0;
}

}  // namespace orvex
