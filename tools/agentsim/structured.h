// Ops 12 to 15: structured status and control records (structured.cpp).
#pragma once

#include "tools/agentsim/agent.h"

namespace agentsim {

// Ops 12 and 13: the record answered at once.
Reply op_structured(State& state, const Request& request);

// Ops 14 and 15: a hand-over (40-byte header and record) or a collecting request (the header
// alone with the collect flag), as the scenario's "async" settings say.
Reply op_async(State& state, const Request& request);

}  // namespace agentsim
