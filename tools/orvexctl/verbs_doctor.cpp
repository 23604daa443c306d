// orvexctl doctor: why the agent can or cannot be reached, step by step.
//
// It walks the road the library takes to find the agent (runtime root, service event, startup
// event and window, pipe, shared-memory objects and mutex), through the same platform call table,
// and names the first thing that stops a client, with what to do about it. Every wait is bounded:
// a client waits for the agent without a time limit, the doctor must not.
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/runtime.h"
#endif

#include "agentlink/agentlink.h"
#include "orvex/orvex.h"
#include "platform/platform.h"
#include "tools/orvexctl/cli.h"

namespace orvexctl {

namespace {

using orvex::platform::Handle;
using orvex::platform::sys;

// How long the doctor waits where a client would wait for ever.
constexpr uint32_t kBusyWaitMs = 2000;

// A cause: what stops a client, why, and what to do about it.
struct Cause {
  const char* id;
  std::string why;
  std::string advice;
};

// Runs the checks in a fixed order; each check appends to checks_ and causes_ and sets the flags
// that conclude() reads. A single object serves a single run.
class Doctor {
 public:
  // Only a reference is kept, so the context must outlive the Doctor; verb_doctor makes a
  // temporary for one run().
  explicit Doctor(Context& c) : c_(c) {}

  // Returns 0 only when the probe succeeds; otherwise a status such as AGENT_UNREACHABLE or
  // AGENT_NOT_ANSWERING.
  int32_t run();

 private:
  // One step's outcome: "ok", "absent" (normal for some setups) or "problem".
  void check(const char* step, const char* result, const std::string& detail) {
    // Any result other than "ok" or "absent" gets "[FAIL]". The marks are padded to six characters
    // so that the details line up.
    const std::string mark = std::string(result) == "ok"       ? "[ok]  "
                             : std::string(result) == "absent" ? "[--]  "
                                                               : "[FAIL]";
    c_.say("  " + mark + " " + step + ": " + detail);
    // The same step also goes into the JSON array, which is emitted as the "checks" field by
    // conclude() or by the early exit in run().
    checks_.push_back({{"check", step}, {"result", result}, {"detail", detail}});
  }
  // The first cause found is the one reported; later ones are kept as further findings.
  void found(Cause cause) { causes_.push_back(std::move(cause)); }

  // Returns false only when the runtime root itself is missing or untrusted, and then run() goes
  // no further. On Windows it always returns true.
  bool check_root();
  void check_service();
  void check_desktop();
  void check_pipe();
  void check_shared_memory();
  int32_t conclude();

