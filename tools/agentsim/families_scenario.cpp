// The scenario keys of the poll, time, audit, preference and host information state (the
// "state" object's "poll", "time", "audit", "prefs" and "hostinfo"; docs/agentsim.md).
#include "tools/agentsim/families.h"

namespace agentsim {

namespace {

using nlohmann::json;

// Calls `member` (key, value, where) for each member of an object; false from it: unknown key.
template <class Member>
void members(const json& value, const std::string& where, Member&& member) {
  scenario_object(value, where);
  for (const auto& [key, item] : value.items()) {
    if (!member(key, item, where + "." + key)) scenario_fail(where + "." + key, "unknown key");
  }
}

// A word, or null for a value left out of the reply.
std::optional<uint32_t> optional_word(const json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  return scenario_word(value, where);
}

// A selector: exactly four characters.
std::string selector(const std::string& key, const std::string& where) {
  if (key.size() != 4) scenario_fail(where, "a selector has four characters");
  return key;
}

// Only poll's nine optional words and "name" can be set to null here. Null unsets the value, so it
// is left out of the reply, even one with a default such as isrv = 1.
void poll(const json& value, const std::string& where, PollState* p) {
  members(value, where, [p](const std::string& k, const json& v, const std::string& at) {
    // The nine word keys share one path: the pointer picks the field, so each takes a number or
    // null the same way, and nullptr passes the key on to the keys handled on their own.
    std::optional<uint32_t>* word = k == "isrv"   ? &p->isrv
                                    : k == "derr" ? &p->derr
                                    : k == "time" ? &p->time
                                    : k == "gmto" ? &p->gmto
                                    : k == "free" ? &p->free
                                    : k == "vers" ? &p->vers
                                    : k == "keys" ? &p->keys
                                    : k == "curu" ? &p->curu
                                    : k == "maxu" ? &p->maxu
                                                  : nullptr;
    if (word != nullptr) {
      *word = optional_word(v, at);
    } else if (k == "name") {
      p->name = v.is_null() ? std::nullopt : std::optional<std::string>(scenario_text(v, at));
    } else if (k == "full") {
      // Cleared first, so the scenario's value replaces the default {0} rather than adding to it;
      // null therefore leaves FULL empty, which is not sent.
      p->full.clear();
      if (v.is_array()) {
        // An empty array is refused rather than read as "not sent"; null is the way to say that.
        if (v.empty()) scenario_fail(at, "expected at least one value");
        for (size_t i = 0; i < v.size(); ++i) {
          p->full.push_back(scenario_word(v[i], at + "[" + std::to_string(i) + "]"));
        }
      } else if (!v.is_null()) {
        // A single number becomes a one-value list, which the last-repeating rule answers at every
        // poll.
        p->full.push_back(scenario_word(v, at));
      }
    } else {
      return false;
    }
    return true;
  });
}

void time(const json& value, const std::string& where, TimeState* t) {
  members(value, where, [t](const std::string& k, const json& v, const std::string& at) {
    if (k == "diff") {
      t->diff = scenario_word(v, at);
    } else if (k == "offs") {
      t->offs = scenario_word(v, at);
    } else if (k == "last") {
      t->last = scenario_word(v, at);
    } else if (k == "sync_status") {
      // Read as a status rather than a word, since sync_status is signed.
      t->sync_status = scenario_status(v, at);
    } else {
      return false;
    }
    return true;
  });
}

void audit(const json& value, const std::string& where, AuditState* a) {
  members(value, where, [a](const std::string& k, const json& v, const std::string& at) {
    if (k == "cookie") {
      a->cookie = scenario_word(v, at);
    } else if (k == "text") {
      a->text = scenario_text(v, at);
    } else if (k == "lists") {
      scenario_object(v, at);
      // The lists map is not cleared, so each member adds or replaces only the entry for its own
      // selector. The member name is handed to scenario_word as a JSON string to get the selector
      // number.
      for (const auto& [what, bytes] : v.items()) {
        a->lists[scenario_word(json(what), at + "." + what)] = scenario_hex(bytes, at + "." + what);
      }
    } else if (k == "job_pending") {
      // Read as a word and cast, so -1 (which scenario_word takes as 0xFFFFFFFF) becomes a pending
      // count of -1.
      a->job_pending = static_cast<int32_t>(scenario_word(v, at));
    } else if (k == "first_job") {
      // The scenario key first_job sets next_job, the counter's starting value.
      a->next_job = scenario_word(v, at);
    } else if (k == "unknown_job_status") {
      a->unknown_job_status = scenario_status(v, at);
    } else {
      return false;
    }
    return true;
  });
}

void prefs(const json& value, const std::string& where, std::map<std::string, Preference>* out) {
  scenario_object(value, where);
  for (const auto& [key, item] : value.items()) {
    const std::string at = where + "." + key;
    // operator[] creates the entry, so a selector given an empty object still exists, with mark
    // and data unset.
    Preference& pref = (*out)[selector(key, at)];
    members(item, at, [&pref](const std::string& k, const json& v, const std::string& a) {
      if (k == "mark") {
        pref.mark = optional_word(v, a);
      } else if (k == "data_hex") {
        pref.data = scenario_hex(v, a);
      } else if (k == "data") {
        const std::string text = scenario_text(v, a);
        // The text's bytes are taken as they are, with no terminator added.
        pref.data = std::vector<uint8_t>(text.begin(), text.end());
      } else {
        return false;
      }
      return true;
    });
  }
}

void hostinfo(const json& value, const std::string& where,
              std::map<std::string, std::string>* out) {
  scenario_object(value, where);
  for (const auto& [key, item] : value.items()) {
    const std::string at = where + "." + key;
    (*out)[selector(key, at)] = scenario_text(item, at);
  }
}

}  // namespace

bool parse_family_state(const std::string& key, const json& value, const std::string& where,
                        FamilyState* state) {
  if (key == "poll") {
    poll(value, where, &state->poll);
  } else if (key == "time") {
    time(value, where, &state->time);
  } else if (key == "audit") {
    audit(value, where, &state->audit);
  } else if (key == "prefs") {
    prefs(value, where, &state->prefs);
  } else if (key == "hostinfo") {
    hostinfo(value, where, &state->hostinfo);
  } else {
    // Any other key goes back to the caller as false, so the general state reader can handle it or
    // report it.
    return false;
  }
  return true;
}

}  // namespace agentsim
