// For the two backends (platform/posix, platform/win32): each implements every call of the table
// as a function of the same name in its own namespace and ends with
// ORVEX_DEFINE_CALL_TABLES(its namespace), which defines the default and the live tables.
// Both are constant-initialised, so the table is usable from any static initialiser.
#pragma once

#include "platform/platform.h"

namespace orvex::platform {

extern const CallTable kBackendCalls;

}  // namespace orvex::platform

#define ORVEX_BACKEND_ENTRY_(ret, name, params) &ORVEX_BACKEND_NS_::name,
#define ORVEX_DEFINE_CALL_TABLES(ns)                                            \
  namespace orvex::platform {                                                   \
  namespace ORVEX_BACKEND_NS_ = ns;                                             \
  const CallTable kBackendCalls = {ORVEX_PLATFORM_CALLS(ORVEX_BACKEND_ENTRY_)}; \
  CallTable sys = {ORVEX_PLATFORM_CALLS(ORVEX_BACKEND_ENTRY_)};                 \
  }