  Context& c_;
  // An ordered array keeps the checks in the order they ran.
  nlohmann::ordered_json checks_ = nlohmann::ordered_json::array();
  std::vector<Cause> causes_;
  bool service_waiting_ = false;  // the service event exists but is not set
  bool startup_waiting_ = false;  // the startup event exists but is not set
  // True when the startup event could be opened at all, whether or not it is set.
  bool startup_event_ = false;
  bool window_ = false;
  // The values used are 1 (no handshake), 0 (answered ready), AGENT_NOT_ANSWERING, and
  // AGENT_UNREACHABLE (a startup event but no window).
  int32_t window_status_ = 1;  // what the readiness handshake gives (1: no handshake)
  bool pipe_ = false;
  bool shared_memory_ = false;
  // Set when the pipe or the mutex stays busy past kBusyWaitMs. conclude() then counts the agent
  // as blocked and does not probe.
  bool busy_ = false;
};

// Fills a zeroed buffer of kObjectNameSize and returns it as a string up to its first NUL.
std::string object_name(const char* base, bool with_container) {
  char name[orvex::kObjectNameSize] = {};
  orvex::agent_object_name(name, base, with_container);
  return name;
}

// Three known errors get words. Any other code, say 123, gives "failed with error 123".
std::string error_text(uint32_t error) {
  switch (error) {
    case orvex::platform::kErrorFileNotFound:
      return "does not exist";
    case orvex::platform::kErrorAccessDenied:
      return "access denied";
    case orvex::platform::kErrorPipeBusy:
      return "busy";
    default:
      return "failed with error " + std::to_string(error);
  }
}

#ifndef _WIN32
// Keeps the permission, setuid, setgid and sticky bits as four octal digits. For example, a folder
// of mode 040755 prints "0755" and a sticky 041777 prints "1777". Eight characters hold the four
// digits and the NUL.
std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}
#endif

// The checks run in this order: existence, type, owner, group/other write bits, the parent folder,
// then the three subfolders. Each failing root check records exactly one cause before it returns
// false.
bool Doctor::check_root() {
#ifdef _WIN32
  check("runtime root", "ok", "none on Windows: the agent's objects live in the session namespace");
  return true;
#else
  namespace posix = orvex::platform::posix;
  const std::string root = posix::runtime_root();
  // The environment is read only to say where the root came from in messages; the path itself
  // comes from runtime_root().
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string from = xdg != nullptr && *xdg != '\0'
                               ? "$XDG_RUNTIME_DIR/orvex"
                               : "/tmp/orvex-<uid>, as XDG_RUNTIME_DIR is not set";
  c_.field("root", root);
  struct stat st {};
  // lstat does not follow a link, so a symbolic link at the root fails the S_ISDIR test below
  // rather than being followed.
  if (lstat(root.c_str(), &st) != 0) {
    const int err = errno;
    // A missing path or a non-folder on the way counts as "no-root". Any other errno, such as
    // EACCES, is reported as access-denied.
    if (err == ENOENT || err == ENOTDIR) {
      check("runtime root", "problem", root + " (" + from + ") does not exist");
      found({"no-root",
             "The runtime root " + root +
                 " does not exist: no agent has made its objects where this program looks.",
             "Start the agent (or agentsim) with the same XDG_RUNTIME_DIR as this program" +
                 std::string(xdg != nullptr && *xdg != '\0'
                                 ? " (XDG_RUNTIME_DIR=" + std::string(xdg) + ")"
                                 : " (XDG_RUNTIME_DIR unset)") +
                 "."});
    } else {
      check("runtime root", "problem", root + ": " + std::strerror(err));
      found({"access-denied",
             "The runtime root " + root + " cannot be read: " + std::strerror(err) + ".",
             "Give this user access to " + root + ", or run as the agent's user."});
    }
    return false;
  }
  const uid_t me = geteuid();
  if (!S_ISDIR(st.st_mode)) {
    check("runtime root", "problem", root + " is not a folder (a link or a file)");
    found({"unsafe-root",
           "The runtime root " + root +
               " is not a plain folder: the library counts every object in it as absent.",
           "Remove " + root + " and restart the agent, which makes it again."});
    return false;
  }
  // The owner must be the effective user or uid 0; any other uid is refused.
  if (st.st_uid != me && st.st_uid != 0) {
    check("runtime root", "problem",
          root + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
              std::to_string(me) + ")");
    found({"unsafe-root",
           "The runtime root " + root + " belongs to another user (uid " +
               std::to_string(st.st_uid) +
               "): the library trusts only a root of its own user or root, so every object in "
               "it counts as absent.",
           "Run the agent and this program as the same user, or point XDG_RUNTIME_DIR at a "
           "folder of your own."});
    return false;
  }
  // For example, mode 0775 is reported as writable by "its group" and 0777 by "others", because
  // S_IWOTH is tested first.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    check("runtime root", "problem",
          root + " is writable by " +
              ((st.st_mode & S_IWOTH) != 0 ? std::string("others") : std::string("its group")) +
              " (mode " + octal_mode(st.st_mode) + ")");
    found({"unsafe-root",
           "The runtime root " + root + " (mode " + octal_mode(st.st_mode) +
               ") can be written by other users, who could plant a false agent there: the "
               "library counts every object in it as absent.",
           "chmod 700 " + root + " (or let the agent make it afresh), then restart the agent."});
    return false;
  }
  // The folder R is in: another user who may rename entries there could put a root of its own
  // in R's place.
  const std::string parent_path = root.substr(0, root.rfind('/'));
  struct stat parent {};
  // If the parent cannot be stat'ed, this check is skipped and the root still passes. Trust is
  // decided by parent_trusted.
  if (stat((root + "/..").c_str(), &parent) == 0 && !posix::parent_trusted(parent)) {
    // A foreign owner explains the distrust; otherwise the detail reports it as writable by others
    // without the sticky bit.
    const bool foreign = parent.st_uid != me && parent.st_uid != 0;
    const std::string detail =
        foreign ? parent_path + " belongs to uid " + std::to_string(parent.st_uid)
                : parent_path + " is writable by other users without the sticky bit (mode " +
                      octal_mode(parent.st_mode) + ")";
    check("runtime root", "problem", detail);
    found({"unsafe-parent",
           "The runtime root " + root + " is in a folder where another user could replace it (" +
               detail + "): the library counts every object in it as absent.",
           "Point XDG_RUNTIME_DIR at a folder of your own (mode 700), or give " + parent_path +
               " the sticky bit (chmod +t), then restart the agent."});
    return false;
  }
  check("runtime root", "ok", root + " (" + from + "): yours, no one else can write to it");

  // Its folders: objects (events, mutex, mapping), pipes, the agent window.
  bool any = false;
  for (const posix::Folder folder :
       {posix::Folder::kObjects, posix::Folder::kPipes, posix::Folder::kWindows}) {
    const std::string path = root + "/" + posix::folder_name(folder);
    const std::string step = std::string("folder ") + posix::folder_name(folder);
    struct stat fst {};
    if (lstat(path.c_str(), &fst) != 0) {
      check(step.c_str(), "absent", path + " does not exist");
      continue;
    }
    any = true;
    // The detail names the first reason found, in this order: not a folder, then foreign owner,
    // then writable by others.
    if (!posix::folder_trusted(fst)) {
      const bool foreign = fst.st_uid != me && fst.st_uid != 0;
      const std::string detail =
          !S_ISDIR(fst.st_mode) ? path + " is not a plain folder"
          : foreign             ? path + " belongs to uid " + std::to_string(fst.st_uid)
                    : path + " is writable by other users (mode " + octal_mode(fst.st_mode) + ")";
      check(step.c_str(), "problem", detail);
      found({"wrong-permissions",
             "The agent's folder " + path + " has the wrong owner or permissions (" + detail +
                 "): the library counts every object in it as absent.",
             "Make " + path +
                 " a folder of this user with mode 700 (chmod 700, chown), or "
                 "remove it and restart the agent."});
      continue;
    }
    // Read and search rights are both needed to find and open objects inside the folder; access()
    // checks them for the real user.
    if (access(path.c_str(), R_OK | X_OK) != 0) {
      check(step.c_str(), "problem",
            path + ": " + std::strerror(errno) + " (mode " + octal_mode(fst.st_mode) + ")");
      found({"wrong-permissions",
             "This user may not enter the agent's folder " + path + " (mode " +
                 octal_mode(fst.st_mode) + "): opening the agent's objects is denied.",
             "chmod 700 " + path + ", or run as the agent's user."});
      continue;
    }
    check(step.c_str(), "ok", path);
  }
  // With no subfolder at all, a "no-agent" cause is recorded, but true is still returned so the
  // platform checks run and can add their findings.
  if (!any) {
    found({"no-agent",
           "The runtime root " + root +
               " exists but holds none of an agent's objects: no agent "
               "runs for it now.",
           "Start the agent (or agentsim) with XDG_RUNTIME_DIR as this program has it."});
  }
  return true;
