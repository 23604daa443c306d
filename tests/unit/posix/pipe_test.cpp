// The stand-in's pipe client against the agent side's pipe server and against raw sockets:
// connect errors as Windows reports them, busy pipes, whole messages of the basket's size.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

// The tests reach the server's socket through runtime_.path("pipe", kPipeFile), so kPipeFile has
// to stay the file name the server makes for kPipe; this name has no character that gets escaped.
constexpr char kPipe[] = "\\\\.\\pipe\\OrvexUnitPipe";
constexpr char kPipeFile[] = "OrvexUnitPipe";

// Opens an existing pipe for reading and writing; on failure it gives invalid_handle() and leaves
// the reason in the last error, which the tests then check.
Handle open_pipe(const char* name = kPipe) {
  return sys.CreateFileA(name, kGenericRead | kGenericWrite, 0, nullptr, kOpenExisting, 0, nullptr);
}

// A failed listen is recorded but the null is still returned, so each caller decides whether it
// can go on (most then ASSERT_NE).
std::unique_ptr<host::PipeServer> serve(const char* name = kPipe) {
  std::string error;
  auto server = host::PipeServer::listen(name, &error);
  EXPECT_NE(server, nullptr) << error;
  return server;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT needs a void function, and this one is
// also called from the int-returning setup lambdas below.
bool prepare() {
  std::string error;
  const bool ok = host::prepare_runtime(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

using PosixPipe = PosixTest;

// ---- Opening: every way of "not there" reads as file not found -------------------------------

struct AbsentCase {
  // `what` labels the failure messages; `name` goes to both CreateFileA and WaitNamedPipeA.
  const char* what;
  const char* name;
  // Sets the scene; returns an fd to keep open for the case's length (or -1).
  std::function<int(const FreshRoot&)> setup;
};

class PosixPipeAbsent : public PosixTest, public ::testing::WithParamInterface<AbsentCase> {};

// The last error is zeroed before each call so that a code left over from the setup cannot satisfy
// the check by accident.
TEST_P(PosixPipeAbsent, OpenAndWaitFailWithFileNotFound) {
  const AbsentCase& c = GetParam();
  const int kept = c.setup(runtime_);
  sys.SetLastError(0);
  EXPECT_EQ(open_pipe(c.name), invalid_handle()) << c.what;
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound) << c.what;
  sys.SetLastError(0);
  EXPECT_EQ(sys.WaitNamedPipeA(c.name, kNmpwaitWaitForever), 0) << c.what;
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound) << c.what;
  // The kept fd is closed only after both calls, so for the "nobody listens" case the socket stays
  // bound for the whole check.
  if (kept >= 0) close(kept);
}

// Each case makes the name absent in a different way, from no root folder at all up to a live
// listener in a root that fails the ownership check; all must read as file not found, not as some
// other error.
INSTANTIATE_TEST_SUITE_P(
    PosixCases, PosixPipeAbsent,
    ::testing::Values(AbsentCase{"no runtime root", kPipe, [](const FreshRoot&) { return -1; }},
                      AbsentCase{"no socket", kPipe,
                                 [](const FreshRoot&) {
                                   prepare();
                                   return -1;
                                 }},
                      AbsentCase{"socket nobody listens on", kPipe,
                                 [](const FreshRoot& r) {
                                   prepare();
                                   // The socket is bound but listen() is never called, so a
                                   // connect to it is refused even though the file exists.
                                   return raw_listener(r.path("pipe", kPipeFile), 0, false);
                                 }},
                      AbsentCase{"socket left by a server that is gone", kPipe,
                                 [](const FreshRoot& r) {
                                   prepare();
                                   // Closing the listener leaves its socket file behind with no
                                   // process behind it.
                                   close(raw_listener(r.path("pipe", kPipeFile), 4));
                                   return -1;
                                 }},
                      AbsentCase{"a plain file in its place", kPipe,
                                 [](const FreshRoot& r) {
                                   prepare();
                                   // A regular file where the socket should be, so the path exists
                                   // but is not a socket.
                                   std::ofstream(r.path("pipe", kPipeFile)) << "x";
                                   return -1;
                                 }},
                      AbsentCase{"not a pipe path", "C:\\OrvexUnitPipe",
                                 [](const FreshRoot&) { return -1; }},
                      AbsentCase{"no name after the prefix", "\\\\.\\pipe\\",
                                 [](const FreshRoot&) {
                                   prepare();
                                   return -1;
                                 }},
                      AbsentCase{"root that other users can write", kPipe, [](const FreshRoot& r) {
                                   prepare();
                                   const int fd = raw_listener(r.path("pipe", kPipeFile), 4);
                                   // The listener is live, but a root writable by everyone must
                                   // not be trusted, so the pipe still reads as absent.
                                   chmod(r.root().c_str(), 0777);
                                   return fd;
                                 }}));

// The "\\.\pipe\" prefix is matched in any case, and a '.' in the name is stored escaped:
// "Orvex.Pipe" becomes the file "Orvex%2EPipe".
TEST_F(PosixPipe, PrefixMatchesInAnyCaseAndTheNameIsEscaped) {
  prepare();
  auto server = serve("\\\\.\\pipe\\Orvex.Pipe");
  struct stat st {};
  EXPECT_EQ(stat(runtime_.path("pipe", "Orvex%2EPipe").c_str(), &st), 0);
  Handle h = open_pipe("\\\\.\\PIPE\\Orvex.Pipe");
  EXPECT_TRUE(usable_handle(h));
  sys.CloseHandle(h);
}

// Refused permission on the socket must surface as access denied, for both open and wait, not as
// file not found.
TEST_F(PosixPipe, PermissionDeniedIsAccessDenied) {
  prepare();
  auto server = serve();
  const std::string socket_path = runtime_.path("pipe", kPipeFile);
  std::string result;
  if (geteuid() == 0) {
    // Root passes every permission check: try as another user. The folders stay trusted
    // (root's, not writable by others); only the socket, root's own, refuses.
    chmod(runtime_.base().c_str(), 0755);
    chmod(runtime_.root().c_str(), 0755);
    chmod(runtime_.path("pipe", "").c_str(), 0755);
    // Connecting to a Unix socket needs write permission on its file, so 0600 leaves user 65534
    // unable to connect.
    chmod(socket_path.c_str(), 0600);
    result = in_child([] {
      if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("cannot become nobody");
      // Opening the pipe folder as that user shows the folders are reachable, so the refusal below
      // can only come from the socket.
      const int folder = open_folder(Folder::kPipes, false);
      CHILD_EXPECT_EQ(folder >= 0, true);  // the folder is reachable: the socket refuses
      close(folder);
      CHILD_EXPECT_EQ(open_pipe(), invalid_handle());
      CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);
      CHILD_EXPECT_EQ(sys.WaitNamedPipeA(kPipe, kNmpwaitWaitForever), 0);
      CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);
      return std::string();
    });
  } else {
    // Mode 0 denies the connect even to the socket's own non-root owner.
    chmod(socket_path.c_str(), 0);
    result = in_child([] {
      CHILD_EXPECT_EQ(open_pipe(), invalid_handle());
      CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);
      return std::string();
    });
  }
  EXPECT_EQ(result, "");
}

