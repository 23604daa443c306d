// Launch (op 6) and quit (op 7) reports: the agent counts them and keeps the programs running,
// by their 12-byte identity, dropping one on its quit report.
#include <algorithm>

#include "tools/agentsim/families.h"
#include "tools/agentsim/request_read.h"

namespace agentsim {

using namespace request_read;

namespace {

constexpr size_t kIdentitySize = 12;

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string identity_hex(const std::vector<uint8_t>& identity) {
  return hex(std::string(identity.begin(), identity.end()));
}

// The running programs, for the record line.
nlohmann::json running_list(const FamilyState& families) {
  nlohmann::json list = nlohmann::json::array();
  for (const RunningProgram& p : families.running) {
    list.push_back({{"identity", identity_hex(p.identity)}, {"name", p.name}, {"path", p.path}});
  }
  return list;
}

Reply noted(const nlohmann::json& note) {
  Reply reply;
  reply.note = note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

}  // namespace

// A well-formed report adds its program (a second launch of one identity replaces the first);
// the record line shows what was reported and what runs now.
Reply op_launch(State& state, const Request& r) {
  if (!orvex::ntld_check_bytes(r.payload, r.length)) return Reply{kStatusBadRequest, {}, {}};
  const std::string identity = get_bytes(r, "idnt").value_or("");
  if (identity.size() != kIdentitySize) return Reply{kStatusBadRequest, {}, {}};
  RunningProgram program{std::vector<uint8_t>(identity.begin(), identity.end()),
                         get_bytes(r, "name").value_or(""), get_bytes(r, "path").value_or("")};
  nlohmann::json launch = {{"identity", hex(identity)}};
  for (const char* keyword : {"path", "name", "orig", "vers", "publ"}) {
    const char four[5] = {keyword[0], keyword[1], keyword[2], keyword[3], '\0'};
    if (auto text = get_bytes(r, four)) launch[keyword] = *text;
  }

  std::lock_guard<std::mutex> lock(state.mutex);
  FamilyState& families = state.model.families;
  ++families.launches;
  auto& running = families.running;
  running.erase(
      std::remove_if(running.begin(), running.end(),
                     [&](const RunningProgram& p) { return p.identity == program.identity; }),
      running.end());
  running.push_back(std::move(program));
  return noted(
      {{"launch", launch}, {"launches", families.launches}, {"running", running_list(families)}});
}

// Drops the program with the 12-byte identity, if it runs.
Reply op_quit(State& state, const Request& r) {
  if (r.length != kIdentitySize) return Reply{kStatusBadRequest, {}, {}};
  const std::vector<uint8_t> identity(r.payload, r.payload + kIdentitySize);
  std::lock_guard<std::mutex> lock(state.mutex);
  FamilyState& families = state.model.families;
  ++families.quits;
  auto& running = families.running;
  const auto found = std::find_if(running.begin(), running.end(),
                                  [&](const RunningProgram& p) { return p.identity == identity; });
  const bool known = found != running.end();
  if (known) running.erase(found);
  return noted({{"quit", {{"identity", identity_hex(identity)}, {"known", known}}},
                {"quits", families.quits},
                {"running", running_list(families)}});
}

}  // namespace agentsim
