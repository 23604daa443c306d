// A hostile agent: misbehaviour at the transport and message level, chosen by the scenario key
// "hostile". Every request is answered as usual and then bent by the mode; the modes that act
// on the channel itself (an agent that never answers, dies, closes the pipe, sets the reply event
// twice or rewrites the basket while the client reads, a window that vanishes after its first
// answer) are carried out by the channel servers.
#pragma once

#include <cstdint>
#include <string>

namespace agentsim {

enum class Hostile {
  kNone,
  kLyingLength,     // reply length word 0x7FFFFFF0, far more than was sent
  kNegativeLength,  // reply length word 0xFFFFFFF0
  kShortLength,     // reply length word half the bytes sent
  kTruncated,       // the reply cut to half its bytes (length word matching the cut)
  kFullBasket,      // a reply that fills the basket: 262,160 bytes with the header
  kOversized,       // pipe: a 300,000-byte message; shared memory: a length word past the basket
  kWrongTypes,      // op 700: every reply parameter with another type (long <-> text, data)
  kContainers,      // op 700: every reply parameter turned into a container
  kNoReplyStatus,   // the status word -102, which an agent never sends
  kPipeClose,       // pipe: the connection closed without an answer
  kPipeShort,       // pipe: an answer of 8 bytes, shorter than the header
  kNeverAnswer,     // no answer at all, until the agent is stopped
  kDie,             // the agent process ends as soon as a request arrives
  kReplyTwice,      // shared memory: the reply event set twice
  kRewriteBasket,   // shared memory: the basket rewritten for 50 ms after the reply event
  kVanishWindow,    // desktop: the window answers one readiness message, then the agent is gone
};

bool parse_hostile(const std::string& name, Hostile* mode);
const char* hostile_name(Hostile mode);

struct Request;
struct Outgoing;

// Bends one answer (already clipped to the basket) as the mode says.
void apply_hostile(Hostile mode, const Request& request, Outgoing* out);

// Shared memory, after the reply event was set: the mode's misbehaviour on the basket.
void hostile_after_reply(Hostile mode, uint8_t* basket, void* reply_event);

}  // namespace agentsim
