// POSIX stand-in: the agent's side of the channel objects (listening sockets for pipes and the
// agent window). Protocols and layout: docs/posix-standin.md.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/host.h"
#include "platform/posix/runtime.h"

namespace orvex::host {

namespace {

namespace posix = orvex::platform::posix;
using posix::Folder;

constexpr int kPipeBacklog = 64;
constexpr int kWindowBacklog = 16;
constexpr size_t kWindowMessageSize = 24;
constexpr size_t kWindowResultSize = 8;

// Raised once, seen by every waiter at any time after (an eventfd stays readable).
class StopSignal {
 public:
  StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~StopSignal() { posix::close_fd(fd_); }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void raise() {
    raised_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof(one));
  }
  bool raised() const { return raised_.load(std::memory_order_acquire); }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

// Waits until `fd` is readable (or its peer has gone). False once `stop` is raised or on error.
bool wait_readable(int fd, const StopSignal& stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  for (;;) {
    const int rc = poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

std::string describe_errno(const std::string& what, int err) {
  if (err == EPERM) {
    return what + ": the runtime root " + posix::runtime_root() +
           " is not usable (it must be a folder owned by this user or root that no other user "
           "can write, in a folder of this user or root that others may write only with the "
           "sticky bit)";
  }
  return what + ": " + std::strerror(err);
}

// The socket a server bound, removed again only while the name still refers to it.
class BoundName {
 public:
  BoundName(int dir, std::string file) : dir_(dir), file_(std::move(file)) {
    struct stat st {};
    if (fstatat(dir_, file_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
  }
  ~BoundName() {
    remove();
    posix::close_fd(dir_);
  }
  BoundName(const BoundName&) = delete;
  BoundName& operator=(const BoundName&) = delete;

  void remove() {
    if (removed_.exchange(true)) return;
    struct stat st {};
    if (fstatat(dir_, file_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
        st.st_ino == ino_) {
      unlinkat(dir_, file_.c_str(), 0);
    }
  }

 private:
  int dir_;
  std::string file_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::atomic<bool> removed_{false};
};

// Opens R/<folder> (creating it) and binds a listening seqpacket socket at `file` in it. A
// socket left by a server that is gone is replaced; a live one is refused. Returns the listening
// fd (non-blocking) and the bound name, or -1 with `*error`.
int bind_listener(Folder folder, const std::string& file, int backlog,
                  std::unique_ptr<BoundName>* bound, std::string* error) {
  int dir = posix::open_folder(folder, true);
  if (dir < 0) {
    *error = describe_errno("cannot open the runtime folder", errno);
    return -1;
  }
  sockaddr_un address{};
  socklen_t length = 0;
  if (!posix::socket_address(dir, file, &address, &length)) {
    posix::close_fd(dir);
    *error = "the name is too long for a socket: " + file;
    return -1;
  }
  struct stat st {};
  if (fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      posix::close_fd(dir);
      *error = "not a socket: " + file;
      return -1;
    }
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool live =
        probe >= 0 && (connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                       errno == EAGAIN);
    posix::close_fd(probe);
    if (live) {
      posix::close_fd(dir);
      *error = "already served by another process: " + file;
      return -1;
    }
    unlinkat(dir, file.c_str(), 0);  // left by a server that is gone
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    *error = describe_errno("cannot bind " + file, errno);
    posix::close_fd(fd);
    posix::close_fd(dir);
    return -1;
  }
  *bound = std::make_unique<BoundName>(dir, file);
  if (listen(fd, backlog) != 0) {
    *error = describe_errno("cannot listen on " + file, errno);
    posix::close_fd(fd);
    bound->reset();
    return -1;
  }
  return fd;
}

// Accepts one waiting client; -1 when none is waiting (another thread took it) or on error.
int accept_client(int listen_fd) {
  int fd;
  do {
    fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class SocketConnection final : public PipeConnection {
 public:
  SocketConnection(int fd, std::shared_ptr<StopSignal> stop) : fd_(fd), stop_(std::move(stop)) {}
  ~SocketConnection() override { posix::close_fd(fd_); }

  // The message (or a probe's close) is usually there by the time a thread has been woken for
  // the connection, so it is read at once and waited for only when it is not.
  long read_message(void* buffer, size_t cap) override {
    iovec io{buffer, cap};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    ssize_t n = -1;
    errno = EAGAIN;
    for (bool waited = false;;) {
      if (!stop_->raised()) {
        do {
          n = recvmsg(fd_, &message, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
      }
      if (n >= 0 || errno != EAGAIN || waited) break;
      if (!wait_readable(fd_, *stop_)) return -1;
      waited = true;
    }
    if (n <= 0) return -1;  // closed without a message (a probe), or failed
    if ((message.msg_flags & MSG_TRUNC) != 0) return static_cast<long>(cap);
    return static_cast<long>(n);
  }

  bool write_message(const void* data, size_t length) override {
    // Only a reply larger than the default send buffer pays for sizing it.
    return posix::send_message(fd_, data, length) == static_cast<ssize_t>(length);
  }

 private:
  int fd_;
  std::shared_ptr<StopSignal> stop_;
};

class SocketPipeServer final : public PipeServer {
 public:
  SocketPipeServer(int listen_fd, std::unique_ptr<BoundName> bound,
                   std::shared_ptr<StopSignal> stop)
      : listen_fd_(listen_fd), bound_(std::move(bound)), stop_(std::move(stop)) {}
  ~SocketPipeServer() override {
    stop();
    posix::close_fd(listen_fd_);
  }

  // The listening socket is blocking: each client wakes one waiting thread, and stop() wakes
  // them all by shutting the socket down (accept then fails with EINVAL, now and later).
  std::unique_ptr<PipeConnection> accept() override {
    for (;;) {
      if (stopped_.load(std::memory_order_acquire)) return nullptr;
      const int fd = accept_client(listen_fd_);
      if (fd >= 0) return std::make_unique<SocketConnection>(fd, stop_);
      if (errno != EAGAIN && errno != ECONNABORTED) return nullptr;
    }
  }

  void stop() override {
    stopped_.store(true, std::memory_order_release);
    stop_->raise();
    shutdown(listen_fd_, SHUT_RDWR);
    bound_->remove();
  }

 private:
  int listen_fd_;
  std::unique_ptr<BoundName> bound_;
  std::shared_ptr<StopSignal> stop_;
  std::atomic<bool> stopped_{false};
};

class SocketWindow final : public AgentWindow {
 public:
  SocketWindow(int listen_fd, std::unique_ptr<BoundName> bound, std::unique_ptr<StopSignal> stop,
               WindowHandler handler)
      : listen_fd_(listen_fd),
        bound_(std::move(bound)),
        stop_(std::move(stop)),
        handler_(std::move(handler)),
        thread_([this] { run(); }) {}
  ~SocketWindow() override {
    stop_->raise();
    thread_.join();
    bound_->remove();
    posix::close_fd(listen_fd_);
  }

 private:
  void run() {
    while (wait_readable(listen_fd_, *stop_)) {
      const int fd = accept_client(listen_fd_);
      if (fd < 0) continue;
      serve(fd);
      posix::close_fd(fd);
    }
  }

  // One message, one answer. A connection closed without a message is FindWindowA's probe.
  void serve(int fd) {
    if (!wait_readable(fd, *stop_)) return;
    uint8_t request[kWindowMessageSize];
    ssize_t n;
    do {
      n = recv(fd, request, sizeof(request), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(request))) return;
    auto le = [&](size_t at, size_t bytes) {
      uint64_t value = 0;
      for (size_t i = 0; i < bytes; ++i) value |= uint64_t{request[at + i]} << (8 * i);
      return value;
    };
    const intptr_t result =
        handler_(static_cast<uint32_t>(le(0, 4)), static_cast<uintptr_t>(le(8, 8)),
                 static_cast<intptr_t>(le(16, 8)));
    uint8_t reply[kWindowResultSize];
    for (size_t i = 0; i < sizeof(reply); ++i) {
      reply[i] = static_cast<uint8_t>(static_cast<uint64_t>(result) >> (8 * i));
    }
    do {
      n = send(fd, reply, sizeof(reply), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
  }

  int listen_fd_;
  std::unique_ptr<BoundName> bound_;
  std::unique_ptr<StopSignal> stop_;
  WindowHandler handler_;
  std::thread thread_;  // last: starts once everything above is set
};

}  // namespace

bool prepare_runtime(std::string* error) {
  for (Folder folder : {Folder::kObjects, Folder::kPipes, Folder::kWindows}) {
    const int fd = posix::open_folder(folder, true);
    if (fd < 0) {
      if (error != nullptr) {
        *error = describe_errno(std::string("cannot prepare ") + posix::runtime_root() + "/" +
                                    posix::folder_name(folder),
                                errno);
      }
      return false;
    }
    // Objects whose holders all died left their files: an agent starting clears them.
    if (folder == Folder::kObjects) posix::remove_stale_objects(fd);
    posix::close_fd(fd);
  }
  return true;
}

std::unique_ptr<PipeServer> PipeServer::listen(const std::string& pipe_name, std::string* error) {
  std::string local_error;
  std::string* out = error != nullptr ? error : &local_error;
  std::string file;
  if (!posix::pipe_file_name(pipe_name.c_str(), &file)) {
    *out = "not a pipe name: " + pipe_name;
    return nullptr;
  }
  auto stop = std::make_shared<StopSignal>();
  if (!stop->ok()) {
    *out = describe_errno("eventfd", errno);
    return nullptr;
  }
  std::unique_ptr<BoundName> bound;
  const int fd = bind_listener(Folder::kPipes, file, kPipeBacklog, &bound, out);
  if (fd < 0) return nullptr;
  if (fcntl(fd, F_SETFL, 0) != 0) {  // blocking accepts, see SocketPipeServer::accept
    *out = describe_errno("cannot serve " + file, errno);
    posix::close_fd(fd);
    return nullptr;
  }
  return std::make_unique<SocketPipeServer>(fd, std::move(bound), std::move(stop));
}

std::unique_ptr<AgentWindow> AgentWindow::create(const std::string& class_name,
                                                 const std::string& title, WindowHandler handler,
                                                 std::string* error) {
  std::string local_error;
  std::string* out = error != nullptr ? error : &local_error;
  if (!handler) {
    *out = "a window needs a handler";
    return nullptr;
  }
  auto stop = std::make_unique<StopSignal>();
  if (!stop->ok()) {
    *out = describe_errno("eventfd", errno);
    return nullptr;
  }
  std::unique_ptr<BoundName> bound;
  const int fd = bind_listener(Folder::kWindows, posix::window_file_name(class_name, title),
                               kWindowBacklog, &bound, out);
  if (fd < 0) return nullptr;
  return std::make_unique<SocketWindow>(fd, std::move(bound), std::move(stop), std::move(handler));
}

}  // namespace orvex::host
