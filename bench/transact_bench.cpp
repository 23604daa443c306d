// One agent_transact round trip per channel against the agent simulator, beside the floor: a bare
// connect + send + recv + close on a Unix seqpacket socket to a listener in another process.
// Compare the channels with the floor of the same run; absolute times drift between machines.
// Two more bare measures show what the channels' fixed steps cost by themselves: FloorLocated
// (the floor after the locating steps every transaction takes: the pipe channel's floor) and
// FloorMappedView (mapping, writing and unmapping the basket, as the shared-memory channel does
// on every transaction). FloorSharedMemory is the shared-memory channel's floor: the system
// calls its fixed exchange needs between two processes, made bare (FloorSharedMemory below lists
// them). A floor makes no call the channel could do without, and keeps mapped what the library
// keeps mapped, so a channel's ratio to its floor is the stand-in's own overhead.
// docs/performance.md has figures and their reading.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "agentlink/agentlink.h"
#include "tests/support/process.h"

namespace {

constexpr uint32_t kOp = 11;  // a request the agent answers with its status alone

// Runtime roots go to $TMPDIR (default /tmp): where the objects live decides what a page fault
// of the shared-memory channel costs (a disk file system tracks dirty pages, tmpfs does not).
std::string make_root(const char* tag) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = base + "/orvex-bench-" + std::string(tag) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

// Removes a folder made by make_root and everything in it.
void remove_tree(const std::string& path) {
  if (path.empty()) return;
  nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, FTW*) {
        ::remove(entry);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// Forks a peer process that ends with this one: a benchmark process that dies without running
// its destructors (a crash) must not leave a peer holding the caller's output pipes open, or a
// caller reading them to their end (scripts/bench-ratios.py) waits for ever.
pid_t fork_peer() {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);  // the parent ended before the line above
  }
  return child;
}

// An agent simulator serving one channel in a runtime root of its own.
class Simulator {
 public:
  Simulator(const char* tag, bool pipe) : root_(make_root(tag)) {
    const std::string scenario = root_ + "/scenario.json";
    std::ofstream(scenario) << "{\"pipe\": " << (pipe ? "true" : "false") << "}\n";
    std::string error;
    ok_ = child_.start({ORVEX_AGENTSIM_PATH, "--scenario", scenario}, {{"XDG_RUNTIME_DIR", root_}},
                       &error) &&
          child_.wait_for_line("agentsim ready", std::chrono::seconds(20));
    if (!ok_) std::fprintf(stderr, "agentsim did not start: %s\n", error.c_str());
  }
  ~Simulator() {
    child_.close_stdin();
    child_.wait(std::chrono::seconds(10));
    remove_tree(root_);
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

void BM_TransactPipe(benchmark::State& state) {
  run_transact(state, pipe_agent(), true);
}
void BM_TransactSharedMemory(benchmark::State& state) {
  run_transact(state, shm_agent(), false);
}

// The floor: a listener process that answers each connection's one message with a 16-byte
// header, as an agent would.
class FloorListener {
 public:
  FloorListener() : root_(make_root("floor")) {
    path_ = root_ + "/floor.sock";
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
      return;
    }
    child_ = fork_peer();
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
    remove_tree(root_);
  }
  const std::string& path() const { return path_; }
  bool ok() const { return child_ > 0; }

 private:
  std::string root_;
  std::string path_;
  pid_t child_ = -1;
};

FloorListener& floor_listener() {
  static FloorListener listener;
  return listener;
}

// The send buffer a new seqpacket socket starts with (net.core.wmem_default, as the kernel
// reports it), or 0 when it cannot be read.
int default_send_buffer() {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, &length) != 0) bytes = 0;
  if (fd >= 0) close(fd);
  return bytes;
}

