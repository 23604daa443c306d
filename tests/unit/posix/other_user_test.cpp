// Another local user against the runtime root: it cannot squat the root before its owner, nor
// create, read, replace or reach anything in a root its owner made. Needs root to make the second
// user (created here once, kept, with no login); skipped with a message otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/support/other_user.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

// The second user's ids, made with useradd the first time.
bool other_user(uid_t* uid, gid_t* gid, std::string* why) {
  const auto user = orvex::test::other_user(why);
  if (!user) return false;
  *uid = user->uid;
  *gid = user->gid;
  return true;
}

// Runs `attack` in a child process as the other user; "" when every step was refused.
std::string as_other_user(uid_t uid, gid_t gid, const std::function<std::string()>& attack) {
  Child child([&]() -> std::string {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      return "cannot become the other user";
    }
    return attack();
  });
  return child.join();
}

// A base folder anyone may create in, like /tmp (sticky: nobody removes or renames what another
// user made there).
class OtherUser : public PosixTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!other_user(&uid_, &gid_, &why)) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(runtime_.base().c_str(), 01777), 0);
  }
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(OtherUser, CannotSquatTheRootBeforeItsOwner) {
  const std::string root = runtime_.root();
  const std::string attack = as_other_user(uid_, gid_, [&]() -> std::string {
    // The whole tree made ahead of the owner, open to everyone, with an event and a pipe in it.
    for (const std::string& dir : {root, root + "/obj", root + "/pipe", root + "/window"}) {
      if (mkdir(dir.c_str(), 0777) != 0 || chmod(dir.c_str(), 0777) != 0) {
        return "mkdir " + dir + " failed";
      }
    }
    const int fd = open((root + "/obj/OrvexSquat").c_str(), O_CREAT | O_RDWR, 0666);
    if (fd < 0) return "cannot plant the event file";
    close(fd);
    return "";
  });
  ASSERT_EQ(attack, "") << "the squat itself must work for the test to mean anything";

  // The owner finds nothing in it, creates nothing in it, and its agent refuses it.
  EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, "OrvexSquat"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(sys.CreateEventA(nullptr, 1, 0, "OrvexSquat"), nullptr);
  EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(sys.CreateMutexA(nullptr, 0, "OrvexMutex"), nullptr);
  EXPECT_EQ(sys.CreateFileA("\\\\.\\pipe\\OrvexPipe", kGenericRead | kGenericWrite, 0, nullptr,
                            kOpenExisting, 0, nullptr),
            invalid_handle());
  EXPECT_EQ(sys.FindWindowA("Vantaur32", "Meterlink"), nullptr);
  std::string error;
  EXPECT_FALSE(host::prepare_runtime(&error));
  EXPECT_NE(error.find("not usable"), std::string::npos) << error;
}

TEST_F(OtherUser, CannotReachReadReplaceOrAddToTheOwnersRoot) {
  std::string error;
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  Handle event = sys.CreateEventA(nullptr, 1, 0, "OrvexOwned");
  Handle mapping = sys.CreateFileMappingA(reinterpret_cast<Handle>(intptr_t{-1}), nullptr,
                                          kPageReadWrite, 0, 4096, "OrvexOwnedBasket");
  auto server = host::PipeServer::listen("\\\\.\\pipe\\OrvexOwned", &error);
  auto window = host::AgentWindow::create(
      "Vantaur32", "Meterlink", [](uint32_t, uintptr_t, intptr_t) { return intptr_t{1}; }, &error);
  ASSERT_TRUE(usable_handle(event) && usable_handle(mapping) && server && window) << error;

  const std::string root = runtime_.root();
  const std::string attack = as_other_user(uid_, gid_, [&]() -> std::string {
    std::string done;
    auto tried = [&](bool worked, const char* what) {
      if (worked) done += std::string(done.empty() ? "" : ", ") + what;
    };
    for (const char* file : {"/obj/OrvexOwned", "/obj/OrvexOwnedBasket"}) {
      const int fd = open((root + file).c_str(), O_RDONLY);
      tried(fd >= 0, "read an object");
      if (fd >= 0) close(fd);
    }
    const int planted = open((root + "/obj/OrvexPlanted").c_str(), O_CREAT | O_RDWR, 0666);
    tried(planted >= 0, "created an object");
    tried(rename(root.c_str(), (root + ".moved").c_str()) == 0, "moved the root away");
    tried(rmdir(root.c_str()) == 0, "removed the root");
    tried(symlink("/tmp", (root + "/obj/OrvexLink").c_str()) == 0, "linked into the root");
    for (const char* socket_file : {"/pipe/OrvexOwned", "/window/Vantaur32.Meterlink"}) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root + socket_file).c_str());
      tried(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
            "connected to the agent");
      close(fd);
    }
    return done;
  });
  EXPECT_EQ(attack, "") << "the other user " << attack;

  // Everything is still there and the owner's own clients still reach it.
  Handle again = sys.OpenEventA(kSynchronize, 0, "OrvexOwned");
  EXPECT_TRUE(usable_handle(again));
  if (usable_handle(again)) sys.CloseHandle(again);
  EXPECT_NE(sys.FindWindowA("Vantaur32", "Meterlink"), nullptr);
  server->stop();
  sys.CloseHandle(mapping);
  sys.CloseHandle(event);
}

// The effective uid may change between two uses (seteuid): each use judges the root by the uid
// it runs with, never by one read for an earlier use.
TEST_F(OtherUser, EachUseJudgesTheRootByItsOwnEffectiveUid) {
  const uid_t uid = uid_;
  const gid_t gid = gid_;
  const std::string result = in_child([uid, gid]() -> std::string {
    if (setegid(gid) != 0 || seteuid(uid) != 0) return "cannot take the other user's ids";
    std::string error;
    if (!host::prepare_runtime(&error)) return "the other user's own root: " + error;
    auto window = host::AgentWindow::create(
        "Vantaur32", "Meterlink", [](uint32_t, uintptr_t, intptr_t) { return intptr_t{1}; },
        &error);
    if (!window) return "no window: " + error;
    CHILD_EXPECT_EQ(sys.FindWindowA("Vantaur32", "Meterlink") != nullptr, true);
    if (seteuid(0) != 0 || setegid(0) != 0) return "cannot take root's ids again";
    // Now the root belongs to another user than the caller (and is not root's).
    CHILD_EXPECT_EQ(sys.FindWindowA("Vantaur32", "Meterlink") == nullptr, true);
    CHILD_EXPECT_EQ(sys.CreateEventA(nullptr, 1, 0, "OrvexEuid") == nullptr, true);
    CHILD_EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied);
    CHILD_EXPECT_EQ(host::prepare_runtime(&error), false);
    return "";
  });
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace orvex::platform::posix::test
