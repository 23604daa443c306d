// Time: the agent's time values, and the synchronisation that precedes reading them again.
#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

namespace {

constexpr uint32_t kSyncFlag = 8;
constexpr uint32_t kSyncFlagModeZero = 0x18;

}  // namespace

extern "C" {

ORVEX_API int16_t KeyTimeInfo(int32_t* difference, int32_t* offset, int32_t* last) {
  clear(difference);
  clear(offset);
  clear(last);
  Reply reply;
  const int16_t status = round_trip(kEventTimeInfo, 0, &reply);
  if (status != 0) return status;
  read_long(reply, fourcc("diff"), difference);
  read_long(reply, fourcc("offs"), offset);
  read_long(reply, fourcc("last"), last);
  return 0;
}

ORVEX_API int16_t KeyTimeSyncEx(int32_t* difference, int32_t* offset, int32_t mode) {
  const int16_t status = round_trip(kEventTimeSync, 0, nullptr, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("flag"), mode != 0 ? kSyncFlag : kSyncFlagModeZero);
    ntld_append_long(request, fourcc("diff"), 0);
    ntld_append_long(request, fourcc("offs"), 0);
  });
  // The outputs come from a fresh reading whatever the synchronisation answered; that reading's
  // own status is not the result.
  KeyTimeInfo(difference, offset, nullptr);
  return status;
}

ORVEX_API int16_t KeyTimeSync(int32_t* difference, int32_t* offset) {
  return KeyTimeSyncEx(difference, offset, 1);
}

}  // extern "C"
