// One agent_transact round trip per channel against the agent simulator, beside the floor: a bare
// connect + send + recv + close on a Unix seqpacket socket to a listener in another process.
// Compare the channels with the floor of the same run; absolute times drift between machines.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agentlink/agentlink.h"
#include "tests/support/process.h"

namespace {

constexpr uint32_t kOp = 11;  // a request the agent answers with its status alone

std::string make_root(const char* tag) {
  std::string pattern = "/tmp/orvex-bench-" + std::string(tag) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

// An agent simulator serving one channel in a runtime root of its own.
class Simulator {
 public:
  Simulator(const char* tag, bool pipe) : root_(make_root(tag)) {
    const std::string scenario = root_ + "/scenario.json";
    std::ofstream(scenario) << "{\"pipe\": " << (pipe ? "true" : "false") << "}\n";
    std::string error;
    ok_ = child_.start({ORVEX_AGENTSIM_PATH, "--scenario", scenario},
                       {{"XDG_RUNTIME_DIR", root_}}, &error) &&
          child_.wait_for_line("agentsim ready", std::chrono::seconds(20));
    if (!ok_) std::fprintf(stderr, "agentsim did not start: %s\n", error.c_str());
  }
  ~Simulator() {
    child_.close_stdin();
    child_.wait(std::chrono::seconds(10));
  }
  bool ok() const { return ok_; }
  // The library reads the root on every call, so switching it picks the simulator.
  void select() const { setenv("XDG_RUNTIME_DIR", root_.c_str(), 1); }

 private:
  std::string root_;
  orvex::test::ChildProcess child_;
  bool ok_ = false;
};

Simulator& pipe_agent() {
  static Simulator simulator("pipe", true);
  return simulator;
}

Simulator& shm_agent() {
  static Simulator simulator("shm", false);
  return simulator;
}

void run_transact(benchmark::State& state, Simulator& simulator, bool want_pipe) {
  if (!simulator.ok()) {
    state.SkipWithError("agentsim did not start");
    return;
  }
  simulator.select();
  orvex::Channel channel = orvex::Channel::kSharedMemory;
  orvex::agent_locate(&channel);
  if ((channel == orvex::Channel::kPipe) != want_pipe) {
    state.SkipWithError("the agent was reached over the other channel");
    return;
  }
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x42);
  const orvex::DataSegment request[] = {{static_cast<uint32_t>(payload.size()), payload.data()},
                                        {0, nullptr}};
  for (auto _ : state) {
    const int32_t status = orvex::agent_transact(1, kOp, nullptr, request);
    if (status != 0) {
      state.SkipWithError("transaction failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_TransactPipe(benchmark::State& state) { run_transact(state, pipe_agent(), true); }
void BM_TransactSharedMemory(benchmark::State& state) { run_transact(state, shm_agent(), false); }

// The floor: a listener process that answers each connection's one message with a 16-byte
// header, as an agent would.
class FloorListener {
 public:
  FloorListener() {
    const std::string root = make_root("floor");
    path_ = root + "/floor.sock";
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      std::vector<uint8_t> buffer(orvex::kBasketSize);
      for (;;) {
        const int connection = accept(fd, nullptr, nullptr);
        if (connection < 0) continue;
        const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
        if (n >= 16) send(connection, buffer.data(), 16, MSG_NOSIGNAL);
        close(connection);
      }
    }
    close(fd);
  }
  ~FloorListener() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  bool ok() const { return child_ > 0; }

 private:
  std::string path_;
  pid_t child_ = -1;
};

void BM_Floor(benchmark::State& state) {
  static FloorListener listener;
  if (!listener.ok()) {
    state.SkipWithError("no floor listener");
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", listener.path().c_str());
  std::vector<uint8_t> message(16 + static_cast<size_t>(state.range(0)), 0x42);
  std::vector<uint8_t> reply(orvex::kBasketSize);
  const int buffer_size = 2 * static_cast<int>(orvex::kBasketSize);
  for (auto _ : state) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0 ||
        recv(fd, reply.data(), reply.size(), 0) < 16) {
      close(fd);
      state.SkipWithError("floor exchange failed");
      break;
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 4 << 10, 64 << 10, 256 << 10}) b->Arg(size);
  b->UseRealTime();
}

BENCHMARK(BM_Floor)->Apply(sizes);
BENCHMARK(BM_TransactPipe)->Apply(sizes);
BENCHMARK(BM_TransactSharedMemory)->Apply(sizes);

}  // namespace
