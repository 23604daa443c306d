// The request round trip: key_apic_start opens a request with its envelope, key_apic_call sends
// it and hands back the checked reply.
#include "agentlink/agentlink.h"
#include "messages/ntld.h"
#include "orvex/orvex.h"
#include "platform/platform.h"

namespace orvex {
namespace {

constexpr FourCC kClientIdentity = fourcc("ZNrq");
constexpr uint32_t kClientVersion = 0x00006200;
// Every reply buffer is as large as the basket's payload area, whatever the reply.
constexpr uint32_t kReplySize = kBasketPayloadSize;

// key_apic_call's results after the null check: each consumes the caller's reference.
int32_t give(ntld_list* request, int32_t status) {
  ntld_release(request);
  return status;
}

}  // namespace
}  // namespace orvex

using namespace orvex;

extern "C" {

ORVEX_API OrvexNtld* key_apic_start(uint32_t code, uint32_t session) {
  ntld_list* list = ntld_create();
  if (list == nullptr) return nullptr;
  // The container stays open: the caller's parameters land inside it until key_apic_call.
  ntld_open(list, fourcc("rqst"), kTypeApic);
  ntld_append(list, fourcc("whon"), kTypeCtag, sizeof kClientIdentity, &kClientIdentity);
  ntld_append_long(list, fourcc("whov"), kClientVersion);
  ntld_append_long(list, fourcc("code"), code);
  ntld_append_long(list, fourcc("sess"), session);
  return list;
}

ORVEX_API OrvexNtld* key_apic_getntld(OrvexNtld* request) {
  return ntld_retain(request);
}

ORVEX_API int32_t key_apic_call(OrvexNtld* request, OrvexReply** reply) {
  if (request == nullptr) return PARAM_ERROR;
  ntld_close(request);
  // Closes the rest; 0 for a list that lost its storage or is not one finished message, which is
  // never sent.
  const uint32_t total = ntld_wire_length(request);
  if (total == 0) return give(request, PARAM_ERROR);

  void* buffer = platform::heap_alloc(kReplySize);
  if (buffer == nullptr) return give(request, NO_MEMORY);

  DataSegment received[2] = {{kReplySize, buffer}, {0, nullptr}};
  const DataSegment sent[2] = {{total, request->bytes}, {0, nullptr}};
  const int32_t status = agent_transact(kModeWaitForAgent, kOpApic, received, sent);
  if (status != 0 || reply == nullptr) {
    platform::heap_free(buffer);
    return give(request, status);
  }
  // The buffer is raw bytes by construction: check it as such, never take it for a list.
  if (!ntld_check_bytes(static_cast<const uint8_t*>(buffer), received[0].length)) {
    platform::heap_free(buffer);
    return give(request, PARAM_ERROR);
  }
  *reply = static_cast<OrvexReply*>(buffer);
  return give(request, ORVEX_OK);
}

ORVEX_API void* key_apic_getdata(OrvexReply* reply) {
  return reply;
}

ORVEX_API void key_apic_stop(OrvexReply* reply) {
  platform::heap_free(reply);
}

}  // extern "C"
