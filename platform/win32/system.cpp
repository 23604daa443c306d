// win32: version, errors, modules, token, process, thread and heap services, the compile-time
// checks that our types match the real calls, and the call tables.
#include <windows.h>
#include <securityappcontainer.h>
#include <wtsapi32.h>

#include <cstddef>

#include "platform/backend.h"
#include "platform/win32/win32.h"

namespace orvex::platform::win32 {

// ---- Layout and value checks --------------------------------------------------------------

static_assert(sizeof(DWORD) == sizeof(uint32_t) && sizeof(BOOL) == sizeof(int));
// Both kernel handles and window handles travel as Handle, so Handle must be as wide as each of
// them.
static_assert(sizeof(HANDLE) == sizeof(Handle) && sizeof(HWND) == sizeof(Handle));
// Window-procedure results and message parameters are passed as pointer-width integers.
static_assert(sizeof(LRESULT) == sizeof(intptr_t) && sizeof(WPARAM) == sizeof(uintptr_t) &&
              sizeof(LPARAM) == sizeof(intptr_t));

// GetVersionExA fills our record in place.
static_assert(sizeof(OsVersionInfo) == sizeof(OSVERSIONINFOEXA));
// Each member is pinned to the system's offset; otherwise GetVersionExA would write, for example,
// the build number into a different member of our record.
static_assert(offsetof(OsVersionInfo, size) == offsetof(OSVERSIONINFOEXA, dwOSVersionInfoSize));
static_assert(offsetof(OsVersionInfo, major) == offsetof(OSVERSIONINFOEXA, dwMajorVersion));
static_assert(offsetof(OsVersionInfo, minor) == offsetof(OSVERSIONINFOEXA, dwMinorVersion));
static_assert(offsetof(OsVersionInfo, build) == offsetof(OSVERSIONINFOEXA, dwBuildNumber));
static_assert(offsetof(OsVersionInfo, platform_id) == offsetof(OSVERSIONINFOEXA, dwPlatformId));
static_assert(offsetof(OsVersionInfo, csd_version) == offsetof(OSVERSIONINFOEXA, szCSDVersion));
// The service-pack text array must be just as long, or the system's write could run past our
// member.
static_assert(sizeof(OsVersionInfo::csd_version) == sizeof(OSVERSIONINFOEXA::szCSDVersion));
static_assert(offsetof(OsVersionInfo, service_pack_major) ==
              offsetof(OSVERSIONINFOEXA, wServicePackMajor));
static_assert(offsetof(OsVersionInfo, service_pack_minor) ==
              offsetof(OSVERSIONINFOEXA, wServicePackMinor));
static_assert(offsetof(OsVersionInfo, suite_mask) == offsetof(OSVERSIONINFOEXA, wSuiteMask));
static_assert(offsetof(OsVersionInfo, product_type) == offsetof(OSVERSIONINFOEXA, wProductType));
static_assert(offsetof(OsVersionInfo, reserved) == offsetof(OSVERSIONINFOEXA, wReserved));
// GetVersionExA takes the record under its shorter OSVERSIONINFOA type. The EX record begins with
// the same fields, and the system reads dwOSVersionInfoSize to learn which form it was given.
static_assert(sizeof(OSVERSIONINFOA) == 148);

// The values platform.h spells out are the system's.
static_assert(kInfinite == INFINITE && kWaitObject0 == WAIT_OBJECT_0 &&
              kWaitAbandoned == WAIT_ABANDONED && kWaitTimeout == WAIT_TIMEOUT &&
              kWaitFailed == WAIT_FAILED);
// Access rights are forwarded unchanged, so our names for them must carry the system's values.
static_assert(kSynchronize == SYNCHRONIZE && kEventModifyState == EVENT_MODIFY_STATE &&
              kEventAllAccess == EVENT_ALL_ACCESS);
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE &&
              kOpenExisting == OPEN_EXISTING);
static_assert(kPageReadWrite == PAGE_READWRITE && kFileMapWrite == FILE_MAP_WRITE);
static_assert(kPipeReadmodeMessage == PIPE_READMODE_MESSAGE &&
              kNmpwaitWaitForever == NMPWAIT_WAIT_FOREVER);
