// Replacing one platform call for the length of a scope.
#pragma once

#include "platform/platform.h"

namespace orvex::test {

// ScopedCall c(platform::sys.OpenEventA, +[](uint32_t, int, const char*) -> platform::Handle {
//   return nullptr; });
template <class Fn>
class ScopedCall {
 public:
  ScopedCall(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedCall() { slot_ = saved_; }
  ScopedCall(const ScopedCall&) = delete;
  ScopedCall& operator=(const ScopedCall&) = delete;

 private:
  Fn& slot_;
  Fn saved_;
};

}  // namespace orvex::test
