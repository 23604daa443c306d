using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Text;
using System.Threading;

[assembly: InternalsVisibleTo("OrvexTests")]

namespace Orvex
{
    /// <summary>The agent API of ORVEX64. Every method is one or more blocking round trips to the
    /// agent and may be called from any thread; a failure throws <see cref="OrvexException"/>.
    /// Texts from the agent are decoded as UTF-8 (invalid bytes replaced), blocks stay byte
    /// arrays.</summary>
    public static class Client
    {
        /// <summary>The session argument of <see cref="Logon"/>, <see cref="Authenticate"/> and
        /// <see cref="Supported"/> that means every session.</summary>
        public const uint AllSessions = NativeMethods.AllSessions;

        static readonly Encoding Utf8 = new UTF8Encoding(false, false);

        internal static string Text(byte[] bytes) { return Utf8.GetString(bytes); }

        // ---- gates

        /// <summary>The library's interface version (2), without contacting the agent.</summary>
        /// <returns>The version.</returns>
        public static int LibVersion() { return Proxy.LibVersion(); }

        /// <summary>Announces this process to the agent; throws AGENT_UNREACHABLE without
        /// one.</summary>
        public static void Probe() { Proxy.Probe(); }

        /// <summary>Whether an agent answers a probe.</summary>
        /// <returns>True when one does.</returns>
        public static bool AgentRunning()
        {
            try
            {
                Proxy.Probe();
                return true;
            }
            catch (OrvexException e)
            {
                if (e.Status == Status.AGENT_UNREACHABLE) return false;
                throw;
            }
        }

        /// <summary>The agent's two version words.</summary>
        /// <returns>The words.</returns>
        public static VersionWords GetVersionWords()
        {
            uint first, second;
            Proxy.VersionWords(out first, out second);
            return new VersionWords(first, second);
        }

        /// <summary>Sends a text to the agent unchanged (its UTF-8 bytes and a zero).</summary>
        /// <param name="text">The text.</param>
        public static void Post(string text)
        {
            if (text == null) throw new ArgumentNullException("text");
            Proxy.Post(Proxy.TextArgument(text, "the text"));
        }

        // ---- version, transport, options

        /// <summary>The agent's version and its servers' version.</summary>
        /// <returns>The versions.</returns>
        public static VersionInfo GetVersion()
        {
            ushort agent, servers;
            Proxy.KeyVersion(out agent, out servers);
            return new VersionInfo(agent, servers);
        }

        /// <summary>The agent's transport setting and its flags.</summary>
        /// <returns>The transport.</returns>
        public static TransportInfo GetTransport()
        {
            uint transport, flags;
            Proxy.GetTransport(out transport, out flags);
            return new TransportInfo(transport, flags);
        }

        /// <summary>Sets the agent's transport, with a host name when one is given.</summary>
        /// <param name="transport">The transport.</param>
        /// <param name="host">The host name, or null to send none.</param>
        public static void SetTransport(uint transport, string host = null)
        {
            Proxy.SetTransport(transport, Proxy.TextArgument(host, "the host name"));
        }

        /// <summary>The agent's option flags and mask.</summary>
        /// <returns>The options.</returns>
        public static OptionsInfo GetOptions()
        {
            uint flags, mask;
            Proxy.GetOptions(out flags, out mask);
            return new OptionsInfo(flags, mask);
        }

        /// <summary>Sets option flags; only the mask bits 0x028001F8 reach the agent.</summary>
        /// <param name="flags">The flags.</param>
        /// <param name="mask">The mask.</param>
        public static void SetOptions(uint flags, uint mask) { Proxy.SetOptions(flags, mask); }

        // ---- sessions and servers

        /// <summary>The agent's sessions in list order. The walk ends where the agent answers an
        /// index with a status of its own (or after 1024 sessions); a status of the library's
        /// table throws.</summary>
        /// <returns>The sessions, asked for one by one as the enumeration goes on.</returns>
        public static IEnumerable<SessionInfo> Sessions()
        {
            for (int index = 1; index <= NativeMethods.MaxSessions; ++index)
            {
                SessionInfo session;
                try
                {
                    session = SessionAt(index);
                }
                catch (OrvexException e)
                {
                    if (!OrvexException.IsLibraryStatus(e.Status)) yield break;
                    throw;
                }
                yield return session;
            }
        }

