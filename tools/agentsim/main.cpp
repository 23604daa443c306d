// agentsim: a stand-in for the agent Meterlink, for tests, demos and application developers.
// Serves the channel objects of one agent, answers every request from a scenario, records what it
// received, and runs until its standard input ends or it is interrupted.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

#include "platform/host.h"
#include "tools/agentsim/agent.h"
#include "tools/agentsim/record.h"
#include "tools/agentsim/scenario.h"
#include "tools/agentsim/server.h"

#ifndef ORVEX_PACKAGE_VERSION
#define ORVEX_PACKAGE_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage: agentsim [options]\n"
    "  --mode desktop|service   which agent to be (default: desktop, or the scenario's)\n"
    "  --scenario FILE          JSON scenario (see docs/agentsim.md)\n"
    "  --record FILE            append one JSON line per request received\n"
    "  --suffix TEXT|auto       desktop names' session suffix; auto (default) takes the\n"
    "                           terminal-session id as the library does; \"\" for none\n"
    "  --verbose                log every request, decoded, to stderr\n"
    "  --ignore-stdin           run until interrupted, not until standard input ends\n"
    "  --version                print the package version\n"
    "Prints \"agentsim ready\" once every object is up; stops at the end of standard input,\n"
    "on Ctrl-C or SIGTERM, and removes its objects.\n";

// Set once, by whichever of the stop sources comes first.
class StopLatch {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Never destroyed: the detached stdin reader may still set it while the process exits.
StopLatch& g_stop = *new StopLatch;

// The reader stays blocked in its read when another source stops us; the process ends anyway.
void watch_stdin() {
  std::thread([] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    g_stop.set();
  }).detach();
}

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD) {
  g_stop.set();
  return TRUE;
}

void watch_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}
#else
// SIGINT and SIGTERM are blocked in every thread (the mask is inherited) and taken by sigwait in
// one; a client that hangs up must not kill us with SIGPIPE.
void watch_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  static sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([] {
    int signal = 0;
    sigwait(&set, &signal);
    g_stop.set();
  }).detach();
}
#endif

struct Options {
  std::string scenario;
  std::string record;
  std::string mode;
  std::string suffix;
  bool suffix_given = false;
  bool verbose = false;
  bool ignore_stdin = false;
};

// 0: go on; otherwise the exit code.
int parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string problem;
    // An option's value: the next word. `what` names it in the message when it is missing.
    auto value = [&](std::string* out, const char* what) {
      if (i + 1 >= argc) {
        problem = arg + " needs a value (" + arg + " " + what + ")";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "--version") {
      std::printf("agentsim %s\n", ORVEX_PACKAGE_VERSION);
      return -1;
    } else if (arg == "--scenario") {
      value(&o->scenario, "FILE");
    } else if (arg == "--record") {
      value(&o->record, "FILE");
    } else if (arg == "--mode") {
      value(&o->mode, "desktop|service");
    } else if (arg == "--suffix") {
      o->suffix_given = value(&o->suffix, "TEXT|auto");
    } else if (arg == "--verbose") {
      o->verbose = true;
    } else if (arg == "--ignore-stdin") {
      o->ignore_stdin = true;
    } else if (!arg.empty() && arg[0] == '-') {
      problem = "unknown option " + arg;
    } else {
      problem = "unexpected argument \"" + arg + "\" (agentsim takes options only)";
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "agentsim: %s\n%s", problem.c_str(), kUsage);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int code = parse(argc, argv, &options); code != 0) return code < 0 ? 0 : code;

  agentsim::Scenario scenario;
  std::string error;
  if (!options.scenario.empty() && !agentsim::load_scenario(options.scenario, &scenario, &error)) {
    std::fprintf(stderr, "agentsim: %s\n", error.c_str());
    return 2;
  }
  if (!options.mode.empty() && !agentsim::parse_mode(options.mode, &scenario.mode)) {
    std::fprintf(stderr, "agentsim: --mode takes desktop or service\n");
    return 2;
  }
  if (options.suffix_given) scenario.suffix = options.suffix;

  // Before any thread starts, so that every thread inherits the signal mask.
  watch_signals();

  if (!orvex::host::prepare_runtime(&error)) {
    std::fprintf(stderr, "agentsim: %s\n", error.c_str());
    return 1;
  }
  agentsim::Recorder recorder;
  if (!options.record.empty() && !recorder.open(options.record, &error)) {
    std::fprintf(stderr, "agentsim: %s\n", error.c_str());
    return 1;
  }
  agentsim::Agent agent(scenario, options.record.empty() ? nullptr : &recorder, options.verbose);
  agentsim::Servers servers(scenario, agent);
  servers.on_vanish([] { g_stop.set(); });
  if (!servers.start(&error)) {
    std::fprintf(stderr, "agentsim: %s\n", error.c_str());
    return 1;
  }
  if (options.verbose) {
    std::fprintf(stderr, "agentsim: %s agent up, name suffix \"%s\"\n",
                 scenario.mode == agentsim::Mode::kService ? "service" : "desktop",
                 servers.suffix().c_str());
  }
  std::fputs("agentsim ready\n", stdout);
  std::fflush(stdout);

  if (!options.ignore_stdin) watch_stdin();
  g_stop.wait();
  servers.stop();
  if (options.verbose) std::fputs("agentsim: stopped\n", stderr);
  return 0;
}
