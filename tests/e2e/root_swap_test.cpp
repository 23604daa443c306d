// Another local user who may rename entries in a folder on the way to the runtime root keeps
// exchanging the owner's root (or a folder above it) with one of its own, where its own agent
// listens, while the owner logs on again and again. Nothing may reach that agent: a use of the
// root opens it once and reaches everything through what it opened and checked, and a root whose
// own folder others may write without the sticky bit is refused outright.
//
// Needs root to make the second user (created once, kept, with no login) and to run processes
// as it; skipped with a message otherwise.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/keyapi.h"
#include "orvex/orvex.h"
#include "tests/e2e/agentsim_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/process.h"

namespace orvex::e2e {
namespace {

constexpr auto kAttackTime = std::chrono::seconds(3);

using orvex::test::OtherUser;

// The second user, able to run its own agent; nothing (with the reason) when impossible.
std::optional<OtherUser> other_user(std::string* why) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
    *why = "needs setpriv (util-linux) to run the other user's agent";
    return std::nullopt;
  }
  return orvex::test::other_user(why);
}

// An agentsim in the runtime root below `runtime_dir`, as this user or (`as`) the other one. Its
// scenario and record live in `files`, which that user may write.
class Agent {
 public:
  ::testing::AssertionResult start(const std::filesystem::path& runtime_dir,
                                   const std::filesystem::path& files,
                                   const std::optional<OtherUser>& as) {
    record_ = files / "record.jsonl";
    const auto scenario = files / "scenario.json";
    std::ofstream(scenario) << "{}";
    std::vector<std::string> argv;
    if (as) {
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(as->uid),
              "--regid=" + std::to_string(as->gid), "--clear-groups", "--"};
      for (const auto& path : {scenario, files}) {
        if (chown(path.c_str(), as->uid, as->gid) != 0) {
          return ::testing::AssertionFailure() << "chown " << path;
        }
      }
    }
    for (const std::string& arg : {std::string(ORVEX_AGENTSIM_PATH), std::string("--scenario"),
                                   scenario.string(), std::string("--record"), record_.string()}) {
      argv.push_back(arg);
    }
    std::string error;
    if (!process_.start(argv, {{"XDG_RUNTIME_DIR", runtime_dir.string()}}, &error)) {
      return ::testing::AssertionFailure() << error;
    }
    if (!process_.wait_for_line("agentsim ready", kStartBound)) {
      return ::testing::AssertionFailure() << "agentsim did not get ready in " << runtime_dir;
    }
    return ::testing::AssertionSuccess();
  }

  // Requests it received (every recorded line but the window's readiness questions).
  size_t requests() const {
    size_t count = 0;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.find("\"channel\":\"window\"") == std::string::npos) ++count;
    }
    return count;
  }

  void stop() {
    process_.close_stdin();
    if (!process_.wait(kStopBound)) process_.kill();
  }

 private:
  test::ChildProcess process_;
  std::filesystem::path record_;
};

// Exchanges `a` and `b` (renameat2 RENAME_EXCHANGE) as the other user, as fast as it can, for
// `time`. Joins to the number of exchanges made, or -1 when it could not run.
class Swapper {
 public:
  Swapper(const OtherUser& user, const std::string& a, const std::string& b,
          std::chrono::seconds time) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      long count = -1;
      if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0) {
        count = 0;
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
          if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++count;
        }
      }
      [[maybe_unused]] ssize_t n = write(fds[1], &count, sizeof count);
      _exit(0);
    }
    close(fds[1]);
    result_fd_ = fds[0];
  }
  long join() {
    long count = -1;
    if (pid_ <= 0) return count;
    if (read(result_fd_, &count, sizeof count) != sizeof count) count = -1;
    close(result_fd_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return count;
  }
  ~Swapper() { join(); }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
};

// Whether a logon reached an agent: any status but the library's own transport codes (the
// agents know no session 5 and answer with their own status).
bool reached(int16_t status) {
  return status != AGENT_UNREACHABLE && status != AGENT_NOT_ANSWERING && status != AGENT_NO_REPLY;
}

