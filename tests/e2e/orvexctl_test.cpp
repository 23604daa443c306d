// orvexctl against agentsim: the verbs, their JSON output and their exit codes, and --trace.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wtsapi32.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

struct ToolRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string error;  // its standard error, when asked for
  std::string output() const {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

// While it lives, this process's standard error (which children inherit) goes to a file.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& path) : path_(path) {
    std::fflush(stderr);
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    file_ = CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, file_);
#else
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
#endif
  }
  ~StderrToFile() {
#ifdef _WIN32
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
#else
    dup2(saved_, 2);
    close(saved_);
#endif
  }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
#else
  int saved_ = -1;
#endif
};

// Runs orvexctl with `args` to its end, with `input` on its standard input; its standard output
// line by line and, with `capture_error`, its standard error. With a `launcher` (a program's path
// and its arguments), orvexctl is started through it.
ToolRun orvexctl(const TestRoot& root, const std::vector<std::string>& args,
                 const std::string& input = "", bool capture_error = false,
                 const std::vector<std::string>& launcher = {}) {
  std::unique_ptr<StderrToFile> capture;
  if (capture_error) capture = std::make_unique<StderrToFile>(root.path() / "orvexctl-stderr.txt");
  test::ChildProcess process;
  std::vector<std::string> argv = launcher;
  argv.push_back(ORVEX_ORVEXCTL_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  ToolRun run;
  if (!process.start(argv, root.environment(), &error)) {
    capture.reset();
    ADD_FAILURE() << error;
    return run;
  }
  if (!input.empty()) {
    EXPECT_TRUE(process.write_stdin(input));
  }
  process.close_stdin();
  while (auto line = process.read_line(kStartBound)) run.lines.push_back(*line);
  run.exit_code = process.wait(kStopBound).value_or(-1);
  if (capture) {
    run.error = capture->text();
    capture.reset();
  }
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

  // version: the version words (op 10) and KeyVersion (op 700); then probe, post, request.
  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["op"], 10);
  EXPECT_EQ(requests[0]["length"], 0);
  EXPECT_EQ(requests[1]["op"], 700);
  EXPECT_EQ(requests[1]["code"], 0x40FF);
  EXPECT_EQ(requests[2]["op"], 10);
  EXPECT_EQ(requests[2]["length"], 12);
  EXPECT_EQ(requests[3]["text"], "hello from orvexctl");
  EXPECT_EQ(requests[4]["op"], 400);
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

// An agent with two sessions and a little of everything else.
const char* const kAgentState = R"({"state": {
  "vers": "0x00010203", "svrs": 7,
  "options": {"flag": "0x10", "mask": "0x08"},
  "messages": {"1": {"msgs": "Licence granted", "msgc": "The server granted a licence"}},
  "lock": 41,
  "prompt": {"name": "carol", "pass": "prompted-secret"},
  "sessions": [
    {"sess": 7, "srvr": 3, "user": "alice", "host": "vault-a", "zone": "Europe/Oslo",
     "maid": "M$01AB", "flag": "0x21", "addr": "0x0A000001", "link": 2, "stat": 4, "trst": 1,
     "server_name": "Vault A"},
    {"sess": 9, "srvr": 5, "user": "bob", "host": "vault-b", "server_name": "Vault B"}
  ]
}})";

