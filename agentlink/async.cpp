// Asynchronous status and control calls: the hand-over on the calling thread, the collection of
// the answer on a worker thread (the only thread the library starts), and the completion.
//
// A call is two transactions with the same op. The first sends the 40-byte header and the record;
// the second, made once the agent has set the call's completion event, sends the header alone with
// the collect flag and receives the answer. The agent answers 1 while the answer is not ready;
// the collection then pauses and asks again.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "agentlink/agentlink.h"
#include "agentlink/async.h"
#include "agentlink/status.h"
#include "orvex/orvex.h"
#include "platform/platform.h"

namespace orvex {
namespace {

using platform::Handle;
using platform::sys;

constexpr uint32_t kNotReady = 1;
constexpr uint32_t kCollectPause = 500;
constexpr size_t kStatusOffset = offsetof(StatusRecord, status);
constexpr size_t kCompletionOffset = offsetof(StatusRecord, completion);
// How often a name already in use (by this or another process) is passed over for the next one.
constexpr int kNameAttempts = 16;

void set_le32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le32(const uint8_t* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

// The number in an event name: the tick count, or one more than the last number this process
// used when the tick count has not moved on since, so that calls started within one tick (from
// several threads) still get names of their own.
std::atomic<uint32_t> last_stamp{0};
std::atomic<bool> stamped{false};

uint32_t next_stamp() {
  const uint32_t tick = sys.GetTickCount();
  uint32_t previous = last_stamp.load();
  for (;;) {
    const bool fresh = !stamped.load() || static_cast<int32_t>(tick - previous) > 0;
    const uint32_t stamp = fresh ? tick : previous + 1;
    if (last_stamp.compare_exchange_weak(previous, stamp)) {
      stamped.store(true);
      return stamp;
    }
  }
}

// Creates the call's completion event under a fresh name, written into the header. Returns null
// (the call goes on without an event) when none could be created.
Handle create_completion_event(uint8_t* header) {
  const bool global = platform_version() >= kVersionGlobalAsync;
  char* name = reinterpret_cast<char*>(header + kAsyncNameOffset);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::snprintf(name, kAsyncNameSize, global ? "Global\\OrvexAEv%X%X" : "OrvexAsyncEvent%X%X",
                  static_cast<unsigned>(sys.GetCurrentProcessId()),
                  static_cast<unsigned>(next_stamp()));
    Handle event = sys.CreateEventA(nullptr, 0, 0, name);
    if (event == nullptr) return nullptr;
    // An existing event belongs to another call: the agent would set it for that one.
    if (sys.GetLastError() != platform::kErrorAlreadyExists) return event;
    sys.CloseHandle(event);
  }
  return nullptr;
}

void store_status(const AsyncContext& context, int32_t status) {
  auto* record = static_cast<uint8_t*>(context.record);
  std::memcpy(record + kStatusOffset, &status, sizeof status);
}

// The completion event is the agent's to set: while the agent's window stands it is waited for
// without a bound. Once a window that stood is gone, the wait ends and the collection finds out
// what is left (no agent: a transport status for the record). An agent without a window (a
// service agent) leaves nothing to watch and is waited for as long as it takes.
void wait_for_completion(Handle event) {
  Handle window = nullptr;
  while (sys.WaitForSingleObject(event, kAgentWaitSlice) == platform::kWaitTimeout) {
    if (window == nullptr) {
      window = sys.FindWindowA(kWindowClass, kWindowTitle);
    } else if (sys.IsWindow(window) == 0) {
      return;
    }
  }
}

uint32_t worker(void* argument) {
  async_complete(static_cast<AsyncContext*>(argument));
  return 0;
}

int32_t hand_over(uint32_t op, void* record, bool flat) {
  if (record == nullptr) return PARAM_ERROR;
  AsyncContext stack{};
  stack.op = op;
  stack.record = record;
  stack.length = flat ? kWireSize : 0;
  set_le32(stack.header, kAsyncHeaderSize);
  stack.event = create_completion_event(stack.header);
  if (stack.event != nullptr) set_le32(stack.header + 4, kAsyncHasEvent);

  auto close_event = [&stack] {
    if (stack.event != nullptr) sys.CloseHandle(stack.event);
  };
  if (flat) {
    stack.data = static_cast<uint8_t*>(record);
    // Read now: the answer overwrites the flat record, and an agent's bytes are never called.
    std::memcpy(&stack.completion, static_cast<uint8_t*>(record) + kCompletionOffset,
                sizeof stack.completion);
  } else {
    stack.flags |= kAsyncPacked;
    if (op == kOpControlAsync ||
        !status_pack(static_cast<StatusRecord*>(record), &stack.data, &stack.length)) {
      close_event();
      return NO_MEMORY;
    }
  }

  auto* context = static_cast<AsyncContext*>(platform::heap_alloc(sizeof(AsyncContext)));
  if (context != nullptr) {
    *context = stack;
    context->flags |= kAsyncOnHeap;
  } else {
    context = &stack;
  }

  const DataSegment request[] = {
      {kAsyncHeaderSize, context->header}, {context->length, context->data}, {0, nullptr}};
  context->status = agent_transact(kModeWaitForAgent, op, nullptr, request);
  if (context->status != 0 || context == &stack) {
    async_complete(context);
    return 0;
  }
  uint32_t thread_id = 0;
  Handle thread = sys.CreateThread(nullptr, 0, worker, context, 0, &thread_id);
  if (thread != nullptr) {
    sys.CloseHandle(thread);
    return 0;
  }
  stack = *context;
  stack.flags &= ~kAsyncOnHeap;
  platform::heap_free(context);
  async_complete(&stack);
  return 0;
}

}  // namespace

void async_complete(AsyncContext* context) {
  const bool has_event = (le32(context->header + 4) & kAsyncHasEvent) != 0;
  int32_t r = context->status;
  if (r == 0) {
    if (has_event) wait_for_completion(context->event);
    set_le32(context->header + 4, le32(context->header + 4) | kAsyncCollect);
    const DataSegment request[] = {{kAsyncHeaderSize, context->header}, {0, nullptr}};
    for (;;) {
      DataSegment reply[] = {{context->length, context->data}, {0, nullptr}};
      r = agent_transact(kModeWaitForAgent, context->op, reply, request);
      if (r == static_cast<int32_t>(kNotReady)) {
        sys.Sleep(kCollectPause);
        continue;
      }
      // The answer is unpacked as far as it arrived; with none (a transport code, or the agent's
      // status alone) the packed record is restored from its own copy.
      if (r == 0 || reply[0].length != 0) context->length = reply[0].length;
      break;
    }
  }

  StatusCompletion routine = context->completion;
  if ((context->flags & kAsyncPacked) != 0) {
    auto* record = static_cast<StatusRecord*>(context->record);
    const int32_t unpacked = status_unpack(record, context->data, context->length);
    if (r == 0) r = unpacked;
    routine = record->completion;  // cleared by an empty answer
  }
  if (r != static_cast<int32_t>(kNotReady)) store_status(*context, r);
  // Once the routine has run the record may be gone: nothing below touches it.
  if (routine != nullptr) routine(static_cast<StatusRecord*>(context->record));
  if (has_event) sys.CloseHandle(context->event);
  if ((context->flags & kAsyncOnHeap) != 0) platform::heap_free(context);
}

}  // namespace orvex

extern "C" {

ORVEX_API int32_t Orvex_StatusAsync(StatusRecord* record) {
  return orvex::hand_over(orvex::kOpStatusAsync, record, false);
}

ORVEX_API int32_t Orvex_StatusFlatAsync(void* record) {
  return orvex::hand_over(orvex::kOpStatusAsync, record, true);
}

ORVEX_API int32_t Orvex_ControlAsync(StatusRecord* record) {
  if (record == nullptr) return NO_MEMORY;  // refused whatever it is given
  return orvex::hand_over(orvex::kOpControlAsync, record, false);
}

ORVEX_API int32_t Orvex_ControlFlatAsync(void* record) {
  return orvex::hand_over(orvex::kOpControlAsync, record, true);
}

}  // extern "C"
