// Helpers for the POSIX stand-in's tests: a fresh runtime root per test and peers in child
// processes.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/runtime.h"

namespace orvex::platform::posix::test {

// Points XDG_RUNTIME_DIR at a new empty folder for the object's life; the runtime root is
// `root()` (not created). Restores the variable and removes the folder afterwards.
class FreshRoot {
 public:
  FreshRoot() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    char pattern[] = "/tmp/orvex-unit-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    base_ = made;
    setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  }
  ~FreshRoot() {
    if (had_old_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    if (!base_.empty()) {
      chmod(base_.c_str(), 0700);
      nftw(
          base_.c_str(),
          [](const char* path, const struct stat*, int, FTW*) {
            ::remove(path);
            return 0;
          },
          16, FTW_DEPTH | FTW_PHYS);
    }
  }
  FreshRoot(const FreshRoot&) = delete;
  FreshRoot& operator=(const FreshRoot&) = delete;

  const std::string& base() const { return base_; }
  std::string root() const { return base_ + "/orvex"; }
  std::string path(const char* folder, const std::string& file) const {
    return root() + "/" + folder + "/" + file;
  }

 private:
  bool had_old_ = false;
  std::string old_;
  std::string base_;
};

// Every test of the stand-in runs in its own runtime root.
class PosixTest : public ::testing::Test {
 protected:
  FreshRoot runtime_;
};

// A peer in a forked child. `body` runs in the child and returns "" for success or what went
// wrong; the child then ends with _exit, leaving behind whatever it did not close (as a process
// that dies would), or with exit() when `normal_exit` is set (static destructors and atexit
// handlers run, as in a program that returns from main).
class Child {
 public:
  explicit Child(const std::function<std::string()>& body, bool normal_exit = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string result = "R:" + body();
      [[maybe_unused]] ssize_t n = write(fds[1], result.data(), result.size());
      close(fds[1]);
      if (normal_exit) std::exit(0);
      _exit(0);
    }
    close(fds[1]);
    result_fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !joined_) join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the child; "" when its body succeeded, else what it reported or how it died.
  std::string join() {
    joined_ = true;
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(result_fd_, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    close(result_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (WIFSIGNALED(status)) return "child died with signal " + std::to_string(WTERMSIG(status));
    if (text.rfind("R:", 0) != 0) return "child ended without a result";
    return text.substr(2);
  }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
  bool joined_ = false;
};

inline std::string in_child(const std::function<std::string()>& body) {
  return Child(body).join();
}

// Check inside a child body: returns a description from the body when it fails.
#define CHILD_EXPECT_EQ(actual, expected)                                                  \
  do {                                                                                     \
    const auto child_actual_ = (actual);                                                   \
    const auto child_expected_ = (expected);                                               \
    if (!(child_actual_ == child_expected_)) {                                             \
      std::ostringstream child_out_;                                                       \
      child_out_ << #actual << " is " << child_actual_ << ", expected " << child_expected_ \
                 << " (line " << __LINE__ << ")";                                          \
      return child_out_.str();                                                             \
    }                                                                                      \
  } while (0)

// Waits until the process or thread `id` is blocked in the kernel (state S), so that the next
// step exercises waking a sleeper. A bounded poll of observable state, not a timing guess.
inline bool wait_until_sleeping(pid_t id) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string path = "/proc/" + std::to_string(id) + "/stat";
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline pid_t this_thread_id() {
  return static_cast<pid_t>(gettid());
}

// A raw seqpacket listener at R/pipe/<file> (or any path), for cases the agent side refuses
// to set up: a tiny backlog, a socket nobody listens on.
inline int raw_listener(const std::string& path, int backlog, bool listening = true) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    close(fd);
    return -1;
  }
  if (listening) listen(fd, backlog);
  size_message_buffers(fd);
  return fd;
}

// accept() with a safety net: -1 when nothing arrives within 10 s.
inline int accept_within(int listen_fd) {
  pollfd p{listen_fd, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return -1;
  return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool usable_handle(Handle h) {
  return h != nullptr && h != invalid_handle();
}

}  // namespace orvex::platform::posix::test