        /// <summary>The session at a place of the agent's list.</summary>
        /// <param name="index">The place, from 1.</param>
        /// <returns>The session.</returns>
        public static SessionInfo SessionAt(int index)
        {
            uint number, server;
            byte[] user, host, zone, maid;
            Proxy.GetIndSessionEx(unchecked((uint)index), out number, out user, out host, out zone,
                                  out maid, out server);
            return new SessionInfo(index, number, server, Text(user), Text(host), Text(zone),
                                   maid);
        }

        /// <summary>One session by its number (0xFFFFFFFF asks for session 0).</summary>
        /// <param name="number">The session number.</param>
        /// <returns>Its details.</returns>
        public static SessionDetails GetSession(uint number)
        {
            uint server;
            byte[] user, host, zone, maid;
            Proxy.GetSessionEx(number, out user, out host, out zone, out maid, out server);
            return new SessionDetails(number, server, Text(user), Text(host), Text(zone),
                                      Text(maid));
        }

        /// <summary>A session's flags, address and link.</summary>
        /// <param name="number">The session number.</param>
        /// <returns>The status.</returns>
        public static SessionStatus GetSessionStatus(uint number)
        {
            uint flags, address, link;
            Proxy.GetSessionStatus(number, out flags, out address, out link);
            return new SessionStatus(flags, address, link);
        }

        /// <summary>A session's state.</summary>
        /// <param name="number">The session number.</param>
        /// <returns>The state.</returns>
        public static uint GetSessionState(uint number) { return Proxy.GetSessionState(number); }

        /// <summary>A session's trust.</summary>
        /// <param name="number">The session number.</param>
        /// <returns>The trust.</returns>
        public static uint GetSessionTrust(uint number) { return Proxy.GetSessionTrust(number); }

        /// <summary>The server's remote information record (598 bytes, its leading word in the
        /// processor's byte order).</summary>
        /// <param name="session">The session.</param>
        /// <param name="id">The id.</param>
        /// <param name="selector">The record selector.</param>
        /// <returns>The record.</returns>
        public static byte[] GetRemoteInfo(uint session, uint id, uint selector)
        {
            return Proxy.GetRemoteInfo(session, id, selector, false);
        }

        /// <summary><see cref="GetRemoteInfo"/> by index (its low 16 bits are sent).</summary>
        /// <param name="session">The session.</param>
        /// <param name="index">The index.</param>
        /// <param name="selector">The record selector.</param>
        /// <returns>The record.</returns>
        public static byte[] GetRemoteInfoByIndex(uint session, uint index, uint selector)
        {
            return Proxy.GetRemoteInfo(session, index, selector, true);
        }

        /// <summary>The server that supports an id: of one session, or by default the first of
        /// every session that answers (NO_SERVER_ANSWER when none does).</summary>
        /// <param name="id">The id.</param>
        /// <param name="session">The session, or <see cref="AllSessions"/>.</param>
        /// <returns>The server.</returns>
        public static ServerInfo Supported(uint id, uint session = AllSessions)
        {
            byte[] name;
            uint number;
            Proxy.Supported(session, id, out name, out number);
            return new ServerInfo(Text(name), number);
        }

        // ---- identity and logon

        /// <summary>Logs a user on to a session, by default to every session (the last failing
        /// logon's status is thrown).</summary>
        /// <param name="user">The user name, or null to send none.</param>
        /// <param name="password">The password, or null to send none.</param>
        /// <param name="session">The session, or <see cref="AllSessions"/>.</param>
        public static void Logon(string user, string password, uint session = AllSessions)
        {
            Proxy.Logon(unchecked((int)session), Proxy.TextArgument(user, "the user name"),
                        Proxy.TextArgument(password, "the password"), false);
        }

        /// <summary>Logs a user on without a password.</summary>
        /// <param name="user">The user name, or null to send none.</param>
        /// <param name="session">The session, or <see cref="AllSessions"/>.</param>
        public static void LogonWithoutPassword(string user, uint session = AllSessions)
        {
            Proxy.Logon(unchecked((int)session), Proxy.TextArgument(user, "the user name"), null,
                        true);
        }

