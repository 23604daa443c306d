// The stand-in's runtime root and name mapping: where objects live, when a root is trusted,
// and how names become file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "tests/unit/posix/posix_test_util.h"

namespace orvex::platform::posix::test {
namespace {

using PosixRuntime = PosixTest;

TEST_F(PosixRuntime, RootFollowsXdgRuntimeDirOnEveryUse) {
  EXPECT_EQ(runtime_root(), runtime_.base() + "/orvex");
  Handle e = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitWhere");
  ASSERT_TRUE(usable_handle(e));
  {
    FreshRoot elsewhere;
    EXPECT_EQ(runtime_root(), elsewhere.base() + "/orvex");
    EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, "OrvexUnitWhere"), nullptr);
    EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound);
  }
  Handle again = sys.OpenEventA(kSynchronize, 0, "OrvexUnitWhere");
  EXPECT_TRUE(usable_handle(again));
  sys.CloseHandle(again);
  sys.CloseHandle(e);
}

TEST_F(PosixRuntime, RootDefaultsToTmpPerUser) {
  const std::string expected = "/tmp/orvex-" + std::to_string(geteuid());
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(runtime_root(), expected) << "empty counts as unset";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(runtime_root(), expected);
}  // the fixture restores the variable

TEST_F(PosixRuntime, PrepareMakesOwnerOnlyFolders) {
  const mode_t old_mask = umask(0);
  std::string error;
  EXPECT_TRUE(host::prepare_runtime(&error)) << error;
  umask(old_mask);
  for (const char* folder : {"", "obj", "pipe", "window"}) {
    struct stat st {};
    ASSERT_EQ(lstat(runtime_.path(folder, "").c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  EXPECT_TRUE(host::prepare_runtime(&error)) << "again over existing folders: " << error;
}

// A root that someone else could have planted objects in is not used: everything in it counts
// as absent, creating there is refused, and the agent side refuses to prepare it.
struct Spoil {
  const char* what;
  bool needs_root;
  void (*apply)(const FreshRoot& r);
};

class PosixRootTrust : public PosixTest, public ::testing::WithParamInterface<Spoil> {};

TEST_P(PosixRootTrust, UntrustedRootHidesEverything) {
  const Spoil& spoil = GetParam();
  if (spoil.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";

  std::string error;
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  Handle event = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitTrust");
  auto server = host::PipeServer::listen("\\\\.\\pipe\\OrvexUnitTrust", &error);
  auto window = host::AgentWindow::create(
      "Vantaur32", "Meterlink", [](uint32_t, uintptr_t, intptr_t) { return intptr_t{1}; }, &error);
  ASSERT_TRUE(usable_handle(event) && server && window) << error;
  // Every kind of use works while the root is trusted, so the spoil falls between two uses of
  // each kind: the second must see it.
  Handle probe = sys.OpenEventA(kSynchronize, 0, "OrvexUnitTrust");
  ASSERT_TRUE(usable_handle(probe)) << "found while the root is trusted";
  sys.CloseHandle(probe);
  Handle pipe = sys.CreateFileA("\\\\.\\pipe\\OrvexUnitTrust", kGenericRead | kGenericWrite, 0,
                                nullptr, kOpenExisting, 0, nullptr);
  ASSERT_TRUE(usable_handle(pipe)) << "connects while the root is trusted";
  sys.CloseHandle(pipe);
  ASSERT_NE(sys.FindWindowA("Vantaur32", "Meterlink"), nullptr) << "found while trusted";
  Handle made = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitTrustMade");
  ASSERT_TRUE(usable_handle(made)) << "created while the root is trusted";
  sys.CloseHandle(made);

  spoil.apply(runtime_);
  EXPECT_EQ(sys.OpenEventA(kSynchronize, 0, "OrvexUnitTrust"), nullptr) << spoil.what;
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound) << spoil.what;
  EXPECT_EQ(sys.CreateEventA(nullptr, 1, 0, "OrvexUnitTrust"), nullptr) << spoil.what;
  EXPECT_EQ(sys.GetLastError(), kErrorAccessDenied) << spoil.what;
  EXPECT_EQ(sys.CreateFileA("\\\\.\\pipe\\OrvexUnitTrust", kGenericRead | kGenericWrite, 0, nullptr,
                            kOpenExisting, 0, nullptr),
            invalid_handle())
      << spoil.what;
  EXPECT_EQ(sys.GetLastError(), kErrorFileNotFound) << spoil.what;
  EXPECT_EQ(sys.FindWindowA("Vantaur32", "Meterlink"), nullptr) << spoil.what;
  EXPECT_FALSE(host::prepare_runtime(&error)) << spoil.what;
  EXPECT_NE(error.find("not usable"), std::string::npos) << error;
  sys.CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(
    PosixSpoils, PosixRootTrust,
    ::testing::Values(Spoil{"root writable by everyone", false,
                            [](const FreshRoot& r) { chmod(r.root().c_str(), 0777); }},
                      Spoil{"root writable by its group", false,
                            [](const FreshRoot& r) { chmod(r.root().c_str(), 0770); }},
                      Spoil{"object folder writable by others", false,
                            [](const FreshRoot& r) {
                              chmod(r.path("obj", "").c_str(), 0703);
                              chmod(r.path("pipe", "").c_str(), 0703);
                              chmod(r.path("window", "").c_str(), 0703);
                            }},
                      Spoil{"root a symbolic link", false,
                            [](const FreshRoot& r) {
                              const std::string moved = r.base() + "/real";
                              rename(r.root().c_str(), moved.c_str());
                              symlink(moved.c_str(), r.root().c_str());
                            }},
                      Spoil{"root owned by another user", true,
                            [](const FreshRoot& r) {
                              [[maybe_unused]] int rc = chown(r.root().c_str(), 65534, 65534);
                            }},
                      // Another folder under the same name: what the name leads to counts.
                      Spoil{"root replaced by another user's", true,
                            [](const FreshRoot& r) {
                              const std::string moved = r.base() + "/mine";
                              rename(r.root().c_str(), moved.c_str());
                              mkdir(r.root().c_str(), 0700);
                              for (const char* folder : {"obj", "pipe", "window"}) {
                                const std::string from = moved + "/" + folder;
                                rename(from.c_str(), r.path(folder, "").c_str());
                              }
                              [[maybe_unused]] int rc = chown(r.root().c_str(), 65534, 65534);
                            }},
                      // Others could exchange the root for one of their own between two uses.
                      Spoil{"parent writable by everyone without the sticky bit", false,
                            [](const FreshRoot& r) { chmod(r.base().c_str(), 0777); }},
                      Spoil{"parent writable by its group without the sticky bit", false,
                            [](const FreshRoot& r) { chmod(r.base().c_str(), 0770); }},
                      Spoil{"parent owned by another user", true,
                            [](const FreshRoot& r) {
                              [[maybe_unused]] int rc = chown(r.base().c_str(), 65534, 65534);
                            }}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Others may write the folder the root is in when it has the sticky bit (as /tmp): they cannot
// rename or remove what they do not own there.
TEST_F(PosixRuntime, StickyParentOpenToAllIsTrusted) {
  ASSERT_EQ(chmod(runtime_.base().c_str(), 01777), 0);
  std::string error;
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  Handle e = sys.CreateEventA(nullptr, 1, 0, "OrvexUnitSticky");
  ASSERT_TRUE(usable_handle(e));
  Handle again = sys.OpenEventA(kSynchronize, 0, "OrvexUnitSticky");
  EXPECT_TRUE(usable_handle(again));
  sys.CloseHandle(again);
  sys.CloseHandle(e);
}

// One use reaches everything through the root it opened and checked: a root exchanged by its
// name while the use holds it changes nothing for that use.
TEST_F(PosixRuntime, AUseKeepsTheRootItOpened) {
  std::string error;
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  auto server = host::PipeServer::listen("\\\\.\\pipe\\OrvexUnitHeld", &error);
  ASSERT_TRUE(server) << error;
  const CheckedRoot root = open_root(Folder::kPipes, false);
  ASSERT_TRUE(root);
  // The name now leads to a copy of the tree that holds a socket nobody listens on.
  const std::string moved = runtime_.base() + "/moved";
  ASSERT_EQ(rename(runtime_.root().c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(runtime_.root().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(runtime_.path("pipe", "").c_str(), 0700), 0);
  ConnectStep failed = ConnectStep::kAddress;
  const int fd = connect_in_root(root.fd(), Folder::kPipes, "OrvexUnitHeld", false, &failed);
  EXPECT_GE(fd, 0) << "reached the listener in the root it opened: " << std::strerror(errno);
  close_fd(fd);
  EXPECT_EQ(sys.CreateFileA("\\\\.\\pipe\\OrvexUnitHeld", kGenericRead | kGenericWrite, 0, nullptr,
                            kOpenExisting, 0, nullptr),
            invalid_handle())
      << "a new use opens the root the name leads to now";
  server->stop();
}

// The process may close the root's kept descriptor behind the stand-in's back and open another
// folder under its number: a use must never go on through that folder.
TEST_F(PosixRuntime, AKeptRootsNumberNowNamingAnotherFolderIsNotUsed) {
  std::string error;
  ASSERT_TRUE(host::prepare_runtime(&error)) << error;
  auto server = host::PipeServer::listen("\\\\.\\pipe\\OrvexUnitKept", &error);
  ASSERT_TRUE(server) << error;
  int number = -1;
  {
    const CheckedRoot root = open_root(Folder::kPipes, false);
    ASSERT_TRUE(root);
    number = root.fd();
  }
  // A folder of this user laid out like a root, where the pipe has a socket nobody listens on.
  const std::string decoy = runtime_.base() + "/decoy";
  ASSERT_EQ(mkdir(decoy.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((decoy + "/pipe").c_str(), 0700), 0);
  const int unserved = raw_listener(decoy + "/pipe/OrvexUnitKept", 1, false);
  ASSERT_GE(unserved, 0);
  const int other = open(decoy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(dup2(other, number), number);
  close(other);

  Handle pipe = sys.CreateFileA("\\\\.\\pipe\\OrvexUnitKept", kGenericRead | kGenericWrite, 0,
                                nullptr, kOpenExisting, 0, nullptr);
  EXPECT_TRUE(usable_handle(pipe)) << "went through the folder now under the kept number";
  if (usable_handle(pipe)) sys.CloseHandle(pipe);
  struct stat st {};
  EXPECT_EQ(fstat(number, &st), 0) << "the stand-in closed a descriptor that is not its own";
  close(number);
  close(unserved);
  server->stop();
}

// A socket address names the file through the open folder's descriptor, and a path that does not
// fit sun_path (107 bytes and its terminating zero) is refused rather than cut.
TEST(PosixSocketAddress, NamesThePathThroughTheDescriptorAndRefusesWhatDoesNotFit) {
  struct Case {
    int fd;
    size_t path_length;  // of "x..x"
  };
  const std::string prefix3 = "/proc/thread-self/fd/3/";
  const std::string prefix5 = "/proc/thread-self/fd/12345/";
  const size_t room = sizeof(sockaddr_un{}.sun_path) - 1;
  for (const Case& c :
       {Case{3, 1}, Case{3, room - prefix3.size() - 1}, Case{3, room - prefix3.size()},
        Case{3, room - prefix3.size() + 1}, Case{12345, room - prefix5.size()},
        Case{12345, room - prefix5.size() + 1}, Case{0, 4}, Case{3, 200}}) {
    const std::string path(c.path_length, 'x');
    const std::string expected = "/proc/thread-self/fd/" + std::to_string(c.fd) + "/" + path;
    sockaddr_un address{};
    socklen_t length = 0;
    const bool fits = socket_address(c.fd, path, &address, &length);
    EXPECT_EQ(fits, expected.size() <= room) << expected.size();
    if (!fits) continue;
    EXPECT_EQ(address.sun_family, AF_UNIX);
    EXPECT_EQ(std::string(address.sun_path), expected);
    EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + expected.size() + 1);
  }
}

struct EscapeCase {
  const char* name;
  const char* file;
};

class PosixNames : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(PosixNames, EscapesEveryByteOutsideLettersDigitsUnderscoreAndDash) {
  EXPECT_EQ(escape_name(GetParam().name), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(PosixEscapes, PosixNames,
                         ::testing::Values(EscapeCase{"OrvexBasket2", "OrvexBasket2"},
                                           EscapeCase{"Orvex.Mutex", "Orvex%2EMutex"},
                                           EscapeCase{"a_b-c", "a_b-c"},
                                           EscapeCase{"a b/c\\d", "a%20b%2Fc%5Cd"},
                                           EscapeCase{"100%", "100%25"}, EscapeCase{"..", "%2E%2E"},
                                           EscapeCase{"\xC3\xA9", "%C3%A9"}));

TEST(PosixNameMapping, ObjectNamesDropOneNamespacePrefix) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"Global\\OrvexService", "OrvexService"},
      {"Local\\OrvexService", "OrvexService"},
      {"OrvexService", "OrvexService"},
      {"global\\OrvexService", "global%5COrvexService"},  // the prefixes are case-sensitive
      {"Global\\Local\\X", "Local%5CX"},                  // only one prefix is dropped
  };
  for (const Case& c : cases) {
    std::string file;
    uint32_t error = 0;
    ASSERT_TRUE(object_file_name(c.name, &file, &error)) << c.name;
    EXPECT_EQ(file, c.file) << c.name;
  }
  std::string file;
  uint32_t error = 0;
  EXPECT_FALSE(object_file_name("Global\\", &file, &error));
  EXPECT_EQ(error, kErrorInvalidName);
  EXPECT_FALSE(object_file_name(std::string(100, '.').c_str(), &file, &error));
  EXPECT_EQ(error, kErrorFilenameTooLong) << "300 bytes once escaped";
}

TEST(PosixNameMapping, PipeNamesNeedTheLocalPipePrefixInAnyCase) {
  std::string file;
  EXPECT_TRUE(pipe_file_name("\\\\.\\pipe\\OrvexPipeService", &file));
  EXPECT_EQ(file, "OrvexPipeService");
  EXPECT_TRUE(pipe_file_name("\\\\.\\PiPe\\Brokered.Pipe", &file));
  EXPECT_EQ(file, "Brokered%2EPipe");
  for (const char* bad : {"\\\\.\\pipe\\", "\\\\server\\pipe\\OrvexPipe", "OrvexPipe",
                          "\\\\.\\pipes\\OrvexPipe", ""}) {
    EXPECT_FALSE(pipe_file_name(bad, &file)) << bad;
  }
  EXPECT_FALSE(pipe_file_name(nullptr, &file));
  EXPECT_EQ(window_file_name("Vantaur32", "Meterlink"), "Vantaur32.Meterlink");
  EXPECT_EQ(window_file_name("a.b", "c d"), "a%2Eb.c%20d");
}

}  // namespace
}  // namespace orvex::platform::posix::test
