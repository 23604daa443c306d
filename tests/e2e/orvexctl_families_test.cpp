// orvexctl's poll, time, audit, prefs, hostinfo, serverpage, launch and quit verbs against
// agentsim: what the agent received and what the tool shows, in JSON and human form.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

// exit_code stays -1 when the tool could not start or did not end within kStopBound.
struct ToolOutput {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Runs orvexctl with the root's environment and closes its stdin at once. It then reads output
// lines until read_line returns none, each read waiting up to kStartBound, and waits up to
// kStopBound for the exit.
ToolOutput run_tool(const TestRoot& root, const std::vector<std::string>& args) {
  test::ChildProcess process;
  std::vector<std::string> argv = {ORVEX_ORVEXCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  ToolOutput run;
  if (!process.start(argv, root.environment(), &error)) {
    ADD_FAILURE() << error;
    return run;
  }
  process.close_stdin();
  while (auto line = process.read_line(kStartBound)) run.lines.push_back(*line);
  run.exit_code = process.wait(kStopBound).value_or(-1);
  return run;
}

// The last line of a --json run, parsed.
json last_json(const ToolOutput& run) {
  // An empty run records a failure and returns an empty object, so the caller's checks fail on
  // missing fields instead of parsing nothing.
  if (run.lines.empty()) {
    ADD_FAILURE() << "no output";
    return json::object();
  }
  return json::parse(run.lines.back());
}

using DesktopOrvexctlFamilies = LaneTest;

TEST_P(DesktopOrvexctlFamilies, VerbsInJsonForm) {
  // The state seeds the agent's answers for each verb family. Poll's full value is the sequence 3
  // then 4, as the plain poll and the watch below read it.
  ASSERT_TRUE(start_agent({{"state",
                            {{"poll", {{"name", "vault-a"}, {"time", 99}, {"full", {3, 4}}}},
                             {"time", {{"diff", -10}, {"offs", 3600}, {"last", 5}}},
                             {"audit", {{"cookie", 5}, {"text", "auditing"}, {"job_pending", 0}}},
                             {"prefs", {{"abcd", {{"mark", 1}, {"data", "hello"}}}}},
                             {"hostinfo", {{"osvr", "Debian 12"}}}}}}));
  const json poll = last_json(run_tool(*root_, {"--json", "poll"}));
  EXPECT_EQ(poll["status"], 0);
  EXPECT_EQ(poll["name"], "vault-a");
  EXPECT_EQ(poll["time"], 99);
  EXPECT_EQ(poll["full"], 3);

  // --watch: one object per poll, the change flag where "FULL" moved.
  const ToolOutput watch = run_tool(*root_, {"--json", "poll", "--watch", "--count", "2"});
  EXPECT_EQ(watch.exit_code, 0);
  // --count 2 gives two poll objects plus a closing object, so three lines. The watch's first poll
  // already reads 4 and flags the change; the second poll is not flagged.
  ASSERT_EQ(watch.lines.size(), 3u);
  EXPECT_EQ(json::parse(watch.lines[0])["full"], 4);
  EXPECT_EQ(json::parse(watch.lines[0])["full_changed"], true);
  EXPECT_EQ(json::parse(watch.lines[1])["full_changed"], false);

  const json time = last_json(run_tool(*root_, {"--json", "time"}));
  EXPECT_EQ(time["diff"], -10);
  EXPECT_EQ(time["offs"], 3600);
  EXPECT_EQ(time["last"], 5);
  // After a sync with mode 0 the tool reports a difference of 0 rather than the seeded -10.
  const json sync = last_json(run_tool(*root_, {"--json", "time", "sync", "--mode", "0"}));
  EXPECT_EQ(sync["diff"], 0);

  EXPECT_EQ(last_json(run_tool(*root_, {"--json", "audit"}))["text"], "auditing");
  EXPECT_EQ(run_tool(*root_, {"audit", "control", "2", "7"}).exit_code, 0);
  const json list =
      last_json(run_tool(*root_, {"--json", "audit", "list", "9", "--request", "0a0b"}));
  EXPECT_EQ(list["response"], "0a0b");
  EXPECT_EQ(run_tool(*root_, {"--json", "audit", "offline", "job"}).exit_code, 0);

  const json prefs = last_json(run_tool(*root_, {"--json", "prefs", "0", "abcd"}));
  // Pref data is shown as hex and the mark as eight hex digits.
  EXPECT_EQ(prefs["data"], "68656c6c6f");
  EXPECT_EQ(prefs["mark"], "0x00000001");
  EXPECT_EQ(last_json(run_tool(*root_, {"--json", "hostinfo", "osvr"}))["text"], "Debian 12");
  EXPECT_EQ(run_tool(*root_, {"serverpage", "1", "page"}).exit_code, 0);

  const json launch = last_json(
      run_tool(*root_, {"--json", "launch", "/usr/bin/ed", "--name", "ed", "--publisher", "GNU"}));
  const json quit = last_json(run_tool(*root_, {"--json", "quit", "/usr/bin/ed"}));
  // Neither call names an identity, so the tool derives it from the path; matching identities show
  // that launch and quit name the same program.
  EXPECT_EQ(launch["identity"], quit["identity"]) << "the same program by its path";

  std::vector<int> codes;
  // Requests with a code field give that code and the rest give their op, so launch and quit show
  // as 6 and 7. The list follows the order the verbs ran, and a verb sending several requests
  // shows several entries, as the three polls and the paired hostinfo requests do.
  for (const json& r : agent_->requests()) codes.push_back(r.value("code", r["op"].get<int>()));
  const std::vector<int> expected = {0x412C, 0x412C, 0x412C, 0x4111, 0x4107, 0x4111, 0x4124,
                                     0x4125, 0x4127, 0x4127, 0x412E, 0x412E, 0x4129, 0x4129,
                                     0x4133, 0x4133, 0x4134, 6,      7};
  EXPECT_EQ(codes, expected);
  const std::vector<json> requests = agent_->requests();
  // The quit found the program that the launch had reported.
  EXPECT_EQ(requests.back()["quit"]["known"], true);
}

TEST_P(DesktopOrvexctlFamilies, HumanFormAndMisuse) {
  ASSERT_TRUE(start_agent({{"state", {{"hostinfo", {{"osvr", "Debian 12"}}}}}}));
  const ToolOutput host = run_tool(*root_, {"hostinfo", "osvr"});
  EXPECT_EQ(host.exit_code, 0);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0], "osvr: Debian 12");
  // Each misuse exits with 2 before anything is sent, which the count of two requests below
  // confirms.
  EXPECT_EQ(run_tool(*root_, {"hostinfo", "toolong"}).exit_code, 2);
  EXPECT_EQ(run_tool(*root_, {"time", "wrong"}).exit_code, 2);
  EXPECT_EQ(run_tool(*root_, {"poll", "--watch", "--count", "0"}).exit_code, 2);
  EXPECT_EQ(run_tool(*root_, {"quit"}).exit_code, 2);
  EXPECT_EQ(run_tool(*root_, {"launch", "/x", "--identity", "0102"}).exit_code, 2);
  // hostinfo asked for the length, then for the text; the misuse sent nothing.
  EXPECT_EQ(agent_->requests().size(), 2u);
}