        /// <summary>Has the agent authenticate the user to a session, by default to every
        /// session.</summary>
        /// <param name="session">The session, or <see cref="AllSessions"/>.</param>
        public static void Authenticate(uint session = AllSessions)
        {
            Proxy.Authenticate(unchecked((int)session));
        }

        /// <summary>Sends an identity lock value for a session.</summary>
        /// <param name="session">The session.</param>
        /// <param name="lockValue">The lock value sent.</param>
        /// <returns>The agent's lock value.</returns>
        public static int LockIdent(uint session, int lockValue)
        {
            return Proxy.LockIdent(unchecked((int)session), lockValue);
        }

        /// <summary>Has the agent prompt for a user name and password.</summary>
        /// <param name="session">The session.</param>
        /// <param name="user">The user name offered (at most 31 bytes).</param>
        /// <param name="password">The password offered (at most 255 bytes).</param>
        /// <returns>What the agent answered.</returns>
        public static Credentials PromptIdent(uint session, string user = "", string password = "")
        {
            byte[] answerUser, answerPassword;
            Proxy.PromptIdent(unchecked((int)session), Utf8.GetBytes(user ?? ""),
                              Utf8.GetBytes(password ?? ""), out answerUser, out answerPassword);
            return new Credentials(Text(answerUser), Text(answerPassword));
        }

        // ---- time

        /// <summary>The agent's time difference, offset and last synchronisation.</summary>
        /// <returns>The time values.</returns>
        public static TimeInfo GetTimeInfo()
        {
            int difference, offset, last;
            Proxy.TimeInfo(out difference, out offset, out last);
            return new TimeInfo(difference, offset, last);
        }

        /// <summary>Asks the agent to synchronise its time, then reads the difference and
        /// offset (<see cref="TimeInfo.Last"/> is 0). Mode 0 asks for the flag 0x18, any other
        /// mode or null for the flag 8.</summary>
        /// <param name="mode">The mode, or null.</param>
        /// <returns>The difference and offset after the synchronisation.</returns>
        public static TimeInfo TimeSync(int? mode = null)
        {
            int difference, offset;
            Proxy.TimeSync(mode, out difference, out offset);
            return new TimeInfo(difference, offset, 0);
        }

        // ---- messages, log and server requests

        /// <summary>The two texts the agent holds for a message number.</summary>
        /// <param name="number">The message number.</param>
        /// <returns>The texts (at most 255 bytes each).</returns>
        public static MessageInfo GetMessage(uint number)
        {
            byte[] msgs, msgc;
            Proxy.GetMessage(number, out msgs, out msgc);
            return new MessageInfo(Text(msgs), Text(msgc));
        }

        /// <summary>Hands a line (at most 255 bytes) to the agent's log.</summary>
        /// <param name="text">The line.</param>
        public static void Log(string text) { Proxy.Log(Proxy.CountedText(text, "text")); }

        /// <summary>Hands a text (at most 255 bytes) to the agent as a user message.</summary>
        /// <param name="text">The text.</param>
        public static void Message(string text)
        {
            Proxy.Message(Proxy.CountedText(text, "text"));
        }

        /// <summary>Passes a request block through the agent to the session's server.</summary>
        /// <param name="session">The session.</param>
        /// <param name="request">The block, or null to send none.</param>
        /// <param name="capacity">The most response bytes to take.</param>
        /// <returns>The server's response block, cut to the capacity.</returns>
        public static byte[] SendRequest(uint session, byte[] request, int capacity = 600)
        {
            byte[] block = request != null && request.Length > 0 ? request : null;
            return Proxy.SendRequest(session, block, capacity);
        }

        // ---- audit

        /// <summary>Sends the audit cookie (none when null) and returns the agent's cookie and
        /// audit text.</summary>
        /// <param name="cookie">The cookie, or null.</param>
        /// <returns>The agent's cookie and text.</returns>
        public static AuditInfo GetAuditInfo(int? cookie = null)
        {
            byte[] text = Proxy.AuditInfo(ref cookie);
            return new AuditInfo(cookie, Text(text));
        }