#endif
}

void Doctor::check_service() {
  // From kVersionGlobalService onward the service event is looked up under the "Global\\" prefix;
  // below it, under the bare name.
  const bool global = orvex::platform_version() >= orvex::kVersionGlobalService;
  const char* name = global ? "Global\\OrvexService" : "OrvexService";
  // Synchronize access is enough to sample the event's state.
  Handle event = sys.OpenEventA(orvex::platform::kSynchronize, 0, name);
  if (event == nullptr) {
    const uint32_t error = sys.GetLastError();
    // Only access denied counts as a problem. Any other failure means no service agent, which is
    // reported as absent with no cause.
    if (error == orvex::platform::kErrorAccessDenied) {
      check("service agent", "problem", std::string("event \"") + name + "\": access denied");
      found({"access-denied",
             std::string("The service agent's event \"") + name +
                 "\" may not be opened by this user.",
             "Run this program as a user the service admits, or ask for the service's access "
             "rights to be fixed."});
    } else {
      check("service agent", "absent", std::string("no event \"") + name + "\": no service agent");
    }
    return;
  }
  // A zero timeout only samples whether the event is set and never blocks. The handle is closed
  // before the result is used.
  const uint32_t state = sys.WaitForSingleObject(event, 0);
  sys.CloseHandle(event);
  if (state == orvex::platform::kWaitObject0) {
    check("service agent", "ok", std::string("event \"") + name + "\" set: the service is ready");
  } else {
    service_waiting_ = true;
    check("service agent", "problem",
          std::string("event \"") + name + "\" exists but is not set: the service is starting");
    found({"agent-starting",
           "A service agent is starting (its event is not set yet); clients wait for it without "
           "a time limit.",
           "Wait for the service to finish starting; if it never does, restart it."});
  }
}

