// The DLL's entry point (Windows only): thread notifications are of no use to the library.
#include <cstdint>

#include "platform/platform.h"

namespace {
constexpr uint32_t kProcessAttach = 1;
}  // namespace

extern "C" int __stdcall DllMain(void* module, uint32_t reason, void* /*reserved*/) {
  if (reason == kProcessAttach) orvex::platform::sys.DisableThreadLibraryCalls(module);
  return 1;
}
