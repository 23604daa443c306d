// Memory for fuzz targets that run the agent link: large blocks are reused instead of mapped anew
// on every run, with AddressSanitizer still watching every byte outside what is handed out.
//
// Under AddressSanitizer a block of 128 KiB or more is mapped on allocation and unmapped (with its
// shadow) after the quarantine, so the 262,160-byte pipe basket and the 262,144-byte reply buffer
// cost several system calls, dozens of page faults and TLB shootdowns per run: most of a run's
// time. Here they come from a few kept blocks whose unused parts stay poisoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "tests/support/call_override.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEX_FUZZ_HEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVEX_FUZZ_HEAP_ASAN 1
#endif
#ifdef ORVEX_FUZZ_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace orvex::test {

inline void fuzz_poison(const void* at, size_t bytes) {
#ifdef ORVEX_FUZZ_HEAP_ASAN
  ASAN_POISON_MEMORY_REGION(at, bytes);
#else
  (void)at;
  (void)bytes;
#endif
}

inline void fuzz_unpoison(const void* at, size_t bytes) {
#ifdef ORVEX_FUZZ_HEAP_ASAN
  ASAN_UNPOISON_MEMORY_REGION(at, bytes);
#else
  (void)at;
  (void)bytes;
#endif
}

// A buffer of up to `capacity` bytes kept for the whole run of the target. view(n) hands out its
// first n bytes; the rest is poisoned, so a write past them is reported as if the buffer had been
// allocated with exactly n bytes.
class ReusedBuffer {
 public:
  explicit ReusedBuffer(size_t capacity)
      : capacity_(capacity), bytes_(static_cast<uint8_t*>(std::malloc(capacity))) {
    fuzz_poison(bytes_, capacity_);
  }
  ~ReusedBuffer() {
    fuzz_unpoison(bytes_, capacity_);
    std::free(bytes_);
  }
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;

  uint8_t* view(size_t n) {
    if (n > capacity_) __builtin_trap();
    fuzz_poison(bytes_, capacity_);
    fuzz_unpoison(bytes_, n);
    return bytes_;
  }

 private:
  size_t capacity_;
  uint8_t* bytes_;
};

// Replaces HeapAlloc/HeapFree while alive (install once per target; never destroyed). Blocks of
// kLarge bytes or more come from a few kept slots: handed out unpoisoned, zero-filled when asked
// and otherwise with their first kDirtyFill bytes set to 0xBE (as AddressSanitizer's own malloc
// does), so bytes used unwritten are not silently zero; poisoned again when freed, so a use after
// free or a double free is still caught. Smaller blocks and blocks beyond the slots go to the
// real heap.
class FuzzHeap {
 public:
  static constexpr size_t kLarge = 64 * 1024;
  static constexpr size_t kRedzone = 64;
  static constexpr int kSlots = 8;
  static constexpr size_t kDirtyFill = 4096;

  FuzzHeap() : alloc_(platform::sys.HeapAlloc, &alloc), free_(platform::sys.HeapFree, &release) {}

 private:
  struct Slot {
    uint8_t* base;  // kRedzone, the block, kRedzone; null while unused
    size_t size;
    bool used;
    uint8_t* user() const { return base + kRedzone; }
  };

  static void* alloc(platform::Handle heap, uint32_t flags, size_t bytes) {
    if (bytes < kLarge) return platform::default_calls().HeapAlloc(heap, flags, bytes);
    uint8_t* block = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Slot& slot : slots_) {
        if (slot.base == nullptr) {
          slot.base = static_cast<uint8_t*>(std::malloc(bytes + 2 * kRedzone));
          if (slot.base == nullptr) break;
          slot.size = bytes;
          fuzz_poison(slot.base, bytes + 2 * kRedzone);
        }
        if (!slot.used && slot.size == bytes) {
          slot.used = true;
          block = slot.user();
          break;
        }
      }
    }
    if (block == nullptr) return platform::default_calls().HeapAlloc(heap, flags, bytes);
    fuzz_unpoison(block, bytes);
    if ((flags & platform::kHeapZeroMemory) != 0) {
      std::memset(block, 0, bytes);
    } else {
      std::memset(block, 0xBE, kDirtyFill);
    }
    return block;
  }

  static int release(platform::Handle heap, uint32_t flags, void* memory) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Slot& slot : slots_) {
        if (slot.base == nullptr || slot.user() != memory) continue;
        if (!slot.used) __builtin_trap();  // freed twice
        slot.used = false;
        fuzz_poison(slot.user(), slot.size);
        return 1;
      }
    }
    return platform::default_calls().HeapFree(heap, flags, memory);
  }

  static inline std::mutex mutex_;
  static inline Slot slots_[kSlots];
  ScopedCall<decltype(platform::CallTable::HeapAlloc)> alloc_;
  ScopedCall<decltype(platform::CallTable::HeapFree)> free_;
};

}  // namespace orvex::test
