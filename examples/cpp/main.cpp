// ORVEX64 from C++: the sessions the agent holds and the message texts it keeps for number 1.
// Exit code 0 when every call succeeded.
#include <cstdio>
#include <string>
#include <vector>

#include <orvex/orvex.h>

namespace {

struct Session {
  uint32_t number = 0;
  std::string user;
  std::string host;
  uint32_t server = 0;
};

// Every session, by index from 1, until the agent answers with a status of its own.
std::vector<Session> sessions() {
  std::vector<Session> all;
  for (uint32_t index = 1; index <= 1000; ++index) {
    Session s;
    char user[ORVEX_USER_SIZE] = {};
    char host[ORVEX_HOST_SIZE] = {};
    if (KeyGetIndSession(index, &s.number, user, host, &s.server) != ORVEX_OK) break;
    s.user = user;
    s.host = host;
    all.push_back(s);
  }
  return all;
}

}  // namespace

int main() {
  if (const int32_t status = Orvex_Probe(); status != ORVEX_OK) {
    std::fprintf(stderr, "no agent: status %d\n", static_cast<int>(status));
    return 1;
  }
  for (const Session& s : sessions()) {
    std::printf("session %u: %s@%s (server %u)\n", static_cast<unsigned>(s.number), s.user.c_str(),
                s.host.c_str(), static_cast<unsigned>(s.server));
  }
  char msgs[ORVEX_MESSAGE_SIZE] = {};
  char msgc[ORVEX_MESSAGE_SIZE] = {};
  if (const int16_t status = KeyGetMessage(1, msgs, msgc); status != ORVEX_OK) {
    std::fprintf(stderr, "KeyGetMessage: status %d\n", static_cast<int>(status));
    return 1;
  }
  std::printf("message 1: %s / %s\n", msgs, msgc);
  return 0;
}
