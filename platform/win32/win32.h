// The win32 backend's own declarations, shared by its sources (platform/win32/*.cpp only; each
// includes <windows.h> before this header).
//
// Every call of the table is a function of the same name in orvex::platform::win32 that forwards
// to the real call (always written `::Name`, since the unqualified name would find the wrapper).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

namespace orvex::platform::win32 {

#define ORVEX_WIN32_DECLARE_CALL(ret, name, params) ret name params;
ORVEX_PLATFORM_CALLS(ORVEX_WIN32_DECLARE_CALL)
#undef ORVEX_WIN32_DECLARE_CALL

// Two types travel in the same register or stack slot when they have the same size and are both
// scalars (integers, enums, pointers) or both void. Windows typedefs differ from ours only in that
// way (DWORD is unsigned long, HWND a struct pointer, ...), so the wrappers may convert freely.
template <class A, class B>
constexpr bool same_slot() {
  if constexpr (std::is_void_v<A> || std::is_void_v<B>) {
    return std::is_void_v<A> && std::is_void_v<B>;
  } else {
    return sizeof(A) == sizeof(B) && std::is_scalar_v<A> && std::is_scalar_v<B>;
  }
}

template <class Ours, class Theirs>
struct SameCallShape : std::false_type {};

template <class R1, class... A1, class R2, class... A2>
struct SameCallShape<R1 (*)(A1...), R2 (*)(A2...)> {
  static constexpr bool pairwise() {
    if constexpr (sizeof...(A1) != sizeof...(A2)) {
      return false;
    } else {
      return (same_slot<A1, A2>() && ...);
    }
  }
  static constexpr bool value = same_slot<R1, R2>() && pairwise();
};

// True when a function of type `Ours` can stand for, or be called as, one of type `Theirs`.
template <class Ours, class Theirs>
inline constexpr bool kSameCallShape = SameCallShape<Ours, Theirs>::value;

}  // namespace orvex::platform::win32
