// POSIX stand-in: version, errors, modules, token, process, thread and heap services; builds the
// call table.
//
// The stand-in is an NT platform 10.0 with no terminal sessions and no app containers: no DLL
// can be loaded (so WTSAPI32 is absent) and KERNEL32 exports nothing the library looks up.
#include <limits.h>
#include <pthread.h>
#include <strings.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/backend.h"
#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

constexpr uint32_t kMajor = 10;
constexpr uint32_t kMinor = 0;
constexpr uint32_t kBuild = 19045;
constexpr uint32_t kPlatformNt = 2;    // VER_PLATFORM_WIN32_NT
constexpr uint8_t kNtWorkstation = 1;  // VER_NT_WORKSTATION
constexpr uint32_t kCreateSuspended = 0x4;

// Module handles: the program itself and KERNEL32, always "loaded".
char g_program_module;
char g_kernel32_module;
Handle program_module() {
  return &g_program_module;
}
Handle kernel32_module() {
  return &g_kernel32_module;
}
bool known_module(Handle module) {
  return module == program_module() || module == kernel32_module();
}

std::atomic<uint32_t> g_error_mode{0};
std::atomic<uint32_t> g_next_thread_id{1};

struct TokenObject final : Object {
  TokenObject() : Object(Kind::kToken) {}
};

struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  ThreadProc start = nullptr;
  void* arg = nullptr;
};

// A thread handle; closing it while the thread runs just lets the thread go on alone.
struct ThreadObject final : Object {
  explicit ThreadObject(std::shared_ptr<ThreadState> s)
      : Object(Kind::kThread), state(std::move(s)) {}
  uint32_t wait(uint32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(state->mutex);
    auto ended = [this] { return state->ended; };
    if (milliseconds == kInfinite) {
      state->ended_cv.wait(lock, ended);
      return kWaitObject0;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return state->ended_cv.wait_until(lock, deadline, ended) ? kWaitObject0 : kWaitTimeout;
  }
  std::shared_ptr<ThreadState> state;
};

void* thread_main(void* raw) {
  std::shared_ptr<ThreadState> state = std::move(*static_cast<std::shared_ptr<ThreadState>*>(raw));
  delete static_cast<std::shared_ptr<ThreadState>*>(raw);
  state->start(state->arg);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->ended = true;
  }
  state->ended_cv.notify_all();
  return nullptr;
}

}  // namespace

// ---- Version and errors ----------------------------------------------------------------------

// Low byte major, next byte minor, high word build; top bit clear: an NT platform.
uint32_t GetVersion() {
  return kMajor | (kMinor << 8) | (kBuild << 16);
}

int GetVersionExA(OsVersionInfo* info) {
  // Accepts the 148-byte OSVERSIONINFOA and the 156-byte OSVERSIONINFOEXA, like Windows.
  if (info == nullptr || (info->size != 148 && info->size != sizeof(OsVersionInfo))) {
    set_error(kErrorInsufficientBuffer);
    return 0;
  }
  info->major = kMajor;
  info->minor = kMinor;
  info->build = kBuild;
  info->platform_id = kPlatformNt;
  std::memset(info->csd_version, 0, sizeof(info->csd_version));
  if (info->size == sizeof(OsVersionInfo)) {
    info->service_pack_major = 0;
    info->service_pack_minor = 0;
    info->suite_mask = 0;
    info->product_type = kNtWorkstation;
    info->reserved = 0;
  }
  return 1;
}

uint32_t GetLastError() {
  return last_error();
}
void SetLastError(uint32_t error) {
  set_error(error);
}

// ---- Modules ---------------------------------------------------------------------------------

Handle LoadLibraryA(const char* name) {
  set_error(name == nullptr ? kErrorInvalidParameter : kErrorModNotFound);
  return nullptr;
}

int FreeLibrary(Handle module) {
  if (known_module(module)) return 1;
  set_error(kErrorInvalidHandle);
  return 0;
}

Handle GetModuleHandleA(const char* name) {
  if (name == nullptr) return program_module();
  if (strcasecmp(name, "KERNEL32") == 0 || strcasecmp(name, "KERNEL32.DLL") == 0) {
    return kernel32_module();
  }
  set_error(kErrorModNotFound);
  return nullptr;
}

