// Launch and quit reports: notifications that a program started or ended, so that the agent can
// count its use. They go out with mode 0: skipped when no agent runs, no reply read.
#include "agentlink/agentlink.h"
#include "messages/ntld.h"
#include "orvex/orvex.h"

namespace orvex {
namespace {

constexpr uint32_t kTimeStampSize = 8;

// The launch report: one "lnch" container under a keyword of four zero bytes.
void build_report(ntld_list* list, const void* identity, const void* record, const char* name,
                  const char* version, const char* publisher, const char* path) {
  ntld_open(list, 0, kTypeLaunch);
  ntld_append(list, fourcc("prid"), kTypeData, ORVEX_PROGRAM_RECORD_SIZE, record);
  ntld_append(list, fourcc("idnt"), kTypeData, ORVEX_IDENTITY_SIZE, identity);
  // The record begins with the launch time stamp.
  ntld_append(list, fourcc("tstm"), kTypeData, kTimeStampSize, record);
  if (path != nullptr) ntld_append_text(list, fourcc("path"), path);
  if (name != nullptr) {
    ntld_append_text(list, fourcc("name"), name);
    ntld_append_text(list, fourcc("orig"), name);
  }
  if (version != nullptr) ntld_append_text(list, fourcc("vers"), version);
  if (publisher != nullptr) ntld_append_text(list, fourcc("publ"), publisher);
  ntld_append_long(list, fourcc("size"), 0);
  ntld_append_long(list, fourcc("rmot"), 0);
  ntld_append_long(list, fourcc("crdt"), 0);
}

}  // namespace
}  // namespace orvex

using namespace orvex;

extern "C" {

ORVEX_API int32_t KeyLaunch(const void* identity, const void* record, const char* name,
                            const char* version, const char* publisher, const char* path) {
  if (identity == nullptr || record == nullptr) return PARAM_ERROR;
  ntld_list* list = ntld_create();
  if (list == nullptr) return NO_MEMORY;
  build_report(list, identity, record, name, version, publisher, path);
  // 0 for a list that lost its storage: the report is not sent.
  const uint32_t length = ntld_wire_length(list);
  int32_t status = NO_MEMORY;
  if (length > 0) {
    const DataSegment request[] = {{length, list->bytes}, {0, nullptr}};
    status = agent_transact(0, kOpLaunch, nullptr, request);
  }
  ntld_release(list);
  return status;
}

ORVEX_API int32_t KeyQuit(const void* identity) {
  if (identity == nullptr) return PARAM_ERROR;
  const DataSegment request[] = {{ORVEX_IDENTITY_SIZE, const_cast<void*>(identity)}, {0, nullptr}};
  return agent_transact(0, kOpQuit, nullptr, request);
}

}  // extern "C"
