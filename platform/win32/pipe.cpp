// win32: the pipe client (open, wait, message mode, one transaction).
#include <windows.h>

#include "platform/win32/win32.h"

namespace orvex::platform::win32 {

Handle CreateFileA(const char* name, uint32_t access, uint32_t share, void* security,
                   uint32_t disposition, uint32_t flags, Handle template_file) {
  return ::CreateFileA(name, access, share, static_cast<SECURITY_ATTRIBUTES*>(security),
                       disposition, flags, template_file);
}
int WaitNamedPipeA(const char* name, uint32_t timeout) {
  return ::WaitNamedPipeA(name, timeout);
}

int SetNamedPipeHandleState(Handle pipe, uint32_t* mode, uint32_t* max_collection,
                            uint32_t* collect_timeout) {
  // DWORD is 32 bits wide here (checked in system.cpp), so our words are passed in place.
  return ::SetNamedPipeHandleState(pipe, reinterpret_cast<DWORD*>(mode),
                                   reinterpret_cast<DWORD*>(max_collection),
                                   reinterpret_cast<DWORD*>(collect_timeout));
}
int TransactNamedPipe(Handle pipe, void* in, uint32_t in_size, void* out, uint32_t out_size,
                      uint32_t* read, void* overlapped) {
  return ::TransactNamedPipe(pipe, in, in_size, out, out_size, reinterpret_cast<DWORD*>(read),
                             static_cast<OVERLAPPED*>(overlapped));
}

}  // namespace orvex::platform::win32
