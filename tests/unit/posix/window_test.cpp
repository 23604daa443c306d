// The stand-in's agent window: FindWindowA and SendMessageA against the agent side's window.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

// Every test uses this class and title, which map to the socket file Vantaur32.Meterlink in the
// window folder.
constexpr char kClass[] = "Vantaur32";
constexpr char kTitle[] = "Meterlink";

using PosixWindow = PosixTest;

// Records a test failure with the creation error when the window is refused, but still returns the
// result, null included, so the caller decides whether to stop.
std::unique_ptr<host::AgentWindow> make_window(host::WindowHandler handler,
                                               const char* title = kTitle) {
  std::string error;
  auto window = host::AgentWindow::create(kClass, title, std::move(handler), &error);
  EXPECT_NE(window, nullptr) << error;
  return window;
}

// Answers each message with its own number, so a reply of 42 proves the message reached this
// handler.
intptr_t echo_message(uint32_t message, uintptr_t, intptr_t) {
  return message;
}

TEST_F(PosixWindow, NotFoundWithoutALiveWindow) {
  // Three states must all give null: no prepared root, a root without the socket, and a socket
  // file left after its listening descriptor was closed, so finding needs a live listener, not
  // only the file.
  EXPECT_EQ(sys.FindWindowA(kClass, kTitle), nullptr) << "no runtime root";
  std::string error;
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  EXPECT_EQ(sys.FindWindowA(kClass, kTitle), nullptr) << "no socket";
  close(raw_listener(runtime_.path("window", "Vantaur32.Meterlink"), 4));
  EXPECT_EQ(sys.FindWindowA(kClass, kTitle), nullptr) << "a socket whose window is gone";
}

TEST_F(PosixWindow, FindsALiveWindowByClassAndTitle) {
  auto window = make_window(echo_message);
  struct stat st {};
  EXPECT_EQ(stat(runtime_.path("window", "Vantaur32.Meterlink").c_str(), &st), 0);
  Handle found = sys.FindWindowA(kClass, kTitle);
  ASSERT_NE(found, nullptr);
  // Repeated finds of one window give the same handle, and a null class or title matches any.
  EXPECT_EQ(sys.FindWindowA(kClass, kTitle), found) << "the same window, the same HWND";
  EXPECT_EQ(sys.FindWindowA(kClass, "Other"), nullptr);
  EXPECT_EQ(sys.FindWindowA("Other", kTitle), nullptr);
  EXPECT_EQ(sys.FindWindowA(nullptr, kTitle), found) << "any class";
  EXPECT_EQ(sys.FindWindowA(kClass, nullptr), found) << "any title";
}

TEST_F(PosixWindow, SendMessageCarriesTheMessageAndReturnsTheAnswer) {
  std::atomic<bool> on_window_thread{false};
  const auto test_thread = std::this_thread::get_id();
  // The answer mixes all three arguments as message * 3 + wparam - lparam, so a dropped or cut
  // argument changes it; message 0, wparam 0, lparam 1 gives -1.
  auto window = make_window([&](uint32_t message, uintptr_t wparam, intptr_t lparam) {
    on_window_thread = std::this_thread::get_id() != test_thread;
    return static_cast<intptr_t>(message) * 3 + static_cast<intptr_t>(wparam) - lparam;
  });
  Handle hwnd = sys.FindWindowA(kClass, kTitle);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(sys.SendMessageA(hwnd, 0x07EA, 0, 0), 3 * 0x07EA);
  // 1 * 3 + 0x123456789ABCDEF0 - (-5) matches only if wparam keeps all 64 bits and lparam keeps
  // its sign.
  EXPECT_EQ(sys.SendMessageA(hwnd, 1, uintptr_t{0x123456789ABCDEF0}, -5),
            static_cast<intptr_t>(3 + 0x123456789ABCDEF0 + 5))
      << "64-bit parameters and a negative lparam arrive whole";
  EXPECT_EQ(sys.SendMessageA(hwnd, 0, 0, 1), -1) << "a negative answer comes back signed";
  // on_window_thread is atomic because the window's thread writes it and the test thread reads it.
  EXPECT_TRUE(on_window_thread) << "the handler runs on the window's own thread";
}

