// Orvex.dll against agentsim over one channel (the lane runs it once per channel): each wrapped
// method's outputs and the request the agent received, failures as OrvexException, no agent,
// texts that are not UTF-8, several threads at once; and the records against the C layout table.
//
//   mono OrvexTests.exe --agentsim PATH --scenario FILE --layout FILE --channel pipe|shm
//
// XDG_RUNTIME_DIR names the runtime root (a folder of its own). Last line: "N passed, N failed".
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Orvex;

sealed class Agent : IDisposable
{
    static int count;
    readonly Process process;
    readonly string record;

    internal Agent(string agentsim, string root, string scenario)
    {
        int n = Interlocked.Increment(ref count);
        record = Path.Combine(root, "record-" + n + ".jsonl");
        string file = Path.Combine(root, "scenario-" + n + ".json");
        File.WriteAllText(file, scenario);
        var start = new ProcessStartInfo(agentsim, "--scenario " + file + " --record " + record);
        start.UseShellExecute = false;
        start.RedirectStandardInput = true;
        start.RedirectStandardOutput = true;
        process = Process.Start(start);
        string line = process.StandardOutput.ReadLine();
        if (line != "agentsim ready") throw new Exception("agentsim did not start: " + line);
    }

    internal List<string> Lines()
    {
        if (!File.Exists(record)) return new List<string>();
        return File.ReadAllLines(record).Where(l => l.Length > 0).ToList();
    }

    // The agent API requests (op 700) of one event code.
    internal List<string> Requests(int code)
    {
        return Lines().Where(l => l.Contains("\"op\":700,") && l.Contains("\"code\":" + code + ","))
            .ToList();
    }

    internal string Last(int code)
    {
        List<string> found = Requests(code);
        if (found.Count == 0) throw new Exception("no request with event code 0x" + code.ToString("X"));
        return found[found.Count - 1];
    }

    internal void Stop()
    {
        if (process.HasExited) return;
        process.StandardInput.Close();
        process.WaitForExit();
    }

    public void Dispose() { Stop(); }
}

static class OrvexTests
{
    static string agentsim, baseScenario, root, channel;
    static int passed, failed;

