// Many clients at once: several threads in each of several processes send tagged Orvex_Request
// records over one channel; every reply must carry the record it answers, and the agent must have
// received every record exactly once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"
#include "tests/e2e/request_record.h"

namespace orvex::e2e {

namespace {

constexpr int kWorkerProcesses = 3;
constexpr int kThreads = 4;
constexpr int kRequestsPerThread = 25;
constexpr size_t kPreamble = 40;

// The data of one request: unique per (client, thread, number), of varying length.
std::string request_data(const std::string& client, int thread, int number) {
  std::string data = client + "/t" + std::to_string(thread) + "/n" + std::to_string(number) + "/";
  const size_t length = data.size() + static_cast<size_t>((number * 37 + thread * 11) % 150);
  for (size_t i = data.size(); i < length; ++i) data += static_cast<char>('a' + i % 26);
  return data;
}

// One client's threads; the number of replies that did not answer their own request.
int run_client(const std::string& client) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRequestsPerThread; ++n) {
        const std::string data = request_data(client, t, n);
        RequestRecord record(data);
        const std::vector<uint8_t> sent = record.bytes;
        const int32_t status = Orvex_Request(record.get());
        const bool ok = status == 0 && std::memcmp(record.get(), "SIMR", 4) == 0 &&
                        std::equal(sent.begin() + 4, sent.end(), record.bytes.begin() + 4);
        if (!ok) {
          ++bad;
          std::fprintf(stderr, "%s: request %s got status %d and data \"%s\"\n", client.c_str(),
                       data.c_str(), status, record.data(data.size()).c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return bad;
}

using DesktopConcurrency = LaneTest;

TEST_P(DesktopConcurrency, EveryReplyReachesItsOwnRequest) {
  ASSERT_TRUE(start_agent());

  std::vector<std::unique_ptr<test::ChildProcess>> workers;
  for (int p = 0; p < kWorkerProcesses; ++p) {
    auto worker = std::make_unique<test::ChildProcess>();
    std::string error;
    ASSERT_TRUE(worker->start({test::current_executable(), "--e2e-worker", "p" + std::to_string(p)},
                              root_->environment(), &error))
        << error;
    ASSERT_TRUE(worker->wait_for_line("worker ready", kStartBound));
    workers.push_back(std::move(worker));
  }
  // All start together, and this process joins in with its own threads.
  for (auto& worker : workers) ASSERT_TRUE(worker->write_stdin("go\n"));
  EXPECT_EQ(run_client("self"), 0);
  for (auto& worker : workers) {
    const std::optional<int> code = worker->wait(std::chrono::seconds(180));
    ASSERT_TRUE(code.has_value()) << "a worker did not finish";
    EXPECT_EQ(*code, 0) << "a worker saw replies that were not its own";
  }

  // The agent received each record once: nothing lost, nothing doubled.
  std::vector<std::string> expected;
  std::vector<std::string> clients = {"self"};
  for (int p = 0; p < kWorkerProcesses; ++p) clients.push_back("p" + std::to_string(p));
  for (const auto& client : clients) {
    for (int t = 0; t < kThreads; ++t) {
      for (int n = 0; n < kRequestsPerThread; ++n)
        expected.push_back(hex(request_data(client, t, n)));
    }
  }
  std::vector<std::string> received;
  for (const json& r : agent_->requests()) {
    EXPECT_EQ(r["op"], 400);
    EXPECT_EQ(r["channel"], lane().channel);
    received.push_back(r["hex"].get<std::string>().substr(2 * (kPreamble + kRecordHead)));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

const Lane kConcurrencyLanes[] = {kDesktopLanes[0], kDesktopLanes[1]};
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopConcurrency, ::testing::ValuesIn(kConcurrencyLanes),
                         lane_name);

}  // namespace

// A worker process: prints "worker ready", waits for a line on its input, then runs its client.
int worker_main(int argc, char** argv) {
  if (argc < 1) return 2;
  const std::string client = argv[0];
  std::cout << "worker ready" << std::endl;
  std::string go;
  if (!std::getline(std::cin, go)) return 3;
  return run_client(client) == 0 ? 0 : 1;
}

}  // namespace orvex::e2e