void Doctor::check_desktop() {
  Handle startup = sys.OpenEventA(orvex::platform::kSynchronize, 0, "OrvexStartupEvent");
  if (startup != nullptr) {
    startup_event_ = true;
    const uint32_t state = sys.WaitForSingleObject(startup, 0);
    sys.CloseHandle(startup);
    if (state == orvex::platform::kWaitObject0) {
      check("startup event", "ok",
            "\"OrvexStartupEvent\" set: clients do the readiness handshake with the window");
    } else {
      startup_waiting_ = true;
      check("startup event", "problem",
            "\"OrvexStartupEvent\" exists but is not set: the desktop agent is starting");
      found({"agent-starting",
             "The desktop agent is starting (its startup event is not set yet); clients wait for "
             "it without a time limit.",
             "Wait for the agent to finish starting; if it never does, end and restart it."});
    }
  } else {
    check("startup event", "absent", "no \"OrvexStartupEvent\": no desktop agent starting up");
  }

  // The window is looked up whether or not a startup event exists.
  Handle window = sys.FindWindowA(orvex::kWindowClass, orvex::kWindowTitle);
  window_ = window != nullptr;
  if (!window_) {
    // A missing window is a problem only when a startup event exists. In that case the status is
    // set to AGENT_UNREACHABLE, and conclude() adds a cause if nothing else was found.
    check("agent window", startup_event_ ? "problem" : "absent",
          "no window of class \"Vantaur32\" titled \"Meterlink\"");
    if (startup_event_) window_status_ = AGENT_UNREACHABLE;
    return;
  }
  // Without a startup event, or while it is unset, no handshake is made; window_status_ stays 1
  // and the window is only reported as found.
  if (!startup_event_ || startup_waiting_) {
    check("agent window", "ok", "found (asked only during the readiness handshake)");
    return;
  }
  // The handshake a client does while the startup event stays: one readiness message.
  const intptr_t answer = sys.SendMessageA(window, orvex::kReadyMessage, 0, 0);
  char text[32];
  // Shows the low 32 bits as eight hex digits, so a negative 64-bit answer is cut to its low half.
  std::snprintf(text, sizeof text, "0x%08llX",
                static_cast<unsigned long long>(static_cast<uint64_t>(answer) & 0xFFFFFFFFull));
  // There are three outcomes. 0 means refused. Bits 16 to 31 equal to kReadyMark (the shift by 16
  // and the 0xFFFF mask pick them out) mean ready. Any other non-zero answer means "not yet".
  if (answer == 0) {
    window_status_ = AGENT_NOT_ANSWERING;
    check("agent window", "problem", "refuses the readiness message (answer 0)");
    found({"window-refusing",
           "The agent's window refuses the readiness message (it answers 0): clients get "
           "AGENT_NOT_ANSWERING (-101) before they try any channel.",
           "The agent is shutting down or cannot serve this session: restart the agent; if it "
           "keeps refusing, see its log."});
  } else if (((static_cast<uint64_t>(answer) >> 16) & 0xFFFF) == orvex::kReadyMark) {
    window_status_ = 0;
    check("agent window", "ok", std::string("answers ready (") + text + ")");
  } else {
    window_status_ = AGENT_NOT_ANSWERING;
    check("agent window", "problem", std::string("answers \"not yet\" (") + text + ")");
    found({"window-not-ready",
           std::string("The agent's window answers \"not yet\" (") + text +
               ") to the readiness message: clients ask again every 500 ms for as long as it "
               "does.",
           "Wait for the agent to become ready; if it never does, restart it."});
  }
}

