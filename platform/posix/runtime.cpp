// POSIX stand-in: runtime root, names, errors and the handle table.
#include "platform/posix/runtime.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvex::platform::posix {

namespace {

thread_local uint32_t t_last_error = 0;

struct ErrnoMapping {
  int err;
  uint32_t error;
};

constexpr ErrnoMapping kErrnoMap[] = {
    {ENOENT, kErrorFileNotFound},     {ENOTDIR, kErrorPathNotFound},
    {ELOOP, kErrorPathNotFound},      {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},      {EROFS, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},     {ENOMEM, kErrorNotEnoughMemory},
    {ENOBUFS, kErrorNotEnoughMemory}, {EINVAL, kErrorInvalidParameter},
    {EFAULT, kErrorInvalidParameter}, {EMSGSIZE, kErrorInvalidParameter},
    {EEXIST, kErrorAlreadyExists},    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EPIPE, kErrorBrokenPipe},        {ECONNRESET, kErrorBrokenPipe},
    {ENOTCONN, kErrorBrokenPipe},     {ECONNREFUSED, kErrorFileNotFound},
    {EAGAIN, kErrorPipeBusy},         {ETIMEDOUT, kErrorSemTimeout},
    {ENOSPC, kErrorDiskFull},         {EDQUOT, kErrorDiskFull},
    {EMFILE, kErrorTooManyOpenFiles}, {ENFILE, kErrorTooManyOpenFiles},
    {EOPNOTSUPP, kErrorNotSupported},
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handle values step by 4 like Windows' and are never reused.
  uintptr_t next = 0x1000;
};

// Never destroyed: objects must outlive static destructors (a mutex owned at exit stays mapped
// so that the kernel can mark it abandoned).
HandleTable& handle_table() {
  static auto* table = new HandleTable;
  return *table;
}

bool has_prefix(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void set_error(uint32_t error) {
  t_last_error = error;
}
uint32_t last_error() {
  return t_last_error;
}

uint32_t error_from_errno(int err) {
  for (const ErrnoMapping& m : kErrnoMap) {
    if (m.err == err) return m.error;
  }
  return kErrorGenFailure;
}

std::string runtime_root() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/orvex";
  return "/tmp/orvex-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

const char* folder_name(Folder folder) {
  switch (folder) {
    case Folder::kObjects:
      return "obj";
    case Folder::kPipes:
      return "pipe";
    case Folder::kWindows:
      return "window";
  }
  return "obj";
}

bool folder_trusted(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// Opens one directory level with the trust check; symlinks and non-directories count as not
// usable (EPERM).
int open_trusted(int parent, const char* path, bool create) {
  if (create && mkdirat(parent, path, 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) errno = EPERM;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !folder_trusted(st)) {
    close_fd(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

int open_folder(Folder folder, bool create) {
  const std::string root = runtime_root();
  int root_fd = open_trusted(AT_FDCWD, root.c_str(), create);
  if (root_fd < 0) return -1;
  int fd = open_trusted(root_fd, folder_name(folder), create);
  const int saved = errno;
  close_fd(root_fd);
  errno = saved;
  return fd;
}

std::string escape_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
        b == '-') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

bool object_file_name(const char* name, std::string* out, uint32_t* error) {
  if (has_prefix(name, "Global\\")) {
    name += 7;
  } else if (has_prefix(name, "Local\\")) {
    name += 6;
  }
  if (*name == '\0') {
    *error = kErrorInvalidName;
    return false;
  }
  *out = escape_name(name);
  if (out->size() > NAME_MAX) {
    *error = kErrorFilenameTooLong;
    return false;
  }
  return true;
}

bool pipe_file_name(const char* name, std::string* out) {
  static constexpr char kPrefix[] = "\\\\.\\pipe\\";
  constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
  if (name == nullptr || strncasecmp(name, kPrefix, kPrefixLength) != 0) return false;
  if (name[kPrefixLength] == '\0') return false;
  *out = escape_name(name + kPrefixLength);
  return true;
}

std::string window_file_name(std::string_view class_name, std::string_view title) {
  return escape_name(class_name) + "." + escape_name(title);
}

bool socket_address(int dir_fd, Folder folder, const std::string& file, sockaddr_un* address,
                    socklen_t* length) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  const size_t room = sizeof(address->sun_path);
  const std::string plain = runtime_root() + "/" + folder_name(folder) + "/" + file;
  int n;
  if (plain.size() < room) {
    n = std::snprintf(address->sun_path, room, "%s", plain.c_str());
  } else {
    n = std::snprintf(address->sun_path, room, "/proc/self/fd/%d/%s", dir_fd, file.c_str());
  }
  if (n < 0 || static_cast<size_t>(n) >= room) return false;
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
  return true;
}

void size_message_buffers(int fd) {
  // The kernel doubles the value and caps the request at net.core.wmem_max/rmem_max; even the
  // common 208 KiB cap leaves room for one 262,160-byte message once doubled.
  const int bytes = static_cast<int>(2 * kMaxMessage);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

Handle add_handle(std::shared_ptr<Object> object) {
  HandleTable& table = handle_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<Handle>(value);
}

std::shared_ptr<Object> find_handle(Handle handle) {
  HandleTable& table = handle_table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end()) return it->second;
  }
  set_error(kErrorInvalidHandle);
  return nullptr;
}

std::shared_ptr<Object> take_handle(Handle handle) {
  HandleTable& table = handle_table();
  std::shared_ptr<Object> object;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end()) {
      object = std::move(it->second);
      table.objects.erase(it);
    }
  }
  if (!object) set_error(kErrorInvalidHandle);
  return object;
}

uint32_t Object::wait(uint32_t) {
  set_error(kErrorInvalidHandle);
  return kWaitFailed;
}

struct timespec deadline_after(uint32_t milliseconds) {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(milliseconds / 1000);
  ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace orvex::platform::posix