TEST_P(DesktopOrvexctl, AgentApiVerbsInHumanAndJsonForm) {
  ASSERT_TRUE(start_agent(json::parse(kAgentState)));

  const json version = only_json_line(orvexctl(*root_, {"--json", "version"}));
  EXPECT_EQ(version["version"], 0x0203);  // the low 16 bits
  EXPECT_EQ(version["servers"], 7);

  // Human form: one line per session, then the count.
  const ToolRun sessions = orvexctl(*root_, {"sessions"});
  EXPECT_EQ(sessions.exit_code, 0);
  ASSERT_EQ(sessions.lines.size(), 3u) << sessions.output();
  EXPECT_NE(sessions.lines[0].find("session 7: user \"alice\", host \"vault-a\", server 3"),
            std::string::npos)
      << sessions.lines[0];
  EXPECT_NE(sessions.lines[1].find("user \"bob\""), std::string::npos);
  EXPECT_EQ(sessions.lines[2], "2 sessions");

  const ToolRun sessions_ex = orvexctl(*root_, {"--json", "sessions", "--ex"});
  EXPECT_EQ(sessions_ex.exit_code, 0);
  const json list = only_json_line(sessions_ex)["sessions"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["index"], 1);
  EXPECT_EQ(list[0]["session"], 7);
  EXPECT_EQ(list[0]["zone"], "Europe/Oslo");
  EXPECT_EQ(list[1]["session"], 9);
  EXPECT_EQ(list[1]["srvr"], 5);

  // One session: its details (the machine identifier expanded), status, state and trust.
  const json session = only_json_line(orvexctl(*root_, {"--json", "session", "7", "--ex"}));
  EXPECT_EQ(session["status"], 0);
  EXPECT_EQ(session["user"], "alice");
  EXPECT_EQ(session["maid"], "M01AB");
  EXPECT_EQ(session["flags"], "0x00000021");
  EXPECT_EQ(session["addr"], "0x0A000001");
  EXPECT_EQ(session["link"], "0x00000002");
  EXPECT_EQ(session["state"], 4);
  EXPECT_EQ(session["trust"], 1);

  const ToolRun message = orvexctl(*root_, {"message", "1"});
  EXPECT_EQ(message.exit_code, 0);
  EXPECT_NE(message.output().find("msgs: Licence granted"), std::string::npos) << message.output();
  const json m = only_json_line(orvexctl(*root_, {"--json", "message", "1"}));
  EXPECT_EQ(m["msgc"], "The server granted a licence");

  // Options: the mask the agent gets is cut to the bits that may be set.
  const json set = only_json_line(orvexctl(*root_, {"--json", "options", "set", "0x30", "-1"}));
  EXPECT_EQ(set["mask"], "0x028001F8");
  const json options = only_json_line(orvexctl(*root_, {"--json", "options"}));
  EXPECT_EQ(options["flags"], "0x00000030");
  EXPECT_EQ(options["mask"], "0x028001F8");

  const json supported = only_json_line(orvexctl(*root_, {"--json", "supported", "9", "1234"}));
  EXPECT_EQ(supported["name"], "Vault B");
  EXPECT_EQ(supported["number"], 5);
  const json all = only_json_line(orvexctl(*root_, {"--json", "supported", "1234"}));
  EXPECT_EQ(all["name"], "Vault A");  // every session: the first server that answers

  const json remote =
      only_json_line(orvexctl(*root_, {"--json", "remote", "7", "0x01020304", "0x10000004"}));
  EXPECT_EQ(remote["word"], "0x01020304");  // the leading word in host order
  EXPECT_EQ(remote["record"].get<std::string>().substr(8), "0003000007" + hex("Vault A"));

  const json by_index =
      only_json_line(orvexctl(*root_, {"--json", "remote", "--index", "7", "2", "0x10000004"}));
  EXPECT_EQ(by_index["record"].get<std::string>().substr(8, 8), "00030002");  // server, index

  EXPECT_EQ(orvexctl(*root_, {"transport", "set", "2", "relay.example"}).exit_code, 0);
  const json transport = only_json_line(orvexctl(*root_, {"--json", "transport"}));
  EXPECT_EQ(transport["transport"], 2);
  EXPECT_EQ(orvexctl(*root_, {"authenticate"}).exit_code, 0);

  // The lock answers the value held before; the prompt never shows the password.
  EXPECT_EQ(only_json_line(orvexctl(*root_, {"--json", "lock", "7", "5"}))["lock"], 41);
  const json lock_request = agent_->requests().back();
  EXPECT_EQ(lock_request["code"], 0x4122);
  EXPECT_NE(
      lock_request["hex"].get<std::string>().find(hex("lock") + hex("long") + "0000000400000005"),
      std::string::npos);
  const ToolRun prompt = orvexctl(*root_, {"--json", "prompt", "7", "--user", "dave"}, "", true);
  const json p = only_json_line(prompt);
  EXPECT_EQ(p["user"], "carol");
  EXPECT_EQ(p["password_returned"], true);
  EXPECT_EQ((prompt.output() + prompt.error).find("prompted-secret"), std::string::npos);

  EXPECT_EQ(orvexctl(*root_, {"log", "a line for the log"}).exit_code, 0);
  EXPECT_EQ(orvexctl(*root_, {"notify", "hello"}).exit_code, 0);
  const std::vector<json> requests = agent_->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2]["code"], 0x4102);
  EXPECT_NE(requests[requests.size() - 2]["hex"].get<std::string>().find(hex("a line for the log")),
            std::string::npos);
  EXPECT_EQ(requests.back()["code"], 0x4101);
}

