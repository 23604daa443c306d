// The agent link: finds the agent and carries one request and its reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex {

// One entry of a scatter or gather list; a list ends with an entry whose length is 0.
// Request list: `length` bytes from `data` (a null `data` sends that many zero bytes).
// Reply list: on input the capacity of `data`, on output the bytes stored there.
struct DataSegment {
  uint32_t length;
  void* data;
};

// Transport codes.
inline constexpr int32_t kAgentUnreachable = -100;
inline constexpr int32_t kAgentNotAnswering = -101;
inline constexpr int32_t kAgentNoReply = -102;
// A request that does not fit the basket's payload area.
inline constexpr int32_t kRequestTooLarge = -50;

// The basket: a 16-byte header and the payload area.
inline constexpr uint32_t kBasketHeaderSize = 16;
inline constexpr uint32_t kBasketPayloadSize = 0x40000;  // 262,144
inline constexpr uint32_t kBasketSize = kBasketHeaderSize + kBasketPayloadSize;

struct BasketHeader {
  int32_t status;
  uint32_t op;
  uint32_t agent_pid;
  uint32_t payload_length;
};
static_assert(sizeof(BasketHeader) == kBasketHeaderSize);

// Operation codes.
inline constexpr uint32_t kOpLaunch = 6;
inline constexpr uint32_t kOpQuit = 7;
inline constexpr uint32_t kOpVersion = 10;  // also the probe, with a ClientStamp
inline constexpr uint32_t kOpPost = 11;
inline constexpr uint32_t kOpStatus = 12;
inline constexpr uint32_t kOpControlFlat = 13;
inline constexpr uint32_t kOpStatusAsync = 14;
inline constexpr uint32_t kOpControlAsync = 15;
inline constexpr uint32_t kOpRequest = 400;
inline constexpr uint32_t kOpApic = 700;

// Transaction mode bit 0: wait for an agent that is starting.
inline constexpr uint32_t kModeWaitForAgent = 1;

// Waits for the agent's answer (the reply event, an asynchronous call's completion event) are
// made in slices of this many milliseconds; between slices the agent's window is looked at, so
// that no caller waits on an agent that is gone.
inline constexpr uint32_t kAgentWaitSlice = 250;

// Sends `op` with the request segments and scatters the reply into the reply segments.
// Returns a transport code or the agent's status word.
int32_t agent_transact(uint32_t mode, uint32_t op, DataSegment* reply, const DataSegment* request);

// Platform version codes.
inline constexpr uint32_t kVersionNt = 0x03050000;
inline constexpr uint32_t kVersionGlobalService = 0x05000000;
inline constexpr uint32_t kVersionGlobalAsync = 0x05010000;

uint32_t platform_version();

// 1: no window handshake took place; 0: the agent window answered ready;
// kAgentUnreachable: startup event but no window; kAgentNotAnswering: the window answered 0.
int32_t agent_wait_ready();

enum class Channel { kSharedMemory, kPipe };

// 0: not located; other values: go on with `*channel`.
int32_t agent_locate(Channel* channel);

// Builds an object or pipe name into `out` (at least kObjectNameSize bytes).
inline constexpr size_t kObjectNameSize = 256;
void agent_object_name(char* out, const char* base, bool with_container);

// Where the running program was started from: 1-26 for a drive letter, 100 for a remote share.
uint32_t launch_drive_code();

// The readiness handshake.
inline constexpr uint32_t kReadyMessage = 0x07EA;
inline constexpr uint32_t kReadyMark = 0x4D4C;
inline constexpr const char* kWindowClass = "Vantaur32";
inline constexpr const char* kWindowTitle = "Meterlink";

// Forget the process-wide caches (version, suffix, container prefix). For tests only.
void agent_link_reset_caches();

}  // namespace orvex