// ---- Busy pipes ------------------------------------------------------------------------------

TEST_F(PosixPipe, FullBacklogIsPipeBusyAndWaitingResolvesOnceTheServerAccepts) {
  prepare();
  // Backlog 0: one connection may wait to be accepted; the next finds the pipe busy.
  const int listener = raw_listener(runtime_.path("pipe", kPipeFile), 0);
  ASSERT_GE(listener, 0);
  Handle first = open_pipe();
  ASSERT_TRUE(usable_handle(first));
  EXPECT_EQ(open_pipe(), invalid_handle());
  EXPECT_EQ(sys.GetLastError(), kErrorPipeBusy);
  // The 20 is a timeout in milliseconds; with nobody accepting, the wait must give up with the
  // timeout error rather than succeed.
  EXPECT_EQ(sys.WaitNamedPipeA(kPipe, 20), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorSemTimeout) << "nobody accepted within the timeout";

  // The client thread publishes its kernel thread id so the main thread can see when the waiter is
  // blocked.
  std::atomic<pid_t> tid{0};
  int waited = -1;
  std::string reply;
  // This waits without a time limit, then opens and sends "ping"; the reply is kept only when the
  // transaction succeeds.
  std::thread client([&] {
    tid = this_thread_id();
    waited = sys.WaitNamedPipeA(kPipe, kNmpwaitWaitForever);
    Handle h = open_pipe();
    char in[] = "ping";
    char out[16] = {};
    uint32_t read = 0;
    if (sys.TransactNamedPipe(h, in, 4, out, sizeof(out), &read, nullptr) == 1) {
      reply.assign(out, read);
    }
    sys.CloseHandle(h);
  });
  while (tid == 0) std::this_thread::yield();
  ASSERT_TRUE(wait_until_sleeping(tid)) << "the waiter polls with pauses";

  // The first accept takes the connection `first` queued; closing it lets the waiting client get
  // through, and the second accept gets that client's connection.
  const int blocker = accept_within(listener);  // frees the one place in the backlog
  ASSERT_GE(blocker, 0);
  close(blocker);
  const int served = accept_within(listener);
  ASSERT_GE(served, 0);
  char request[16] = {};
  // With SOCK_SEQPACKET one recv returns one whole message, so exactly 4 bytes shows the request
  // arrived as a single message.
  EXPECT_EQ(recv(served, request, sizeof(request), 0), 4)
      << "the connection made while waiting carries the request: no extra empty connection";
  EXPECT_EQ(std::string(request, 4), "ping");
  // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would kill
  // the test process.
  send(served, "pong", 4, MSG_NOSIGNAL);
  client.join();
  close(served);
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(reply, "pong");
  sys.CloseHandle(first);
  close(listener);
}