TEST_P(DesktopOrvexctl, AgentApiFailuresAndUsageErrors) {
  ASSERT_TRUE(start_agent(json::parse(kAgentState)));

  // A session the agent does not hold: its status and name, exit code 1, in both forms.
  const ToolRun missing = orvexctl(*root_, {"--json", "session", "99"});
  EXPECT_EQ(missing.exit_code, 1);
  const json j = only_json_line(missing);
  EXPECT_EQ(j["status"], -1728);
  EXPECT_EQ(j["status_name"], "AGENT_STATUS");
  const ToolRun human = orvexctl(*root_, {"logon", "99", "--no-password"}, "", true);
  EXPECT_EQ(human.exit_code, 1);
  EXPECT_NE(human.error.find("orvexctl logon: AGENT_STATUS (-1728)"), std::string::npos)
      << human.error;
  const size_t sent = agent_->requests().size();

  // Usage errors: exit code 2 and nothing sent.
  const std::vector<std::vector<std::string>> misuse = {
      {"log", std::string(256, 'x')},
      {"notify", std::string(300, 'y')},
      {"message", "twelve"},
      {"session"},
      {"session", "1", "--bogus"},
      {"logon", "--password", "hunter2"},
      {"logon", "--no-password", "--sentinel"},
      {"logon", "--user"},
      {"transport", "set"},
      {"transport", "get", "1"},
      {"options", "set", "1"},
      {"remote", "1", "2"},
      {"lock", "1", "0x1FFFFFFFF"},
      {"supported", "all", "x"},
  };
  for (const auto& args : misuse) {
    const ToolRun run = orvexctl(*root_, args);
    EXPECT_EQ(run.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
  EXPECT_EQ(agent_->requests().size(), sent);
}

TEST_P(DesktopOrvexctl, TraceDecodesRequestsAndNeverShowsThePassword) {
  ASSERT_TRUE(start_agent(json::parse(kAgentState)));
  const std::string password = "hunter2-from-stdin";
  const ToolRun logon =
      orvexctl(*root_, {"--trace", "logon", "7", "--user", "alice", "--password-stdin"},
               password + "\n", true);
  EXPECT_EQ(logon.exit_code, 0) << logon.error;
  // The request decoded entry by entry, the password's entry hidden.
  for (const char* wanted :
       {"trace: op 700", "\"code\" long 4 16646 (0x00004106)", "\"sess\" long 4 7",
        "\"name\" text 5 \"alice\"", "\"pass\" text 18 <hidden>", "trace: status 0 (OK)"}) {
    EXPECT_NE(logon.error.find(wanted), std::string::npos) << wanted << "\n" << logon.error;
  }
  EXPECT_EQ((logon.output() + logon.error).find(password), std::string::npos);
  // The agent got the password read from standard input, without its line end (agentsim
  // records only its length).
  const json logon_request = agent_->requests().back();
  bool sent_password = false;
  for (const json& param : logon_request["params"]) {
    if (param["keyword"] == "pass") sent_password = param["length"] == password.size();
  }
  EXPECT_TRUE(sent_password) << logon_request.dump();
  // The structured logon reads it from standard input too, and never shows it.
  const ToolRun structured =
      orvexctl(*root_, {"--trace", "status", "0x4106", "7", "alice", "--password-stdin"},
               password + "\n", true);
  EXPECT_EQ(structured.exit_code, 0) << structured.error;
  EXPECT_EQ((structured.output() + structured.error).find(password), std::string::npos);
  EXPECT_NE(structured.error.find("a logon record: not shown"), std::string::npos)
      << structured.error;

  // Other operations as hex; the reply decoded too.
  const ToolRun post = orvexctl(*root_, {"--trace", "post", "hi"}, "", true);
  EXPECT_NE(post.error.find("trace: op 11"), std::string::npos) << post.error;
  EXPECT_NE(post.error.find("686900"), std::string::npos) << post.error;
  const ToolRun message = orvexctl(*root_, {"--trace", "message", "1"}, "", true);
  EXPECT_NE(message.error.find("\"msgs\" text 15 \"Licence granted\""), std::string::npos)
      << message.error;
  // Without --trace, nothing of it.
  const ToolRun quiet = orvexctl(*root_, {"message", "1"}, "", true);
  EXPECT_EQ(quiet.error, "");
}

// A usage error names the argument and says what is wrong with it, on standard error and, with
// --json, as one JSON object on standard output (scripts always find one to parse). Nothing
// reaches the agent.
struct UsageCase {
  std::vector<std::string> args;
  const char* says;
  const char* input = "";
  const char* never = nullptr;  // advice that does not fit this verb
};

TEST_P(DesktopOrvexctl, UsageErrorsNameTheArgumentAndTheReason) {
  ASSERT_TRUE(start_agent(json::parse(kAgentState)));
  const UsageCase cases[] = {
      {{"version", "extra"}, "takes no arguments; got \"extra\""},
      {{"lock", "1", "0x1FFFFFFFF"}, "VALUE \"0x1FFFFFFFF\" is out of range"},
      {{"lock", "1", "4294967296"}, "VALUE \"4294967296\" is out of range"},
      {{"lock", "1", "-2147483649"}, "is out of range"},
      {{"message", "twelve"}, "N \"twelve\" is not a number"},
      {{"session", "x1"}, "SESSION \"x1\" is not a number"},
      {{"remote", "1", "2"}, "needs 3 arguments"},
      {{"remote", "1", "2", "z"}, "SELECTOR \"z\" is not a number"},
      {{"request", "abc"}, "HEXBYTES \"abc\" is not hex bytes"},
      {{"options", "set", "1"}, "set needs FLAGS and MASK"},
      {{"session", "1", "--bogus"}, "unknown option \"--bogus\" (it takes: --ex)"},
      {{"logon", "--user"}, "--user needs a value"},
      {{"no-such-verb"}, "unknown verb \"no-such-verb\""},
      {{"--bogus", "probe"}, "unknown option \"--bogus\""},
      {{}, "no verb given"},
      {{"help", "nope"}, "unknown verb \"nope\""},
      // An empty password is refused rather than sent.
      {{"logon", "5", "--password-stdin"}, "standard input is empty"},
      {{"logon", "5", "--password-stdin"}, "the password on standard input is an empty line", "\n"},
      // The structured logon takes its password from standard input only.
      {{"status", "0x4106", "5", "alice", "hunter2"},
       "the password is not taken on the command line"},
      {{"logon", "5", "--password-stdin"}, "use --no-password or --sentinel"},
      // The structured logon has no such options: its advice is its own.
      {{"status", "0x4106", "5", "alice", "--password-stdin"},
       "standard input is empty",
       "",
       "--no-password"},
      {{"status", "0x4106", "5", "--password-stdin"},
       "leave out --password-stdin to send the record without a password",
       "\n",
       "--sentinel"},
      {{"status", "0x410F", "5", "--password-stdin"}, "--password-stdin goes with the logon code"},
      // The families' verbs name their arguments alike.
      {{"time", "sync", "--mode", "fast"}, "N \"fast\" is not a number"},
      {{"poll", "--watch", "--count", "4294967296"}, "N \"4294967296\" is out of range"},
      {{"poll", "--count", "3"}, "--count goes with --watch"},
      // After "--" nothing is an option: not the verb, not --json or --trace after it.
      {{"--", "--trace", "probe"}, "unknown verb \"--trace\""},
      {{"lock", "1", "--", "--json"}, "VALUE \"--json\" is not a number"},
      {{"--", "lock", "--trace", "1"}, "SESSION \"--trace\" is not a number"},
      {{"audit", "control", "1", "x"}, "THRESHOLD \"x\" is not a number"},
      {{"prefs", "me", "abcd"}, "SESSION \"me\" is not a number"},
      {{"hostinfo", "os"}, "SELECTOR \"os\" is not four characters"},
      {{"status", "0x10000"}, "CODE \"0x10000\" is above 0xFFFF"},
      {{"status", "0x410F", "seven"}, "SESSION \"seven\" is not a number"},
  };
  for (const UsageCase& c : cases) {
    std::string call;
    for (const std::string& arg : c.args) call += " " + arg;
    SCOPED_TRACE("orvexctl" + call);

    const ToolRun human = orvexctl(*root_, c.args, c.input, true);
    EXPECT_EQ(human.exit_code, 2);
    EXPECT_TRUE(human.lines.empty()) << human.output();
    EXPECT_NE(human.error.find(c.says), std::string::npos) << human.error;
    EXPECT_NE(human.error.find("usage: orvexctl"), std::string::npos) << human.error;
    if (c.never != nullptr) {
      EXPECT_EQ(human.error.find(c.never), std::string::npos) << human.error;
    }

    std::vector<std::string> with_json = {"--json"};
    with_json.insert(with_json.end(), c.args.begin(), c.args.end());
    const ToolRun scripted = orvexctl(*root_, with_json, c.input);
    EXPECT_EQ(scripted.exit_code, 2);
    const json out = only_json_line(scripted);
    EXPECT_EQ(out["status_name"], "USAGE_ERROR");
    EXPECT_TRUE(out["status"].is_null());
    EXPECT_NE(out.value("error", "").find(c.says), std::string::npos) << out.dump();
    EXPECT_EQ(out.value("usage", "").rfind("orvexctl ", 0), 0u) << out.dump();
  }
  EXPECT_TRUE(agent_->requests().empty());
}

TEST_P(DesktopOrvexctl, HumanOutputEscapesWhatCannotBePrinted) {
  ASSERT_TRUE(start_agent(json::parse(R"({"state": {
    "messages": {"1": {"msgs": "two\nlines\u001b[31m", "msgc": "Z\u00fcrich"}},
    "sessions": [{"sess": 7, "srvr": 3, "user": "al\u0007ice", "host": "h\u00e9st \"q\"",
                  "zone": "back\\slash", "maid": "M$01AB"}],
    "hostinfo": {"osvr": "Deb\u001bian"},
    "audit": {"cookie": 5, "text": "a\"b\u0007"}
  }})")));
  const ToolRun sessions = orvexctl(*root_, {"sessions", "--ex"});
  EXPECT_EQ(sessions.exit_code, 0);
  ASSERT_EQ(sessions.lines.size(), 2u) << sessions.output();
  // Control characters and bytes that are not UTF-8 as \xNN; UTF-8 kept; quotes and
  // backslashes escaped inside the quotes.
  EXPECT_EQ(sessions.lines[0],
            "  [1] session 7: user \"al\\x07ice\", host \"h\xC3\xA9st \\\"q\\\"\", server 3, "
            "zone \"back\\\\slash\", maid \"M$\\x01\\xAB\"");
  const ToolRun message = orvexctl(*root_, {"message", "1"});
  ASSERT_EQ(message.lines.size(), 3u) << message.output();
  EXPECT_EQ(message.lines[1], "  msgs: two\\nlines\\x1B[31m");
  EXPECT_EQ(message.lines[2], "  msgc: Z\xC3\xBCrich");
  EXPECT_EQ(orvexctl(*root_, {"hostinfo", "osvr"}).lines,
            std::vector<std::string>{"osvr: Deb\\x1Bian"});
  EXPECT_EQ(orvexctl(*root_, {"audit"}).lines,
            std::vector<std::string>{"cookie 5, text \"a\\\"b\\x07\""});
  // JSON keeps the texts as texts (the JSON writer escapes them).
  const json list = only_json_line(orvexctl(*root_, {"--json", "sessions"}))["sessions"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["user"], "al\x07ice");
}

TEST_P(DesktopOrvexctl, LogonSaysHowItLoggedOn) {
  ASSERT_TRUE(start_agent(json::parse(kAgentState)));
  const struct {
    std::vector<std::string> args;
    const char* input;
    const char* line;
  } cases[] = {
      {{"logon", "7", "--sentinel"},
       "",
       "logged on to session 7 without a password (the password sentinel: flag 16)"},
      {{"logon", "7", "--user", "alice"},
       "",
       "logged on to session 7 as \"alice\" with no password"},
      {{"logon", "9", "--no-password"}, "", "logged on to session 9 with no password"},
      {{"logon", "7", "--password-stdin"},
       "pw\r\n",
       "logged on to session 7 with a password from standard input"},
  };
  for (const auto& c : cases) {
    const ToolRun run = orvexctl(*root_, c.args, c.input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output(), std::string(c.line) + "\n");
  }
}

// "--" ends the options before the verb as after it: every word that follows is the verb or one
// of its arguments, also one that looks like an option of orvexctl or of the verb.
TEST_P(DesktopOrvexctl, EndOfOptionsBeforeAndAfterTheVerb) {
  ASSERT_TRUE(start_agent(json::parse(kAgentState)));
  const struct {
    std::vector<std::string> args;
    const char* posted;  // the text the agent received
    const char* line;    // the one line of output
  } cases[] = {
      {{"--", "post", "-x"}, "-x", "posted 3 bytes"},
      {{"post", "--", "--help"}, "--help", "posted 7 bytes"},
      {{"--", "post", "--trace"}, "--trace", "posted 8 bytes"},
      {{"post", "--", "--json"}, "--json", "posted 7 bytes"},
      {{"--json", "--", "post", "--"}, "--", R"({"verb":"post","status":0,"status_name":"OK"})"},
      {{"--trace", "post", "--", "--"}, "--", "posted 3 bytes"},
  };
  for (const auto& c : cases) {
    std::string call;
    for (const std::string& arg : c.args) call += " " + arg;
    SCOPED_TRACE("orvexctl" + call);
    const ToolRun run = orvexctl(*root_, c.args, "", true);
    EXPECT_EQ(run.exit_code, 0) << run.error;
    EXPECT_EQ(run.output(), std::string(c.line) + "\n");
    // --trace before "--" traces; after it, it is only a word.
    const bool traced = c.args[0] == "--trace";
    EXPECT_EQ(run.error.find("trace: op 11") != std::string::npos, traced) << run.error;
    ASSERT_FALSE(agent_->requests().empty());
    EXPECT_EQ(agent_->requests().back().value("text", ""), c.posted)
        << agent_->requests().back().dump();
  }
  const ToolRun help = orvexctl(*root_, {"--", "help", "post"});
  EXPECT_EQ(help.exit_code, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines[0], "usage: orvexctl [--json] [--trace] post TEXT");
}

TEST_P(DesktopOrvexctl, VersionAndHelpForEveryVerb) {
  const ToolRun version = orvexctl(*root_, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  ASSERT_EQ(version.lines.size(), 1u);
  EXPECT_EQ(version.lines[0].rfind("orvexctl ", 0), 0u) << version.lines[0];
  EXPECT_NE(version.lines[0].find("library interface version 2"), std::string::npos);
  const json v = only_json_line(orvexctl(*root_, {"--json", "--version"}));
  EXPECT_FALSE(v.value("package", "").empty());
  EXPECT_EQ(v["library"], 2);

  // Every verb of the table answers --help (and help VERB) without reaching for an agent.
  const json verbs = only_json_line(orvexctl(*root_, {"--json", "help"}))["verbs"];
  ASSERT_GT(verbs.size(), 10u);
  for (const json& verb : verbs) {
    const std::string name = verb["verb"];
    const ToolRun help = orvexctl(*root_, {name, "--help"});
    EXPECT_EQ(help.exit_code, 0) << name;
    ASSERT_FALSE(help.lines.empty()) << name;
    EXPECT_EQ(help.lines[0].rfind("usage: orvexctl [--json] [--trace] " + name, 0), 0u)
        << help.lines[0];
    EXPECT_EQ(orvexctl(*root_, {"help", name}).lines, help.lines) << name;
    // The usage line names every option the verb takes: the options an unknown one lists.
    const json refused = only_json_line(orvexctl(*root_, {"--json", name, "--no-such-option"}));
    const std::string error = refused.value("error", "");
    const std::string usage = verb["usage"];
    const size_t list = error.find("(it takes: ");
    if (list == std::string::npos) {
      EXPECT_NE(error.find("takes no options"), std::string::npos) << error;
      EXPECT_EQ(usage.find("--"), std::string::npos) << usage;
      continue;
    }
    std::istringstream taken(error.substr(list + 11, error.find(')', list) - list - 11));
    for (std::string option; taken >> option;) {
      if (option.rfind("--", 0) == 0) {
        EXPECT_NE(usage.find(option), std::string::npos) << name << ": " << option << " " << usage;
      }
    }
  }
}

// doctor names the cause of each broken setup it is shown, and none for a working one.

// What a case keeps in place while doctor runs (a hung client, a busy pipe, objects closed to
// this user); undone when destroyed.
struct HeldSetup {
  virtual ~HeldSetup() = default;
  std::vector<std::string> launcher;  // what doctor is started through, if anything
  std::string skip;                   // why the case cannot be shown here; empty: it can
};

struct DoctorCase {
  const char* name;
  const char* scenario;  // agentsim's scenario, or null for no agent
  // What is done to the runtime root (`root` is $XDG_RUNTIME_DIR/orvex) before doctor runs.
  void (*spoil)(const std::filesystem::path& root);
  const char* cause;  // null: reachable
  // What is kept in place while doctor runs (after `spoil`), or null.
  std::unique_ptr<HeldSetup> (*hold)(const TestRoot& root, AgentSim& agent) = nullptr;
  const char* advice = nullptr;  // a part of what doctor says to do, when checked
};

// A client hung in its transaction: an orvexctl probe that the agent takes in and never answers
// (the scenario's "never_answer"). Over shared memory it holds "OrvexMutex"; over a pipe, the
// pipe instance that took it.
struct HungClient : HeldSetup {
  ~HungClient() override {
    process.kill();
    process.wait(kStopBound);
  }
  test::ChildProcess process;
};

std::unique_ptr<HeldSetup> hung_client(const TestRoot& root, AgentSim& agent) {
  auto hung = std::make_unique<HungClient>();
  std::string error;
  if (!hung->process.start({ORVEX_ORVEXCTL_PATH, "probe"}, root.environment(), &error)) {
    ADD_FAILURE() << error;
    return hung;
  }
  // Hung once the agent has its request.
  EXPECT_TRUE(agent.wait_for_request(kStartBound))
      << "the hung client's request never reached the agent";
  return hung;
}

#ifdef _WIN32
// The session suffix of a desktop agent's names, asked as the library asks it: empty where the
// terminal services give no answer (as under Wine).
std::string session_suffix() {
  HMODULE wts = LoadLibraryA("wtsapi32.dll");
  if (wts == nullptr) return "";
  using Query = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
  using Release = void(WINAPI*)(PVOID);
  // Through void (*)(), the one function type any other may be cast from without a warning.
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(wts, "WTSQuerySessionInformationW")));
  const auto release =
      reinterpret_cast<Release>(reinterpret_cast<void (*)()>(GetProcAddress(wts, "WTSFreeMemory")));
  std::string suffix;
  LPWSTR answer = nullptr;
  DWORD bytes = 0;
  if (query != nullptr && release != nullptr &&
      query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSSessionId, &answer, &bytes)) {
    if (answer != nullptr && bytes >= 4) {
      DWORD id = 0;
      std::memcpy(&id, answer, 4);
      suffix = std::to_string(static_cast<long>(static_cast<int32_t>(id)));
    }
    release(answer);
  }
  FreeLibrary(wts);
  return suffix;
}

