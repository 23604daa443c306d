/* ORVEX64 from C: is the agent there, what version is it, which sessions does it hold?
 * Exit code 0 when every call succeeded. */
#include <stdio.h>

#include <orvex/orvex.h>

int main(void) {
  uint32_t first = 0, second = 0, index, session, server;
  uint16_t version = 0, servers = 0;
  char user[ORVEX_USER_SIZE], host[ORVEX_HOST_SIZE];
  int32_t status;

  printf("library interface version %d\n", (int)Orvex_LibVersion());

  status = Orvex_Probe();
  if (status != ORVEX_OK) {
    fprintf(stderr, "no agent: status %d\n", (int)status);
    return 1;
  }
  status = Orvex_Version(&first, &second);
  if (status != ORVEX_OK) {
    fprintf(stderr, "Orvex_Version: status %d\n", (int)status);
    return 1;
  }
  printf("agent version words 0x%08X 0x%08X\n", (unsigned)first, (unsigned)second);

  status = KeyVersion(&version, &servers);
  if (status != ORVEX_OK) {
    fprintf(stderr, "KeyVersion: status %d\n", (int)status);
    return 1;
  }
  printf("agent version %u, servers version %u\n", (unsigned)version, (unsigned)servers);

  /* The agent ends its list of sessions with a status of its own. */
  for (index = 1; index <= 1000; ++index) {
    if (KeyGetIndSession(index, &session, user, host, &server) != ORVEX_OK) break;
    printf("session %u: user %s, host %s, server %u\n", (unsigned)session, user, host,
           (unsigned)server);
  }
  printf("%u sessions\n", (unsigned)(index - 1));
  return 0;
}