AnyFn GetProcAddress(Handle module, const char* /*name*/) {
  set_error(known_module(module) ? kErrorProcNotFound : kErrorInvalidHandle);
  return nullptr;
}

uint32_t SetErrorMode(uint32_t mode) {
  return g_error_mode.exchange(mode);
}

// ---- Token -----------------------------------------------------------------------------------

Handle GetCurrentProcess() {
  return invalid_handle();
}

// The token opens; it says "not an app container" and session 0.
int OpenProcessToken(Handle process, uint32_t /*access*/, Handle* token) {
  if (process != GetCurrentProcess()) {
    set_error(kErrorInvalidHandle);
    return 0;
  }
  if (token == nullptr) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  *token = add_handle(std::make_shared<TokenObject>());
  return 1;
}

int GetTokenInformation(Handle token, int info_class, void* info, uint32_t length,
                        uint32_t* return_length) {
  auto object = find_handle(token);
  if (!object) return 0;
  if (object->kind != Kind::kToken) {
    set_error(kErrorInvalidHandle);
    return 0;
  }
  if (info_class != kTokenIsAppContainer && info_class != kTokenSessionId) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  if (return_length != nullptr) *return_length = sizeof(uint32_t);
  if (info == nullptr || length < sizeof(uint32_t)) {
    set_error(kErrorInsufficientBuffer);
    return 0;
  }
  const uint32_t value = 0;  // not an app container; session 0
  std::memcpy(info, &value, sizeof(value));
  return 1;
}

// ---- Process and thread ----------------------------------------------------------------------

uint32_t GetCurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

uint32_t GetModuleFileNameA(Handle module, char* buffer, uint32_t size) {
  if (module != nullptr && module != program_module()) {
    set_error(kErrorModNotFound);
    return 0;
  }
  if (buffer == nullptr) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
  if (n < 0) {
    set_error(error_from_errno(errno));
    return 0;
  }
  const auto length = static_cast<uint32_t>(n);
  if (length < size) {
    std::memcpy(buffer, path, length);
    buffer[length] = '\0';
    return length;
  }
  // API oddity: a path that does not fit is cut to size - 1 bytes and terminated, and the call
  // returns size with ERROR_INSUFFICIENT_BUFFER.
  if (size > 0) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = '\0';
  }
  set_error(kErrorInsufficientBuffer);
  return size;
}

// No drive letters and no network drives here: every root is "no root directory".
uint32_t GetDriveTypeA(const char* /*root*/) {
  return 1;
}

Handle CreateThread(void* /*security*/, size_t stack_size, ThreadProc start, void* arg,
                    uint32_t flags, uint32_t* thread_id) {
  if (start == nullptr || (flags & kCreateSuspended) != 0) {
    set_error(start == nullptr ? kErrorInvalidParameter : kErrorNotSupported);
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  state->start = start;
  state->arg = arg;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t bytes = stack_size < minimum ? minimum : stack_size;
    bytes = (bytes + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, bytes);
  }
  auto* handoff = new std::shared_ptr<ThreadState>(state);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &thread_main, handoff);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handoff;
    set_error(rc == EAGAIN ? kErrorNotEnoughMemory : error_from_errno(rc));
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = g_next_thread_id.fetch_add(1);
  return add_handle(std::make_shared<ThreadObject>(std::move(state)));
}

void Sleep(uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Like Windows' tick count, coarse (a few milliseconds) and cheap to read.
uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int MessageBeep(uint32_t /*type*/) {
  return 1;
}
int DisableThreadLibraryCalls(Handle /*module*/) {
  return 1;
}

// ---- Process heap ----------------------------------------------------------------------------

Handle GetProcessHeap() {
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(1));
}

void* HeapAlloc(Handle /*heap*/, uint32_t flags, size_t bytes) {
  if (bytes == 0) bytes = 1;  // Windows hands out a valid block for 0 bytes
  void* memory = (flags & kHeapZeroMemory) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
  if (memory == nullptr) set_error(kErrorNotEnoughMemory);
  return memory;
}

int HeapFree(Handle /*heap*/, uint32_t /*flags*/, void* memory) {
  std::free(memory);
  return 1;
}

}  // namespace orvex::platform::posix

ORVEX_DEFINE_CALL_TABLES(orvex::platform::posix)
