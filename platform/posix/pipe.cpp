// POSIX stand-in: the pipe client.
//
// "\\.\pipe\NAME" is a SOCK_SEQPACKET socket at R/pipe/<escaped NAME>; one connection carries
// one transaction: the request as one message, the reply as one message. Seqpacket keeps message
// boundaries, which is what message read mode gives on Windows.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

constexpr uint32_t kDefaultPipeWait = 50;  // NMPWAIT_USE_DEFAULT_WAIT (0), in ms
constexpr uint32_t kMaxPollPause = 20;     // ms between connect attempts while the pipe is busy

// The socket stays non-blocking from its connect until its first transaction: a pipe that is
// only opened and closed (the locating probe) never pays for switching it.
struct PipeObject final : Object {
  explicit PipeObject(int socket_fd) : Object(Kind::kPipe), fd(socket_fd) {}
  ~PipeObject() override { close_fd(fd); }
  const int fd;
  std::atomic<bool> blocking{false};
};

// The connection that WaitNamedPipeA made when it found the pipe free. It is handed to the next
// CreateFileA of the same pipe on this thread, so waiting opens no extra connection; any other
// WaitNamedPipeA or CreateFileA on the thread, or the thread's end, closes it unused.
struct ProbeSlot {
  ~ProbeSlot() { clear(); }
  void clear() {
    close_fd(fd);
    fd = -1;
    path.clear();
  }
  int take(const std::string& wanted) {
    int found = -1;
    if (fd >= 0 && path == wanted) {
      found = fd;
      fd = -1;
    }
    clear();
    return found;
  }
  std::string path;
  int fd = -1;
};
thread_local ProbeSlot t_probe;

std::string probe_key(const std::string& file) {
  return runtime_root() + "/pipe/" + file;
}

uint32_t connect_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ECONNREFUSED:  // a socket file nobody listens on
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EAGAIN:  // the listener's backlog is full: every instance is busy
      return kErrorPipeBusy;
    default:
      return error_from_errno(err);
  }
}

// One connection attempt that never blocks. Returns the connected socket, still non-blocking,
// or -1 with the Windows error in `*error`.
int try_connect(const std::string& file, uint32_t* error) {
  const CheckedRoot root = open_root(Folder::kPipes, false);
  if (!root) {
    *error = errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound;  // absent or not usable
    return -1;
  }
  ConnectStep failed = ConnectStep::kAddress;
  const int fd = connect_in_root(root.fd(), Folder::kPipes, file, false, &failed);
  const int err = errno;
  if (fd < 0) {
    switch (failed) {
      case ConnectStep::kAddress:  // no server can bind a name this long either
        *error = kErrorFileNotFound;
        break;
      case ConnectStep::kSocket:
        *error = error_from_errno(err);
        break;
      case ConnectStep::kConnect:
        *error = connect_error(err);
        break;
    }
  }
  return fd;
}

// The pipe behind `pipe`, or null with error 6. `*keep` holds it for the call.
PipeObject* pipe_object(Handle pipe, std::shared_ptr<Object>* keep) {
  *keep = find_handle(pipe);
  if (!*keep) return nullptr;
  if ((*keep)->kind != Kind::kPipe) {
    set_error(kErrorInvalidHandle);
    return nullptr;
  }
  // The fd stays valid while the handle is open; closing a handle during its own transaction
  // is a caller error on Windows too.
  return static_cast<PipeObject*>(keep->get());
}

// Switches the pipe's socket to blocking for its first transaction. False with the error set.
bool make_blocking(PipeObject& socket) {
  if (socket.blocking.load(std::memory_order_acquire)) return true;
  // O_NONBLOCK is the only status flag a socket from try_connect carries.
  if (fcntl(socket.fd, F_SETFL, 0) != 0) {
    set_error(error_from_errno(errno));
    return false;
  }
  socket.blocking.store(true, std::memory_order_release);
  return true;
}

}  // namespace