// Sets XDG_RUNTIME_DIR for this process while it lives.
class RuntimeDir {
 public:
  explicit RuntimeDir(const std::string& value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
  }
  ~RuntimeDir() {
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

struct SwapCase {
  const char* name;
  // Where the owner's runtime dir is, below the test's folder, and what the other user exchanges
  // in the test's folder, which everyone may write (mode 0777, no sticky bit).
  const char* owner_dir;       // "" : the test's folder itself
  const char* swapped;         // the owner's entry the other user exchanges
  bool other_dir_is_the_root;  // the other user's entry is a link to its root (else its folder)
  bool owner_reaches_its_agent;
};

const SwapCase kSwapCases[] = {
    // The root itself exchanged with a link to the other user's root, in the root's own folder:
    // that folder is refused, so every call fails and nothing leaves.
    {"RootExchangedInItsOwnFolder", "", "orvex", true, false},
    // The folder above the root exchanged with the other user's: the root's own folder is the
    // owner's, so calls that find it reach the owner's agent, and the rest find a root of another
    // user, which is refused.
    {"FolderAboveTheRootExchanged", "mid", "mid", false, true},
};

void PrintTo(const SwapCase& c, std::ostream* out) {
  *out << c.name;
}

class RootSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(RootSwap, NothingReachesTheOtherUsersAgent) {
  const SwapCase& c = GetParam();
  std::string why;
  const std::optional<OtherUser> other = other_user(&why);
  if (!other) GTEST_SKIP() << why;

  TestRoot base;  // others may pass through it, not write in it, while the agents start
  ASSERT_EQ(chmod(base.path().c_str(), 0711), 0);
  const std::filesystem::path owner_dir =
      *c.owner_dir == '\0' ? base.path() : base.path() / c.owner_dir;
  if (owner_dir != base.path()) {
    ASSERT_TRUE(std::filesystem::create_directory(owner_dir));
    std::filesystem::permissions(owner_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  const std::filesystem::path owner_files = base.path() / "owner-files";
  const std::filesystem::path other_dir = base.path() / "other";
  ASSERT_TRUE(std::filesystem::create_directory(owner_files));
  ASSERT_TRUE(std::filesystem::create_directory(other_dir));
  ASSERT_EQ(chown(other_dir.c_str(), other->uid, other->gid), 0);

  Agent owner_agent;
  Agent other_agent;
  ASSERT_TRUE(owner_agent.start(owner_dir, owner_files, std::nullopt));
  ASSERT_TRUE(other_agent.start(other_dir, other_dir, other));
  const RuntimeDir runtime_dir(owner_dir.string());
  ASSERT_TRUE(reached(KeyLogon(5, "alice", "secret"))) << "reaches its agent before the attack";
  const size_t owner_before = owner_agent.requests();

  // The other user's entry: a link to its root, or its folder itself.
  const std::string theirs = (base.path() / "theirs").string();
  if (c.other_dir_is_the_root) {
    ASSERT_EQ(symlink((other_dir / "orvex").c_str(), theirs.c_str()), 0);
    ASSERT_EQ(lchown(theirs.c_str(), other->uid, other->gid), 0);
  } else {
    ASSERT_EQ(rename(other_dir.c_str(), theirs.c_str()), 0);
  }
  ASSERT_EQ(chmod(base.path().c_str(), 0777), 0);

  int sent = 0;
  int answered = 0;
  {
    Swapper swapper(*other, (base.path() / c.swapped).string(), theirs, kAttackTime);
    const auto end = std::chrono::steady_clock::now() + kAttackTime;
    while (std::chrono::steady_clock::now() < end) {
      ++sent;
      if (reached(KeyLogon(5, "alice", "secret"))) ++answered;
    }
    EXPECT_GT(swapper.join(), 0) << "the other user exchanged nothing: the test shows nothing";
  }
  ASSERT_EQ(chmod(base.path().c_str(), 0711), 0);

  EXPECT_EQ(other_agent.requests(), 0u) << "the other user's agent received requests";
  if (c.owner_reaches_its_agent) {
    EXPECT_GT(answered, 0) << "of " << sent;
    EXPECT_EQ(owner_agent.requests() - owner_before, static_cast<size_t>(answered));
  } else {
    EXPECT_EQ(answered, 0) << "of " << sent << ": a root in a folder open to all is refused";
  }
  other_agent.stop();
  owner_agent.stop();
}

INSTANTIATE_TEST_SUITE_P(OtherUser, RootSwap, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvex::e2e
#endif
