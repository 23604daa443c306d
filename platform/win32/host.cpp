// win32: the agent's side of the channel objects: message-mode named pipe instances and a real
// top-level window with its own message loop.
//
// These are the agent's calls, not the library's, so they go to the system directly and not
// through the call table: a test that replaces a client call must not break its own peer.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/host.h"

namespace orvex::host {

namespace {

// The basket travels as one message; the buffer sizes are advisory but let a whole basket sit
// in the pipe without blocking the writer.
constexpr DWORD kPipeBufferSize = 262160;

std::string system_error_text(const char* what, DWORD error) {
  return std::string(what) + " failed with error " + std::to_string(error);
}

class Win32PipeConnection final : public PipeConnection {
 public:
  explicit Win32PipeConnection(HANDLE pipe) : pipe_(pipe) {}

  ~Win32PipeConnection() override {
    // Let the client read the last reply before the instance is torn down.
    ::FlushFileBuffers(pipe_);
    ::DisconnectNamedPipe(pipe_);
    ::CloseHandle(pipe_);
  }

  long read_message(void* buffer, size_t cap) override {
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    char discard[4096];
    for (;;) {
      // Fill the caller's buffer first; whatever of the message does not fit is read and dropped
      // so that the next read starts at the next message.
      char* target = total < cap ? out + total : discard;
      const DWORD want = total < cap ? static_cast<DWORD>(std::min<size_t>(cap - total, MAXDWORD))
                                     : static_cast<DWORD>(sizeof discard);
      DWORD got = 0;
      const BOOL ok = ::ReadFile(pipe_, target, want, &got, nullptr);
      if (total < cap) total += got;
      if (ok) return static_cast<long>(total);
      // API oddity: in message mode a message larger than the read is reported as a failure,
      // ERROR_MORE_DATA, with the first part delivered.
      if (::GetLastError() != ERROR_MORE_DATA) return -1;
    }
  }

  bool write_message(const void* data, size_t length) override {
    if (length > MAXDWORD) return false;
    DWORD written = 0;
    return ::WriteFile(pipe_, data, static_cast<DWORD>(length), &written, nullptr) != 0 &&
           written == length;
  }

 private:
  HANDLE pipe_;
};

// Every accept() waits on an instance of its own, so several waiting threads are several free
// instances. One spare instance is kept ready between accepts: a pipe name exists only while an
// instance does, and a client that found no instance would take the agent for absent (file not
// found) instead of busy.
class Win32PipeServer final : public PipeServer {
 public:
  Win32PipeServer(std::string name, HANDLE spare) : name_(std::move(name)), spare_(spare) {}

  ~Win32PipeServer() override { stop(); }

  static HANDLE create_instance(const std::string& name, DWORD extra_flags) {
    return ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | extra_flags,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                              PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0,
                              nullptr);
  }

  std::unique_ptr<PipeConnection> accept() override {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return nullptr;
      std::swap(pipe, spare_);
      ++waiting_;
    }
    if (pipe == INVALID_HANDLE_VALUE) pipe = create_instance(name_, 0);
    bool connected = false;
    if (pipe != INVALID_HANDLE_VALUE) {
      // API oddity: a client that came between CreateNamedPipeA and ConnectNamedPipe is already
      // connected, and ConnectNamedPipe fails with ERROR_PIPE_CONNECTED.
      // ERROR_NO_DATA: the client came and has already closed again (a locating probe does
      // that); it is still a connection, one whose first read reports the closed pipe.
      if (::ConnectNamedPipe(pipe, nullptr) != 0) {
        connected = true;
      } else {
        const DWORD code = ::GetLastError();
        connected = code == ERROR_PIPE_CONNECTED || code == ERROR_NO_DATA;
      }
    }
    if (connected) refill_spare();
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --waiting_;
      stopped = stopped_;
    }
    changed_.notify_all();
    if (!connected || stopped) {
      if (pipe != INVALID_HANDLE_VALUE) {
        ::DisconnectNamedPipe(pipe);
        ::CloseHandle(pipe);
      }
      return nullptr;
    }
    return std::make_unique<Win32PipeConnection>(pipe);
  }

  void stop() override {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    if (spare_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(spare_);
      spare_ = INVALID_HANDLE_VALUE;
    }
    // A thread blocked in ConnectNamedPipe wakes only when a client arrives: connect dummy
    // clients until every waiting accept() has seen the stop.
    while (waiting_ > 0) {
      lock.unlock();
      HANDLE client = ::CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
      if (client != INVALID_HANDLE_VALUE) {
        ::CloseHandle(client);
      } else if (::GetLastError() == ERROR_PIPE_BUSY) {
        ::WaitNamedPipeA(name_.c_str(), 100);
      }
      lock.lock();
      // A waiter that has not created its instance yet cannot be reached; look again shortly.
      changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return waiting_ == 0; });
    }
  }

 private:
  // Makes the next spare instance unless one is there or on its way. An instance that was ever
  // reachable is never closed while serving: a client may already be on it.
  void refill_spare() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_ || spare_ != INVALID_HANDLE_VALUE || refilling_) return;
      refilling_ = true;
    }
    HANDLE fresh = create_instance(name_, 0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refilling_ = false;
      if (!stopped_) {
        spare_ = fresh;
        return;
      }
    }
    // Stopped meanwhile: the server is going away, and a client on this instance with it.
    if (fresh != INVALID_HANDLE_VALUE) ::CloseHandle(fresh);
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  HANDLE spare_;
  int waiting_ = 0;
  bool refilling_ = false;
  bool stopped_ = false;
};