        /// <summary>Sends an audit action and threshold.</summary>
        /// <param name="action">The action.</param>
        /// <param name="threshold">The threshold.</param>
        public static void AuditControl(int action, int threshold)
        {
            Proxy.AuditControl(action, threshold);
        }

        /// <summary>The agent's audit list for a selector.</summary>
        /// <param name="selector">The selector.</param>
        /// <param name="key">The key (at most 254 bytes, sent behind its size byte), or
        /// null.</param>
        /// <param name="request">The request block, or null.</param>
        /// <param name="capacity">The most response bytes to take.</param>
        /// <returns>The response block.</returns>
        public static byte[] AuditList(int selector, byte[] key = null, byte[] request = null,
                                       int capacity = Proxy.ReplyRoom)
        {
            byte[] block = null;
            if (key != null)
            {
                if (key.Length > 254)
                    throw new ArgumentException("an audit key holds at most 254 bytes");
                block = new byte[key.Length + 1];
                block[0] = (byte)block.Length;
                Array.Copy(key, 0, block, 1, key.Length);
            }
            return Proxy.AuditList(selector, block,
                                   request != null && request.Length > 0 ? request : null,
                                   capacity);
        }

        /// <summary>Starts an offline audit job and waits (at least a second) until the agent
        /// reports nothing of it pending.</summary>
        /// <param name="name">The job name, or null.</param>
        /// <param name="flags">The flags.</param>
        /// <param name="tags">The tags, or null.</param>
        /// <param name="path">The path, or null.</param>
        public static void AuditOffline(string name, uint flags = 0, uint[] tags = null,
                                        string path = null)
        {
            Proxy.AuditOffline(Proxy.TextArgument(name, "the job name"), flags, tags,
                               Proxy.TextArgument(path, "the path"));
        }

        // ---- preferences, host information, server page

        /// <summary>The preference data and mark for a four-character selector.</summary>
        /// <param name="selector">The selector ("abcd").</param>
        /// <param name="session">The session.</param>
        /// <param name="capacity">The most data bytes to take.</param>
        /// <returns>The mark and data.</returns>
        public static PrefData GetPrefData(string selector, uint session = 0,
                                           int capacity = Proxy.ReplyRoom)
        {
            int mark;
            byte[] data = Proxy.GetPrefData(session, Proxy.Selector(selector), capacity, out mark);
            return new PrefData(mark, data);
        }

        /// <summary>One item of host information, named by a four-character selector.</summary>
        /// <param name="selector">The selector ("osvr").</param>
        /// <returns>The item's text.</returns>
        public static string GetHostInfo(string selector)
        {
            return Text(Proxy.GetHostInfo(Proxy.Selector(selector)));
        }

        /// <summary>Asks the agent to display a page of the session's server.</summary>
        /// <param name="selector">The page's four-character selector.</param>
        /// <param name="session">The session.</param>
        public static void DisplayServerPage(string selector, uint session = 0)
        {
            Proxy.DisplayServerPage(session, Proxy.Selector(selector));
        }

        // ---- launch and quit reports

        /// <summary>Tells the agent that a program has started. Without an agent nothing is sent
        /// and nothing thrown.</summary>
        /// <param name="identity">The program identity, 12 bytes.</param>
        /// <param name="record">The program record, 36 bytes, the first 8 the launch time
        /// stamp.</param>
        /// <param name="name">The name, or null.</param>
        /// <param name="version">The version, or null.</param>
        /// <param name="publisher">The publisher, or null.</param>
        /// <param name="path">The path, or null.</param>
        public static void ReportLaunch(byte[] identity, byte[] record, string name = null,
                                        string version = null, string publisher = null,
                                        string path = null)
        {
            Proxy.Launch(identity, record, Proxy.TextArgument(name, "the name"),
                         Proxy.TextArgument(version, "the version"),
                         Proxy.TextArgument(publisher, "the publisher"),
                         Proxy.TextArgument(path, "the path"));
        }

        /// <summary>Tells the agent that the program with this identity has quit.</summary>
        /// <param name="identity">The program identity, 12 bytes.</param>
        public static void ReportQuit(byte[] identity) { Proxy.Quit(identity); }

        // ---- dates

