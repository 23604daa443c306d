// The simulated agent's poll, time, audit, preference, host information and server page answers,
// and its count of program launches and quits: their state (part of the scenario's model, keys
// under "state" in docs/agentsim.md), their scenario keys and their handlers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace agentsim {

struct State;
struct Request;
struct Reply;

// What a poll (event 0x412C) answers. A value left unset is left out of the reply.
struct PollState {
  std::optional<uint32_t> isrv = 1, derr = 0, time = 0, gmto = 0, free = 0, vers = 0;
  std::optional<std::string> name = std::string("Seatvault");
  std::optional<uint32_t> keys = 0, curu = 0, maxu = 0;
  // "FULL": one value per poll request in turn, the last repeating; empty: not sent.
  std::vector<uint32_t> full = {0};
  size_t polls = 0;
};

struct TimeState {
  uint32_t diff = 0, offs = 0, last = 0;
  int32_t sync_status = 0;  // the answer to a sync request; 0 also sets diff to 0
  uint32_t syncs = 0;
};

struct AuditJob {
  uint32_t auid = 0;
  int32_t pending = 0;  // answered, then lowered by one, at each status request
};

struct AuditState {
  uint32_t cookie = 0;  // answered, then raised by one, at each information request
  std::string text;     // "msgc"
  std::optional<uint32_t> action, threshold;       // the last control request's
  std::map<uint32_t, std::vector<uint8_t>> lists;  // "arsp" per selector ("what")
  int32_t job_pending = 2;                         // a new job's pending count
  uint32_t next_job = 1;
  int32_t unknown_job_status = -1728;
  std::vector<AuditJob> jobs;
};

struct Preference {
  std::optional<uint32_t> mark;
  std::optional<std::vector<uint8_t>> data;
};

// A program that reported its launch and has not quit.
struct RunningProgram {
  std::vector<uint8_t> identity;  // 12 bytes
  std::string name, path;
};

struct FamilyState {
  PollState poll;
  TimeState time;
  AuditState audit;
  std::map<std::string, Preference> prefs;      // by the selector's four characters
  std::map<std::string, std::string> hostinfo;  // by the selector's four characters
  std::vector<std::string> pages;               // "session/selector" of each server page request
  uint32_t launches = 0, quits = 0;
  std::vector<RunningProgram> running;
};

// The scenario reader's value checks (scenario.cpp), for keys read here: each throws
// std::runtime_error naming `where` for a value of the wrong kind.
uint32_t scenario_word(const nlohmann::json& value, const std::string& where);  // -1 or 0xFFFFFFFF
int32_t scenario_status(const nlohmann::json& value, const std::string& where);
std::string scenario_text(const nlohmann::json& value, const std::string& where);
std::vector<uint8_t> scenario_hex(const nlohmann::json& value, const std::string& where);
void scenario_object(const nlohmann::json& value, const std::string& where);
[[noreturn]] void scenario_fail(const std::string& where, const std::string& what);

// Reads one of the family keys of "state" ("poll", "time", "audit", "prefs", "hostinfo");
// false for any other key. Throws std::runtime_error for a bad value, as the scenario reader does.
bool parse_family_state(const std::string& key, const nlohmann::json& value,
                        const std::string& where, FamilyState* state);

// Event handlers (rows of the event table).
Reply handle_poll(State& state, const Request& request);
Reply handle_time_info(State& state, const Request& request);
Reply handle_time_sync(State& state, const Request& request);
Reply handle_audit_info(State& state, const Request& request);
Reply handle_audit_control(State& state, const Request& request);
Reply handle_audit_list(State& state, const Request& request);
Reply handle_audit_job(State& state, const Request& request);
Reply handle_pref_data(State& state, const Request& request);
Reply handle_host_info(State& state, const Request& request);
Reply handle_server_page(State& state, const Request& request);

// Op 6 and op 7: a program launch and quit report. The record line of each carries what was
// reported and the programs running after it (see Reply::note).
Reply op_launch(State& state, const Request& request);
Reply op_quit(State& state, const Request& request);

}  // namespace agentsim
