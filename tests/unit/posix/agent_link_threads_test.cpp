// Many threads of one process run transactions at once against an agent served in the same
// process on the stand-in's real objects: over the desktop pipe (several pipe threads) and over
// shared memory (one serving thread, the window answering the locating step). Each thread checks
// that its own reply came back. Under ThreadSanitizer (the linux-tsan lane) this is where a data
// race in the agent link, its naming caches or the stand-in's tables shows, without the agent
// simulator's processes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

constexpr uint32_t kReadyAnswer = 0x4D4C0000;
constexpr int kThreads = 4;
constexpr int kCallsPerThread = 150;

uint32_t le32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void put_le32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The agent's answer to a request: status = the op, the payload back with every byte + 1.
size_t answer(uint8_t* message, size_t length) {
  if (length < kBasketHeaderSize) return 0;
  const uint32_t payload = static_cast<uint32_t>(length - kBasketHeaderSize);
  put_le32(message, le32(message + 4));
  put_le32(message + 12, payload);
  for (uint32_t i = 0; i < payload; ++i) ++message[kBasketHeaderSize + i];
  return length;
}

// The desktop agent's pipe, served by three threads.
class PipeAgent {
 public:
  ::testing::AssertionResult start() {
    std::string error;
    server_ = host::PipeServer::listen("\\\\.\\pipe\\OrvexPipe", &error);
    if (!server_) return ::testing::AssertionFailure() << error;
    for (int i = 0; i < 3; ++i) {
      threads_.emplace_back([this] {
        std::vector<uint8_t> buffer(kBasketSize);
        while (auto connection = server_->accept()) {
          const long n = connection->read_message(buffer.data(), buffer.size());
          if (n <= 0) continue;  // a locating probe
          const size_t length = answer(buffer.data(), static_cast<size_t>(n));
          if (length != 0) connection->write_message(buffer.data(), length);
        }
      });
    }
    return ::testing::AssertionSuccess();
  }
  ~PipeAgent() {
    if (server_) server_->stop();
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::unique_ptr<host::PipeServer> server_;
  std::vector<std::thread> threads_;
};

// The desktop agent's shared-memory channel and its window, without a pipe.
class SharedMemoryAgent {
 public:
  ::testing::AssertionResult start() {
    std::string error;
    window_ = host::AgentWindow::create(
        "Vantaur32", "Meterlink",
        [](uint32_t, uintptr_t, intptr_t) { return intptr_t{kReadyAnswer}; }, &error);
    if (!window_) return ::testing::AssertionFailure() << error;
    request_ = sys.CreateEventA(nullptr, 0, 0, "OrvexBasketEvent");
    reply_ = sys.CreateEventA(nullptr, 0, 0, "OrvexResultEvent");
    mapping_ = sys.CreateFileMappingA(invalid_handle(), nullptr, kPageReadWrite, 0, kBasketSize,
                                      "OrvexBasket");
    view_ = mapping_ != nullptr
                ? static_cast<uint8_t*>(sys.MapViewOfFile(mapping_, kFileMapWrite, 0, 0, 0))
                : nullptr;
    if (request_ == nullptr || reply_ == nullptr || view_ == nullptr) {
      return ::testing::AssertionFailure() << "objects: error " << sys.GetLastError();
    }
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (sys.WaitForSingleObject(request_, 50) != kWaitObject0) continue;
        const uint32_t length = le32(view_ + 12);
        answer(view_, kBasketHeaderSize + std::min(length, kBasketPayloadSize));
        sys.SetEvent(reply_);
      }
    });
    return ::testing::AssertionSuccess();
  }
  ~SharedMemoryAgent() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (view_ != nullptr) sys.UnmapViewOfFile(view_);
    for (Handle h : {mapping_, reply_, request_}) {
      if (h != nullptr) sys.CloseHandle(h);
    }
  }

 private:
  std::unique_ptr<host::AgentWindow> window_;
  Handle request_ = nullptr;
  Handle reply_ = nullptr;
  Handle mapping_ = nullptr;
  uint8_t* view_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each thread sends its own bytes and expects them back, changed as the agent changes them.
void run_threads(const char* channel) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const uint32_t op = 100 + static_cast<uint32_t>(t);
        uint8_t sent[64];
        for (size_t b = 0; b < sizeof sent; ++b) sent[b] = static_cast<uint8_t>(t * 64 + i + b);
        uint8_t got[64] = {};
        DataSegment request[] = {{sizeof sent, sent}, {0, nullptr}};
        DataSegment reply[] = {{sizeof got, got}, {0, nullptr}};
        const int32_t status = agent_transact(1, op, reply, request);
        bool same = status == static_cast<int32_t>(op) && reply[0].length == sizeof got;
        for (size_t b = 0; same && b < sizeof got; ++b) {
          same = got[b] == static_cast<uint8_t>(sent[b] + 1);
        }
        if (!same) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0) << channel << ": replies that were not the caller's own";
}

class AgentLinkThreads : public PosixTest {
 protected:
  void SetUp() override {
    agent_link_reset_caches();
    std::string error;
    ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  }
  void TearDown() override { agent_link_reset_caches(); }
};

TEST_F(AgentLinkThreads, ConcurrentTransactionsOverThePipeEachGetTheirOwnReply) {
  PipeAgent agent;
  ASSERT_TRUE(agent.start());
  run_threads("pipe");
}

TEST_F(AgentLinkThreads, ConcurrentTransactionsOverSharedMemoryEachGetTheirOwnReply) {
  SharedMemoryAgent agent;
  ASSERT_TRUE(agent.start());
  run_threads("shared memory");
  // The mutex that the clients made and closed is gone; the agent's objects stay.
  EXPECT_FALSE(::access(runtime_.path("obj", "OrvexMutex").c_str(), F_OK) == 0);
  EXPECT_TRUE(::access(runtime_.path("obj", "OrvexBasket").c_str(), F_OK) == 0);
}

}  // namespace
}  // namespace orvex::platform::posix::test