// A pipe whose every instance is busy, with no agent behind it: the agent's pipe made with one
// instance, which a client of this process holds.
struct BusyPipe : HeldSetup {
  ~BusyPipe() override {
    for (const HANDLE handle : handles) CloseHandle(handle);
  }
  std::vector<HANDLE> handles;
};

std::unique_ptr<HeldSetup> busy_pipe(const TestRoot& /*root*/, AgentSim& /*agent*/) {
  auto busy = std::make_unique<BusyPipe>();
  const std::string name = "\\\\.\\pipe\\OrvexPipe" + session_suffix();
  const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                         4096, 4096, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot make " << name << ": error " << GetLastError();
    return busy;
  }
  busy->handles.push_back(server);
  const HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot take the one instance of " << name << ": error " << GetLastError();
    return busy;
  }
  busy->handles.push_back(client);
  return busy;
}
#else
void make_root(const std::filesystem::path& root) {
  std::filesystem::create_directory(root);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

// The agent's object and pipe folders made unusable for this user: as root (whom modes do not
// stop), handed to another user; otherwise closed to everyone.
void spoil_folders(const std::filesystem::path& root) {
  for (const char* folder : {"obj", "pipe"}) {
    const std::string path = (root / folder).string();
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
    } else {
      ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
  }
}

void mend_folders(const std::filesystem::path& root) {
  for (const char* folder : {"obj", "pipe"}) {
    const std::string path = (root / folder).string();
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    } else {
      ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    }
  }
}