// The floor's exchange; with `locate`, first what every pipe transaction must do before it by
// its fixed algorithm, bare: look up the service and startup events (both absent here) and
// probe the pipe by connecting and closing. The difference between the two is the part of the
// pipe channel's cost that no implementation of the stand-in can remove.
//
// A whole basket travels as one message only through a send buffer larger than the default
// (about 208 KiB): the kernel refuses a datagram that does not fit (EMSGSIZE). So the send
// buffer is enlarged (one setsockopt) for exactly the messages that need it, decided from the
// default read once here, as the fixed algorithm forces; smaller messages make no such call.
void floor_exchange(benchmark::State& state, bool locate) {
  FloorListener& listener = floor_listener();
  if (!listener.ok()) {
    state.SkipWithError("no floor listener");
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", listener.path().c_str());
  const std::string absent = listener.path() + ".absent";
  std::vector<uint8_t> message(16 + static_cast<size_t>(state.range(0)), 0x42);
  std::vector<uint8_t> reply(orvex::kBasketSize);
  const int buffer_size = 2 * static_cast<int>(orvex::kBasketSize);
  // The kernel keeps a little of the buffer for its own bookkeeping: a message within 4 KiB of
  // the default is sized too (none of the measured sizes comes near it).
  const int default_buffer = default_send_buffer();
  const bool size_buffer =
      default_buffer <= 0 || message.size() + 4096 > static_cast<size_t>(default_buffer);
  for (auto _ : state) {
    if (locate) {
      for (int event = 0; event < 2; ++event) {
        const int missing = open(absent.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (missing >= 0) close(missing);
      }
      const int probe = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      if (connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(probe);
        state.SkipWithError("floor probe failed");
        break;
      }
      close(probe);
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (size_buffer) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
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

void BM_Floor(benchmark::State& state) {
  floor_exchange(state, false);
}
void BM_FloorLocated(benchmark::State& state) {
  floor_exchange(state, true);
}

// What the shared-memory channel pays for mapping the basket anew on every transaction, alone:
// map a 262,160-byte view of a file laid out like the basket's, write the header and payload,
// unmap. No peer, no events, no mutex.
void BM_FloorMappedView(benchmark::State& state) {
  const std::string root = make_root("view");
  const std::string path = root + "/basket";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  constexpr off_t kDataOffset = 65536;
  if (fd < 0 || ftruncate(fd, kDataOffset + static_cast<off_t>(orvex::kBasketSize)) != 0) {
    if (fd >= 0) close(fd);
    state.SkipWithError("no basket file");
    return;
  }
  std::vector<uint8_t> message(16 + static_cast<size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    void* view =
        mmap(nullptr, orvex::kBasketSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kDataOffset);
    if (view == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    std::memcpy(view, message.data(), message.size());
    benchmark::ClobberMemory();
    munmap(view, orvex::kBasketSize);
  }
  close(fd);
  remove_tree(root);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The shared-memory exchange's floor, without the library: exactly the calls the fixed algorithm
// needs, made bare between this process and a peer process that plays the agent.
//   locating: two lookups of absent events (open), the pipe probe (socket, connect refused,
//   close), the window test (socket, connect, close; the peer accepts);
//   channel: open the two events, the mutex and the basket, map the basket's 262,160-byte view,
//   take the mutex (no contention: no call), write header and payload (its pages touched), one
//   futex wake-up and one wait each way, release, unmap the view and close all four.
// The event and mutex pages stay mapped from one exchange to the next, as the library keeps
// them (the stand-in retains the page of a closed event or mutex and takes it back when the
// same file is opened again): only the first exchange maps them.
class SharedFloorPeer {
 public:
  static constexpr off_t kDataOffset = 65536;  // where the stand-in's mapping data starts

  SharedFloorPeer() : root_(make_root("shmfloor")) {
    const char* names[] = {"request", "reply", "mutex"};
    for (int i = 0; i < 3; ++i) {
      paths_[i] = root_ + "/" + names[i];
      const int fd = open(paths_[i].c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ftruncate(fd, 4096) != 0) return;
      close(fd);
    }
    basket_path_ = root_ + "/basket";
    const int fd = open(basket_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, kDataOffset + static_cast<off_t>(orvex::kBasketSize)) != 0) return;
    close(fd);
    window_path_ = root_ + "/window";
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address = unix_address(window_path_);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0) {
      return;
    }
    child_ = fork_peer();
    if (child_ == 0) serve(listener);
    close(listener);
  }
  ~SharedFloorPeer() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    remove_tree(root_);
  }
  bool ok() const { return child_ > 0; }
  const std::string& path(int i) const { return paths_[i]; }
  const std::string& basket() const { return basket_path_; }
  const std::string& window() const { return window_path_; }
  std::string absent() const { return root_ + "/absent"; }

  static sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
  }
  static std::atomic<uint32_t>* word(void* page) {
    return static_cast<std::atomic<uint32_t>*>(page);
  }
  static void wake(std::atomic<uint32_t>* w) {
    w->store(1);
    syscall(SYS_futex, w, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }
  // Waits for the word to be 1 and takes it back to 0 (an auto-reset event).
  static void take(std::atomic<uint32_t>* w) {
    for (;;) {
      uint32_t one = 1;
      if (w->compare_exchange_strong(one, 0)) return;
      syscall(SYS_futex, w, FUTEX_WAIT, 0, nullptr, nullptr, 0);
    }
  }

 private:
  // The agent: holds everything mapped, answers each request with a 16-byte header, and accepts
  // the window test's connections.
  [[noreturn]] void serve(int listener) {
    std::thread([listener] {
      for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0) close(connection);
      }
    }).detach();
    void* pages[2];
    for (int i = 0; i < 2; ++i) {
      const int fd = open(paths_[i].c_str(), O_RDWR | O_CLOEXEC);
      pages[i] = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    const int fd = open(basket_path_.c_str(), O_RDWR | O_CLOEXEC);
    auto* basket = static_cast<uint8_t*>(
        mmap(nullptr, orvex::kBasketSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kDataOffset));
    for (;;) {
      take(word(pages[0]));
      const uint32_t status = 0, length = 0;
      std::memcpy(basket, &status, 4);
      std::memcpy(basket + 12, &length, 4);
      wake(word(pages[1]));
    }
  }

  std::string root_;
  std::string paths_[3];
  std::string basket_path_;
  std::string window_path_;
  pid_t child_ = -1;
};

void BM_FloorSharedMemory(benchmark::State& state) {
  static SharedFloorPeer peer;
  if (!peer.ok()) {
    state.SkipWithError("no shared-memory floor peer");
    return;
  }
  const std::string absent = peer.absent();
  const std::string absent_pipe = peer.absent() + ".pipe";
  const sockaddr_un pipe_address = SharedFloorPeer::unix_address(absent_pipe);
  const sockaddr_un window_address = SharedFloorPeer::unix_address(peer.window());
  std::vector<uint8_t> message(16 + static_cast<size_t>(state.range(0)), 0x42);
  // The kept event and mutex pages; like the library's, they outlive the benchmark.
  static void* pages[3] = {nullptr, nullptr, nullptr};
  for (auto _ : state) {
    // Locating.
    for (int event = 0; event < 2; ++event) {
      const int missing = open(absent.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (missing >= 0) close(missing);
    }
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    connect(probe, reinterpret_cast<const sockaddr*>(&pipe_address), sizeof pipe_address);
    close(probe);
    probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(probe, reinterpret_cast<const sockaddr*>(&window_address), sizeof window_address) !=
        0) {
      close(probe);
      state.SkipWithError("window test failed");
      break;
    }
    close(probe);
    // The channel objects.
    int fds[4];
    for (int i = 0; i < 3; ++i) {
      fds[i] = open(peer.path(i).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (pages[i] == nullptr) {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fds[i], 0);
        if (page != MAP_FAILED) pages[i] = page;
      }
    }
    fds[3] = open(peer.basket().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    void* view = mmap(nullptr, orvex::kBasketSize, PROT_READ | PROT_WRITE, MAP_SHARED, fds[3],
                      SharedFloorPeer::kDataOffset);
    if (pages[0] == nullptr || pages[1] == nullptr || pages[2] == nullptr || view == MAP_FAILED) {
      if (view != MAP_FAILED) munmap(view, orvex::kBasketSize);
      for (int fd : fds) close(fd);
      state.SkipWithError("shared-memory floor objects could not be mapped");
      break;
    }
    // The mutex word, taken and released without contention.
    auto* mutex = SharedFloorPeer::word(pages[2]);
    mutex->store(1);
    std::memcpy(view, message.data(), message.size());
    SharedFloorPeer::wake(SharedFloorPeer::word(pages[0]));
    SharedFloorPeer::take(SharedFloorPeer::word(pages[1]));
    benchmark::DoNotOptimize(*static_cast<volatile uint32_t*>(view));
    mutex->store(0);
    munmap(view, orvex::kBasketSize);
    for (int fd : fds) close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 4 << 10, 64 << 10, 256 << 10}) b->Arg(size);
  b->UseRealTime();
}

BENCHMARK(BM_Floor)->Apply(sizes);
BENCHMARK(BM_FloorLocated)->Apply(sizes);
BENCHMARK(BM_FloorMappedView)->Apply(sizes);
BENCHMARK(BM_FloorSharedMemory)->Apply(sizes);
BENCHMARK(BM_TransactPipe)->Apply(sizes);
BENCHMARK(BM_TransactSharedMemory)->Apply(sizes);

}  // namespace
