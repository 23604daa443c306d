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
#include <initializer_list>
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

// Others may write in a sticky folder, but not rename or remove what they do not own.
bool parent_trusted_by(const struct stat& st, uid_t euid) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != euid && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// A symbolic link or a non-directory where a folder belongs: not usable.
int folder_errno(int err) {
  return err == ELOOP || err == ENOTDIR ? EPERM : err;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The root this process opened and checked last, kept open for the uses after it: a use that
// finds the name R still leading to this very directory (device and inode, which cannot be
// reused while the fd is open) checks it again without opening it again. Only the descriptor is
// kept, never a verdict: every use reads R's owner and mode, its parent and its folder afresh.
struct KeptRoot {
  KeptRoot(int root_fd, std::string root_path, uid_t user, const struct stat& st)
      : fd(root_fd), path(std::move(root_path)), euid(user), dev(st.st_dev), ino(st.st_ino) {}
  // Closed only while the number still is this directory: a program that closed it behind the
  // stand-in's back may have a file of its own under that number by now.
  ~KeptRoot() {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino) close_fd(fd);
  }
  KeptRoot(const KeptRoot&) = delete;
  KeptRoot& operator=(const KeptRoot&) = delete;

  const int fd;
  const std::string path;
  const uid_t euid;  // the effective uid it was opened and checked under
  const dev_t dev;
  const ino_t ino;
};

struct FolderIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

struct Kept {
  std::mutex mutex;
  std::shared_ptr<KeptRoot> root;
  // The identities of R's folders, recorded when they were seen through the kept fd while that
  // fd was shown to be R. A folder found through the fd with the same identity shows that the fd
  // still is R: a directory has one parent. (The process could have closed the fd and opened
  // something else under its number; then this test, or an fstat, fails and R is opened anew.)
  FolderIdentity folders[3];
};

// Never destroyed: uses may run during static destruction.
Kept& kept() {
  static auto* k = new Kept;
  return *k;
}

size_t folder_index(Folder folder) {
  return static_cast<size_t>(folder);
}

void record_folder(const std::shared_ptr<KeptRoot>& root, Folder folder, const struct stat& st) {
  Kept& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  if (k.root == root) k.folders[folder_index(folder)] = FolderIdentity{st.st_dev, st.st_ino, true};
}

// Whether `st`, R/<folder> as found through the kept fd just now, shows that the fd is still R:
// by the recorded identity of the folder, else by an fstat of the fd (then recorded).
bool still_root(const std::shared_ptr<KeptRoot>& root, Folder folder, const struct stat& st) {
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    const FolderIdentity& known = k.folders[folder_index(folder)];
    if (k.root == root && known.known && known.dev == st.st_dev && known.ino == st.st_ino) {
      return true;
    }
  }
  struct stat self {};
  if (fstat(root->fd, &self) != 0 || self.st_dev != root->dev || self.st_ino != root->ino) {
    return false;
  }
  record_folder(root, folder, st);
  return true;
}

// The kept root for this use when the name still leads to it and it and its parent pass the
// checks now (the caller checks the folder); null otherwise, and the use opens R afresh, which
// decides.
std::shared_ptr<KeptRoot> reuse_kept(const std::string& path, uid_t euid) {
  std::shared_ptr<KeptRoot> root;
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    root = k.root;
  }
  if (!root || root->euid != euid || root->path != path) return nullptr;
  struct stat st {};
  struct stat parent {};
  if (lstat(path.c_str(), &st) != 0 || st.st_dev != root->dev || st.st_ino != root->ino ||
      !trusted_by(st, euid) || fstatat(root->fd, "..", &parent, 0) != 0 ||
      !parent_trusted_by(parent, euid)) {
    return nullptr;
  }
  return root;
}

// Opens R (making it with `create`), checks it and its parent through the descriptor, and keeps
// it for the next uses. Null with errno set on failure (and nothing kept).
std::shared_ptr<KeptRoot> open_checked_root(const std::string& path, uid_t euid, bool create) {
  int fd = open(path.c_str(), kDirFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      fd = -1;
    else
      fd = open(path.c_str(), kDirFlags);
  }
  int err = fd < 0 ? folder_errno(errno) : 0;
  struct stat st {};
  struct stat parent {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !trusted_by(st, euid) ||
                  fstatat(fd, "..", &parent, 0) != 0 || !parent_trusted_by(parent, euid))) {
    close_fd(fd);
    fd = -1;
    err = EPERM;
  }
  std::shared_ptr<KeptRoot> root;
  if (fd >= 0) root = std::make_shared<KeptRoot>(fd, path, euid, st);
  std::shared_ptr<KeptRoot> dropped;  // closed outside the lock
  {
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    dropped = std::move(k.root);
    k.root = root;
    for (FolderIdentity& folder : k.folders) folder = FolderIdentity{};
  }
  dropped.reset();
  errno = err;
  return root;
}

}  // namespace

