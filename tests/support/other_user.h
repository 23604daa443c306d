// A second local user for the tests that show what another user cannot do (POSIX only): made
// with useradd the first time, which needs root.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvex::test {

inline constexpr const char* kOtherUser = "orvexother";

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second user's ids; nothing (with the reason in `why`) when it cannot be made.
inline std::optional<OtherUser> other_user(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to create a second local user; run the tests as root to include it";
    return std::nullopt;
  }
  if (getpwnam(kOtherUser) == nullptr) {
    const std::string command = std::string("useradd --system --no-create-home --shell ") +
                                "/usr/sbin/nologin " + kOtherUser + " >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(command.c_str());  // a parallel run may win
  }
  const passwd* pw = getpwnam(kOtherUser);
  if (pw == nullptr) {
    *why = std::string("cannot create the user ") + kOtherUser + " (useradd)";
    return std::nullopt;
  }
  return OtherUser{pw->pw_uid, pw->pw_gid};
}

}  // namespace orvex::test
