// orvexctl against agentsim: the verbs, their JSON output and their exit codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

struct ToolRun {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Runs orvexctl with `args` to its end; its standard output line by line.
ToolRun orvexctl(const TestRoot& root, const std::vector<std::string>& args) {
  test::ChildProcess process;
  std::vector<std::string> argv = {ORVEX_ORVEXCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  ToolRun run;
  if (!process.start(argv, root.environment(), &error)) {
    ADD_FAILURE() << error;
    return run;
  }
  process.close_stdin();
  while (auto line = process.read_line(kStartBound)) run.lines.push_back(*line);
  run.exit_code = process.wait(kStopBound).value_or(-1);
  return run;
}

json only_json_line(const ToolRun& run) {
  if (run.lines.size() != 1) {
    ADD_FAILURE() << "expected one line of JSON, got " << run.lines.size();
    return json::object();
  }
  return json::parse(run.lines[0]);
}

using DesktopOrvexctl = LaneTest;

TEST_P(DesktopOrvexctl, VerbsReachTheAgent) {
  ASSERT_TRUE(start_agent({{"version", {"0x00020001", "0x00000007"}}}));

  const ToolRun version = orvexctl(*root_, {"--json", "version"});
  EXPECT_EQ(version.exit_code, 0);
  const json v = only_json_line(version);
  EXPECT_EQ(v["status"], 0);
  EXPECT_EQ(v["status_name"], "OK");
  EXPECT_EQ(v["first"], "0x00020001");
  EXPECT_EQ(v["second"], "0x00000007");
  EXPECT_EQ(v["library"], 2);

  EXPECT_EQ(orvexctl(*root_, {"probe"}).exit_code, 0);
  EXPECT_EQ(orvexctl(*root_, {"post", "hello from orvexctl"}).exit_code, 0);

  const ToolRun request = orvexctl(*root_, {"--json", "request", "0a0b0c"});
  EXPECT_EQ(request.exit_code, 0);
  const json r = only_json_line(request);
  EXPECT_EQ(r["head"], "53494d52" + std::string(40, '0') + "03000000");
  EXPECT_EQ(r["length"], 3);
  EXPECT_EQ(r["data"], "0a0b0c");

  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["op"], 10);
  EXPECT_EQ(requests[0]["length"], 0);
  EXPECT_EQ(requests[1]["op"], 10);
  EXPECT_EQ(requests[1]["length"], 12);
  EXPECT_EQ(requests[2]["text"], "hello from orvexctl");
  EXPECT_EQ(requests[3]["op"], 400);
}

TEST_P(DesktopOrvexctl, FailuresAndMisuseShowInTheExitCode) {
  // No agent yet: the status and its name, exit code 1.
  const ToolRun unreachable = orvexctl(*root_, {"--json", "probe"});
  EXPECT_EQ(unreachable.exit_code, 1);
  const json u = only_json_line(unreachable);
  EXPECT_EQ(u["status"], AGENT_UNREACHABLE);
  EXPECT_EQ(u["status_name"], "AGENT_UNREACHABLE");

  // The agent's own status is passed on under the name AGENT_STATUS.
  ASSERT_TRUE(start_agent({{"ops", {{"11", {{"status", 17}}}}}}));
  const ToolRun refused = orvexctl(*root_, {"--json", "post", "x"});
  EXPECT_EQ(refused.exit_code, 1);
  const json p = only_json_line(refused);
  EXPECT_EQ(p["status"], 17);
  EXPECT_EQ(p["status_name"], "AGENT_STATUS");

  // Usage errors: exit code 2, nothing sent.
  EXPECT_EQ(orvexctl(*root_, {"no-such-verb"}).exit_code, 2);
  EXPECT_EQ(orvexctl(*root_, {"post"}).exit_code, 2);
  EXPECT_EQ(orvexctl(*root_, {"request", "0x"}).exit_code, 2);
  EXPECT_EQ(orvexctl(*root_, {"help"}).exit_code, 0);
  EXPECT_EQ(agent_->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopOrvexctl, ::testing::Values(kDesktopLanes[0]), lane_name);

}  // namespace
}  // namespace orvex::e2e