// The token information classes are cast straight to TOKEN_INFORMATION_CLASS in
// GetTokenInformation below.
static_assert(kTokenQuery == TOKEN_QUERY && kTokenSessionId == TokenSessionId &&
              kTokenIsAppContainer == TokenIsAppContainer);
static_assert(kSemFailCriticalErrors == SEM_FAILCRITICALERRORS &&
              kSemNoOpenFileErrorBox == SEM_NOOPENFILEERRORBOX);
static_assert(kDriveRemote == DRIVE_REMOTE && kHeapZeroMemory == HEAP_ZERO_MEMORY);
// Session queries pass these values to WTSQuerySessionInformationW as they stand.
static_assert(kWtsSessionId == WTSSessionId && kWtsCurrentSession == WTS_CURRENT_SESSION);
// Callers compare GetLastError's result with these codes, so each one must equal the system's.
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
              kErrorAccessDenied == ERROR_ACCESS_DENIED &&
              kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
              kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY &&
              kErrorInvalidParameter == ERROR_INVALID_PARAMETER &&
              kErrorModNotFound == ERROR_MOD_NOT_FOUND &&
              kErrorProcNotFound == ERROR_PROC_NOT_FOUND &&
              kErrorAlreadyExists == ERROR_ALREADY_EXISTS && kErrorPipeBusy == ERROR_PIPE_BUSY &&
              kErrorMoreData == ERROR_MORE_DATA && kErrorSemTimeout == ERROR_SEM_TIMEOUT &&
              kErrorBrokenPipe == ERROR_BROKEN_PIPE);

// Functions reached through GetProcAddress and CreateThread are called with our types.
static_assert(
    kSameCallShape<WtsQuerySessionInformationFn, decltype(&::WTSQuerySessionInformationW)>);
// Pointers fetched with GetProcAddress are cast to these types and called directly, so each type
// must match the real call slot for slot.
static_assert(kSameCallShape<WtsFreeMemoryFn, decltype(&::WTSFreeMemory)>);
static_assert(
    kSameCallShape<GetAppContainerNamedObjectPathFn, decltype(&::GetAppContainerNamedObjectPath)>);
// This is what lets CreateThread below hand `start` to the system without a wrapper function.
static_assert(kSameCallShape<ThreadProc, LPTHREAD_START_ROUTINE>);

// Every wrapper has the shape of the real call it forwards to.
#define ORVEX_WIN32_CHECK_SHAPE(ret, name, params)                         \
  static_assert(kSameCallShape<decltype(&win32::name), decltype(&::name)>, \
                #name " differs from the system's call");
// Expands to one shape check per entry of the call list. A wrapper whose parameter count or
// parameter width differs from the real call fails to compile, and the message names it.
ORVEX_PLATFORM_CALLS(ORVEX_WIN32_CHECK_SHAPE)
#undef ORVEX_WIN32_CHECK_SHAPE

// ---- Version and errors -------------------------------------------------------------------

// GetVersion and GetVersionExA are deprecated in some SDK headers; the library asks for them on
// purpose (its version code is formed from their answers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
uint32_t GetVersion() {
  // The packed word holds the major version in its low byte and the minor version in the next
  // byte.
  return ::GetVersion();
}
int GetVersionExA(OsVersionInfo* info) {
  // Returns nonzero on success. The record's size field must already be set to one of the two
  // record sizes.
  return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info));
}
#pragma GCC diagnostic pop

// The last error is kept per thread, so it must be read on the thread that failed, before any
// other call that may change it.
uint32_t GetLastError() {
  return ::GetLastError();
}
void SetLastError(uint32_t error) {
  ::SetLastError(error);
}

// ---- Modules ------------------------------------------------------------------------------

