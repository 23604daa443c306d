// Preference data (event 0x4129), host information (0x4133) and server pages (0x4134), each by
// the four-character selector in "what".
#include "tools/agentsim/families.h"
#include "tools/agentsim/request_read.h"

namespace agentsim {

using namespace request_read;

// The mark and data the scenario holds for the selector; what it leaves out is not sent.
Reply handle_pref_data(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto& prefs = state.model.families.prefs;
  TaggedWriter reply;
  const auto found = prefs.find(selector(r));
  if (found != prefs.end()) {
    if (found->second.mark) reply.add_long("mark", *found->second.mark);
    if (found->second.data) {
      reply.add("pref", "data", found->second.data->data(), found->second.data->size());
    }
  }
  return ok(reply);
}

// The item under the selector, as a "text" entry whose keyword is the selector itself.
Reply handle_host_info(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto& items = state.model.families.hostinfo;
  const std::string code = selector(r);
  TaggedWriter reply;
  const auto found = items.find(code);
  if (code.size() == 4 && found != items.end()) reply.add_text(code.c_str(), found->second);
  return ok(reply);
}

// Notes the page asked for ("session/selector", also in the record line) and answers an empty
// message.
Reply handle_server_page(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  auto& pages = state.model.families.pages;
  pages.push_back(std::to_string(static_cast<uint32_t>(r.session)) + "/" + selector(r));
  Reply reply = status_only(0);
  reply.note = nlohmann::json{{"pages_shown", pages.size()}}.dump();
  return reply;
}

}  // namespace agentsim
