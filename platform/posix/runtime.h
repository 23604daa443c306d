// POSIX stand-in: the runtime root, name mapping, error mapping and the handle table shared by
// the backend's files and by the agent side (host.cpp).
//
// Linux only: events wait on futexes, object lifetime rests on open file description locks, pipes
// and the agent window are SOCK_SEQPACKET sockets. docs/posix-standin.md describes the layout and
// the protocols for agents written against it.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvex::platform::posix {

// Every call of the table, implemented across this folder's files (system.cpp builds the table).
#define ORVEX_POSIX_DECLARE_CALL(ret, name, params) ret name params;
ORVEX_PLATFORM_CALLS(ORVEX_POSIX_DECLARE_CALL)
#undef ORVEX_POSIX_DECLARE_CALL

// Windows errors the stand-in reports beyond those in platform.h.
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorInvalidAddress = 487;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;

// The thread's last error (GetLastError/SetLastError).
void set_error(uint32_t error);
uint32_t last_error();
// The one errno -> Windows error map.
uint32_t error_from_errno(int err);

// ---- Runtime root ---------------------------------------------------------------------------

// `$XDG_RUNTIME_DIR/orvex` when XDG_RUNTIME_DIR is set and not empty, else `/tmp/orvex-<uid>`.
// Read afresh on every call.
std::string runtime_root();

enum class Folder { kObjects, kPipes, kWindows };
const char* folder_name(Folder folder);  // "obj", "pipe", "window"

// Every use of the runtime root opens R once, as a directory and without following a link at
// R itself, and checks that descriptor: R is a folder owned by this user or root with no group
// or other write bit, and R's parent (its ".." at that moment) is owned by this user or root and
// writable by others only with the sticky bit (else another user could put a root of its own in
// R's place between two uses). Everything the use touches is then reached through that
// descriptor (the *at calls, socket paths through /proc/thread-self/fd), so a later rename or
// exchange of R changes nothing for it. A root or folder that fails a check gives errno = EPERM
// ("not usable": its objects count as absent), a missing one ENOENT.

// R's descriptor for one use, checked for that use. The process keeps the descriptor of the root
// it last checked open between uses (close-on-exec) and shares it between threads, so a use
// never closes it: it stays valid while this object lives. Every use checks afresh, through what
// the name R leads to at that moment: a use whose name leads elsewhere, or that runs with another
// effective uid, opens R anew.
class CheckedRoot {
 public:
  CheckedRoot() = default;
  CheckedRoot(std::shared_ptr<const void> keep, int fd) : keep_(std::move(keep)), fd_(fd) {}
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  std::shared_ptr<const void> keep_;
  int fd_ = -1;
};

// R for one use after the checks above, and R/<folder> in it checked (a directory, not a link,
// trusted). With `create`, a missing R is made with mode 0700 first. Empty with errno set on
// failure.
CheckedRoot open_root(Folder folder, bool create);

// Opens R/<folder> as a directory fd (the caller's to close) after the same checks. With
// `create`, missing folders are made with mode 0700 first. Returns -1 with errno set on failure,
// as open_root.
int open_folder(Folder folder, bool create);

// True when `st` describes a folder this process may trust.
bool folder_trusted(const struct stat& st);

// True when `st` describes a folder in which R may live: owned by this user or root, and
// writable by group or others only with the sticky bit.
bool parent_trusted(const struct stat& st);

// ---- Names -----------------------------------------------------------------------------------

// Every byte outside [A-Za-z0-9_-] becomes %XX (uppercase hex).
std::string escape_name(std::string_view name);

// Kernel object name -> file name in R/obj: a leading "Global\" or "Local\" is dropped (one
// namespace, no terminal sessions), the rest escaped. False (with the Windows error in `*error`)
// for an empty or too long name.
bool object_file_name(const char* name, std::string* out, uint32_t* error);

// "\\.\pipe\NAME" (prefix matched case-insensitively) -> escaped NAME. False when `name` is not
// a pipe path or NAME is empty.
bool pipe_file_name(const char* name, std::string* out);

// Agent window (class, title) -> "<escaped class>.<escaped title>".
std::string window_file_name(std::string_view class_name, std::string_view title);

// Fills a socket address for `path` (relative) below the folder that `dir_fd` has open:
// /proc/thread-self/fd/<dir_fd>/<path>, which the kernel resolves through the open descriptor
// itself (valid while `dir_fd` stays open, also in a process that changed its user ids). False
// when it does not fit sun_path.
bool socket_address(int dir_fd, std::string_view path, sockaddr_un* address, socklen_t* length);

// Connects a seqpacket socket to `file` in R/<folder>, R being open as `root_fd` (open_root).
// Returns the connected socket (non-blocking unless `blocking`), or -1 with `*failed` naming the
// step that failed and errno as that step left it.
enum class ConnectStep { kAddress, kSocket, kConnect };
int connect_in_root(int root_fd, Folder folder, const std::string& file, bool blocking,
                    ConnectStep* failed);

// Removes from the R/obj folder open as `dir` every object file that no live process holds (and
// a ".creating" left by a creator that died), under the folder lock. An agent does this when it
// starts, so files of objects whose holders died do not pile up.
void remove_stale_objects(int dir);

// Sizes the send buffer so that one whole basket (262,160 bytes) travels as one message: the
// kernel refuses a datagram larger than the sender's buffer (EMSGSIZE). The receive buffer does
// not limit seqpacket messages, so it is left alone.
void size_message_buffers(int fd);

// One send of a whole message. A message larger than the socket's send buffer (the default
// holds about 208 KiB) fails with EMSGSIZE; the buffer is then sized by size_message_buffers and
// the send tried once more, so small messages cost no setsockopt. Returns what send returned.
ssize_t send_message(int fd, const void* data, size_t length);

inline constexpr size_t kMaxMessage = 262160;

// ---- Handles ---------------------------------------------------------------------------------

enum class Kind : uint32_t { kEvent = 1, kMutex, kMapping, kPipe, kThread, kToken };

// What a handle stands for. Closing the last reference runs the kind's own cleanup (destructor),
// so an object stays valid for a call that is still using it while another thread closes it.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // WaitForSingleObject on this object; objects that cannot be waited for fail with error 6.
  virtual uint32_t wait(uint32_t milliseconds);
  const Kind kind;
};

// Handles are numbers that are never reused, looked up in a process-wide table: a stale, closed,
// null or made-up handle is recognised without touching freed memory.
Handle add_handle(std::shared_ptr<Object> object);
// The object behind `handle`, or null (error 6 set) when it is not a live handle.
std::shared_ptr<Object> find_handle(Handle handle);
// Removes `handle` from the table and gives its object back (null when not live, error 6 set).
std::shared_ptr<Object> take_handle(Handle handle);

// Windows' INVALID_HANDLE_VALUE, also the current-process pseudo handle.
inline Handle invalid_handle() {
  return reinterpret_cast<Handle>(static_cast<intptr_t>(-1));
}

// The time `milliseconds` from now on `clock`, for absolute waits.
struct timespec deadline_after(uint32_t milliseconds, clockid_t clock = CLOCK_MONOTONIC);

// Closes an fd, retrying nothing (close must not be retried on Linux).
void close_fd(int fd);

// The calling thread's id (gettid), read once per thread and again in a forked child.
pid_t thread_id();

}  // namespace orvex::platform::posix