void Doctor::check_pipe() {
  const std::string name = object_name("\\\\.\\pipe\\OrvexPipe", true);
  const std::string step = "pipe";
  // The pipe is opened read/write, without sharing, and only if it exists. Both null and -1 count
  // as failure.
  Handle pipe =
      sys.CreateFileA(name.c_str(), orvex::platform::kGenericRead | orvex::platform::kGenericWrite,
                      0, nullptr, orvex::platform::kOpenExisting, 0, nullptr);
  if (pipe != nullptr && pipe != reinterpret_cast<Handle>(static_cast<intptr_t>(-1))) {
    sys.CloseHandle(pipe);
    pipe_ = true;
    check(step.c_str(), "ok", "\"" + name + "\" opens");
    return;
  }
  const uint32_t error = sys.GetLastError();
  // On a busy pipe, a successful wait sets pipe_ without opening the pipe again.
  if (error == orvex::platform::kErrorPipeBusy) {
    // Every instance is serving someone: a client waits; the doctor waits a little.
    if (sys.WaitNamedPipeA(name.c_str(), kBusyWaitMs)) {
      pipe_ = true;
      check(step.c_str(), "ok", "\"" + name + "\" was busy, then free");
    } else {
      busy_ = true;
      check(step.c_str(), "problem",
            "\"" + name + "\" stayed busy for " + std::to_string(kBusyWaitMs) + " ms");
      found({"agent-busy",
             "Every instance of the agent's pipe stayed busy for " + std::to_string(kBusyWaitMs) +
                 " ms: the agent is overloaded or stuck in a request.",
             "Wait and try again; if it stays busy, look for a client that hangs, or restart "
             "the agent."});
    }
    return;
  }
  if (error == orvex::platform::kErrorAccessDenied) {
    check(step.c_str(), "problem", "\"" + name + "\": access denied");
    found({"access-denied",
           "The agent's pipe \"" + name +
               "\" exists but this user may not open it; clients fall back to shared memory, "
               "which needs the agent window.",
           "Run this program as the agent's user, or fix the pipe's permissions (on POSIX: the "
           "socket under the runtime root's pipe folder)."});
    return;
  }
  // Any error other than busy or access denied means no pipe, reported as absent with no cause.
  check(step.c_str(), "absent", "\"" + name + "\" " + error_text(error));
}

void Doctor::check_shared_memory() {
  const std::string request = object_name("OrvexBasketEvent", false);
  const std::string reply = object_name("OrvexResultEvent", false);
  // The request event is opened with modify-state rights and the reply event with all access. Each
  // error is read right after its own open, before another call can change it.
  Handle request_event = sys.OpenEventA(orvex::platform::kEventModifyState, 0, request.c_str());
  const uint32_t request_error = request_event == nullptr ? sys.GetLastError() : 0;
  Handle reply_event = sys.OpenEventA(orvex::platform::kEventAllAccess, 0, reply.c_str());
  const uint32_t reply_error = reply_event == nullptr ? sys.GetLastError() : 0;
  // The handles are closed at once, because only their existence and access are being tested.
  if (request_event != nullptr) sys.CloseHandle(request_event);
  if (reply_event != nullptr) sys.CloseHandle(reply_event);
  // The detail names the request event when it failed, else the reply event. The result is
  // "problem" when either open was denied.
  if (request_event == nullptr || reply_event == nullptr) {
    const bool denied = request_error == orvex::platform::kErrorAccessDenied ||
                        reply_error == orvex::platform::kErrorAccessDenied;
    const std::string missing = request_event == nullptr ? request : reply;
    const uint32_t error = request_event == nullptr ? request_error : reply_error;
    check("shared memory", denied ? "problem" : "absent",
          "event \"" + missing + "\" " + error_text(error));
    if (denied) {
      found({"access-denied",
             "The agent's shared-memory events exist but this user may not open them.",
             "Run this program as the agent's user, or fix the objects' permissions."});
    }
    return;
  }
  shared_memory_ = true;
  check("shared memory", "ok", "events \"" + request + "\" and \"" + reply + "\" open");

  // A transaction holds "OrvexMutex" from its request to its reply.
  Handle mutex = sys.CreateMutexA(nullptr, 0, "OrvexMutex");
  if (mutex == nullptr) {
    check("mutex", "problem", "\"OrvexMutex\" " + error_text(sys.GetLastError()));
    return;
  }
  const uint32_t state = sys.WaitForSingleObject(mutex, kBusyWaitMs);
  if (state == orvex::platform::kWaitTimeout) {
    busy_ = true;
    check("mutex", "problem",
          "\"OrvexMutex\" stayed taken for " + std::to_string(kBusyWaitMs) + " ms");
    found({"agent-busy",
           "Another process has held \"OrvexMutex\" for over " + std::to_string(kBusyWaitMs) +
               " ms: a shared-memory transaction is under way or hangs (the agent does not "
               "answer it).",
           "Wait and try again; if it stays taken, end the client that hangs or restart the "
           "agent."});
  } else {
    // The mutex is released only if the wait acquired it; an abandoned mutex also passes ownership
    // to this waiter.
    if (state == orvex::platform::kWaitObject0 || state == orvex::platform::kWaitAbandoned) {
      sys.ReleaseMutex(mutex);
    }
    check("mutex", "ok", "\"OrvexMutex\" free");
  }
  // The mutex handle is closed on both the busy path and the free path.
  sys.CloseHandle(mutex);
}