Handle LoadLibraryA(const char* name) {
  // Returns null on failure, for example with ERROR_MOD_NOT_FOUND in GetLastError.
  return ::LoadLibraryA(name);
}
// HMODULE is its own pointer type, so the Handle is cast to it.
int FreeLibrary(Handle module) {
  return ::FreeLibrary(static_cast<HMODULE>(module));
}
// A null name gives the module of the running executable. No reference is taken, so the result is
// not passed to FreeLibrary.
Handle GetModuleHandleA(const char* name) {
  return ::GetModuleHandleA(name);
}
AnyFn GetProcAddress(Handle module, const char* name) {
  // FARPROC and AnyFn are both "some function"; the caller casts to the real type.
  return reinterpret_cast<AnyFn>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
// Returns the previous mode, which a caller can pass back later to restore it.
uint32_t SetErrorMode(uint32_t mode) {
  return ::SetErrorMode(mode);
}

// ---- Token --------------------------------------------------------------------------------

Handle GetCurrentProcess() {
  // The result is a pseudo-handle that stands for the current process and does not need to be
  // closed.
  return ::GetCurrentProcess();
}
int OpenProcessToken(Handle process, uint32_t access, Handle* token) {
  return ::OpenProcessToken(process, access, token);
}
int GetTokenInformation(Handle token, int info_class, void* info, uint32_t length,
                        uint32_t* return_length) {
  // The system needs somewhere to put the returned length. Staging it here lets callers pass null
  // when they don't need the size.
  DWORD returned = 0;
  const BOOL ok = ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(info_class),
                                        info, length, &returned);
  // This is written even when the call fails: on a too-small buffer it holds the size that is
  // needed.
  if (return_length != nullptr) *return_length = returned;
  return ok;
}

// ---- Process and thread -------------------------------------------------------------------

uint32_t GetCurrentProcessId() {
  return ::GetCurrentProcessId();
}
// Returns the number of chars copied without the terminator. A result equal to size means the path
// was truncated.
uint32_t GetModuleFileNameA(Handle module, char* buffer, uint32_t size) {
  return ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
}
// Returns one of the DRIVE_ types, such as kDriveRemote, which is checked above.
uint32_t GetDriveTypeA(const char* root) {
  return ::GetDriveTypeA(root);
}

Handle CreateThread(void* security, size_t stack_size, ThreadProc start, void* arg, uint32_t flags,
                    uint32_t* thread_id) {
  // ThreadProc and LPTHREAD_START_ROUTINE have the same shape (checked above): the system calls
  // `start` directly, no trampoline.
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<AnyFn>(start));
  DWORD id = 0;
  HANDLE thread = ::CreateThread(static_cast<SECURITY_ATTRIBUTES*>(security), stack_size, routine,
                                 arg, flags, &id);
  // The thread id is written only when the thread was created, so the caller's value is left alone
  // on failure.
  if (thread != nullptr && thread_id != nullptr) *thread_id = id;
  return thread;
}
void Sleep(uint32_t milliseconds) {
  ::Sleep(milliseconds);
}
// The count wraps to 0 after 2^32 milliseconds, about 49.7 days, so compute intervals with
// unsigned subtraction.
uint32_t GetTickCount() {
  return ::GetTickCount();
}
int MessageBeep(uint32_t type) {
  return ::MessageBeep(type);
}
// Returns nonzero on success. After this call the module no longer receives thread attach and
// detach notifications.
int DisableThreadLibraryCalls(Handle module) {
  return ::DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

// ---- Process heap -------------------------------------------------------------------------

Handle GetProcessHeap() {
  // The process heap lives as long as the process, so this handle is never closed.
  return ::GetProcessHeap();
}
void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes) {
  // With kHeapZeroMemory among the flags, the block comes back zero-filled. Returns null on
  // failure.
  return ::HeapAlloc(heap, flags, bytes);
}
int HeapFree(Handle heap, uint32_t flags, void* memory) {
  // The block must come from HeapAlloc on the same heap.
  return ::HeapFree(heap, flags, memory);
}

}  // namespace orvex::platform::win32

// Expands at file scope, outside the namespace, so the namespace is named in full here; it builds
// the call tables from the wrappers declared above.
ORVEX_DEFINE_CALL_TABLES(orvex::platform::win32)