    static void Case(string name, Action body)
    {
        try
        {
            body();
            Console.WriteLine("PASS " + name + " (" + channel + ")");
            ++passed;
        }
        catch (Exception e)
        {
            Console.WriteLine("FAIL " + name + " (" + channel + "): " + e);
            ++failed;
        }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static void True(bool condition, string what)
    {
        if (!condition) throw new Exception(what);
    }

    static void Throws(int status, string name, Action call, string what)
    {
        try
        {
            call();
        }
        catch (OrvexException e)
        {
            Equal(status, e.Status, what + ": status");
            Equal(name, e.StatusName, what + ": name");
            True(e.Message.Contains(e.Advice) && e.Advice.Length > 0, what + ": the advice");
            return;
        }
        throw new Exception(what + ": no OrvexException");
    }

    static string Hex(byte[] bytes)
    {
        return BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();
    }

    // A recorded request's value of a parameter, as JSON text ("4", "\"relay\""), or null.
    static string Param(string line, string keyword)
    {
        int at = line.IndexOf("{\"keyword\":\"" + keyword + "\",");
        if (at < 0) return null;
        int value = line.IndexOf("\"value\":", at) + 8;
        return line.Substring(value, line.IndexOf('}', value) - value);
    }

    // The keywords after the request envelope, in order.
    static string Keywords(string line)
    {
        var found = new List<string>();
        for (int at = line.IndexOf("{\"keyword\":\""); at >= 0;
             at = line.IndexOf("{\"keyword\":\"", at + 1))
            found.Add(line.Substring(at + 12, 4));
        return string.Join(",", found.Skip(4));
    }

    // The shared scenario with more top-level keys (and without the pipe over shared memory).
    static string Scenario(string extra = null)
    {
        string keys = channel == "shm" ? "\"pipe\": false," : "";
        if (extra != null) keys += extra + ",";
        return "{" + keys + baseScenario.Trim().Substring(1);
    }

    static Agent Start(string extra = null) { return new Agent(agentsim, root, Scenario(extra)); }

    static string Tagged(params byte[][] entries)
    {
        var body = new List<byte>();
        foreach (byte[] e in entries) body.AddRange(e);
        var reply = new List<byte>(Encoding.ASCII.GetBytes("rplyAPIC"));
        reply.AddRange(BigEndian(body.Count));
        reply.AddRange(body);
        return Hex(reply.ToArray());
    }

    static byte[] Entry(string keyword, string type, byte[] data)
    {
        var e = new List<byte>(Encoding.ASCII.GetBytes(keyword + type));
        e.AddRange(BigEndian(data.Length));
        e.AddRange(data);
        while (e.Count % 4 != 0) e.Add(0);
        return e.ToArray();
    }

    static byte[] BigEndian(int value)
    {
        return new[] { (byte)(value >> 24), (byte)(value >> 16), (byte)(value >> 8), (byte)value };
    }

    static int Main(string[] args)
    {
        string layout = null;
        for (int i = 0; i + 1 < args.Length; i += 2)
        {
            if (args[i] == "--agentsim") agentsim = args[i + 1];
            else if (args[i] == "--scenario") baseScenario = File.ReadAllText(args[i + 1]);
            else if (args[i] == "--layout") layout = args[i + 1];
            else if (args[i] == "--channel") channel = args[i + 1];
        }
        root = Environment.GetEnvironmentVariable("XDG_RUNTIME_DIR");
        if (agentsim == null || baseScenario == null || layout == null || channel == null ||
            root == null)
        {
            Console.Error.WriteLine("usage: OrvexTests --agentsim PATH --scenario FILE --layout FILE " +
                                    "--channel pipe|shm (with XDG_RUNTIME_DIR set)");
            return 2;
        }

        Case("records match the C layout", () => {
            var types = new Dictionary<string, Type> {
                { "OrvexPollRecord", typeof(PollRecord) }, { "TimeFields", typeof(TimeFields) } };
            int seen = 0;
            foreach (string line in File.ReadAllLines(layout))
            {
                if (line.Length == 0) continue;
                string[] parts = line.Split(' ');
                if (parts.Length == 3 && parts[1] == "size")
                {
                    Equal(int.Parse(parts[2]), Marshal.SizeOf(types[parts[0]]), parts[0] + " size");
                }
                else
                {
                    string[] name = parts[0].Split('.');
                    Equal(int.Parse(parts[1]),
                          Marshal.OffsetOf(types[name[0]], name[1]).ToInt32(), parts[0]);
                }
                ++seen;
            }
            int declared = types.Values.Sum(t => t.GetFields(
                System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.NonPublic).Length + 1);
            Equal(declared, seen, "every field compared");
        });

        Case("dates need no agent", () => {
            CalendarFields f = Client.TimeToFields(1700000000);
            Equal("2023-11-14 22:13:20", f.ToString(), "fields");
            Equal(2, f.DayOfWeek, "day of week");
            Equal((uint?)1700000000, Client.FieldsToTime(f), "time value");
            Equal(null, Client.FieldsToTime(new CalendarFields(2026, 13, 1)), "bad month");
            Equal("2023-11-14 22:13:20", Client.FormatTime("%Y-%m-%d %H:%M:%S", f), "format");
            Equal("2026/01 ün", Client.FormatTime("#Y/#m ün", new CalendarFields(2026, 1, 2), '#'),
                  "introducer");
            Equal(string.Concat(Enumerable.Repeat("2023", 500)),
                  Client.FormatTime(string.Concat(Enumerable.Repeat("%Y", 500)), f), "long output");
            Equal(2, Client.LibVersion(), "lib version");
        });

        Case("gates", () => {
            using (Agent agent = Start())
            {
                Client.Probe();
                True(Client.AgentRunning(), "agent running");
                VersionWords words = Client.GetVersionWords();
                Equal(0x00020001u, words.First, "first word");
                Equal(7u, words.Second, "second word");
                Client.Post("hello");
                True(agent.Lines().Any(l => l.Contains("\"op\":11,") && l.Contains("\"text\":\"hello\"")),
                     "the posted text");
                True(agent.Lines().Any(l => l.Contains("\"pid\":" + Process.GetCurrentProcess().Id + ",")),
                     "the probe's stamp");
            }
        });

        Case("version, transport, options", () => {
            using (Agent agent = Start())
            {
                VersionInfo version = Client.GetVersion();
                Equal(5, version.Agent, "agent");
                Equal(7, version.Servers, "servers");
                True(agent.Last(0x40FF).Contains("\"session\":0,"), "session 0");
                TransportInfo transport = Client.GetTransport();
                Equal(3u, transport.Transport, "transport");
                Equal(0x80000001u, transport.Flags, "flags");
                Client.SetTransport(4, "relay.test");
                Equal("4", Param(agent.Last(0x410E), "trns"), "trns sent");
                Equal("\"relay.test\"", Param(agent.Last(0x410E), "host"), "host sent");
                Client.SetTransport(5);
                Equal("trns", Keywords(agent.Last(0x410E)), "no host");
                OptionsInfo options = Client.GetOptions();
                Equal(0x108u, options.Flags, "option flags");
                Client.SetOptions(0x20, 0xFFFFFFFF);
                Equal((0x028001F8).ToString(), Param(agent.Last(0x4116), "mask"), "mask sent");
                Equal(0x20u, Client.GetOptions().Flags, "flags read back");
            }
        });

        Case("sessions", () => {
            using (Agent agent = Start())
            {
                List<SessionInfo> walk = Client.Sessions().ToList();
                Equal(2, walk.Count, "sessions");
                SessionInfo first = walk[0];
                Equal("1 5 2 alice ws-1 north", string.Join(" ", first.Index, first.Number,
                      first.Server, first.User, first.Host, first.Zone), "first session");
                Equal("4d2401ab", Hex(first.Maid), "maid as received");
                Equal("2 7 3 bob ws-2 ", string.Join(" ", walk[1].Index, walk[1].Number,
                      walk[1].Server, walk[1].User, walk[1].Host, walk[1].Zone), "second session");
                Equal("1,2,3", string.Join(",", agent.Requests(0x4117).Select(l => Param(l, "indx"))),
                      "indexes asked");
                SessionDetails details = first.Details();
                Equal("M01AB", details.Maid, "maid expanded");
                Equal("alice", details.User, "user by number");
                True(agent.Last(0x410F).Contains("\"session\":5,"), "session 5 asked");
                SessionStatus status = first.Status();
                Equal(0x11u, status.Flags, "flags");
                Equal(0x0A000001u, status.Address, "address");
                Equal(3u, status.Link, "link");
                Equal(4u, first.State(), "state");
                Equal(127u, first.Trust(), "trust");
                Equal("bob", Client.SessionAt(2).User, "session at 2");
                Throws(-1728, "AGENT_STATUS", () => Client.GetSession(9), "a session not held");
            }
        });

        Case("servers and remote information", () => {
            using (Agent agent = Start())
            {
                ServerInfo server = Client.Supported(0x1234);
                Equal("alpha 2", server.Name + " " + server.Number, "every session");
                server = Client.Supported(0x1234, 5);
                Equal("alpha", server.Name, "session 5");
                byte[] record = Client.GetRemoteInfo(5, 1, 0x20000001);
                Equal(598, record.Length, "record size");
                Equal(0x11223344u, BitConverter.ToUInt32(record, 0), "leading word in host order");
                Client.GetRemoteInfoByIndex(5, 0x12345, 0x10000004);
                True(Param(agent.Last(0x4100), "sreq").Substring(1 + 24, 4) == "2345",
                     "index at 12-13");
                Throws(-39, "BAD_REMOTE_REPLY", () => Client.GetRemoteInfo(7, 1, 0x10000004),
                       "wrong kind");
                Equal("010203", Hex(Client.SendRequest(5, new byte[] { 1, 2, 3 })), "echo");
                Equal("0102", Hex(Client.SendRequest(5, new byte[] { 1, 2, 3 }, 2)), "cut echo");
            }
        });

        Case("identity and logon", () => {
            using (Agent agent = Start())
            {
                Client.Logon("alice", "secret", 5);
                string sent = agent.Last(0x4106);
                Equal("name,pass", Keywords(sent), "logon parameters");
                Equal("\"<hidden>\"", Param(sent, "pass"), "password hidden");
                True(sent.Contains("{\"keyword\":\"pass\",\"length\":6,"), "password length");
                Client.LogonWithoutPassword("alice", 5);
                Equal("name,flag", Keywords(agent.Last(0x4106)), "no password");
                Throws(-5000, "AGENT_STATUS", () => Client.Logon("bob", "pw", 7), "session 7");
                Throws(-5000, "AGENT_STATUS", () => Client.Logon("carol", "pw"), "every session");
                Client.Authenticate(5);
                True(agent.Last(0x4106).Contains("\"session\":5,"), "authenticate session 5");
                Equal(0x51, Client.LockIdent(5, 0x77), "first lock");
                Equal(0x77, Client.LockIdent(5, 0x78), "second lock");
                Equal((0x78).ToString(), Param(agent.Last(0x4122), "lock"), "lock sent");
                Credentials answer = Client.PromptIdent(5, "bob", "old");
                Equal("alice/from-the-prompt", answer.User + "/" + answer.Password, "prompt");
                Equal("\"bob\"", Param(agent.Last(0x4123), "name"), "offered name");
            }
        });

        Case("time", () => {
            using (Agent agent = Start())
            {
                TimeInfo info = Client.GetTimeInfo();
                Equal("-10 3600 1699990000", info.Difference + " " + info.Offset + " " + info.Last,
                      "time information");
                TimeInfo sync = Client.TimeSync();
                Equal("0 3600", sync.Difference + " " + sync.Offset, "after the sync");
                Equal("8", Param(agent.Last(0x4107), "flag"), "flag 8");
                Client.TimeSync(0);
                Equal("24", Param(agent.Last(0x4107), "flag"), "flag 0x18");
            }
        });

        Case("messages and log", () => {
            using (Agent agent = Start())
            {
                MessageInfo message = Client.GetMessage(101);
                Equal("Disk full/Free some space", message.Msgs + "/" + message.Msgc, "message 101");
                Equal("101", Param(agent.Last(0x4112), "errn"), "errn sent");
                Client.Log("a line for the log");
                Equal("\"a line for the log\"", Param(agent.Last(0x4102), "mesg"), "log line");
                Client.Message("größer");
                Equal("\"größer\"", Param(agent.Last(0x4101), "mesg"), "message text");
                bool refused = false;
                try { Client.Log(new string('x', 256)); }
                catch (ArgumentException) { refused = true; }
                True(refused, "a line of 256 bytes is refused");
                Equal(1, agent.Requests(0x4102).Count, "nothing sent for it");
            }
        });

        Case("poll watch", () => {
            using (Agent agent = Start())
            {
                List<PollResult> results = new Poller().Watch(TimeSpan.Zero, 3).ToList();
                Equal(3, agent.Requests(0x412C).Count, "polls");
                PollResult first = results[0];
                Equal("vault-a 1700000000 3600 9 2 10 25 4 3", string.Join(" ", first.Name,
                      first.Time, first.Gmto, first.Free, first.Vers, first.Keys, first.Maxu,
                      first.Curu, first.Full), "poll values");
                True(first.ServerUp, "server up");
                Equal("True False True", string.Join(" ", results.Select(r => r.FullChanged)),
                      "FULL 3, 3, 4");
                List<PollResult> changes = new Poller().Watch(TimeSpan.Zero, 2, true).ToList();
                Equal("4", string.Join(",", changes.Select(r => r.Full)), "changes only");
            }
        });

        Case("audit", () => {
            using (Agent agent = Start())
            {
                AuditInfo info = Client.GetAuditInfo(1);
                Equal("5 auditing", info.Cookie + " " + info.Text, "audit information");
                Equal("1", Param(agent.Last(0x4124), "cook"), "cookie sent");
                info = Client.GetAuditInfo();
                Equal(null, info.Cookie, "no cookie");
                Equal("", Keywords(agent.Last(0x4124)), "no cookie sent");
                Client.AuditControl(2, 300);
                Equal("2 300", Param(agent.Last(0x4125), "actn") + " " +
                      Param(agent.Last(0x4125), "thrs"), "action and threshold");
                Equal("0102", Hex(Client.AuditList(7)), "list 7");
                Equal("0908", Hex(Client.AuditList(8, Encoding.ASCII.GetBytes("ab"),
                                                   new byte[] { 9, 8 })), "echoed request");
                Equal("\"036162\"", Param(agent.Last(0x4127), "akey"), "key block");
                Equal("09", Hex(Client.AuditList(8, null, new byte[] { 9, 8, 7 }, 1)), "cut");
                Client.AuditOffline("job", 3, new uint[] { 1, 2, 3 }, "/srv");
                string start = agent.Requests(0x412E)[0];
                Equal("what,flag,path,name,tags", Keywords(start), "job start");
                True(start.Contains("{\"keyword\":\"tags\",\"length\":12,"), "12 bytes of tags");
                Equal("0,1", string.Join(",", agent.Requests(0x412E).Select(l => Param(l, "what"))),
                      "start, then one status request");
            }
        });

        Case("preferences, host information, server page", () => {
            using (Agent agent = Start())
            {
                PrefData pref = Client.GetPrefData("abcd");
                Equal("1 hello", pref.Mark + " " + Encoding.ASCII.GetString(pref.Data), "abcd");
                Equal("\"abcd\"", Param(agent.Last(0x4129), "what"), "selector sent");
                pref = Client.GetPrefData("abcd", 0xFFFFFFFF, 3);
                Equal("hel", Encoding.ASCII.GetString(pref.Data), "cut to 3");
                True(agent.Last(0x4129).Contains("\"session\":0,"), "session -1 sent as 0");
                Equal(0, Client.GetPrefData("none").Data.Length, "unknown selector");
                Equal("Debian 12", Client.GetHostInfo("osvr"), "host information");
                Equal("\"osvr\"", Param(agent.Last(0x4133), "what"), "host selector sent");
                Equal("", Client.GetHostInfo("none"), "unknown item");
                Client.DisplayServerPage("page", 5);
                True(agent.Last(0x4134).Contains("\"session\":5,"), "page session");
                Equal("\"page\"", Param(agent.Last(0x4134), "what"), "page selector");
            }
        });

        Case("launch and quit", () => {
            using (Agent agent = Start())
            {
                byte[] identity = Enumerable.Range(0, 12).Select(i => (byte)i).ToArray();
                byte[] record = new byte[36];
                using (new ProgramRun(identity, record, "tool", "1.2", null, "/bin/tool"))
                {
                    List<string> launches = agent.Lines().Where(l => l.Contains("\"op\":6,")).ToList();
                    Equal(1, launches.Count, "launch reports");
                    True(launches[0].Contains("\"launch\":{\"identity\":\"" + Hex(identity) +
                         "\",\"name\":\"tool\",\"orig\":\"tool\",\"path\":\"/bin/tool\",\"vers\":\"1.2\"}"),
                         "launch report: " + launches[0]);
                }
                List<string> quits = agent.Lines().Where(l => l.Contains("\"op\":7,")).ToList();
                Equal(1, quits.Count, "quit reports");
                True(quits[0].Contains("\"quit\":{\"identity\":\"" + Hex(identity) +
                                       "\",\"known\":true}"), "quit report");
            }
        });

        foreach (var row in new[] {
                     Tuple.Create("{\"status\": -5}", -5, "AGENT_STATUS"),
                     Tuple.Create("{\"malformed_reply\": true}", -50, "PARAM_ERROR"),
                     Tuple.Create("{\"status\": \"0xFFFFFF94\"}", -108, "NO_MEMORY") })
        {
            Case("failing status " + row.Item3, () => {
                using (Start("\"events\": {\"0x410F\": " + row.Item1 + "}"))
                {
                    try
                    {
                        Client.GetSession(5);
                        throw new Exception("no exception");
                    }
                    catch (OrvexException e)
                    {
                        Equal(row.Item2, e.Status, "status");
                        Equal(row.Item3, e.StatusName, "name");
                        Equal("KeyGetSessionEx", e.Function, "function");
                        object[] table = OrvexException.Row(row.Item2);
                        Equal((string)table[3], e.Advice, "advice");
                    }
                }
            });
        }

        Case("a failing walk throws instead of ending", () => {
            using (Start("\"events\": {\"0x4117\": {\"malformed_reply\": true}}"))
                Throws(-50, "PARAM_ERROR", () => Client.Sessions().ToList(), "walk");
        });

        Case("no agent", () => {
            Start().Stop();
            Throws(-100, "AGENT_UNREACHABLE", () => Client.GetVersion(), "GetVersion");
            Throws(-100, "AGENT_UNREACHABLE", () => Client.Probe(), "Probe");
            Throws(-100, "AGENT_UNREACHABLE", () => Client.Sessions().ToList(), "Sessions");
            Throws(-100, "AGENT_UNREACHABLE", () => Client.GetMessage(1), "GetMessage");
            Throws(-100, "AGENT_UNREACHABLE", () => new Poller().Poll(), "Poll");
            True(!Client.AgentRunning(), "no agent running");
            // Notifications: nothing is sent, nothing thrown.
            using (new ProgramRun(new byte[12], new byte[36], "tool")) { }
        });

        Case("texts that are not UTF-8", () => {
            string msg = Tagged(Entry("msgs", "text", new byte[] { 0x63, 0x61, 0x66, 0xE9, 0x21 }),
                                Entry("msgc", "text", new byte[] { 0xFF, 0xFE }));
            string sess = Tagged(Entry("user", "text", new byte[] { 0xC3 }),
                                 Entry("host", "text", new byte[] { 0x68, 0x80, 0x73, 0x74 }),
                                 Entry("maid", "text", new byte[] { 0x4D, 0x24, 0x01, 0xAB }));
            using (Start("\"events\": {\"0x4112\": {\"reply_hex\": \"" + msg + "\"}, " +
                         "\"0x410F\": {\"reply_hex\": \"" + sess + "\"}}"))
            {
                MessageInfo message = Client.GetMessage(1);
                Equal("caf\uFFFD!", message.Msgs, "msgs");
                Equal("\uFFFD\uFFFD", message.Msgc, "msgc");
                SessionDetails details = Client.GetSession(5);
                Equal("\uFFFD", details.User, "user");
                Equal("h\uFFFDst", details.Host, "host");
                Equal("M01AB", details.Maid, "maid");
            }
        });

        Case("threads at once", () => {
            using (Agent agent = Start())
            {
                var failures = new List<string>();
                var threads = Enumerable.Range(0, 6).Select(n => new Thread(() => {
                    try
                    {
                        for (int i = 0; i < 20; ++i)
                        {
                            Equal(5, Client.GetVersion().Agent, "version");
                            Equal("Free some space", Client.GetMessage(101).Msgc, "message");
                            Equal("5,7", string.Join(",", Client.Sessions().Select(s => s.Number)),
                                  "sessions");
                        }
                    }
                    catch (Exception e)
                    {
                        lock (failures) failures.Add("thread " + n + ": " + e.Message);
                    }
                })).ToList();
                threads.ForEach(t => t.Start());
                threads.ForEach(t => t.Join());
                Equal("", string.Join("; ", failures), "failures");
                Equal(6 * 20 * 5, agent.Lines().Count(l => l.Contains("\"op\":700,")), "requests");
            }
        });

        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