// A pipe whose every instance is busy, with no agent behind it: a listening socket at the
// pipe's place whose backlog is filled by connections nobody accepts.
struct BusyPipe : HeldSetup {
  ~BusyPipe() override {
    for (const int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

std::unique_ptr<HeldSetup> busy_pipe(const TestRoot& root, AgentSim& /*agent*/) {
  auto busy = std::make_unique<BusyPipe>();
  const std::filesystem::path folder = root.path() / "orvex" / "pipe";
  make_root(folder.parent_path());
  make_root(folder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "OrvexPipe").string();
  if (path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "too long for a socket: " << path;
    return busy;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* name = reinterpret_cast<const sockaddr*>(&address);
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  busy->fds.push_back(listener);
  if (bind(listener, name, sizeof address) != 0 || listen(listener, 0) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
    return busy;
  }
  for (int i = 0; i < 16; ++i) {
    const int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(client, name, sizeof address) != 0) {
      const int err = errno;
      close(client);
      EXPECT_EQ(err, EAGAIN) << std::strerror(err);
      return busy;  // full: the next client is told the pipe is busy
    }
    busy->fds.push_back(client);
  }
  ADD_FAILURE() << "the backlog never filled";
  return busy;
}

// The agent's pipe and request event closed to this user (mode 0). Modes do not stop root: as
// root, doctor runs without the capabilities that override them.
struct ClosedObjects : HeldSetup {
  ~ClosedObjects() override {
    for (const auto& [path, mode] : modes) chmod(path.c_str(), mode);
  }
  std::vector<std::pair<std::string, mode_t>> modes;
};

std::unique_ptr<HeldSetup> closed_objects(const TestRoot& root, AgentSim& /*agent*/) {
  auto closed = std::make_unique<ClosedObjects>();
  const std::filesystem::path orvex_root = root.path() / "orvex";
  for (const std::filesystem::path& file :
       {orvex_root / "pipe" / "OrvexPipe", orvex_root / "obj" / "OrvexBasketEvent"}) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      ADD_FAILURE() << "agentsim made no " << file;
      continue;
    }
    closed->modes.emplace_back(file.string(), st.st_mode & 07777);
    EXPECT_EQ(chmod(file.c_str(), 0), 0) << file;
  }
  if (geteuid() == 0) {
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) {
      closed->skip = "running as root, and there is no setpriv to drop the override of modes";
    }
    closed->launcher = {setpriv, "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search",
                        "--"};
  }
  return closed;
}
#endif