int32_t Doctor::conclude() {
  // What the library would do: a starting agent or a window that does not answer ready stops
  // a client before any channel; then the pipe, else shared memory when the window is there.
  const bool blocked =
      service_waiting_ || startup_waiting_ || busy_ || window_status_ == AGENT_NOT_ANSWERING;
  // The pipe is preferred. Shared memory counts as a channel only when both its events and the
  // window were found.
  const char* channel = pipe_ ? "pipe" : (window_ && shared_memory_) ? "shared memory" : nullptr;
  int32_t status = AGENT_UNREACHABLE;
  if (!blocked && channel != nullptr) {
    // Orvex_Probe runs only when nothing blocks and a channel exists, so it never waits on a
    // starting or busy agent.
    status = Orvex_Probe();
    check("probe", status == 0 ? "ok" : "problem",
          std::string("Orvex_Probe over the ") + channel + ": " + status_name(status) + " (" +
              std::to_string(status) + ")");
    c_.field("channel", channel);
    // A failed probe becomes a cause only when no earlier check found one. is_library_status
    // chooses between the "no-reply" and "agent-refused" ids.
    if (status != 0 && causes_.empty()) {
      found({is_library_status(status) ? "no-reply" : "agent-refused",
             std::string("The agent was found, but the probe failed: ") + status_meaning(status) +
                 ".",
             "See the agent's log; restart the agent if it keeps failing."});
    }
  } else if (window_status_ == AGENT_NOT_ANSWERING) {
    // With no probe made but the window not answering, that status is returned instead of
    // AGENT_UNREACHABLE.
    status = AGENT_NOT_ANSWERING;
  }
  // Whenever status is non-zero this guarantees at least one cause, so causes_.front() below is
  // valid.
  if (status != 0 && causes_.empty()) {
    if (!shared_memory_ && !pipe_ && !window_) {
      found({"no-agent", "No agent runs: none of its pipe, window or shared-memory objects exist.",
             "Start the agent (or agentsim)."});
    } else if (!pipe_ && !window_) {
      // For example, when only the shared-memory events exist.
      found({"no-channel",
             "The agent's shared-memory objects exist, but there is no pipe and no agent window: "
             "a client finds the shared-memory channel only through the window.",
             "Restart the agent, so that it makes its pipe or its window."});
    } else {
      found({"no-channel", "The agent has no channel a client can use.", "Restart the agent."});
    }
  }

  c_.field("checks", checks_);
  if (status == 0) {
    // A status of 0 comes only from a probe that had a channel, so channel is non-null here; the
    // ternary still guards it.
    c_.say("The agent can be reached" +
           std::string(channel ? std::string(" over the ") + channel : "") + ".");
    c_.field("cause", nullptr);
  } else {
    const Cause& cause = causes_.front();
    c_.say("cause: " + std::string(cause.id));
    c_.say("  " + cause.why);
    c_.say("what to do: " + cause.advice);
    c_.field("cause", cause.id);
    c_.field("explanation", cause.why);
    c_.field("advice", cause.advice);
  }
  // With status 0, every cause is listed as "also". Otherwise all causes after the first are
  // listed: three causes with status -101 give two "also" lines.
  if (causes_.size() > (status == 0 ? 0u : 1u)) {
    nlohmann::ordered_json more = nlohmann::ordered_json::array();
    for (size_t i = status == 0 ? 0 : 1; i < causes_.size(); ++i) {
      c_.say("also: " + std::string(causes_[i].id) + ": " + causes_[i].why);
      more.push_back(causes_[i].id);
    }
    c_.field("also", more);
  }
  return status;
}

// check_desktop must run before conclude(), which reads its startup and window flags.
int32_t Doctor::run() {
  c_.say("Looking for the agent as the library does, step by step:");
  // Each false return from check_root records exactly one cause first, so front() is valid and the
  // platform checks and probe are skipped.
  if (!check_root()) {
    c_.field("checks", checks_);
    const Cause& cause = causes_.front();
    c_.say("cause: " + std::string(cause.id));
    c_.say("  " + cause.why);
    c_.say("what to do: " + cause.advice);
    c_.field("cause", cause.id);
    c_.field("explanation", cause.why);
    c_.field("advice", cause.advice);
    return AGENT_UNREACHABLE;
  }
  check_service();
  check_desktop();
  check_pipe();
  check_shared_memory();
  return conclude();
}

}  // namespace

int32_t verb_doctor(Context& c) {
  return Doctor(c).run();
}

}  // namespace orvexctl
