// POSIX stand-in: the agent window client.
//
// A window (class, title) is a SOCK_SEQPACKET socket at R/window/<escaped class>.<escaped title>.
// FindWindowA and IsWindow connect and close at once; SendMessageA sends one 24-byte message and
// reads the 8-byte result on a connection of its own. HWNDs are small numbers naming an interned
// (class, title) pair: a window found again after a restart keeps its HWND.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

constexpr size_t kMessageSize = 24;  // u32 message, u32 0, u64 wparam, i64 lparam
constexpr size_t kResultSize = 8;    // i64 result

struct WindowNames {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> windows;  // HWND = index + 1
};

// Never destroyed: an HWND stays valid for the life of the process.
WindowNames& window_names() {
  static auto* names = new WindowNames;
  return *names;
}

Handle intern_window(const std::string& class_name, const std::string& title) {
  WindowNames& names = window_names();
  std::lock_guard<std::mutex> lock(names.mutex);
  size_t i = 0;
  for (; i < names.windows.size(); ++i) {
    if (names.windows[i].first == class_name && names.windows[i].second == title) break;
  }
  if (i == names.windows.size()) names.windows.emplace_back(class_name, title);
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(i + 1));
}

std::optional<std::pair<std::string, std::string>> window_of(Handle window) {
  WindowNames& names = window_names();
  std::lock_guard<std::mutex> lock(names.mutex);
  const auto index = reinterpret_cast<uintptr_t>(window);
  if (index == 0 || index > names.windows.size()) return std::nullopt;
  return names.windows[index - 1];
}

// Connects to the window socket `file` in the root open as `root`. Non-blocking: a live window
// whose queue is full counts as connected-later (`*busy`), not as absent. Blocking: waits for
// room like SendMessage does.
int connect_window(int root, const std::string& file, bool blocking, bool* busy) {
  ConnectStep failed = ConnectStep::kAddress;
  const int fd = connect_in_root(root, Folder::kWindows, file, blocking, &failed);
  *busy = fd < 0 && failed == ConnectStep::kConnect && errno == EAGAIN;
  return fd;
}

// Whether a window listens on `file` (a socket left by a window that is gone does not count).
bool window_alive(int root, const std::string& file) {
  bool busy = false;
  int fd = connect_window(root, file, false, &busy);
  close_fd(fd);
  return fd >= 0 || busy;
}

std::string unescape(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// FindWindowA with a null class or title: any window matching the other part.
Handle find_any(int root, const char* class_name, const char* title) {
  int listing =
      openat(root, folder_name(Folder::kWindows), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    close_fd(listing);
    return nullptr;
  }
  Handle found = nullptr;
  while (found == nullptr) {
    const dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    const std::string file = entry->d_name;
    const size_t dot = file.find('.');
    if (file == "." || file == ".." || dot == std::string::npos) continue;
    const std::string entry_class = unescape(file.substr(0, dot));
    const std::string entry_title = unescape(file.substr(dot + 1));
    if (class_name != nullptr && entry_class != class_name) continue;
    if (title != nullptr && entry_title != title) continue;
    if (window_file_name(entry_class, entry_title) != file) continue;  // not one of ours
    if (window_alive(root, file)) found = intern_window(entry_class, entry_title);
  }
  closedir(folder);
  return found;
}

void put_le(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le(const uint8_t* in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

}  // namespace

Handle FindWindowA(const char* class_name, const char* title) {
  const CheckedRoot root = open_root(Folder::kWindows, false);
  if (!root) return nullptr;  // none, or not trusted
  Handle found = nullptr;
  if (class_name != nullptr && title != nullptr) {
    if (window_alive(root.fd(), window_file_name(class_name, title))) {
      found = intern_window(class_name, title);
    }
  } else {
    found = find_any(root.fd(), class_name, title);
  }
  return found;
}

intptr_t SendMessageA(Handle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  const auto names = window_of(window);
  if (!names) {
    set_error(kErrorInvalidWindowHandle);
    return 0;
  }
  const CheckedRoot root = open_root(Folder::kWindows, false);
  if (!root) return 0;
  bool busy = false;
  int fd = connect_window(root.fd(), window_file_name(names->first, names->second), true, &busy);
  if (fd < 0) return 0;  // the window is gone

  uint8_t request[kMessageSize] = {};
  put_le(request, message, 4);
  put_le(request + 8, wparam, 8);
  put_le(request + 16, static_cast<uint64_t>(lparam), 8);
  intptr_t result = 0;
  ssize_t n;
  do {
    n = send(fd, request, sizeof(request), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof(request))) {
    uint8_t reply[kResultSize] = {};
    do {
      n = recv(fd, reply, sizeof(reply), 0);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof(reply))) {
      result = static_cast<intptr_t>(get_le(reply, sizeof(reply)));
    }
  }
  close_fd(fd);
  return result;
}

// A window lives as long as its agent serves its socket: the socket's listener goes with the
// agent's process, however it ends. An HWND names a (class, title) pair, so a window made again
// under the same names (an agent started anew) counts as the same window.
int IsWindow(Handle window) {
  const auto names = window_of(window);
  if (!names) return 0;
  const CheckedRoot root = open_root(Folder::kWindows, false);
  if (!root) return 0;
  const bool alive = window_alive(root.fd(), window_file_name(names->first, names->second));
  return alive ? 1 : 0;
}

}  // namespace orvex::platform::posix