// ---- Transactions ----------------------------------------------------------------------------

// A server thread that answers one connection with `answer(request)`, or closes without
// answering when `answer` is null.
class OneShotServer {
 public:
  using Answer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
  // The thread starts in the constructor and holds `server` by reference, so the server must
  // outlive join(); `answer` is copied into the thread.
  OneShotServer(host::PipeServer& server, Answer answer, size_t cap = kMaxMessage)
      : thread_([&server, answer, cap, this] {
          auto connection = server.accept();
          if (!connection) return;
          std::vector<uint8_t> buffer(cap);
          read_ = connection->read_message(buffer.data(), cap);
          // A null answer, or a failed read, ends the thread without writing, which the client
          // sees as a server that closed without a reply.
          if (read_ < 0 || !answer) return;
          buffer.resize(static_cast<size_t>(read_));
          const std::vector<uint8_t> reply = answer(buffer);
          connection->write_message(reply.data(), reply.size());
        }) {}
  // Returns the byte count the server read, the read's -1, or -2 when accept gave no connection.
  long join() {
    thread_.join();
    return read_;
  }

 private:
  // read_ is declared before thread_, so it already holds -2 when the thread starts; swapping the
  // two declarations would let the thread race the initialiser.
  long read_ = -2;
  std::thread thread_;
};

// The i >> 12 term shifts each 4096-byte block, so a misplaced block is caught even though i * 31
// repeats every 256 bytes. For example, with seed 7, byte 0 is 7 and byte 4096 is 8.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 12));
  return bytes;
}

TEST_F(PosixPipe, FullSizeMessageTravelsWholeBothWays) {
  prepare();
  auto server = serve();
  OneShotServer one(*server, [](const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply(request.rbegin(), request.rend());
    return reply;
  });
  Handle h = open_pipe();
  ASSERT_TRUE(usable_handle(h));
  // The handle is put in message read mode before the transaction.
  uint32_t mode = kPipeReadmodeMessage;
  EXPECT_EQ(sys.SetNamedPipeHandleState(h, &mode, nullptr, nullptr), 1);
  std::vector<uint8_t> in = pattern(kMaxMessage, 7);
  std::vector<uint8_t> out(kMaxMessage);
  uint32_t read = 0;
  EXPECT_EQ(
      sys.TransactNamedPipe(h, in.data(), kMaxMessage, out.data(), kMaxMessage, &read, nullptr), 1)
      << sys.GetLastError();
  // The server got all kMaxMessage bytes in one read.
  EXPECT_EQ(one.join(), static_cast<long>(kMaxMessage));
  EXPECT_EQ(read, kMaxMessage);
  std::reverse(in.begin(), in.end());
  EXPECT_TRUE(in == out) << "the reply came back whole and in order";
  sys.CloseHandle(h);
}

