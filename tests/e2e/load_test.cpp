// Load, bounded in count and time: several client processes with several threads each send
// thousands of Orvex_Request records over one channel. agentsim echoes each record with its mark,
// so every client sees whether the reply it got answers its own request, and the agent's record
// shows that each request arrived exactly once. The test prints the throughput and the latency
// distribution (p50, p99, max); it asserts nothing about them (speed is the benchmarks' business).
//
// The fault test kills agentsim in the middle of the load and starts it again: while it is away
// the clients get transport codes with their records untouched, afterwards they succeed again,
// and no reply is crossed or lost. Over shared memory a client that is waiting for its reply when
// the agent dies waits without a bound (docs/agentsim.md, hostile mode "die"), so the fault test
// runs over the pipe.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"
#include "tests/e2e/request_record.h"

namespace orvex::e2e {

namespace {

constexpr int kProcesses = 4;
constexpr int kThreads = 4;
constexpr int kPerThread = 250;              // round trips each thread must complete by default
constexpr std::chrono::seconds kBound{240};  // the whole load, a safety net only
constexpr size_t kPreamble = 40;

// Round trips each thread must complete: kPerThread, or ORVEX_E2E_LOAD_ROUNDS (1 to kPerThread).
// The sanitizer lanes set fewer: there the load checks the pairing of replies, not the speed,
// and a round trip over the pipe costs a hundred times more.
int per_thread() {
  const char* text = std::getenv("ORVEX_E2E_LOAD_ROUNDS");
  if (text == nullptr || *text == '\0') return kPerThread;
  char* end = nullptr;
  const long rounds = std::strtol(text, &end, 10);
  if (*end != '\0' || rounds < 1 || rounds > kPerThread) return kPerThread;
  return static_cast<int>(rounds);
}

std::string request_data(const std::string& client, int thread, int number) {
  std::string data = client + "/t" + std::to_string(thread) + "/n" + std::to_string(number) + "/";
  const size_t length = data.size() + static_cast<size_t>((number * 53 + thread * 17) % 200);
  for (size_t i = data.size(); i < length; ++i) data += static_cast<char>('a' + i % 26);
  return data;
}

// "pN/tN/nN/": what tells one request from every other.
std::string request_id(const std::string& data) {
  const size_t number = data.find("/n");
  return number == std::string::npos ? data : data.substr(0, data.find('/', number + 2) + 1);
}

bool transport_code(int32_t status) {
  return status == AGENT_UNREACHABLE || status == AGENT_NOT_ANSWERING || status == AGENT_NO_REPLY;
}

}  // namespace

// A load worker: --e2e-load-worker CLIENT. Prints "worker ready", waits for a line, then runs
// kThreads threads until each has per_thread() successes (or the bound passes), and prints
//   result ok=N transport=N bad=N
//   latencies <microseconds of each success>
//   ok <data of each success, space-separated>
// A bad reply is one that answers another request, or a failure that is no transport code, or a
// transport code that wrote into the record.
int load_worker_main(int argc, char** argv) {
  if (argc < 1) return 2;
  const std::string client = argv[0];
  std::cout << "worker ready" << std::endl;
  std::string go;
  if (!std::getline(std::cin, go)) return 3;

  std::mutex lock;
  std::vector<long> latencies;
  std::vector<std::string> succeeded;
  std::atomic<int> transport{0}, bad{0};
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  const int rounds = per_thread();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int successes = 0;
      for (int n = 0; successes < rounds && std::chrono::steady_clock::now() < deadline; ++n) {
        const std::string data = request_data(client, t, n);
        RequestRecord record(data);
        const std::vector<uint8_t> sent = record.bytes;
        const auto started = std::chrono::steady_clock::now();
        const int32_t status = Orvex_Request(record.get());
        const auto took = std::chrono::steady_clock::now() - started;
        if (status == 0) {
          if (std::memcmp(record.get(), "SIMR", 4) != 0 ||
              !std::equal(sent.begin() + 4, sent.end(), record.bytes.begin() + 4)) {
            ++bad;
            std::fprintf(stderr, "%s: %s got another reply\n", client.c_str(), data.c_str());
            continue;
          }
          ++successes;
          std::lock_guard<std::mutex> guard(lock);
          latencies.push_back(static_cast<long>(
              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
          succeeded.push_back(request_id(data));
        } else if (transport_code(status) && record.bytes == sent) {
          ++transport;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
          ++bad;
          std::fprintf(stderr, "%s: %s failed with %d\n", client.c_str(), data.c_str(), status);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::cout << "result ok=" << succeeded.size() << " transport=" << transport << " bad=" << bad
            << "\n";
  std::cout << "latencies";
  for (long us : latencies) std::cout << " " << us;
  std::cout << "\nok";
  for (const std::string& id : succeeded) std::cout << " " << id;
  std::cout << std::endl;
  return bad == 0 ? 0 : 1;
}

#ifndef _WIN32  // the load figures are for the POSIX stand-in; Wine's are not the product's

namespace {

struct WorkerResult {
  int ok = 0, transport = 0, bad = 0;
  std::vector<long> latencies;
  std::vector<std::string> succeeded;
};

class LoadTest : public LaneTest {
 protected:
  void start_workers() {
    for (int p = 0; p < kProcesses; ++p) {
      auto worker = std::make_unique<test::ChildProcess>();
      std::string error;
      ASSERT_TRUE(
          worker->start({test::current_executable(), "--e2e-load-worker", "p" + std::to_string(p)},
                        root_->environment(), &error))
          << error;
      ASSERT_TRUE(worker->wait_for_line("worker ready", kStartBound));
      workers_.push_back(std::move(worker));
    }
    started_ = std::chrono::steady_clock::now();
    for (auto& worker : workers_) ASSERT_TRUE(worker->write_stdin("go\n"));
  }

  // Every worker's three lines; the total in `total`.
  void collect(WorkerResult* total) {
    for (auto& worker : workers_) {
      const auto bound =
          std::chrono::duration_cast<std::chrono::milliseconds>(kBound) + std::chrono::seconds(30);
      std::optional<std::string> result = worker->read_line(bound);
      std::optional<std::string> latencies = worker->read_line(bound);
      std::optional<std::string> ok = worker->read_line(bound);
      ASSERT_TRUE(result && latencies && ok) << "a worker did not report";
      WorkerResult r;
      ASSERT_EQ(std::sscanf(result->c_str(), "result ok=%d transport=%d bad=%d", &r.ok,
                            &r.transport, &r.bad),
                3)
          << *result;
      std::istringstream lat(latencies->substr(std::string("latencies").size()));
      for (long us; lat >> us;) total->latencies.push_back(us);
      std::istringstream ids(ok->substr(2));
      for (std::string id; ids >> id;) total->succeeded.push_back(id);
      total->ok += r.ok;
      total->transport += r.transport;
      total->bad += r.bad;
      const std::optional<int> code = worker->wait(std::chrono::seconds(30));
      EXPECT_TRUE(code.has_value() && *code == 0) << "a worker saw bad replies";
    }
    elapsed_ = std::chrono::steady_clock::now() - started_;
  }

  // The data prefix ("pN/tN/nN/") of every op 400 request the agent recorded, across restarts;
  // a line cut short by a killed agent is skipped.
  std::map<std::string, int> received() const {
    std::map<std::string, int> seen;
    std::ifstream in(root_->path() / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      json r = json::parse(line, nullptr, false);
      if (r.is_discarded() || r.value("op", 0) != 400) continue;
      const std::string hex_data =
          r["hex"].get<std::string>().substr(2 * (kPreamble + kRecordHead));
      std::string data;
      for (size_t i = 0; i + 1 < hex_data.size(); i += 2) {
        data += static_cast<char>(std::stoi(hex_data.substr(i, 2), nullptr, 16));
      }
      ++seen[request_id(data)];
    }
    return seen;
  }

  // Lines the agents have recorded so far. Only what was appended since the last call is read,
  // in blocks: a character-by-character scan of the whole record on every poll takes longer than
  // the load itself under ThreadSanitizer, and the agent was then killed after the load.
  size_t record_lines() {
    std::ifstream in(root_->path() / "record.jsonl", std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(record_bytes_))) return record_lines_;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      const auto n = static_cast<size_t>(in.gcount());
      record_lines_ += static_cast<size_t>(std::count(block, block + n, '\n'));
      record_bytes_ += n;
    }
    return record_lines_;
  }

  void report(const WorkerResult& total) const {
    std::vector<long> lat = total.latencies;
    std::sort(lat.begin(), lat.end());
    auto at = [&](double q) {
      return lat.empty() ? 0 : lat[std::min(lat.size() - 1, static_cast<size_t>(q * lat.size()))];
    };
    const double seconds = std::chrono::duration<double>(elapsed_).count();
    std::printf(
        "load %s: %d processes x %d threads, %d round trips in %.1f s (%.0f/s), %d transport "
        "codes; latency p50 %ld us, p99 %ld us, max %ld us\n",
        lane().name, kProcesses, kThreads, total.ok, seconds, total.ok / seconds, total.transport,
        at(0.5), at(0.99), lat.empty() ? 0 : lat.back());
    std::fflush(stdout);
  }

  std::vector<std::unique_ptr<test::ChildProcess>> workers_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration elapsed_{};
  size_t record_bytes_ = 0, record_lines_ = 0;
};

TEST_P(LoadTest, EveryReplyReachesItsRequestUnderLoad) {
  ASSERT_TRUE(start_agent());
  start_workers();
  WorkerResult total;
  collect(&total);
  report(total);
  EXPECT_EQ(total.bad, 0);
  EXPECT_EQ(total.transport, 0);
  EXPECT_EQ(total.ok, kProcesses * kThreads * per_thread());
  // Each request arrived once: nothing lost, nothing doubled.
  const std::map<std::string, int> seen = received();
  EXPECT_EQ(seen.size(), static_cast<size_t>(total.ok));
  for (const std::string& id : total.succeeded) {
    auto it = seen.find(id);
    EXPECT_TRUE(it != seen.end() && it->second == 1) << id;
  }
}

TEST_P(LoadTest, AgentKilledAndRestartedDuringLoad) {
  if (std::string(lane().channel) != "pipe") {
    GTEST_SKIP() << "a client waiting in shared memory when the agent dies waits without a bound";
  }
  ASSERT_TRUE(start_agent());
  start_workers();
  // Killed once a fifth of the load went through, whatever the machine's speed.
  const size_t fifth = kProcesses * kThreads * per_thread() / 5;
  const auto give_up = std::chrono::steady_clock::now() + kBound;
  while (record_lines() < fifth && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  agent_->kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  agent_ = std::make_unique<AgentSim>(*root_);
  ASSERT_TRUE(start_agent());
  WorkerResult total;
  collect(&total);
  report(total);
  EXPECT_EQ(total.bad, 0) << "a reply crossed, or a failure other than a transport code";
  EXPECT_GT(total.transport, 0) << "no client noticed that the agent was away";
  EXPECT_EQ(total.ok, kProcesses * kThreads * per_thread()) << "clients did not recover";
  // Every success was received by one of the agents exactly once; a request the killed agent
  // took without answering shows in its record but failed at the client.
  const std::map<std::string, int> seen = received();
  for (const std::string& id : total.succeeded) {
    auto it = seen.find(id);
    EXPECT_TRUE(it != seen.end() && it->second == 1) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopLoad, LoadTest,
                         ::testing::Values(kDesktopLanes[0], kDesktopLanes[1]), lane_name);

}  // namespace

#endif  // _WIN32

}  // namespace orvex::e2e
