/*
 * Starts a test helper as a child process on Windows or POSIX and talks to it through two pipes.
 * start builds the child's environment and command line, connects its standard input and output to
 * pipes, and launches a reader thread. The reader thread splits the output into lines under mutex_
 * and signals cv_; read_line and wait_for_line take lines from the front of that queue with
 * bounded waits. wait stores the exit code once it is seen, and kill and the destructor skip a
 * child whose exit is already known. The destructor closes stdin, waits, kills if needed, then
 * joins the reader before closing the read end it uses.
 */
#include "tests/support/process.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// The current process's environment, copied into the child's by the POSIX start.
extern char** environ;
#endif

namespace orvex::test {

namespace {

// The destructor waits this long twice at most: once after closing stdin, and again after a kill.
constexpr auto kStopGrace = std::chrono::seconds(20);

#ifdef _WIN32
// One argument in the quoting that CommandLineToArgvW and the C runtime undo.
std::string quote(const std::string& arg) {
  // An argument is left bare only when it is non-empty and holds no space, tab or quote; an empty
  // one becomes "" so it still counts as an argument.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Counts the backslashes in the current run, because backslashes are only special when a quote
  // follows them.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
      out += '"';
      backslashes = 0;
      continue;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  // Each trailing backslash has already been written once, so this doubles them and the closing
  // quote is not escaped.
  out.append(backslashes, '\\');
  return out + "\"";
}

// Environment names are compared through this upper-cased form, so "Path" and "PATH" are one
// entry.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
#endif

}  // namespace

std::string current_executable() {
#ifdef _WIN32
  char path[MAX_PATH + 1] = {};
  // The return value is the count of characters copied, so the string never reads past what was
  // written.
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
#else
  char path[4096];
  // readlink does not add a terminator, so its byte count sets the length; an error gives an empty
  // string.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
#endif
}

ChildProcess::~ChildProcess() {
  // Only a child that was started and whose exit has not been seen is asked to stop.
  if (started_ && !exit_code_) {
    close_stdin();
    if (!wait(kStopGrace)) {
      kill();
      wait(kStopGrace);
    }
  }
  // The reader thread reads stdout_read_, so it is joined before that handle is closed.
  close_stdin();
  if (reader_.joinable()) reader_.join();
#ifdef _WIN32
  if (process_ != nullptr) CloseHandle(process_);
  if (stdout_read_ != nullptr) CloseHandle(stdout_read_);
#else
  if (stdout_read_ >= 0) ::close(stdout_read_);
#endif
}

#ifdef _WIN32

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         std::string* error) {
  // Our own environment with the extra entries on top (names compare without case).
  std::map<std::string, std::string> merged;
  // Maps each upper-cased name to the spelling to write; the caller's spelling wins for names it
  // overrides.
  std::map<std::string, std::string> names;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
      // The search starts one character in, so the leading '=' of these entries is not taken as
      // the separator.
      const char* eq = std::strchr(p + 1, '=');  // "=C:=C:\..." entries start with '='
      if (eq == nullptr) continue;
      const std::string name(p, eq);
      names[upper(name)] = name;
      merged[upper(name)] = eq + 1;
    }
    FreeEnvironmentStringsA(block);
  }
  for (const auto& [name, value] : environment) {
    names[upper(name)] = name;
    merged[upper(name)] = value;
  }
  std::string block;
  // The map walks names in upper-cased order; each entry ends in a null and the block ends with
  // one more.
  for (const auto& [key, value] : merged) block += names[key] + "=" + value + '\0';
  block += '\0';

  std::string command_line;
  for (const std::string& arg : argv)
    command_line += (command_line.empty() ? "" : " ") + quote(arg);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
      !CreatePipe(&out_read, &out_write, &inherit, 0)) {
    *error = "CreatePipe failed: " + std::to_string(GetLastError());
    return false;
  }
  // The parent's ends must not be inherited: a child holding the write end of its own stdin would
  // never see end of file.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessA(argv[0].c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                 block.data(), nullptr, &si, &pi);
  // Read before CloseHandle can overwrite the last error.
  const DWORD create_error = GetLastError();
  // The parent drops the child's ends, so the output pipe reports its end once the child's copy
  // closes.
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!ok) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    *error = "CreateProcessA(" + argv[0] + ") failed: " + std::to_string(create_error);
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  stdin_write_ = in_write;
  stdout_read_ = out_read;
  started_ = true;
  // The thread starts only after every field it reads is set.
  reader_ = std::thread([this] { read_output(); });
  return true;
}