TEST_F(PosixWindow, FindProbesLeaveTheWindowAnswering) {
  auto window = make_window(echo_message);
  // Five finds in a row must not use up or block the window's listener; the send afterwards still
  // answers 42.
  for (int i = 0; i < 5; ++i) ASSERT_NE(sys.FindWindowA(kClass, kTitle), nullptr);
  EXPECT_EQ(sys.SendMessageA(sys.FindWindowA(kClass, kTitle), 42, 0, 0), 42);
}

TEST_F(PosixWindow, WindowThatIsGoneIsNotFoundAndAnswersZero) {
  auto window = make_window(echo_message);
  Handle hwnd = sys.FindWindowA(kClass, kTitle);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(sys.IsWindow(hwnd), 1);
  // Destroying the window ends its server, so the old handle stops being a window and sends to it
  // answer 0; a window made again under the same names brings the same handle back.
  window.reset();
  EXPECT_EQ(sys.IsWindow(hwnd), 0) << "the window went with its server";
  EXPECT_EQ(sys.FindWindowA(kClass, kTitle), nullptr);
  EXPECT_EQ(sys.SendMessageA(hwnd, 42, 0, 0), 0);

  window = make_window(echo_message);
  EXPECT_EQ(sys.IsWindow(hwnd), 1) << "a window made again under the same names";
  EXPECT_EQ(sys.FindWindowA(kClass, kTitle), hwnd) << "found again under the same HWND";
  EXPECT_EQ(sys.SendMessageA(hwnd, 42, 0, 0), 42);
  EXPECT_EQ(sys.IsWindow(nullptr), 0);
  // A value never handed out is not a window.
  EXPECT_EQ(sys.IsWindow(reinterpret_cast<Handle>(uintptr_t{0x7FFF0000})), 0);
}

// The agent link looks at the window between the slices of its wait for a reply: the look must
// not disturb a window that is answering.
TEST_F(PosixWindow, IsWindowProbesLeaveTheWindowAnswering) {
  auto window = make_window(echo_message);
  Handle hwnd = sys.FindWindowA(kClass, kTitle);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sys.IsWindow(hwnd), 1);
  EXPECT_EQ(sys.SendMessageA(hwnd, 42, 0, 0), 42);
}

TEST_F(PosixWindow, SendMessageToAnUnknownWindowAnswersZero) {
  // Null and an unknown handle both answer 0, and the unknown one leaves kErrorInvalidWindowHandle
  // as the last error.
  EXPECT_EQ(sys.SendMessageA(nullptr, 42, 0, 0), 0);
  EXPECT_EQ(sys.SendMessageA(reinterpret_cast<Handle>(uintptr_t{0x7FFF0000}), 42, 0, 0), 0);
  EXPECT_EQ(sys.GetLastError(), kErrorInvalidWindowHandle);
}

TEST_F(PosixWindow, SecondWindowWithTheSameClassAndTitleIsRefused) {
  auto window = make_window(echo_message);
  std::string error;
  // While the first window lives, a second create with the same class and title returns null with
  // a non-empty error, yet a different title is accepted.
  EXPECT_EQ(host::AgentWindow::create(kClass, kTitle, echo_message, &error), nullptr);
  EXPECT_FALSE(error.empty());
  auto other = make_window(echo_message, "Meterlink 2");
  EXPECT_NE(other, nullptr);
}

TEST_F(PosixWindow, WindowInAnotherProcessAnswers) {
  // The answer ORs a fixed pattern into the message so the child can tell a real reply from 0;
  // in_child returns the child's failure text, so an empty string means its checks passed.
  auto window = make_window([](uint32_t message, uintptr_t, intptr_t) {
    return static_cast<intptr_t>(0x4D4C0000u | message);
  });
  EXPECT_EQ(in_child([] {
              Handle hwnd = sys.FindWindowA(kClass, kTitle);
              if (hwnd == nullptr) return std::string("not found");
              CHILD_EXPECT_EQ(sys.SendMessageA(hwnd, 0x07EA, 0, 0), intptr_t{0x4D4C07EA});
              return std::string();
            }),
            "");
}

}  // namespace
}  // namespace orvex::platform::posix::test