TEST_F(PosixPipe, ReplyLongerThanTheBufferIsCutWithMoreData) {
  prepare();
  auto server = serve();
  OneShotServer one(*server, [](const std::vector<uint8_t>&) { return pattern(1000, 3); });
  Handle h = open_pipe();
  char in[20] = "request";
  std::vector<uint8_t> out(100);
  uint32_t read = 0;
  // The 1000-byte reply does not fit in 100 bytes: the call fails with more-data, yet the first
  // 100 bytes are delivered in order.
  EXPECT_EQ(sys.TransactNamedPipe(h, in, sizeof(in), out.data(), 100, &read, nullptr), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorMoreData);
  EXPECT_EQ(read, 100u);
  const std::vector<uint8_t> expected = pattern(1000, 3);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
  one.join();
  sys.CloseHandle(h);
}

TEST_F(PosixPipe, ServerThatClosesWithoutAReplyIsABrokenPipe) {
  prepare();
  auto server = serve();
  OneShotServer one(*server, nullptr);
  Handle h = open_pipe();
  char in[20] = "request";
  char out[64];
  // read starts at 99 to prove that a failed transaction sets it to 0.
  uint32_t read = 99;
  EXPECT_EQ(sys.TransactNamedPipe(h, in, sizeof(in), out, sizeof(out), &read, nullptr), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorBrokenPipe);
  EXPECT_EQ(read, 0u);
  // The server read 20 bytes: all of `in`, including its trailing zero bytes.
  EXPECT_EQ(one.join(), 20);
  sys.CloseHandle(h);
}

