// The record of what the agent received: one JSON line per request, appended to a file, so that
// tests and scripts can check what a client sent.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "tools/agentsim/agent.h"

namespace agentsim {

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool open(const std::string& path, std::string* error);
  // Appends the request's line and flushes it, before the reply goes out.
  void write(const Request& request, const Outgoing& reply);
  // A readiness ask of the agent window: channel "window", the ask's number and the answer.
  void write_window(uint32_t sequence, uint32_t ask, int64_t answer);

 private:
  void put(const std::string& line);

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace agentsim