void ChildProcess::read_output() {
  std::string partial;
  char buffer[512];
  DWORD n = 0;
  // The loop ends when ReadFile fails or returns no bytes, which happens once every write end of
  // the pipe is closed.
  while (ReadFile(stdout_read_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    partial.append(buffer, n);
    std::lock_guard<std::mutex> lock(mutex_);
    // Each complete line is removed from partial; text after the last newline waits for the next
    // read.
    for (size_t eol; (eol = partial.find('\n')) != std::string::npos; partial.erase(0, eol + 1)) {
      std::string line = partial.substr(0, eol);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Output that ends without a newline still yields a final line, and output_ended_ wakes any
  // read_line.
  if (!partial.empty()) lines_.push_back(partial);
  output_ended_ = true;
  cv_.notify_all();
}

bool ChildProcess::write_stdin(const std::string& text) {
  if (stdin_write_ == nullptr) return false;
  DWORD written = 0;
  // A single WriteFile; a short write counts as failure.
  return WriteFile(stdin_write_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

void ChildProcess::close_stdin() {
  if (stdin_write_ != nullptr) CloseHandle(stdin_write_);
  stdin_write_ = nullptr;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A known exit code is returned again without waiting; a child never started gives nothing.
  if (exit_code_ || !started_) return exit_code_;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  exit_code_ = static_cast<int>(code);
  return exit_code_;
}

void ChildProcess::kill() {
  if (started_ && !exit_code_) TerminateProcess(process_, 255);
}

#else  // POSIX

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         std::string* error) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries whose name the caller supplies are dropped here and appended with the new value
    // below.
    if (eq != nullptr && environment.count(std::string(*e, static_cast<size_t>(eq - *e))) != 0) {
      continue;
    }
    env_strings.emplace_back(*e);
  }
  for (const auto& [name, value] : environment) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp and argp point into env_strings and args, which must live until posix_spawn returns.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  // Close-on-exec everywhere: the child gets only the two ends dup2'd onto 0 and 1, so no other
  // child keeps one of our pipes open.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    *error = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe2: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp, so argv[0] must be a path; no PATH search is made.
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    *error = "posix_spawn(" + argv[0] + "): " + std::strerror(rc);
    return false;
  }
  pid_ = static_cast<unsigned long>(pid);
  stdin_write_ = in[1];
  stdout_read_ = out[0];
  started_ = true;
  reader_ = std::thread([this] { read_output(); });
  return true;
}

void ChildProcess::read_output() {
  std::string partial;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(stdout_read_, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; zero bytes means every writer has closed the
    // pipe.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t eol; (eol = partial.find('\n')) != std::string::npos; partial.erase(0, eol + 1)) {
      // Unlike the Windows reader, no carriage return is removed.
      lines_.push_back(partial.substr(0, eol));
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial.empty()) lines_.push_back(partial);
  output_ended_ = true;
  cv_.notify_all();
}

bool ChildProcess::write_stdin(const std::string& text) {
  size_t done = 0;
  // Partial writes are continued from where they stopped until all of text is sent.
  while (stdin_write_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(stdin_write_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  // With stdin already closed this is false even for empty text.
  return stdin_write_ >= 0;
}

void ChildProcess::close_stdin() {
  if (stdin_write_ >= 0) ::close(stdin_write_);
  stdin_write_ = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_code_ || !started_) return exit_code_;
  // Polls waitpid: the poll interval only bounds how late an exit is noticed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid_)) {
      // A child ended by a signal reports 128 plus the signal number, e.g. 137 after SIGKILL (9).
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // Any waitpid error other than an interrupted call gives up at once.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::kill() {
  if (started_ && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

#endif

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wakeups; queued lines are still returned after the
  // output has ended.
  if (!cv_.wait_for(lock, timeout, [this] { return !lines_.empty() || output_ended_; })) {
    return std::nullopt;
  }
  // The output ended and every line has been taken.
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

bool ChildProcess::wait_for_line(const std::string& wanted, std::chrono::milliseconds timeout,
                                 std::vector<std::string>* seen) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The deadline is fixed up front, so each read gets only the time that is left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::optional<std::string> line = read_line(left);
    if (!line) return false;
    // The matching line itself is not added to seen.
    if (*line == wanted) return true;
    if (seen != nullptr) seen->push_back(*line);
  }
}

}  // namespace orvex::test
