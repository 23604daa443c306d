// The library's one door to the operating system.
//
// Every operating-system service the library uses is a named entry of one call table, `sys`.
// Each backend (win32: the real calls; posix: our stand-in) fills the defaults; library code
// calls only through the table (`sys.OpenEventA(...)`), so a test can replace a single call by
// name or by member and make it fail without touching the real system.
//
// Signatures follow the Windows calls they stand for, with fixed-width types instead of the
// Windows typedefs: BOOL is int, DWORD is uint32_t, HANDLE/HWND/HMODULE are Handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::platform {

using Handle = void*;
using AnyFn = void (*)();
using ThreadProc = uint32_t (*)(void* arg);

// OSVERSIONINFOEXA: GetVersionExA is given this 156-byte form.
struct OsVersionInfo {
  uint32_t size;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platform_id;
  char csd_version[128];
  uint16_t service_pack_major;
  uint16_t service_pack_minor;
  uint16_t suite_mask;
  uint8_t product_type;
  uint8_t reserved;
};
static_assert(sizeof(OsVersionInfo) == 156, "OSVERSIONINFOEXA is 156 bytes");

// SYSTEMTIME: GetSystemTime, GetLocalTime and the date and time formats use it.
struct SystemTime {
  uint16_t year;
  uint16_t month;        // 1 to 12
  uint16_t day_of_week;  // 0 = Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(SystemTime) == 16, "SYSTEMTIME is 16 bytes");

// TIME_ZONE_INFORMATION. Biases are minutes with UTC = local time + bias. A transition date with
// year 0 is a rule: `day` is the week of the month (1 to 4, 5 = the last) of `day_of_week`, at
// `hour`:`minute` of the local time in force before it; a month of 0 means no transitions.
struct TimeZoneInformation {
  int32_t bias;
  uint16_t standard_name[32];
  SystemTime standard_date;
  int32_t standard_bias;
  uint16_t daylight_name[32];
  SystemTime daylight_date;
  int32_t daylight_bias;
};
static_assert(sizeof(TimeZoneInformation) == 172, "TIME_ZONE_INFORMATION is 172 bytes");

// Windows values the library passes or tests.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0x00000000u;
inline constexpr uint32_t kWaitAbandoned = 0x00000080u;
inline constexpr uint32_t kWaitTimeout = 0x00000102u;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

inline constexpr uint32_t kSynchronize = 0x00100000u;
inline constexpr uint32_t kEventModifyState = 0x00000002u;
inline constexpr uint32_t kEventAllAccess = 0x001F0003u;
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kPageReadWrite = 0x04u;
inline constexpr uint32_t kFileMapWrite = 0x0002u;
inline constexpr uint32_t kPipeReadmodeMessage = 0x00000002u;
inline constexpr uint32_t kNmpwaitWaitForever = 0xFFFFFFFFu;
inline constexpr uint32_t kTokenQuery = 0x0008u;
inline constexpr int kTokenSessionId = 12;
inline constexpr int kTokenIsAppContainer = 29;
inline constexpr uint32_t kSemFailCriticalErrors = 0x0001u;
inline constexpr uint32_t kSemNoOpenFileErrorBox = 0x8000u;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kHeapZeroMemory = 0x00000008u;
inline constexpr int kWtsSessionId = 4;
// GetLocaleInfoW: the user's default locale and the items the formatting engine reads.
inline constexpr uint32_t kLocaleUserDefault = 0x0400u;
inline constexpr uint32_t kLocaleSDecimal = 0x0Eu;
inline constexpr uint32_t kLocaleSThousand = 0x0Fu;
inline constexpr uint32_t kLocaleSGrouping = 0x10u;
inline constexpr uint32_t kLocaleSDate = 0x1Du;
inline constexpr uint32_t kLocaleSTime = 0x1Eu;
inline constexpr uint32_t kLocaleS1159 = 0x28u;              // AM designator
inline constexpr uint32_t kLocaleS2359 = 0x29u;              // PM designator
inline constexpr uint32_t kLocaleSDayName1 = 0x2Au;          // Monday; 7 names
inline constexpr uint32_t kLocaleSAbbrevDayName1 = 0x31u;    // Monday; 7 names
inline constexpr uint32_t kLocaleSMonthName1 = 0x38u;        // January; 12 names
inline constexpr uint32_t kLocaleSAbbrevMonthName1 = 0x44u;  // January; 12 names
inline constexpr uint32_t kLocaleSPositiveSign = 0x50u;
inline constexpr uint32_t kLocaleSNegativeSign = 0x51u;
inline constexpr uint32_t kWtsCurrentSession = 0xFFFFFFFFu;

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorPipeBusy = 231;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorBrokenPipe = 109;

// Time-zone and date-format values.
inline constexpr uint32_t kTimeZoneIdUnknown = 0;
inline constexpr uint32_t kTimeZoneIdStandard = 1;
inline constexpr uint32_t kTimeZoneIdDaylight = 2;
inline constexpr uint32_t kTimeZoneIdInvalid = 0xFFFFFFFFu;
inline constexpr uint32_t kDateShortDate = 0x1u;
inline constexpr uint32_t kDateLongDate = 0x2u;
inline constexpr uint32_t kTimeNoSeconds = 0x2u;
inline constexpr uint32_t kErrorInvalidFlags = 1004;

// Functions the library looks up with GetProcAddress.
using WtsQuerySessionInformationFn = int (*)(Handle server, uint32_t session, int info_class,
                                             void** buffer, uint32_t* bytes);
using WtsFreeMemoryFn = void (*)(void* memory);
using GetAppContainerNamedObjectPathFn = int (*)(Handle token, void* container_sid,
                                                 uint32_t path_length, uint16_t* path,
                                                 uint32_t* return_length);

// X(return type, name, parameter list)
#define ORVEX_PLATFORM_CALLS(X)                                                                    \
  /* version and errors */                                                                         \
  X(uint32_t, GetVersion, ())                                                                      \
  X(int, GetVersionExA, (OsVersionInfo * info))                                                    \
  X(uint32_t, GetLastError, ())                                                                    \
  X(void, SetLastError, (uint32_t error))                                                          \
  /* events, mutex, waits */                                                                       \
  X(Handle, OpenEventA, (uint32_t access, int inherit, const char* name))                          \
  X(Handle, CreateEventA, (void* security, int manual_reset, int initial_state, const char* name)) \
  X(int, SetEvent, (Handle event))                                                                 \
  X(int, ResetEvent, (Handle event))                                                               \
  X(Handle, CreateMutexA, (void* security, int initial_owner, const char* name))                   \
  X(int, ReleaseMutex, (Handle mutex))                                                             \
  X(uint32_t, WaitForSingleObject, (Handle object, uint32_t milliseconds))                         \
  X(int, CloseHandle, (Handle object))                                                             \
  /* shared memory */                                                                              \
  X(Handle, CreateFileMappingA,                                                                    \
    (Handle file, void* security, uint32_t protect, uint32_t size_high, uint32_t size_low,         \
     const char* name))                                                                            \
  X(void*, MapViewOfFile,                                                                          \
    (Handle mapping, uint32_t access, uint32_t offset_high, uint32_t offset_low, size_t bytes))    \
  X(int, UnmapViewOfFile, (const void* view))                                                      \
  /* pipe client */                                                                                \
  X(Handle, CreateFileA,                                                                           \
    (const char* name, uint32_t access, uint32_t share, void* security, uint32_t disposition,      \
     uint32_t flags, Handle template_file))                                                        \
  X(int, WaitNamedPipeA, (const char* name, uint32_t timeout))                                     \
  X(int, SetNamedPipeHandleState,                                                                  \
    (Handle pipe, uint32_t * mode, uint32_t * max_collection, uint32_t * collect_timeout))         \
  X(int, TransactNamedPipe,                                                                        \
    (Handle pipe, void* in, uint32_t in_size, void* out, uint32_t out_size, uint32_t* read,        \
     void* overlapped))                                                                            \
  /* agent window */                                                                               \
  X(Handle, FindWindowA, (const char* class_name, const char* title))                              \
  X(intptr_t, SendMessageA, (Handle window, uint32_t message, uintptr_t wparam, intptr_t lparam))  \
  X(int, IsWindow, (Handle window))                                                                \
  /* modules */                                                                                    \
  X(Handle, LoadLibraryA, (const char* name))                                                      \
  X(int, FreeLibrary, (Handle module))                                                             \
  X(Handle, GetModuleHandleA, (const char* name))                                                  \
  X(AnyFn, GetProcAddress, (Handle module, const char* name))                                      \
  X(uint32_t, SetErrorMode, (uint32_t mode))                                                       \
  /* token */                                                                                      \
  X(Handle, GetCurrentProcess, ())                                                                 \
  X(int, OpenProcessToken, (Handle process, uint32_t access, Handle * token))                      \
  X(int, GetTokenInformation,                                                                      \
    (Handle token, int info_class, void* info, uint32_t length, uint32_t* return_length))          \
  /* clock, time zone and date formats */                                                          \
  X(void, GetSystemTime, (SystemTime * time))                                                      \
  X(void, GetLocalTime, (SystemTime * time))                                                       \
  X(uint32_t, GetTimeZoneInformation, (TimeZoneInformation * info))                                \
  X(int, GetDateFormatW,                                                                           \
    (uint32_t locale, uint32_t flags, const SystemTime* date, const uint16_t* format,              \
     uint16_t* out, int size))                                                                     \
  X(int, GetTimeFormatW,                                                                           \
    (uint32_t locale, uint32_t flags, const SystemTime* time, const uint16_t* format,              \
     uint16_t* out, int size))                                                                     \
  /* process and thread */                                                                         \
  X(uint32_t, GetCurrentProcessId, ())                                                             \
  X(uint32_t, GetModuleFileNameA, (Handle module, char* buffer, uint32_t size))                    \
  X(uint32_t, GetDriveTypeA, (const char* root))                                                   \
  X(Handle, CreateThread,                                                                          \
    (void* security, size_t stack_size, ThreadProc start, void* arg, uint32_t flags,               \
     uint32_t* thread_id))                                                                         \
  X(void, Sleep, (uint32_t milliseconds))                                                          \
  X(uint32_t, GetTickCount, ())                                                                    \
  X(int, MessageBeep, (uint32_t type))                                                             \
  X(int, DisableThreadLibraryCalls, (Handle module))                                               \
  /* locale */                                                                                     \
  X(int, GetLocaleInfoW, (uint32_t locale, uint32_t item, uint16_t * data, int size))              \
  /* process heap */                                                                               \
  X(Handle, GetProcessHeap, ())                                                                    \
  X(void*, HeapAlloc, (Handle heap, uint32_t flags, size_t bytes))                                 \
  X(int, HeapFree, (Handle heap, uint32_t flags, void* memory))

struct CallTable {
#define ORVEX_DECLARE_CALL(ret, name, params) ret(*name) params;
  ORVEX_PLATFORM_CALLS(ORVEX_DECLARE_CALL)
#undef ORVEX_DECLARE_CALL
};

// The live table: library code calls through it.
extern CallTable sys;

// The backend's own calls (what `sys` starts with and is restored to).
const CallTable& default_calls();

// Replace one call by name; a null `fn` restores the default. False for an unknown name.
bool set_call(const char* name, AnyFn fn);
// The current function of a call, or null for an unknown name.
AnyFn get_call(const char* name);
// The name after `name` in table order (the first for null); null after the last.
const char* next_call(const char* name);
// Put every call back to its default.
void restore_calls();

// The library's heap: HeapAlloc/HeapFree on the process heap through the table, zero-filled.
void* heap_alloc(size_t bytes);
void heap_free(void* memory);

}  // namespace orvex::platform
