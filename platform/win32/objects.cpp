// win32: named events, the mutex, waits, handles, and the paging-file mapping with its views.
#include <windows.h>

#include "platform/win32/win32.h"

namespace orvex::platform::win32 {

// Returns null on failure, with the reason in GetLastError. The inherit argument is the system's
// BOOL, so any nonzero value means true.
Handle OpenEventA(uint32_t access, int inherit, const char* name) {
  return ::OpenEventA(access, inherit, name);
}
// The security argument is untyped here so that callers need no windows.h; it is cast back to
// SECURITY_ATTRIBUTES before the call.
Handle CreateEventA(void* security, int manual_reset, int initial_state, const char* name) {
  return ::CreateEventA(static_cast<SECURITY_ATTRIBUTES*>(security), manual_reset, initial_state,
                        name);
}
int SetEvent(Handle event) {
  return ::SetEvent(event);
}
int ResetEvent(Handle event) {
  return ::ResetEvent(event);
}

Handle CreateMutexA(void* security, int initial_owner, const char* name) {
  return ::CreateMutexA(static_cast<SECURITY_ATTRIBUTES*>(security), initial_owner, name);
}
int ReleaseMutex(Handle mutex) {
  return ::ReleaseMutex(mutex);
}

uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds) {
  return ::WaitForSingleObject(object, milliseconds);
}
int CloseHandle(Handle object) {
  return ::CloseHandle(object);
}

// The mapping size arrives split into high and low 32-bit halves, as the system takes it.
Handle CreateFileMappingA(Handle file, void* security, uint32_t protect, uint32_t size_high,
                          uint32_t size_low, const char* name) {
  return ::CreateFileMappingA(file, static_cast<SECURITY_ATTRIBUTES*>(security), protect, size_high,
                              size_low, name);
}
// The offset is split into high and low 32-bit halves, and a byte count of 0 maps the view up to
// the end of the mapping.
void* MapViewOfFile(Handle mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low,
                    size_t bytes) {
  return ::MapViewOfFile(mapping, access, offset_high, offset_low, bytes);
}
// Takes the address that MapViewOfFile returned.
int UnmapViewOfFile(const void* view) {
  return ::UnmapViewOfFile(view);
}

}  // namespace orvex::platform::win32
