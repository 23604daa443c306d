// Every export of the library that reaches the agent, called once with its outputs inside guard
// bytes: one row per export. The keyapi fuzz target runs each row against arbitrary replies, and
// the end-to-end hostile-agent test runs each row against every misbehaving agent. A new export
// adds one row (export_calls.cpp). The formatter and date exports (format_into, vformat_into,
// time_to_fields, fields_to_time, format_time) never reach the agent and have no row: their own
// fuzz targets cover them. The Java bridge exports need a virtual machine: the Java lane runs
// them. Only the public headers are used, so the table works against the static
// library and against the shipped shared library alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::test {

// A caller buffer of `size` bytes between guard bytes, all filled with kFill before the call.
class GuardedBytes {
 public:
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kFill = 0xEE;

  explicit GuardedBytes(size_t size) : size_(size), bytes_(size + 2 * kGuard, kFill) {}
  void* data() { return bytes_.data() + kGuard; }
  const void* data() const { return bytes_.data() + kGuard; }
  char* text() { return reinterpret_cast<char*>(data()); }
  size_t size() const { return size_; }
  bool guards_intact() const;
  // The buffer holds a zero byte (texts are always terminated when written).
  bool terminated() const;
  bool untouched() const;

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

struct CallOutcome {
  int32_t status = 0;
  // Every output buffer's guard bytes still hold the fill, and every text written is terminated.
  bool guards_intact = true;
  // A failing status left every output buffer as it was (except outputs the export clears first).
  bool untouched_on_failure = true;
  // An asynchronous call ran its completion routine exactly once (none when it was refused).
  bool completed_once = true;
  // No routine came within the bound (the record is kept alive: a worker may still write it).
  bool completion_missing = false;
};

struct ExportCall {
  const char* name;
  // The agent API family, or "gate" / "request".
  const char* family;
  // The event code(s) the export sends on op 700, 0 for none (gates).
  uint32_t code;
  // Calls the export once; `variant` picks among argument sets (a session number, an index,
  // a buffer size), so repeated calls reach different paths.
  CallOutcome (*call)(uint32_t variant);
};

const std::vector<ExportCall>& export_calls();

// How long an asynchronous row waits for its completion routine (5 s unless set). After an empty
// answer to a StatusRecord none comes, so this is what such an Orvex_StatusAsync call costs.
void set_completion_bound(std::chrono::milliseconds bound);

// Where the harness can tell when the library's worker for an asynchronous call has finished (an
// in-process fake agent can), `wait` returns once it has; the rows then wait for that instead of
// waiting out the bound when no routine comes (an empty answer to a StatusRecord). Null: unset.
void set_worker_wait(void (*wait)());

}  // namespace orvex::test