bool folder_trusted(const struct stat& st) {
  return trusted_by(st, geteuid());
}

bool parent_trusted(const struct stat& st) {
  return parent_trusted_by(st, geteuid());
}

CheckedRoot open_root(Folder folder, bool create) {
  const uid_t euid = geteuid();
  const std::string path = root_for(euid);
  const char* name = folder_name(folder);
  struct stat st {};
  if (auto root = reuse_kept(path, euid)) {
    if (fstatat(root->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && trusted_by(st, euid) &&
        still_root(root, folder, st)) {
      return CheckedRoot(root, root->fd);
    }
  }
  auto root = open_checked_root(path, euid, create);
  if (!root) return {};
  if (fstatat(root->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    errno = folder_errno(errno);
    return {};
  }
  if (!trusted_by(st, euid)) {
    errno = EPERM;
    return {};
  }
  record_folder(root, folder, st);
  return CheckedRoot(root, root->fd);
}

int open_folder(Folder folder, bool create) {
  const uid_t euid = geteuid();
  const std::string path = root_for(euid);
  const char* name = folder_name(folder);
  struct stat st {};
  if (auto root = reuse_kept(path, euid)) {
    const int fd = openat(root->fd, name, kDirFlags);
    if (fd >= 0 && fstat(fd, &st) == 0 && trusted_by(st, euid) && still_root(root, folder, st)) {
      return fd;
    }
    close_fd(fd);
  }
  auto root = open_checked_root(path, euid, create);
  if (!root) return -1;
  int fd = openat(root->fd, name, kDirFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdirat(root->fd, name, 0700) != 0 && errno != EEXIST) return -1;
    fd = openat(root->fd, name, kDirFlags);
  }
  if (fd < 0) {
    errno = folder_errno(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !trusted_by(st, euid)) {
    close_fd(fd);
    errno = EPERM;
    return -1;
  }
  record_folder(root, folder, st);
  return fd;
}

std::string escape_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto plain = [](unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
           b == '-';
  };
  size_t escaped = 0;
  for (char c : name) escaped += plain(static_cast<unsigned char>(c)) ? 0 : 1;
  if (escaped == 0) return std::string(name);  // the library's own names: copied whole
  std::string out(name.size() + 2 * escaped, '\0');
  size_t at = 0;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (plain(b)) {
      out[at++] = c;
    } else {
      out[at++] = '%';
      out[at++] = kHex[b >> 4];
      out[at++] = kHex[b & 15];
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

namespace {

// Writes /proc/thread-self/fd/<dir_fd>/ followed by `parts` (joined by '/') into sun_path, with
// no allocation and no printf: this runs twice per pipe transaction. False when it does not fit.
bool fill_address(int dir_fd, std::initializer_list<std::string_view> parts, sockaddr_un* address,
                  socklen_t* length) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  char* out = address->sun_path;
  char* const end = out + sizeof(address->sun_path) - 1;  // room for the terminating zero
  auto put = [&](std::string_view text) {
    if (static_cast<size_t>(end - out) < text.size()) return false;
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    return true;
  };
  // thread-self, not self: /proc/self/fd cannot be read once the process's first thread ended.
  char digits[12];
  char* d = digits + sizeof(digits);
  unsigned value = static_cast<unsigned>(dir_fd);
  do {
    *--d = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (dir_fd < 0 || !put("/proc/thread-self/fd/") ||
      !put(std::string_view(d, static_cast<size_t>(digits + sizeof(digits) - d)))) {
    return false;
  }
  for (std::string_view part : parts) {
    if (!put("/") || !put(part)) return false;
  }
  *out = '\0';
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                   static_cast<size_t>(out - address->sun_path) + 1);
  return true;
}

}  // namespace

bool socket_address(int dir_fd, std::string_view path, sockaddr_un* address, socklen_t* length) {
  return fill_address(dir_fd, {path}, address, length);
}

int connect_in_root(int root_fd, Folder folder, const std::string& file, bool blocking,
                    ConnectStep* failed) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!fill_address(root_fd, {folder_name(folder), file}, &address, &length)) {
    *failed = ConnectStep::kAddress;
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) {
    *failed = ConnectStep::kSocket;
    return -1;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    *failed = ConnectStep::kConnect;
    close_fd(fd);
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
