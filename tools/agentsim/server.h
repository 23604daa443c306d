// The agent's side of every channel object: readiness events, the window, the pipes and the
// shared-memory basket, each served by its own threads and all answered by one Agent.
#pragma once

#include <atomic>
#include <functional>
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

  // Called (on the window's thread) once a vanishing window has answered: the agent is to stop.
  void on_vanish(std::function<void()> vanish) { vanish_ = std::move(vanish); }

 private:
  bool start_shared_memory(std::string* error);
  void stop_shared_memory();
  void serve_shared_memory();
  bool start_pipe(const std::string& name, std::string* error);
  void serve_pipe(orvex::host::PipeServer& server);
  void answer_pipe(orvex::host::PipeConnection& connection, std::vector<uint8_t>& message);
  intptr_t answer_window(uint32_t message);
  intptr_t vanish(uint32_t ask);

  const Scenario& scenario_;
  Agent& agent_;
  std::string suffix_;

  orvex::platform::Handle readiness_event_ = nullptr;  // service event or startup event
  std::unique_ptr<orvex::host::AgentWindow> window_;
  std::atomic<uint32_t> window_asks_{0};
  // A vanishing window's first answer, repeated to any ask that still reaches it.
  std::atomic<bool> vanished_{false};
  intptr_t vanish_answer_ = 0;
  std::function<void()> vanish_;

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
