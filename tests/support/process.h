// A child process for end-to-end tests: started with its own arguments and extra environment, its
// standard input a pipe (closing it asks the child to stop) and its standard output read line by
// line. Every wait is bounded; the bounds are safety nets, not synchronisation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvex::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // closes stdin, waits a while, then kills
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the given arguments; `environment` entries are added to (or
  // replace those of) this process's environment. Standard error is inherited.
  bool start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& environment, std::string* error);

  // The next line of standard output (without its line end), or nothing when the output ended
  // or `timeout` passed.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads lines until one equals `wanted`; false when the output ends or the time runs out.
  // Lines read on the way are appended to `seen` when given.
  bool wait_for_line(const std::string& wanted, std::chrono::milliseconds timeout,
                     std::vector<std::string>* seen = nullptr);

  // Writes to the child's standard input. False when it is closed or the write fails.
  bool write_stdin(const std::string& text);
  // Closes the child's standard input (end of file for the child).
  void close_stdin();
  // Waits for the child to end; its exit code, or nothing when `timeout` passed first.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the child at once (last resort).
  void kill();

  bool running() const { return started_ && !exit_code_; }
  unsigned long pid() const { return pid_; }

 private:
  void read_output();

  bool started_ = false;
  unsigned long pid_ = 0;
  std::optional<int> exit_code_;
#ifdef _WIN32
  void* process_ = nullptr;
  void* stdin_write_ = nullptr;
  void* stdout_read_ = nullptr;
#else
  int stdin_write_ = -1;
  int stdout_read_ = -1;
#endif

  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool output_ended_ = false;
};

// The path of the running executable (to start copies of it as helper processes).
std::string current_executable();

}  // namespace orvex::test
