// POSIX stand-in: the agent's side of the channel objects. (Placeholder.)
#include "platform/host.h"

namespace orvex::host {

bool prepare_runtime(std::string* error) {
  if (error) *error = "not built yet";
  return false;
}

std::unique_ptr<PipeServer> PipeServer::listen(const std::string&, std::string* error) {
  if (error) *error = "not built yet";
  return nullptr;
}

std::unique_ptr<AgentWindow> AgentWindow::create(const std::string&, const std::string&,
                                                 WindowHandler, std::string* error) {
  if (error) *error = "not built yet";
  return nullptr;
}

}  // namespace orvex::host
