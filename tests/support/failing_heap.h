// Makes the library's heap fail on a chosen allocation, to drive out-of-memory paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tests/support/call_override.h"

namespace orvex::test {

// While alive, the `fail_at`-th HeapAlloc from now on (1 = the next one) returns null, and so
// does every later one when `and_after` is set; all others go to the backend. Counts every
// allocation in `allocations()`. One at a time.
class FailingHeap {
 public:
  explicit FailingHeap(int fail_at, bool and_after = false)
      : call_(platform::sys.HeapAlloc, &alloc) {
    fail_at_ = fail_at;
    and_after_ = and_after;
    count_ = 0;
  }
  static int allocations() { return count_; }

 private:
  static void* alloc(platform::Handle heap, uint32_t flags, size_t bytes) {
    ++count_;
    if (count_ == fail_at_ || (and_after_ && count_ > fail_at_)) return nullptr;
    return platform::default_calls().HeapAlloc(heap, flags, bytes);
  }

  static inline int fail_at_ = 0;
  static inline bool and_after_ = false;
  static inline int count_ = 0;
  ScopedCall<decltype(platform::CallTable::HeapAlloc)> call_;
};

}  // namespace orvex::test