#ifndef _WIN32
// A watch stopped by SIGINT or SIGTERM still ends its JSON: every line parses, the last is the
// closing object (naming the signal), and the process then ends by that signal.
TEST_P(DesktopOrvexctlFamilies, WatchStoppedBySignalClosesItsJson) {
  ASSERT_TRUE(start_agent({{"state", {{"poll", {{"name", "vault-a"}, {"full", {3, 4}}}}}}}));
  // SIGINT goes after one poll line and SIGTERM after two, so the closing object is checked after
  // watches of different lengths.
  const struct {
    int signal;
    const char* name;
    size_t polls_before;  // lines read before the signal goes
  } cases[] = {{SIGINT, "SIGINT", 1}, {SIGTERM, "SIGTERM", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChildProcess process;
    std::string error;
    ASSERT_TRUE(process.start({ORVEX_ORVEXCTL_PATH, "--json", "poll", "--watch"},
                              root_->environment(), &error))
        << error;
    std::vector<std::string> lines;
    while (lines.size() < c.polls_before) {
      const auto line = process.read_line(kStartBound);
      ASSERT_TRUE(line.has_value()) << "no poll line";
      lines.push_back(*line);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(process.pid()), c.signal), 0);
    // A watch that missed the signal would poll on for ever: its output is read for a bound.
    const auto give_up = std::chrono::steady_clock::now() + kStopBound;
    bool output_ended = false;
    // Reading stops when read_line returns nothing, either at end of output or after waiting out
    // the time left until give_up. Only an ended output earns a further wait for the exit;
    // otherwise the process is just checked and then killed so it is not left running.
    while (!output_ended && std::chrono::steady_clock::now() < give_up) {
      const auto line = process.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now()));
      if (line) lines.push_back(*line);
      output_ended = !line;
    }
    const std::optional<int> ended =
        process.wait(output_ended ? kStopBound : std::chrono::milliseconds(0));
    if (!ended) process.kill();
    ASSERT_TRUE(ended.has_value()) << "the watch went on after " << c.name;
    // The expected exit value is 128 plus the signal number, 130 for SIGINT's 2.
    EXPECT_EQ(*ended, 128 + c.signal);
    ASSERT_GE(lines.size(), c.polls_before + 1);
    // Every line but the last is a poll object, numbered from 1 in order.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      ASSERT_TRUE(json::accept(lines[i])) << lines[i];
      EXPECT_EQ(json::parse(lines[i])["poll"], i + 1);
    }
    ASSERT_TRUE(json::accept(lines.back())) << lines.back();
    // The closing object names the verb, a status of 0 and the signal that stopped the watch.
    const json closing = json::parse(lines.back());
    EXPECT_EQ(closing["verb"], "poll");
    EXPECT_EQ(closing["status"], 0);
    EXPECT_EQ(closing["status_name"], "OK");
    EXPECT_EQ(closing["signal"], c.name);
  }
}

