// POSIX stand-in: runtime root, names, errors and the handle table.
#include "platform/posix/runtime.h"

#include <fcntl.h>
#include <pthread.h>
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

namespace {

// The root for a caller that has already read its effective uid (read once per call).
std::string root_for(uid_t euid) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/orvex";
  return "/tmp/orvex-" + std::to_string(static_cast<unsigned long>(euid));
}

}  // namespace

std::string runtime_root() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/orvex";
  return root_for(geteuid());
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

namespace {

bool trusted_by(const struct stat& st, uid_t euid) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != euid && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A symbolic link or a non-directory where a folder belongs: not usable.
int folder_errno(int err) {
  return err == ELOOP || err == ENOTDIR ? EPERM : err;
}

// lstat of a folder with the trust check; 0 or the errno open_folder reports.
int check_one(const std::string& path, uid_t euid) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return folder_errno(errno);
  return trusted_by(st, euid) ? 0 : EPERM;
}

}  // namespace

bool folder_trusted(const struct stat& st) {
  return trusted_by(st, geteuid());
}

int check_folder(Folder folder, std::string* path) {
  const uid_t euid = geteuid();
  const std::string root = root_for(euid);
  if (const int err = check_one(root, euid); err != 0) return err;
  *path = root + "/" + folder_name(folder);
  return check_one(*path, euid);
}

int open_folder(Folder folder, bool create) {
  // R is checked by lstat (not a link, trusted); the folder is opened by its full path with
  // O_NOFOLLOW and checked through the fd, so what is used is what was checked.
  const uid_t euid = geteuid();
  const std::string root = root_for(euid);
  int err = check_one(root, euid);
  if (err == ENOENT && create) {
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    err = check_one(root, euid);
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  const std::string path = root + "/" + folder_name(folder);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    fd = open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    errno = folder_errno(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !trusted_by(st, euid)) {
    close_fd(fd);
    errno = EPERM;
    return -1;
  }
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

bool checked_socket_address(Folder folder, const std::string& folder_path, const std::string& file,
                            sockaddr_un* address, socklen_t* length, int* dir_fd) {
  *dir_fd = -1;
  const size_t size = folder_path.size() + 1 + file.size();
  if (size < sizeof(address->sun_path)) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, folder_path.data(), folder_path.size());
    address->sun_path[folder_path.size()] = '/';
    std::memcpy(address->sun_path + folder_path.size() + 1, file.data(), file.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + 1);
    return true;
  }
  *dir_fd = open_folder(folder, false);
  if (*dir_fd < 0) return false;
  if (!socket_address(*dir_fd, folder, file, address, length)) {
    close_fd(*dir_fd);
    *dir_fd = -1;
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int connect_checked(Folder folder, const std::string& folder_path, const std::string& file,
                    bool blocking, ConnectStep* failed) {
  sockaddr_un address{};
  socklen_t length = 0;
  int dir = -1;
  if (!checked_socket_address(folder, folder_path, file, &address, &length, &dir)) {
    *failed = ConnectStep::kAddress;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  int rc = -1;
  if (fd >= 0) {
    do {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
  }
  const int err = errno;
  close_fd(dir);
  if (rc != 0) {
    *failed = fd < 0 ? ConnectStep::kSocket : ConnectStep::kConnect;
    if (fd >= 0) close_fd(fd);
    errno = err;
    return -1;
  }
  return fd;
}

void size_message_buffers(int fd) {
  // The kernel doubles the value and caps the request at net.core.wmem_max; even the common
  // 208 KiB cap leaves room for one 262,160-byte message once doubled.
  const int bytes = static_cast<int>(2 * kMaxMessage);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

ssize_t send_message(int fd, const void* data, size_t length) {
  bool sized = false;
  for (;;) {
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno != EMSGSIZE || sized) return sent;
    size_message_buffers(fd);
    sized = true;
  }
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

struct timespec deadline_after(uint32_t milliseconds, clockid_t clock) {
  struct timespec ts {};
  clock_gettime(clock, &ts);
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

namespace {

thread_local pid_t t_thread_id = 0;

}  // namespace

pid_t thread_id() {
  // gettid is a system call each time; the id of a thread never changes, except that the thread
  // that forks becomes another thread in the child.
  static const bool reset_in_child = [] {
    pthread_atfork(nullptr, nullptr, [] { t_thread_id = 0; });
    return true;
  }();
  (void)reset_in_child;
  if (t_thread_id == 0) t_thread_id = gettid();
  return t_thread_id;
}

}  // namespace orvex::platform::posix
