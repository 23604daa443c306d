// Finding the agent: the platform version, the readiness wait, the channel choice and the names
// of the channel objects.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "agentlink/agentlink.h"
#include "platform/platform.h"

namespace orvex {

using platform::Handle;
using platform::sys;

namespace {

constexpr const char* kServiceEventGlobal = "Global\\OrvexService";
constexpr const char* kServiceEventLocal = "OrvexService";
constexpr const char* kStartupEvent = "OrvexStartupEvent";
constexpr const char* kServicePipe = "\\\\.\\pipe\\OrvexPipeService";
constexpr const char* kPipeBase = "\\\\.\\pipe\\OrvexPipe";
constexpr const char* kContainerPrefix = "Brokered";
constexpr int32_t kProbesSettled = 5;
constexpr size_t kNameLimit = kObjectNameSize - 1;  // 255 bytes and the NUL

const Handle kInvalidHandle = reinterpret_cast<Handle>(~uintptr_t{0});

// Process-wide naming state. It only ever moves forward (version learnt, suffix settled, prefix
// found); the lock keeps two threads that build names at once from tearing the texts.
struct NamingState {
  std::atomic<uint32_t> version{0};
  std::mutex lock;
  int32_t probe_count = 0;
  char suffix[16] = "";
  char prefix[kObjectNameSize] = "";
};

NamingState& naming() {
  static NamingState state;
  return state;
}

Handle open_pipe(const char* name) {
  return sys.CreateFileA(name, platform::kGenericRead | platform::kGenericWrite, 0, nullptr,
                         platform::kOpenExisting, 0, nullptr);
}

Handle find_agent_window() {
  return sys.FindWindowA(kWindowClass, kWindowTitle);
}

int32_t window_test() {
  return find_agent_window() != nullptr ? 1 : 0;
}

// The terminal-session number from WTSAPI32, which is loaded for the query only. False when the
// library, its functions or the query are missing.
bool query_session_id(uint32_t* id) {
  const uint32_t old_mode =
      sys.SetErrorMode(platform::kSemFailCriticalErrors | platform::kSemNoOpenFileErrorBox);
  Handle wtsapi = sys.LoadLibraryA("WTSAPI32");
  sys.SetErrorMode(old_mode);
  if (wtsapi == nullptr) return false;
  bool found = false;
  auto query = reinterpret_cast<platform::WtsQuerySessionInformationFn>(
      sys.GetProcAddress(wtsapi, "WTSQuerySessionInformationW"));
  auto release =
      reinterpret_cast<platform::WtsFreeMemoryFn>(sys.GetProcAddress(wtsapi, "WTSFreeMemory"));
  if (query != nullptr && release != nullptr) {
    void* answer = nullptr;
    uint32_t bytes = 0;
    if (query(nullptr, platform::kWtsCurrentSession, platform::kWtsSessionId, &answer, &bytes)) {
      // The answer is one ULONG; a shorter one is not read.
      if (answer != nullptr && bytes >= sizeof(uint32_t)) {
        std::memcpy(id, answer, sizeof(uint32_t));
        found = true;
      }
      if (answer != nullptr) release(answer);
    }
  }
  sys.FreeLibrary(wtsapi);
  return found;
}

// Settles the session suffix: the service pipe is looked for on the first five name builds; once
// it is seen the suffix is "Service" for good, until then the latest session number.
void settle_suffix(NamingState& state) {
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.probe_count >= kProbesSettled) return;
    if (platform_version() < kVersionNt) {
      state.probe_count = kProbesSettled;
      return;
    }
  }
  Handle service = open_pipe(kServicePipe);
  if (service != kInvalidHandle && service != nullptr) {
    sys.CloseHandle(service);
    std::lock_guard<std::mutex> guard(state.lock);
    std::snprintf(state.suffix, sizeof state.suffix, "%s", "Service");
    state.probe_count = kProbesSettled;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.probe_count;
  }
  uint32_t id = 0;
  if (query_session_id(&id)) {
    std::lock_guard<std::mutex> guard(state.lock);
    // A later probe may have found the service pipe meanwhile; that answer stands.
    if (std::strcmp(state.suffix, "Service") != 0) {
      // Formatted as the platform's 32-bit long.
      std::snprintf(state.suffix, sizeof state.suffix, "%ld",
                    static_cast<long>(static_cast<int32_t>(id)));
    }
  }
}

// True when the process runs in an app container whose named-object path can be had.
bool in_app_container() {
  Handle kernel = sys.GetModuleHandleA("KERNEL32");
  if (kernel == nullptr) return false;
  auto object_path = reinterpret_cast<platform::GetAppContainerNamedObjectPathFn>(
      sys.GetProcAddress(kernel, "GetAppContainerNamedObjectPath"));
  if (object_path == nullptr) return false;
  Handle token = nullptr;
  if (!sys.OpenProcessToken(sys.GetCurrentProcess(), platform::kTokenQuery, &token)) return false;
  bool contained = false;
  constexpr uint32_t kBufferBytes = 2048;
  void* buffer = platform::heap_alloc(kBufferBytes);
  if (buffer != nullptr) {
    uint32_t returned = 0;
    if (sys.GetTokenInformation(token, platform::kTokenIsAppContainer, buffer, sizeof(uint32_t),
                                &returned)) {
      uint32_t is_container = 0;
      std::memcpy(&is_container, buffer, sizeof is_container);
      if (is_container != 0 && sys.GetTokenInformation(token, platform::kTokenSessionId, buffer,
                                                       sizeof(uint32_t), &returned)) {
        uint32_t length = 0;
        if (object_path(nullptr, nullptr, kBufferBytes / 2, static_cast<uint16_t*>(buffer),
                        &length) &&
            length != 0) {
          contained = true;
        }
      }
    }
    platform::heap_free(buffer);
  }
  sys.CloseHandle(token);
  return contained;
}

