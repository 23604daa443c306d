// The agent's side of every channel object: readiness events, the window, the pipes and the
// shared-memory basket, each served by its own threads and all answered by one Agent.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "tools/agentsim/agent.h"
#include "tools/agentsim/scenario.h"

namespace agentsim {

// The session suffix the library puts on names when no service pipe exists: the terminal-session
// id from WTSAPI32 as "%ld", or empty where that query fails (as on the POSIX stand-in).
std::string session_suffix();

class Servers {
 public:
  Servers(const Scenario& scenario, Agent& agent);
  ~Servers();
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // Creates every object the scenario asks for, then signals readiness. False with a reason
  // when an object cannot be created (everything made so far is removed again by stop()).
  bool start(std::string* error);
  // Withdraws readiness, stops the servers and removes every object. Idempotent.
  void stop();

  const std::string& suffix() const { return suffix_; }

 private:
  bool start_shared_memory(std::string* error);
  void serve_shared_memory();
  bool start_pipe(const std::string& name, std::string* error);
  void serve_pipe(orvex::host::PipeServer& server);
  void answer_pipe(orvex::host::PipeConnection& connection, std::vector<uint8_t>& message);
  intptr_t answer_window(uint32_t message);

  const Scenario& scenario_;
  Agent& agent_;
  std::string suffix_;

  orvex::platform::Handle readiness_event_ = nullptr;  // service event or startup event
  std::unique_ptr<orvex::host::AgentWindow> window_;
  std::atomic<uint32_t> window_asks_{0};

  std::vector<std::unique_ptr<orvex::host::PipeServer>> pipes_;
  std::vector<std::thread> pipe_threads_;

  orvex::platform::Handle request_event_ = nullptr;
  orvex::platform::Handle reply_event_ = nullptr;
  orvex::platform::Handle mapping_ = nullptr;
  void* basket_ = nullptr;
  std::thread basket_thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace agentsim