// The window procedure hands the agent's messages to the handler kept in the window's user data.
class Win32AgentWindow final : public AgentWindow {
 public:
  explicit Win32AgentWindow(WindowHandler handler) : handler_(std::move(handler)) {}

  ~Win32AgentWindow() override {
    if (window_ != nullptr) ::PostMessageA(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  // Starts the window thread and waits until the window exists or could not be made.
  bool start(const std::string& class_name, const std::string& title, std::string* error) {
    thread_ = std::thread([this, class_name, title] { run(class_name, title); });
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [this] { return ready_; });
    if (window_ == nullptr) {
      lock.unlock();
      thread_.join();
      if (error != nullptr) *error = error_;
      return false;
    }
    return true;
  }

 private:
  // The messages an agent answers: the readiness message and the application range.
  static bool is_agent_message(UINT message) {
    return message == 0x07EA || (message >= WM_USER && message <= 0x7FFF);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
      ::SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32AgentWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && is_agent_message(message)) {
      return self->handler_(message, wparam, lparam);
    }
    if (message == WM_DESTROY) {
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
  }

  void run(const std::string& class_name, const std::string& title) {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = &procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name.c_str();
    // One class serves every agent window of the process; a second window reuses it.
    const bool registered = ::RegisterClassA(&window_class) != 0;
    HWND window = nullptr;
    std::string error;
    if (!registered && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      error = system_error_text("RegisterClassA", ::GetLastError());
    } else {
      // Hidden: FindWindowA finds hidden top-level windows too.
      window = ::CreateWindowExA(0, class_name.c_str(), title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                 nullptr, nullptr, instance, this);
      if (window == nullptr) error = system_error_text("CreateWindowExA", ::GetLastError());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      error_ = error;
      ready_ = true;
    }
    started_.notify_all();
    if (window == nullptr) return;

    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    // Fails while another window of the class still exists; the last one takes it away.
    ::UnregisterClassA(class_name.c_str(), instance);
  }

  WindowHandler handler_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  bool ready_ = false;
  HWND window_ = nullptr;
  std::string error_;
};

}  // namespace

bool prepare_runtime(std::string*) {
  return true;
}

std::unique_ptr<PipeServer> PipeServer::listen(const std::string& pipe_name, std::string* error) {
  // The first instance claims the name: another server already serving it makes this fail.
  HANDLE first = Win32PipeServer::create_instance(pipe_name, FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (error != nullptr) {
      *error = code == ERROR_ACCESS_DENIED
                   ? pipe_name + " is already served by another process (or access is denied)"
                   : system_error_text("CreateNamedPipeA", code);
    }
    return nullptr;
  }
  return std::make_unique<Win32PipeServer>(pipe_name, first);
}

std::unique_ptr<AgentWindow> AgentWindow::create(const std::string& class_name,
                                                 const std::string& title, WindowHandler handler,
                                                 std::string* error) {
  auto window = std::make_unique<Win32AgentWindow>(std::move(handler));
  if (!window->start(class_name, title, error)) return nullptr;
  return window;
}

}  // namespace orvex::host
