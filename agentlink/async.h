// The asynchronous status and control calls: the header sent with both transactions of a call
// and the per-call context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvex/status.h"
#include "platform/platform.h"

namespace orvex {

// AsyncHeader, little-endian: size (always 40), flags, the completion event's name (NUL-ended).
inline constexpr uint32_t kAsyncHeaderSize = 40;
inline constexpr uint32_t kAsyncNameOffset = 8;
inline constexpr uint32_t kAsyncNameSize = 32;
inline constexpr uint32_t kAsyncCollect = 1;   // this request collects the answer
inline constexpr uint32_t kAsyncHasEvent = 2;  // the named event exists; set it when ready

// Context flags.
inline constexpr uint32_t kAsyncOnHeap = 1;  // freed at the end of the call
inline constexpr uint32_t kAsyncPacked = 2;  // `data` is the packing buffer: unpack at the end

struct AsyncContext {
  uint32_t op;
  void* record;     // the application's record (StatusRecord or flat)
  uint8_t* data;    // what is sent and receives the answer: the flat record or the packed one
  uint32_t length;  // bytes of data; after a collection, the answer's bytes
  uint32_t flags;
  int32_t status;  // of the hand-over
  platform::Handle event;
  StatusCompletion completion;  // flat records: the routine, read at the hand-over
  uint8_t header[kAsyncHeaderSize];
};

// Collects the answer (unless the hand-over failed), writes it and the outcome into the record,
// calls the record's routine and releases the event and, for a heap context, the context.
void async_complete(AsyncContext* context);

}  // namespace orvex
