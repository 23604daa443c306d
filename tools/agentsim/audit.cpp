// The audit answers: information and its cookie (event 0x4124), control (0x4125), lists (0x4127)
// and offline jobs (0x412E).
#include "tools/agentsim/families.h"
#include "tools/agentsim/request_read.h"

namespace agentsim {

using namespace request_read;

namespace {

constexpr uint32_t kJobStart = 0;
constexpr uint32_t kJobStatus = 1;

}  // namespace

// The agent's cookie and audit text; the cookie then moves on by one, so a caller sees the
// exchange. The cookie sent is in the record.
Reply handle_audit_info(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  AuditState& audit = state.model.families.audit;
  TaggedWriter reply;
  reply.add_long("cook", audit.cookie++);
  reply.add_text("msgc", audit.text);
  return ok(reply);
}

// Keeps the last action and threshold.
Reply handle_audit_control(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  AuditState& audit = state.model.families.audit;
  audit.action = get_long(r, "actn");
  audit.threshold = get_long(r, "thrs");
  return status_only(0);
}

// The scenario's list for the selector; without one the request block comes back; without either
// there is no "arsp".
Reply handle_audit_list(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const AuditState& audit = state.model.families.audit;
  TaggedWriter reply;
  const auto list = audit.lists.find(get_long(r, "what"));
  if (list != audit.lists.end()) {
    reply.add("arsp", "data", list->second.data(), list->second.size());
  } else if (const std::optional<std::string> block = get_bytes(r, "areq")) {
    reply.add("arsp", "data", block->data(), block->size());
  }
  return ok(reply);
}

// "what" 0 starts a job with the scenario's pending count and answers its "auid"; "what" 1 answers
// the job's pending count and lowers it by one (never below 0). An unknown job gets
// `unknown_job_status`.
Reply handle_audit_job(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  AuditState& audit = state.model.families.audit;
  TaggedWriter reply;
  const uint32_t what = get_long(r, "what");
  if (what == kJobStart) {
    const AuditJob job{audit.next_job++, audit.job_pending};
    audit.jobs.push_back(job);
    reply.add_long("auid", job.auid);
    return ok(reply);
  }
  if (what != kJobStatus) return status_only(audit.unknown_job_status);
  const uint32_t auid = get_long(r, "auid");
  for (AuditJob& job : audit.jobs) {
    if (job.auid != auid) continue;
    reply.add_long("pend", static_cast<uint32_t>(job.pending));
    if (job.pending > 0) --job.pending;
    return ok(reply);
  }
  return status_only(audit.unknown_job_status);
}

}  // namespace agentsim
