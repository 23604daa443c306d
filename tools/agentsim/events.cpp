// Op 700: one handler per event code. To answer a new event code, write its handler
// `Reply handle_name(State&, const Request&)` and add one row to kEvents.
#include <vector>

#include "tools/agentsim/agent.h"
#include "tools/agentsim/tagged.h"

namespace agentsim {

namespace {

// One row per event code the simulator answers; codes without a row get unknown_event().
const std::vector<EventEntry> kEvents = {};

}  // namespace

const EventEntry* find_event(uint32_t code) {
  for (const EventEntry& entry : kEvents) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// The scenario's status for codes it does not know, and an empty reply message.
Reply unknown_event(State& state, const Request&) {
  return Reply{state.scenario.unknown_status, TaggedWriter().finish()};
}

}  // namespace agentsim
