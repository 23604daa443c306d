// An internal watch on the agent link: a tool linked with the library's objects installs a hook
// that sees every transaction after it ended. Not exported; the shipped library never sets one.
#pragma once

#include <cstdint>

#include "agentlink/agentlink.h"

namespace orvex {

// Called at the end of every agent_transact: the operation, the request list as given, the
// reply list after the reply was scattered into it (null when the caller passed none) and the
// status about to be returned. It runs on the calling thread; it must not call the agent link.
using TransactTrace = void (*)(uint32_t op, const DataSegment* request, const DataSegment* reply,
                               int32_t status);

// Installs `hook`, or removes it with null. Takes effect for transactions that start afterwards.
void agent_set_trace(TransactTrace hook);

}  // namespace orvex
