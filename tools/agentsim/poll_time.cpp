// The poll (event 0x412C) and time (0x4107, 0x4111) answers.
#include <algorithm>

#include "tools/agentsim/families.h"
#include "tools/agentsim/request_read.h"

namespace agentsim {

using namespace request_read;

namespace {

void add_if(TaggedWriter& reply, const char* keyword, const std::optional<uint32_t>& value) {
  if (value) reply.add_long(keyword, *value);
}

}  // namespace

// Every value the scenario sets; "FULL" steps through its list, one value per poll.
Reply handle_poll(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  PollState& poll = state.model.families.poll;
  TaggedWriter reply;
  add_if(reply, "ISRV", poll.isrv);
  add_if(reply, "DERR", poll.derr);
  add_if(reply, "TIME", poll.time);
  add_if(reply, "GMTO", poll.gmto);
  add_if(reply, "FREE", poll.free);
  add_if(reply, "VERS", poll.vers);
  if (poll.name) reply.add_text("NAME", *poll.name);
  add_if(reply, "KEYS", poll.keys);
  add_if(reply, "CURU", poll.curu);
  add_if(reply, "MAXU", poll.maxu);
  if (!poll.full.empty()) {
    reply.add_long("FULL", poll.full[std::min(poll.polls, poll.full.size() - 1)]);
  }
  ++poll.polls;
  return ok(reply);
}

Reply handle_time_info(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const TimeState& time = state.model.families.time;
  TaggedWriter reply;
  reply.add_long("diff", time.diff);
  reply.add_long("offs", time.offs);
  reply.add_long("last", time.last);
  return ok(reply);
}

// The flag, "diff" and "offs" sent are in the record. A successful sync leaves no difference.
Reply handle_time_sync(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  TimeState& time = state.model.families.time;
  ++time.syncs;
  if (time.sync_status == 0) time.diff = 0;
  return status_only(time.sync_status);
}

}  // namespace agentsim