Handle CreateFileA(const char* name, uint32_t /*access*/, uint32_t /*share*/, void* /*security*/,
                   uint32_t /*disposition*/, uint32_t /*flags*/, Handle /*template_file*/) {
  std::string file;
  if (!pipe_file_name(name, &file)) {  // only pipes can be opened here
    t_probe.clear();
    set_error(kErrorFileNotFound);
    return invalid_handle();
  }
  int fd = t_probe.fd >= 0 ? t_probe.take(probe_key(file)) : -1;
  if (fd < 0) {
    uint32_t error = 0;
    fd = try_connect(file, &error);
    if (fd < 0) {
      set_error(error);
      return invalid_handle();
    }
  }
  return add_handle(std::make_shared<PipeObject>(fd));
}

int WaitNamedPipeA(const char* name, uint32_t timeout) {
  t_probe.clear();
  std::string file;
  if (!pipe_file_name(name, &file)) {
    set_error(kErrorFileNotFound);
    return 0;
  }
  const bool forever = timeout == kNmpwaitWaitForever;
  const struct timespec deadline = deadline_after(timeout == 0 ? kDefaultPipeWait : timeout);
  uint32_t pause = 1;
  for (;;) {
    uint32_t error = 0;
    const int fd = try_connect(file, &error);
    if (fd >= 0) {
      t_probe.fd = fd;
      t_probe.path = probe_key(file);
      return 1;
    }
    if (error != kErrorPipeBusy) {  // no such pipe, nobody serving it, or no access
      set_error(error);
      return 0;
    }
    uint32_t sleep_ms = pause;
    if (!forever) {
      struct timespec now {};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t left =
          (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
      if (left <= 0) {
        set_error(kErrorSemTimeout);
        return 0;
      }
      if (left < sleep_ms) sleep_ms = static_cast<uint32_t>(left);
    }
    Sleep(sleep_ms);
    pause = pause * 2 > kMaxPollPause ? kMaxPollPause : pause * 2;
  }
}

int SetNamedPipeHandleState(Handle pipe, uint32_t* mode, uint32_t* max_collection,
                            uint32_t* collect_timeout) {
  std::shared_ptr<Object> keep;
  if (pipe_object(pipe, &keep) == nullptr) return 0;
  // Collection settings are for byte-mode pipes to other machines; Windows refuses them locally.
  // A seqpacket socket always reads whole messages, so message read mode (blocking) is the one
  // mode there is.
  if (max_collection != nullptr || collect_timeout != nullptr ||
      (mode != nullptr && *mode != kPipeReadmodeMessage)) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  return 1;
}

int TransactNamedPipe(Handle pipe, void* in, uint32_t in_size, void* out, uint32_t out_size,
                      uint32_t* read, void* overlapped) {
  if (read != nullptr) *read = 0;
  std::shared_ptr<Object> keep;
  PipeObject* socket = pipe_object(pipe, &keep);
  if (socket == nullptr) return 0;
  if (overlapped != nullptr || (in == nullptr && in_size != 0) ||
      (out == nullptr && out_size != 0)) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  if (!make_blocking(*socket)) return 0;
  const int fd = socket->fd;
  const ssize_t sent = send_message(fd, in, in_size);
  if (sent < 0) {
    set_error(error_from_errno(errno));
    return 0;
  }
  iovec io{out, out_size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  ssize_t got;
  do {
    got = recvmsg(fd, &message, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    set_error(error_from_errno(errno));
    return 0;
  }
  if (got == 0) {  // the server closed without a reply (an empty reply reads the same)
    set_error(kErrorBrokenPipe);
    return 0;
  }
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    // API oddity: a reply longer than the buffer fills it and still fails, with ERROR_MORE_DATA.
    if (read != nullptr) *read = out_size;
    set_error(kErrorMoreData);
    return 0;
  }
  if (read != nullptr) *read = static_cast<uint32_t>(got);
  return 1;
}

}  // namespace orvex::platform::posix