// Bytes taken by the character whose lead byte is `lead`.
size_t utf8_width(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

// Appends `piece` to the name of `*used` bytes, cut at the last whole character that keeps the
// name within the limit. A character whose bytes run past the piece's end counts what is there.
void append_piece(char* out, size_t* used, const char* piece) {
  const size_t length = std::strlen(piece);
  size_t at = 0;
  while (at < length) {
    size_t width = utf8_width(static_cast<unsigned char>(piece[at]));
    if (width > length - at) width = length - at;
    if (*used + width > kNameLimit) break;
    std::memcpy(out + *used, piece + at, width);
    *used += width;
    at += width;
  }
  out[*used] = '\0';
}

}  // namespace

uint32_t platform_version() {
  NamingState& state = naming();
  const uint32_t cached = state.version.load(std::memory_order_acquire);
  if (cached != 0) return cached;
  const uint32_t legacy = sys.GetVersion();
  if ((legacy & 0x80000000u) != 0) {
    return (legacy & 0xFFu) < 4 ? 0x01000000u : 0x02000000u;
  }
  platform::OsVersionInfo info{};
  info.size = sizeof info;
  if (!sys.GetVersionExA(&info)) return kVersionNt;
  const uint32_t code = (info.major << 24) | ((info.minor & 0xFFu) << 16) | (info.build & 0xFFFFu);
  state.version.store(code, std::memory_order_release);
  return code;
}

int32_t agent_wait_ready() {
  const uint32_t version = platform_version();
  if (version >= kVersionNt) {
    const char* name = version >= kVersionGlobalService ? kServiceEventGlobal : kServiceEventLocal;
    Handle service = sys.OpenEventA(platform::kSynchronize, 0, name);
    if (service != nullptr) {
      sys.WaitForSingleObject(service, platform::kInfinite);
      sys.CloseHandle(service);
      return 1;
    }
  }
  const uint32_t access =
      version >= kVersionNt ? platform::kSynchronize : platform::kEventAllAccess;
  Handle startup = sys.OpenEventA(access, 0, kStartupEvent);
  if (startup == nullptr) return 1;
  sys.WaitForSingleObject(startup, platform::kInfinite);
  sys.CloseHandle(startup);

  Handle window = find_agent_window();
  if (window == nullptr) return kAgentUnreachable;
  for (;;) {
    const intptr_t answer = sys.SendMessageA(window, kReadyMessage, 0, 0);
    if (answer == 0) return kAgentNotAnswering;
    if (((static_cast<uintptr_t>(answer) >> 16) & 0xFFFFu) == kReadyMark) return 0;
    // Still getting ready: ask again for as long as the window exists.
    sys.Sleep(500);
    window = find_agent_window();
    if (window == nullptr) return kAgentUnreachable;
  }
}

int32_t agent_locate(Channel* channel) {
  *channel = Channel::kSharedMemory;
  const int32_t ready = agent_wait_ready();
  if (ready != 1 && ready != kAgentUnreachable) return ready;
  if (platform_version() < kVersionNt) return window_test();

  char name[kObjectNameSize];
  agent_object_name(name, kPipeBase, true);
  for (;;) {
    Handle pipe = open_pipe(name);
    if (pipe != kInvalidHandle && pipe != nullptr) {
      sys.CloseHandle(pipe);
      *channel = Channel::kPipe;
      return 1;
    }
    const uint32_t error = sys.GetLastError();
    if (error == platform::kErrorFileNotFound || error == platform::kErrorAccessDenied) {
      return window_test();
    }
    if (!sys.WaitNamedPipeA(name, platform::kNmpwaitWaitForever)) return window_test();
  }
}

void agent_object_name(char* out, const char* base, bool with_container) {
  NamingState& state = naming();
  settle_suffix(state);

  char prefix[kObjectNameSize];
  char suffix[sizeof state.suffix];
  {
    std::lock_guard<std::mutex> guard(state.lock);
    std::memcpy(prefix, state.prefix, sizeof prefix);
    std::memcpy(suffix, state.suffix, sizeof suffix);
  }
  if (with_container && prefix[0] == '\0' && in_app_container()) {
    std::lock_guard<std::mutex> guard(state.lock);
    std::snprintf(state.prefix, sizeof state.prefix, "%s", kContainerPrefix);
    std::memcpy(prefix, state.prefix, sizeof prefix);
  }

  size_t used = 0;
  out[0] = '\0';
  append_piece(out, &used, base);
  if (with_container && prefix[0] != '\0') {
    char* last_backslash = std::strrchr(out, '\\');
    if (last_backslash != nullptr) {
      char rest[kObjectNameSize];
      std::snprintf(rest, sizeof rest, "%s", last_backslash + 1);
      used = static_cast<size_t>(last_backslash + 1 - out);
      out[used] = '\0';
      append_piece(out, &used, prefix);
      append_piece(out, &used, rest);
    }
  }
  append_piece(out, &used, suffix);
}

void agent_link_reset_caches() {
  NamingState& state = naming();
  std::lock_guard<std::mutex> guard(state.lock);
  state.version.store(0);
  state.probe_count = 0;
  state.suffix[0] = '\0';
  state.prefix[0] = '\0';
}

}  // namespace orvex