        /// <summary>The calendar fields of a time value (seconds since 1970-01-01
        /// 00:00:00).</summary>
        /// <param name="value">The time value.</param>
        /// <returns>The fields.</returns>
        public static CalendarFields TimeToFields(uint value)
        {
            return CalendarFields.FromNative(Proxy.TimeToFields(value));
        }

        /// <summary>The time value of calendar fields; null for a date outside the library's
        /// range.</summary>
        /// <param name="fields">The fields.</param>
        /// <returns>The time value, or null.</returns>
        public static uint? FieldsToTime(CalendarFields fields)
        {
            uint value = Proxy.FieldsToTime(fields.ToNative());
            return value == 0xFFFFFFFF ? (uint?)null : value;
        }

        /// <summary>Prints calendar fields after a strftime-like format
        /// (docs/format.md).</summary>
        /// <param name="format">The format.</param>
        /// <param name="fields">The fields.</param>
        /// <param name="introducer">The character that begins a directive.</param>
        /// <returns>The text.</returns>
        public static string FormatTime(string format, CalendarFields fields,
                                        char introducer = '%')
        {
            if (format == null) throw new ArgumentNullException("format");
            if (introducer > 127) throw new ArgumentException("the introducer is ASCII");
            return Text(Proxy.FormatTime(Utf8.GetBytes(format), fields.ToNative(),
                                         (byte)introducer));
        }
    }

    /// <summary>Polls the agent's server state. It keeps the poll record from one poll to the
    /// next, so that each poll tells whether "FULL" changed since the previous one. One poller
    /// belongs to one thread at a time.</summary>
    public sealed class Poller
    {
        PollRecord record;

        /// <summary>A poller with a fresh record.</summary>
        public Poller() { record.name = new byte[31]; }

        /// <summary>One poll; a failed poll throws with its status.</summary>
        /// <returns>The result.</returns>
        public PollResult Poll()
        {
            Proxy.Poll(ref record);
            PollResult result = new PollResult();
            result.State = record.state;
            result.Derr = record.derr;
            result.Time = record.time;
            result.Gmto = record.gmto;
            result.Free = record.free;
            result.Vers = record.vers;
            int length = Math.Min((int)record.name_length, 31);
            result.Name = Client.Text(Proxy.Head(record.name, length));
            result.Keys = record.keys;
            result.Maxu = record.maxu;
            result.Curu = record.curu;
            result.Full = record.full;
            return result;
        }

        /// <summary>Polls every <paramref name="interval"/> and yields each result (only those
        /// whose "FULL" changed, with <paramref name="changesOnly"/>).</summary>
        /// <param name="interval">The pause between polls.</param>
        /// <param name="count">The number of polls, or null for no end.</param>
        /// <param name="changesOnly">Yield only the polls that saw "FULL" change.</param>
        /// <returns>The results, polled as the enumeration goes on.</returns>
        public IEnumerable<PollResult> Watch(TimeSpan interval, int? count = null,
                                             bool changesOnly = false)
        {
            for (int done = 0; !count.HasValue || done < count.Value; ++done)
            {
                if (done > 0) Thread.Sleep(interval);
                PollResult result = Poll();
                if (!changesOnly || result.FullChanged) yield return result;
            }
        }
    }

    /// <summary>Reports a program's launch when made and its quit when disposed:
    /// <c>using (new ProgramRun(identity, record, "tool")) { ... }</c>.</summary>
    public sealed class ProgramRun : IDisposable
    {
        readonly byte[] identity;
        bool disposed;

        /// <summary>Reports the launch.</summary>
        /// <param name="identity">The program identity, 12 bytes.</param>
        /// <param name="record">The program record, 36 bytes.</param>
        /// <param name="name">The name, or null.</param>
        /// <param name="version">The version, or null.</param>
        /// <param name="publisher">The publisher, or null.</param>
        /// <param name="path">The path, or null.</param>
        public ProgramRun(byte[] identity, byte[] record, string name = null,
                          string version = null, string publisher = null, string path = null)
        {
            Client.ReportLaunch(identity, record, name, version, publisher, path);
            this.identity = (byte[])identity.Clone();
        }

        /// <summary>Reports the quit, once.</summary>
        public void Dispose()
        {
            if (disposed) return;
            disposed = true;
            Client.ReportQuit(identity);
        }
    }
}
