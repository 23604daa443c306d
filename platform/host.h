// The agent's side of the channel objects, for the agent simulator and test peers.
//
// The library itself never serves a pipe or owns a window; an agent does. These services give an
// agent the server ends on both backends (win32: named pipe instances and a real window with its
// message loop; posix: the stand-in's listening sockets). Events and the mapping need nothing
// extra: an agent creates them with the ordinary calls of the table in platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvex::host {

// Prepare what the backend needs before objects can be created (posix: the runtime root and its
// folders, owner-only). False with a reason in `error` when that is impossible.
bool prepare_runtime(std::string* error);

// One accepted client connection of a message-mode pipe.
class PipeConnection {
 public:
  virtual ~PipeConnection() = default;
  // Reads one whole message into `buffer` (capacity `cap`). Returns its length, or -1 when the
  // client closed without sending (a locating probe does that) or on error. A message longer
  // than `cap` is cut to `cap`.
  virtual long read_message(void* buffer, size_t cap) = 0;
  // Sends one message. False on error.
  virtual bool write_message(const void* data, size_t length) = 0;
};

// A message-mode pipe server "\\.\pipe\NAME". Several threads may wait in accept() at once; each
// waiting thread stands for one free pipe instance.
class PipeServer {
 public:
  virtual ~PipeServer() = default;
  // Starts serving `pipe_name` (the full "\\.\pipe\..." form). Null with `error` set on failure.
  static std::unique_ptr<PipeServer> listen(const std::string& pipe_name, std::string* error);
  // Waits for the next client. Null once stop() has been called or on a fatal error.
  virtual std::unique_ptr<PipeConnection> accept() = 0;
  // Makes every accept(), current and future, return null; removes the pipe name.
  virtual void stop() = 0;
};

// The answer to one window message.
using WindowHandler = std::function<intptr_t(uint32_t message, uintptr_t wparam, intptr_t lparam)>;

// A top-level window that FindWindowA finds by class and title and that answers SendMessageA
// through `handler` (called on the window's own thread). Destroying it removes the window.
class AgentWindow {
 public:
  virtual ~AgentWindow() = default;
  static std::unique_ptr<AgentWindow> create(const std::string& class_name,
                                             const std::string& title, WindowHandler handler,
                                             std::string* error);
};

}  // namespace orvex::host