TEST_F(PosixPipe, OnlyMessageReadModeIsAccepted) {
  prepare();
  auto server = serve();
  Handle h = open_pipe();
  ASSERT_TRUE(usable_handle(h));
  uint32_t message = kPipeReadmodeMessage;
  uint32_t byte_mode = 0;
  uint32_t collect = 10;
  EXPECT_EQ(sys.SetNamedPipeHandleState(h, &message, nullptr, nullptr), 1);
  // A null mode pointer changes nothing and succeeds; byte mode and a collect count are both
  // refused with invalid parameter.
  EXPECT_EQ(sys.SetNamedPipeHandleState(h, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(sys.SetNamedPipeHandleState(h, &byte_mode, nullptr, nullptr), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(sys.SetNamedPipeHandleState(h, &message, &collect, nullptr), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidParameter);
  sys.CloseHandle(h);
}

// ---- The agent side --------------------------------------------------------------------------

TEST_F(PosixPipe, ServerSeesAnOpenAndCloseProbeAsNoMessage) {
  auto server = serve();  // prepares the runtime folders itself
  ASSERT_NE(server, nullptr);
  // The probe opens and closes without writing, so read_message gives -1, unlike the -2 that would
  // mean no connection was accepted.
  OneShotServer one(*server, nullptr);
  Handle probe = open_pipe();
  ASSERT_TRUE(usable_handle(probe));
  sys.CloseHandle(probe);
  EXPECT_EQ(one.join(), -1);
}

// The server reads a connection's message at once when it is there and waits for it otherwise;
// a raised stop ends a wait, and wins over a message already queued.
TEST_F(PosixPipe, ServerReadsAQueuedOrALateMessageAndStopEndsTheRead) {
  enum class Then { kNothing, kSend, kClose, kStop };
  struct Case {
    const char* what;
    bool queued;      // the message is sent before the server reads
    bool stop_first;  // the server is stopped before it reads
    Then then;        // done once the reader sleeps
    long expect;
  };
  // An expect of 5 is the length of "hello" or "later", and -1 means no message; in the last case
  // the stop wins even over a queued message.
  const Case cases[] = {
      {"message already queued", true, false, Then::kNothing, 5},
      {"message sent while the server waits", false, false, Then::kSend, 5},
      {"client closes while the server waits", false, false, Then::kClose, -1},
      {"stop while the server waits", false, false, Then::kStop, -1},
      {"stop before the read, message queued", true, true, Then::kNothing, -1},
  };
  for (const Case& c : cases) {
    auto server = serve();
    ASSERT_NE(server, nullptr);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  runtime_.path("pipe", kPipeFile).c_str());
    // A raw client socket, not open_pipe, so the test controls exactly when it sends and closes.
    int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << c.what;
    auto connection = server->accept();
    ASSERT_NE(connection, nullptr) << c.what;
    if (c.queued) {
      EXPECT_EQ(send(client, "hello", 5, MSG_NOSIGNAL), 5) << c.what;
    }
    if (c.stop_first) server->stop();
    std::atomic<pid_t> reader{0};
    long got = -2;
    std::thread thread([&] {
      reader = this_thread_id();
      char buffer[16];
      got = connection->read_message(buffer, sizeof buffer);
    });
    // Acting only once the reader is asleep makes each action test waking a blocked read.
    if (c.then != Then::kNothing) {
      while (reader == 0) std::this_thread::yield();
      EXPECT_TRUE(wait_until_sleeping(reader)) << c.what;
      if (c.then == Then::kSend) {
        EXPECT_EQ(send(client, "later", 5, MSG_NOSIGNAL), 5);
      }
      if (c.then == Then::kClose) {
        close(client);
        // Setting client to -1 keeps the close at the end of the loop from closing it twice.
        client = -1;
      }
      if (c.then == Then::kStop) server->stop();
    }
    thread.join();
    EXPECT_EQ(got, c.expect) << c.what;
    if (client >= 0) close(client);
  }
}

TEST_F(PosixPipe, ServerCutsAMessageLongerThanItsBuffer) {
  auto server = serve();
  // The server's buffer is 100 bytes against a 500-byte message, so its read is cut to 100; the
  // client's result is ignored, since no reply ever comes.
  OneShotServer one(*server, nullptr, 100);
  Handle h = open_pipe();
  std::vector<uint8_t> in = pattern(500, 1);
  char out[8];
  uint32_t read = 0;
  sys.TransactNamedPipe(h, in.data(), 500, out, sizeof(out), &read, nullptr);
  EXPECT_EQ(one.join(), 100);
  sys.CloseHandle(h);
}

TEST_F(PosixPipe, SecondServerForALiveNameIsRefusedAndAStaleSocketIsReplaced) {
  prepare();
  // This leaves a socket file with no listener, which serve() must take over; the live server then
  // makes a second listen fail.
  close(raw_listener(runtime_.path("pipe", kPipeFile), 4));  // stale: its server is gone
  auto server = serve();
  ASSERT_NE(server, nullptr);
  std::string error;
  EXPECT_EQ(host::PipeServer::listen(kPipe, &error), nullptr);
  EXPECT_NE(error.find("already served"), std::string::npos) << error;
  EXPECT_EQ(host::PipeServer::listen("C:\\not-a-pipe", &error), nullptr);
}

TEST_F(PosixPipe, StopWakesEveryAcceptAndRemovesTheName) {
  auto server = serve();
  ASSERT_NE(server, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> acceptors;
  // The vector is sized at construction because std::atomic can be neither copied nor moved, so it
  // could not grow later.
  std::vector<std::atomic<pid_t>> tids(3);
  for (int i = 0; i < 3; ++i) {
    acceptors.emplace_back([&, i] {
      tids[i] = this_thread_id();
      if (server->accept() == nullptr) ++woken;
    });
  }
  for (auto& tid : tids) {
    while (tid == 0) std::this_thread::yield();
    ASSERT_TRUE(wait_until_sleeping(tid));
  }
  server->stop();
  for (auto& t : acceptors) t.join();
  // All three blocked accepts must come back null after one stop.
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(server->accept(), nullptr) << "and every later accept";
  EXPECT_EQ(open_pipe(), invalid_handle());
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
  struct stat st {};
  // stop() removed the socket file, so the name reads as absent.
  EXPECT_NE(stat(runtime_.path("pipe", kPipeFile).c_str(), &st), 0);
}

TEST_F(PosixPipe, StopLeavesANewServersSocketAlone) {
  auto old_server = serve();
  ASSERT_NE(old_server, nullptr);
  // Someone removed the name and a new server took it; the old one's stop must not unlink it.
  unlink(runtime_.path("pipe", kPipeFile).c_str());
  auto new_server = serve();
  ASSERT_NE(new_server, nullptr);
  // The old server's stop must not unlink a socket file that now belongs to the new server; the
  // open below checks that the name still works.
  old_server->stop();
  Handle h = open_pipe();
  EXPECT_TRUE(usable_handle(h));
  sys.CloseHandle(h);
}

}  // namespace
}  // namespace orvex::platform::posix::test
