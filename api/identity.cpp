// Identity and logon: logging a user on to one session or every session, authenticating without
// credentials, the identity lock and the agent's user prompt.
#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

namespace {

// KeyLogon sends this flag instead of a password when given ORVEX_PASSWORD_SENTINEL.
constexpr uint32_t kLogonNoPassword = 16;
constexpr uint32_t kAuthenticateOne = 0x80000011;
constexpr uint32_t kAuthenticateFirst = 0x11;
constexpr uint32_t kAuthenticateNext = 0x10;

int16_t logon_one(uint32_t session, const char* user, const char* password) {
  return round_trip(kEventLogon, session, nullptr, [&](ntld_list* request) {
    if (user != nullptr) ntld_append_text(request, fourcc("name"), user);
    if (password == ORVEX_PASSWORD_SENTINEL) {
      ntld_append_long(request, fourcc("flag"), kLogonNoPassword);
    } else if (password != nullptr) {
      ntld_append_text(request, fourcc("pass"), password);
    }
  });
}

int16_t authenticate_one(uint32_t session, uint32_t flag) {
  return round_trip(kEventLogon, session, nullptr,
                    [&](ntld_list* request) { ntld_append_long(request, fourcc("flag"), flag); });
}

// Walks the agent's sessions from index 1 until an index fails, running `each` (index, session)
// for every session found. The failing index ends the walk and is not reported; the result is the
// last non-zero status of `each`, or 0. An agent that answers every index is asked no further
// than kMaxWalkSessions.
template <class Each>
int16_t for_every_session(Each&& each) {
  int16_t remembered = 0;
  uint32_t session = 0;
  for (uint32_t index = 1; index <= kMaxWalkSessions && session_at_index(index, &session) == 0;
       ++index) {
    const int16_t status = each(index, session);
    if (status != 0) remembered = status;
  }
  return remembered;
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyLogon(int32_t session, const char* user, const char* password) {
  if (static_cast<uint32_t>(session) != kAllSessions) {
    return logon_one(static_cast<uint32_t>(session), user, password);
  }
  return for_every_session([&](uint32_t, uint32_t s) -> int16_t {
    // A session listed as -1 is skipped.
    return s == kAllSessions ? 0 : logon_one(s, user, password);
  });
}

ORVEX_API int16_t KeyAuthenticate(int32_t session) {
  if (static_cast<uint32_t>(session) != kAllSessions) {
    return authenticate_one(static_cast<uint32_t>(session), kAuthenticateOne);
  }
  return for_every_session([](uint32_t index, uint32_t s) {
    return authenticate_one(s, index == 1 ? kAuthenticateFirst : kAuthenticateNext);
  });
}

ORVEX_API int16_t KeyLockIdent(int32_t session, int32_t* lock) {
  Reply reply;
  const int16_t status =
      round_trip(kEventLockIdent, envelope_session(static_cast<uint32_t>(session)), &reply,
                 [&](ntld_list* request) {
                   ntld_append_long(request, fourcc("lock"),
                                    lock != nullptr ? static_cast<uint32_t>(*lock) : 0);
                 });
  if (status != 0) return status;
  read_long(reply, fourcc("lock"), lock);
  return 0;
}

ORVEX_API int16_t KeyPromptIdent(int32_t session, char* user, char* password) {
  Reply reply;
  const int16_t status =
      round_trip(kEventPromptIdent, envelope_session(static_cast<uint32_t>(session)), &reply,
                 [&](ntld_list* request) {
                   if (user != nullptr) ntld_append_text(request, fourcc("name"), user);
                   if (password != nullptr) ntld_append_text(request, fourcc("pass"), password);
                 });
  if (status != 0) return status;
  copy_text(reply, fourcc("name"), user, ORVEX_USER_SIZE - 1);
  copy_text(reply, fourcc("pass"), password, ORVEX_PASSWORD_SIZE - 1);
  return 0;
}

}  // extern "C"