const DoctorCase kDoctorCases[] = {
    {"Healthy", "{}", nullptr, nullptr},
    {"RefusingWindow", R"({"keep_startup_event": true, "window": {"answer": "refuse"}})", nullptr,
     "window-refusing"},
    {"WindowNotReady",
     R"({"keep_startup_event": true, "window": {"answer": "ready", "not_yet_count": 1000}})",
     nullptr, "window-not-ready"},
    {"DesktopAgentStarting", R"({"never_ready": true})", nullptr, "agent-starting", nullptr,
     "Wait for the agent to finish starting"},
    {"ServiceStarting", R"({"mode": "service", "never_ready": true})", nullptr, "agent-starting",
     nullptr, "Wait for the service to finish starting"},
    {"NoChannel", R"({"pipe": false, "window": {"answer": "none"}})", nullptr, "no-channel",
     nullptr, "Restart the agent"},
    {"AgentRefusesTheProbe", R"({"ops": {"10": {"status": 7}}})", nullptr, "agent-refused", nullptr,
     "See the agent's log"},
    {"NoReplyToTheProbe", R"({"ops": {"10": {"pipe_cut": 0}}})", nullptr, "no-reply", nullptr,
     "See the agent's log"},
    // A shared-memory client that hangs holds "OrvexMutex".
    {"MutexHeld", R"({"pipe": false, "hostile": "never_answer"})", nullptr, "agent-busy",
     hung_client, "client that hangs"},
    {"PipeBusy", nullptr, nullptr, "agent-busy", busy_pipe, "client that hangs"},
#ifndef _WIN32
    {"AccessDenied", "{}", nullptr, "access-denied", closed_objects,
     "Run this program as the agent's user"},
    {"NoRoot", nullptr, nullptr, "no-root"},
    {"NoAgent", nullptr, make_root, "no-agent"},
    {"UnsafeRoot", nullptr,
     [](const std::filesystem::path& root) {
       make_root(root);
       std::filesystem::permissions(root, std::filesystem::perms::group_write,
                                    std::filesystem::perm_options::add);
     },
     "unsafe-root"},
    // Another user could exchange the root for one of its own between two uses.
    {"OpenParent", "{}",
     [](const std::filesystem::path& root) {
       ASSERT_EQ(chmod(root.parent_path().string().c_str(), 0777), 0);
     },
     "unsafe-parent", nullptr, "sticky bit"},
    {"RootOfAnotherUser", nullptr,
     [](const std::filesystem::path& root) {
       make_root(root);
       if (geteuid() == 0) {
         ASSERT_EQ(chown(root.string().c_str(), 12345, 12345), 0);
       }
     },
     // Only root can hand a folder to another user; others see their own empty root.
     nullptr},
    {"WrongPermissions", "{}", spoil_folders, "wrong-permissions"},
#endif
};

