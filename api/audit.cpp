// Audit: the cookie and audit text, audit control, audit lists, and offline audit jobs that the
// caller waits for.
#include <cstring>

#include "agentlink/agentlink.h"
#include "api/api.h"
#include "platform/platform.h"

using namespace orvex;
using namespace orvex::api;

namespace {

constexpr uint32_t kJobStart = 0;
constexpr uint32_t kJobStatus = 1;
// The pause before each job status request, the first one included.
constexpr uint32_t kJobPollMs = 1000;

// Appends a zero-terminated text unless it is null or empty.
void append_nonempty(ntld_list* request, FourCC keyword, const char* text) {
  if (text != nullptr && text[0] != '\0') ntld_append_text(request, keyword, text);
}

// The status request for job `job`: its "pend", or nothing when the request failed.
bool job_pending(uint32_t job, int32_t* pending) {
  Reply reply;
  const int16_t status = round_trip(kEventAuditJob, 0, &reply, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("what"), kJobStatus);
    ntld_append_long(request, fourcc("auid"), job);
  });
  if (status != 0) return false;
  read_long(reply, fourcc("pend"), pending);
  return true;
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyAuditInfo(int32_t* cookie, char* text, int32_t size) {
  Reply reply;
  const int16_t status = round_trip(kEventAuditInfo, 0, &reply, [&](ntld_list* request) {
    if (cookie != nullptr) {
      ntld_append_long(request, fourcc("cook"), static_cast<uint32_t>(*cookie));
    }
  });
  if (status != 0) return status;
  read_long(reply, fourcc("cook"), cookie);
  if (size >= 1) copy_text(reply, fourcc("msgc"), text, static_cast<uint32_t>(size - 1));
  return 0;
}

ORVEX_API int16_t KeyAuditControl(int32_t action, int32_t threshold) {
  return round_trip(kEventAuditControl, 0, nullptr, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("actn"), static_cast<uint32_t>(action));
    ntld_append_long(request, fourcc("thrs"), static_cast<uint32_t>(threshold));
  });
}

ORVEX_API int16_t KeyAuditList(int32_t selector, const uint8_t* key, const void* request_block,
                               int32_t request_length, void* response, int32_t* response_length) {
  Reply reply;
  const int16_t status = round_trip(kEventAuditList, 0, &reply, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("what"), static_cast<uint32_t>(selector));
    // The key block's first byte is its own size, and is sent as its first data byte.
    if (key != nullptr) ntld_append(request, fourcc("akey"), kTypeData, key[0], key);
    if (request_block != nullptr && request_length >= 1) {
      ntld_append(request, fourcc("areq"), kTypeData, static_cast<uint32_t>(request_length),
                  request_block);
    }
  });
  if (status != 0) return status;
  if (response_length == nullptr || *response_length < 1) return 0;
  *response_length = copy_block(find(reply, fourcc("arsp")), response, *response_length);
  return 0;
}

ORVEX_API int16_t KeyAuditOffline(const char* name, uint32_t flags, int32_t tag_count,
                                  const uint32_t* tags, const char* path) {
  const bool send_tags = tags != nullptr && tag_count >= 1;
  // 4 bytes a tag: a count whose bytes no request can carry is refused before it is read.
  const uint64_t tag_bytes = send_tags ? 4 * uint64_t(tag_count) : 0;
  if (tag_bytes > kBasketPayloadSize) return PARAM_ERROR;

  uint32_t job = 0;
  {
    Reply reply;
    const int16_t status = round_trip(kEventAuditJob, 0, &reply, [&](ntld_list* request) {
      ntld_append_long(request, fourcc("what"), kJobStart);
      ntld_append_long(request, fourcc("flag"), flags);
      append_nonempty(request, fourcc("path"), path);
      append_nonempty(request, fourcc("name"), name);
      // The items go as they lie in memory, not turned big-endian.
      if (send_tags) {
        ntld_append(request, fourcc("tags"), kTypeText, static_cast<uint32_t>(tag_bytes), tags);
      }
    });
    if (status != 0) return status;
    read_long(reply, fourcc("auid"), &job);
  }
  // Waits as long as the agent reports something pending; a failed status request ends the wait.
  int32_t pending = 0;
  do {
    platform::sys.Sleep(kJobPollMs);
    pending = 0;
    if (!job_pending(job, &pending)) break;
  } while (pending > 0);
  return 0;
}

}  // extern "C"
