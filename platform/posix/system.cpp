// POSIX stand-in: version, errors, modules, token, process, thread and heap services.
// (Placeholder objects until the channel objects land: every open fails with "not found".)
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"

namespace orvex::platform::posix {

namespace {
thread_local uint32_t t_last_error = 0;
}  // namespace

uint32_t GetVersion() { return 10u | (0u << 8); }  // NT (top bit clear), 10.0
int GetVersionExA(OsVersionInfo* info) {
  if (info == nullptr || (info->size != 148 && info->size != 156)) {
    t_last_error = kErrorInvalidParameter;
    return 0;
  }
  info->major = 10;
  info->minor = 0;
  info->build = 19045;
  info->platform_id = 2;  // VER_PLATFORM_WIN32_NT
  return 1;
}
uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t error) { t_last_error = error; }

Handle OpenEventA(uint32_t, int, const char*) {
  t_last_error = kErrorFileNotFound;
  return nullptr;
}
Handle CreateEventA(void*, int, int, const char*) {
  t_last_error = kErrorNotEnoughMemory;
  return nullptr;
}
int SetEvent(Handle) { return 0; }
int ResetEvent(Handle) { return 0; }
Handle CreateMutexA(void*, int, const char*) {
  t_last_error = kErrorNotEnoughMemory;
  return nullptr;
}
int ReleaseMutex(Handle) { return 0; }
uint32_t WaitForSingleObject(Handle, uint32_t) { return kWaitFailed; }
int CloseHandle(Handle) { return 0; }
Handle CreateFileMappingA(Handle, void*, uint32_t, uint32_t, uint32_t, const char*) {
  t_last_error = kErrorNotEnoughMemory;
  return nullptr;
}
void* MapViewOfFile(Handle, uint32_t, uint32_t, uint32_t, size_t) { return nullptr; }
int UnmapViewOfFile(const void*) { return 0; }
Handle CreateFileA(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, Handle) {
  t_last_error = kErrorFileNotFound;
  return reinterpret_cast<Handle>(-1);
}
int WaitNamedPipeA(const char*, uint32_t) {
  t_last_error = kErrorFileNotFound;
  return 0;
}
int SetNamedPipeHandleState(Handle, uint32_t*, uint32_t*, uint32_t*) { return 0; }
int TransactNamedPipe(Handle, void*, uint32_t, void*, uint32_t, uint32_t*, void*) { return 0; }
Handle FindWindowA(const char*, const char*) { return nullptr; }
intptr_t SendMessageA(Handle, uint32_t, uintptr_t, intptr_t) { return 0; }

// No DLLs here: WTSAPI32 and friends are absent, so there are no terminal sessions.
Handle LoadLibraryA(const char*) {
  t_last_error = kErrorModNotFound;
  return nullptr;
}
int FreeLibrary(Handle) { return 1; }
Handle GetModuleHandleA(const char*) {
  t_last_error = kErrorModNotFound;
  return nullptr;
}
AnyFn GetProcAddress(Handle, const char*) {
  t_last_error = kErrorProcNotFound;
  return nullptr;
}
uint32_t SetErrorMode(uint32_t) { return 0; }

Handle GetCurrentProcess() { return reinterpret_cast<Handle>(-1); }
int OpenProcessToken(Handle, uint32_t, Handle*) {
  t_last_error = kErrorAccessDenied;
  return 0;
}
int GetTokenInformation(Handle, int, void*, uint32_t, uint32_t*) {
  t_last_error = kErrorInvalidHandle;
  return 0;
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t GetModuleFileNameA(Handle, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n < 0) return 0;
  if (static_cast<uint32_t>(n) >= size) {  // cut and terminated, as Windows does
    buffer[size - 1] = '\0';
    return size;
  }
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}
uint32_t GetDriveTypeA(const char*) { return 1; }  // DRIVE_NO_ROOT_DIR

Handle CreateThread(void*, size_t, ThreadProc, void*, uint32_t, uint32_t*) { return nullptr; }
void Sleep(uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
int MessageBeep(uint32_t) { return 1; }
int DisableThreadLibraryCalls(Handle) { return 1; }

Handle GetProcessHeap() { return reinterpret_cast<Handle>(1); }
void* HeapAlloc(Handle, uint32_t flags, size_t bytes) {
  return (flags & kHeapZeroMemory) != 0 ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                        : std::malloc(bytes == 0 ? 1 : bytes);
}
int HeapFree(Handle, uint32_t, void* memory) {
  std::free(memory);
  return 1;
}

}  // namespace orvex::platform::posix

ORVEX_DEFINE_CALL_TABLES(orvex::platform::posix)