TEST_P(DesktopOrvexctl, DoctorNamesTheCause) {
  for (const DoctorCase& c : kDoctorCases) {
    SCOPED_TRACE(c.name);
    agent_.reset();  // a fresh root for each case
    root_.reset();
    root_ = std::make_unique<TestRoot>();
    agent_ = std::make_unique<AgentSim>(*root_);
    if (c.scenario != nullptr) {
      ASSERT_TRUE(agent_->start(json::parse(c.scenario)));
    }
    const std::filesystem::path orvex_root = root_->path() / "orvex";
    if (c.spoil != nullptr) c.spoil(orvex_root);
    std::unique_ptr<HeldSetup> held = c.hold != nullptr ? c.hold(*root_, *agent_) : nullptr;

    const char* expected = c.cause;
#ifndef _WIN32
    if (std::string(c.name) == "RootOfAnotherUser") {
      expected = geteuid() == 0 ? "unsafe-root" : "no-agent";
    }
#endif
    if (held && !held->skip.empty()) {
      std::printf("[  SKIPPED ] doctor case %s: %s\n", c.name, held->skip.c_str());
    } else {
      const std::vector<std::string> launcher = held ? held->launcher : std::vector<std::string>{};
      const ToolRun human = orvexctl(*root_, {"doctor"}, "", false, launcher);
      const json out = only_json_line(orvexctl(*root_, {"--json", "doctor"}, "", false, launcher));
      if (expected == nullptr) {
        EXPECT_EQ(human.exit_code, 0) << human.output();
        EXPECT_EQ(out["status"], 0) << out.dump();
        EXPECT_TRUE(out["cause"].is_null()) << out.dump();
        EXPECT_EQ(out["channel"], "pipe");
      } else {
        EXPECT_EQ(human.exit_code, 1) << human.output();
        EXPECT_NE(human.output().find(std::string("cause: ") + expected), std::string::npos)
            << human.output();
        EXPECT_NE(human.output().find("what to do: "), std::string::npos) << human.output();
        EXPECT_EQ(out["cause"], expected) << out.dump();
        EXPECT_NE(out["status"], 0);
        EXPECT_FALSE(out.value("advice", "").empty());
        if (c.advice != nullptr) {
          EXPECT_NE(out.value("advice", "").find(c.advice), std::string::npos) << out.dump();
        }
      }
    }
    held.reset();
#ifndef _WIN32
    if (c.spoil == spoil_folders) mend_folders(orvex_root);
#endif
    if (c.scenario != nullptr) {
      EXPECT_TRUE(agent_->stop());
    }
    agent_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopOrvexctl, ::testing::Values(kDesktopLanes[0]), lane_name);

}  // namespace
}  // namespace orvex::e2e