// A signal that comes while a poll waits on an agent that never answers is noted, and a second
// one ends the process at once by its default action, as it would without the tool's handling.
TEST_P(DesktopOrvexctlFamilies, SecondSignalEndsAWatchStuckInAPoll) {
  // never_answer leaves the poll waiting on the agent, so both signals arrive mid-poll.
  ASSERT_TRUE(start_agent({{"hostile", "never_answer"}}));
  test::ChildProcess process;
  std::string error;
  ASSERT_TRUE(process.start({ORVEX_ORVEXCTL_PATH, "--json", "poll", "--watch"},
                            root_->environment(), &error))
      << error;
  // Waiting for the request ensures the first SIGINT lands during the blocked poll rather than
  // before it.
  ASSERT_TRUE(agent_->wait_for_request(kStartBound)) << "the poll never reached the agent";
  ASSERT_EQ(::kill(static_cast<pid_t>(process.pid()), SIGINT), 0);
  // The pause gives a process that wrongly ended on the first signal time to exit before the
  // check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(process.wait(std::chrono::milliseconds(0)).has_value())
      << "the first signal only asks the watch to stop after its poll";
  ASSERT_EQ(::kill(static_cast<pid_t>(process.pid()), SIGINT), 0);
  const std::optional<int> ended = process.wait(kStopBound);
  // A process still running after kStopBound is killed so it does not outlive the test.
  if (!ended) process.kill();
  ASSERT_TRUE(ended.has_value()) << "the second SIGINT did not end the watch";
  EXPECT_EQ(*ended, 128 + SIGINT);
}
#endif

// Only the desktop pipe lane runs these verbs.
const Lane kFamilyLanes[] = {kDesktopLanes[0]};
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopOrvexctlFamilies, ::testing::ValuesIn(kFamilyLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
