// Calls the exports, turns a failing status into OrvexException and owns every buffer. Texts come
// back as the bytes before their terminating zero and are decoded one layer up.
using System;
using System.Text;

namespace Orvex
{
    internal static class Proxy
    {
        // The most a reply can carry: the agent's payload area.
        internal const int ReplyRoom = 262144;

        internal static void Check(int status, string function)
        {
            if (status != 0) throw new OrvexException(status, function);
        }

        // The bytes before the first zero byte.
        internal static byte[] Terminated(byte[] buffer)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return Head(buffer, n < 0 ? buffer.Length : n);
        }

        internal static byte[] Head(byte[] buffer, int length)
        {
            length = Math.Max(0, Math.Min(length, buffer.Length));
            byte[] head = new byte[length];
            Array.Copy(buffer, head, length);
            return head;
        }

        // A zero-terminated text argument: its UTF-8 bytes and a zero, or null.
        internal static byte[] TextArgument(string value, string what)
        {
            if (value == null) return null;
            if (value.IndexOf('\0') >= 0)
                throw new ArgumentException(what + " must not hold a zero character");
            byte[] text = Encoding.UTF8.GetBytes(value);
            byte[] terminated = new byte[text.Length + 1];
            Array.Copy(text, terminated, text.Length);
            return terminated;
        }

        // A length-prefixed text: byte 0 the length (at most 255), then the bytes.
        internal static byte[] CountedText(string value, string what)
        {
            if (value == null) throw new ArgumentNullException(what);
            byte[] text = Encoding.UTF8.GetBytes(value);
            if (text.Length > 255)
                throw new ArgumentException(what + " holds " + text.Length +
                                            " bytes; at most 255 fit");
            byte[] counted = new byte[text.Length + 1];
            counted[0] = (byte)text.Length;
            Array.Copy(text, 0, counted, 1, text.Length);
            return counted;
        }

        // A four-character code as the 32-bit value whose bytes in memory are its characters.
        internal static uint Selector(string code)
        {
            if (code == null || code.Length != 4)
                throw new ArgumentException("a selector is four characters");
            byte[] bytes = new byte[4];
            for (int i = 0; i < 4; ++i)
            {
                if (code[i] > 127) throw new ArgumentException("a selector is ASCII");
                bytes[i] = (byte)code[i];
            }
            return BitConverter.ToUInt32(bytes, 0);
        }

        // ---- gates

        internal static int LibVersion() { return NativeMethods.Orvex_LibVersion(); }

        internal static void Probe() { Check(NativeMethods.Orvex_Probe(), "Orvex_Probe"); }

        internal static void VersionWords(out uint first, out uint second)
        {
            Check(NativeMethods.Orvex_Version(out first, out second), "Orvex_Version");
        }

        internal static void Post(byte[] text)
        {
            Check(NativeMethods.Orvex_Post(text), "Orvex_Post");
        }

        // ---- version, transport, options

        internal static void KeyVersion(out ushort version, out ushort servers)
        {
            Check(NativeMethods.KeyVersion(out version, out servers), "KeyVersion");
        }

        internal static void GetTransport(out uint transport, out uint flags)
        {
            Check(NativeMethods.KeyGetTransport(out transport, out flags), "KeyGetTransport");
        }

        internal static void SetTransport(uint transport, byte[] host)
        {
            Check(NativeMethods.KeySetTransport(transport, host), "KeySetTransport");
        }

        internal static void GetOptions(out uint flags, out uint mask)
        {
            Check(NativeMethods.KeyGetOptions(0, out flags, out mask), "KeyGetOptions");
        }

        internal static void SetOptions(uint flags, uint mask)
        {
            Check(NativeMethods.KeySetOptions(0, flags, mask), "KeySetOptions");
        }

        // ---- messages, log, server requests

        internal static void GetMessage(uint number, out byte[] msgs, out byte[] msgc)
        {
            byte[] s = new byte[NativeMethods.MessageSize];
            byte[] c = new byte[NativeMethods.MessageSize];
            Check(NativeMethods.KeyGetMessage(number, s, c), "KeyGetMessage");
            msgs = Terminated(s);
            msgc = Terminated(c);
        }

        internal static void Log(byte[] counted) { Check(NativeMethods.KeyLog(counted), "KeyLog"); }

        internal static void Message(byte[] counted)
        {
            Check(NativeMethods.KeyMessage(counted), "KeyMessage");
        }

        internal static byte[] SendRequest(uint session, byte[] request, int capacity)
        {
            byte[] response = new byte[Math.Max(capacity, 1)];
            int length = capacity;
            Check(NativeMethods.KeySendRequest(session, request,
                                               request == null ? 0 : request.Length, response,
                                               ref length), "KeySendRequest");
            return Head(response, Math.Min(length, capacity));
        }

        // ---- sessions and servers

        internal static void GetSessionEx(uint session, out byte[] user, out byte[] host,
                                          out byte[] zone, out byte[] maid, out uint server)
        {
            byte[] u = new byte[NativeMethods.UserSize];
            byte[] h = new byte[NativeMethods.HostSize];
            byte[] z = new byte[NativeMethods.ZoneSize];
            byte[] m = new byte[NativeMethods.MaidSize];
            Check(NativeMethods.KeyGetSessionEx(session, u, h, z, m, out server),
                  "KeyGetSessionEx");
            user = Terminated(u);
            host = Terminated(h);
            zone = Terminated(z);
            maid = Terminated(m);
        }

        // One session by index; throws with the agent's status past the last one.
        internal static void GetIndSessionEx(uint index, out uint session, out byte[] user,
                                             out byte[] host, out byte[] zone, out byte[] maid,
                                             out uint server)
        {
            byte[] u = new byte[NativeMethods.UserSize];
            byte[] h = new byte[NativeMethods.HostSize];
            byte[] z = new byte[NativeMethods.ZoneSize];
            byte[] m = new byte[NativeMethods.IndMaidSize];
            Check(NativeMethods.KeyGetIndSessionEx(index, out session, u, h, z, m, out server),
                  "KeyGetIndSessionEx");
            user = Terminated(u);
            host = Terminated(h);
            zone = Terminated(z);
            maid = Terminated(m);
        }

        internal static void GetSessionStatus(uint session, out uint flags, out uint addr,
                                              out uint link)
        {
            Check(NativeMethods.KeyGetSessionStatus(session, out flags, out addr, out link),
                  "KeyGetSessionStatus");
        }

        internal static uint GetSessionState(uint session)
        {
            uint state;
            Check(NativeMethods.KeyGetSessionState(session, out state), "KeyGetSessionState");
            return state;
        }

        internal static uint GetSessionTrust(uint session)
        {
            uint trust;
            Check(NativeMethods.KeyGetSessionTrust(session, out trust), "KeyGetSessionTrust");
            return trust;
        }

        internal static byte[] GetRemoteInfo(uint session, uint id, uint selector, bool byIndex)
        {
            byte[] record = new byte[NativeMethods.RemoteRecordSize];
            if (byIndex)
                Check(NativeMethods.KeyGetIndRemoteInfo(session, id, selector, record),
                      "KeyGetIndRemoteInfo");
            else
                Check(NativeMethods.KeyGetRemoteInfo(session, id, selector, record),
                      "KeyGetRemoteInfo");
            return record;
        }

        internal static void Supported(uint session, uint id, out byte[] name, out uint number)
        {
            byte[] n = new byte[NativeMethods.HostSize];
            Check(NativeMethods.KeySupported(session, id, n, out number), "KeySupported");
            name = Terminated(n);
        }

        // ---- identity and logon

        internal static void Logon(int session, byte[] user, byte[] password, bool noPassword)
        {
            short status = noPassword
                ? NativeMethods.KeyLogonPointer(session, user, NativeMethods.PasswordSentinel)
                : NativeMethods.KeyLogon(session, user, password);
            Check(status, "KeyLogon");
        }

        internal static void Authenticate(int session)
        {
            Check(NativeMethods.KeyAuthenticate(session), "KeyAuthenticate");
        }

        internal static int LockIdent(int session, int value)
        {
            Check(NativeMethods.KeyLockIdent(session, ref value), "KeyLockIdent");
            return value;
        }

        internal static void PromptIdent(int session, byte[] user, byte[] password,
                                         out byte[] answerUser, out byte[] answerPassword)
        {
            byte[] u = new byte[NativeMethods.UserSize];
            byte[] p = new byte[NativeMethods.PasswordSize];
            if (user.Length >= u.Length || password.Length >= p.Length)
                throw new ArgumentException(
                    "the offered user name holds at most 31 bytes, the password 255");
            Array.Copy(user, u, user.Length);
            Array.Copy(password, p, password.Length);
            Check(NativeMethods.KeyPromptIdent(session, u, p), "KeyPromptIdent");
            answerUser = Terminated(u);
            answerPassword = Terminated(p);
        }

        // ---- time

        internal static void TimeInfo(out int difference, out int offset, out int last)
        {
            Check(NativeMethods.KeyTimeInfo(out difference, out offset, out last), "KeyTimeInfo");
        }

        internal static void TimeSync(int? mode, out int difference, out int offset)
        {
            if (mode.HasValue)
                Check(NativeMethods.KeyTimeSyncEx(out difference, out offset, mode.Value),
                      "KeyTimeSyncEx");
            else
                Check(NativeMethods.KeyTimeSync(out difference, out offset), "KeyTimeSync");
        }

        // ---- server poll

        // Polls into a record kept by the caller; a failed poll throws with its status.
        internal static void Poll(ref PollRecord record)
        {
            if (record.name == null) record.name = new byte[31];
            Check(NativeMethods.KeyPoll(ref record), "KeyPoll");
            Check(record.status, "KeyPoll");
        }

        // ---- audit

        internal static byte[] AuditInfo(ref int? cookie)
        {
            byte[] text = new byte[ReplyRoom];
            int[] value = cookie.HasValue ? new int[] { cookie.Value } : null;
            Check(NativeMethods.KeyAuditInfo(value, text, text.Length), "KeyAuditInfo");
            if (value != null) cookie = value[0];
            return Terminated(text);
        }

        internal static void AuditControl(int action, int threshold)
        {
            Check(NativeMethods.KeyAuditControl(action, threshold), "KeyAuditControl");
        }

        internal static byte[] AuditList(int selector, byte[] key, byte[] request, int capacity)
        {
            byte[] response = new byte[Math.Max(capacity, 1)];
            int length = capacity;
            Check(NativeMethods.KeyAuditList(selector, key, request,
                                             request == null ? 0 : request.Length, response,
                                             ref length), "KeyAuditList");
            return Head(response, Math.Min(length, capacity));
        }

        internal static void AuditOffline(byte[] name, uint flags, uint[] tags, byte[] path)
        {
            int count = tags == null ? 0 : tags.Length;
            Check(NativeMethods.KeyAuditOffline(name, flags, count, count > 0 ? tags : null, path),
                  "KeyAuditOffline");
        }

        // ---- preferences, host information, server page

        internal static byte[] GetPrefData(uint session, uint selector, int capacity,
                                           out int mark)
        {
            byte[] data = new byte[Math.Max(capacity, 1)];
            int length;
            Check(NativeMethods.KeyGetPrefData(session, selector, out mark, capacity, data,
                                               out length), "KeyGetPrefData");
            return Head(data, Math.Min(length, capacity));
        }

        internal static byte[] GetHostInfo(uint selector)
        {
            byte[] text = new byte[ReplyRoom];
            int length;
            Check(NativeMethods.KeyGetHostInfo(selector, text, text.Length, out length),
                  "KeyGetHostInfo");
            return Head(text, Math.Min(length, text.Length - 1));
        }

        internal static void DisplayServerPage(uint session, uint selector)
        {
            Check(NativeMethods.KeyDisplayServerPage(session, selector), "KeyDisplayServerPage");
        }

        // ---- launch and quit reports

        internal static void Launch(byte[] identity, byte[] record, byte[] name, byte[] version,
                                    byte[] publisher, byte[] path)
        {
            if (identity == null || identity.Length != NativeMethods.IdentitySize ||
                record == null || record.Length != NativeMethods.ProgramRecordSize)
                throw new ArgumentException(
                    "the program identity is 12 bytes and the program record 36");
            Check(NativeMethods.KeyLaunch(identity, record, name, version, publisher, path),
                  "KeyLaunch");
        }

        internal static void Quit(byte[] identity)
        {
            if (identity == null || identity.Length != NativeMethods.IdentitySize)
                throw new ArgumentException("the program identity is 12 bytes");
            Check(NativeMethods.KeyQuit(identity), "KeyQuit");
        }

        // ---- dates

        internal static TimeFields TimeToFields(uint value)
        {
            TimeFields fields;
            NativeMethods.time_to_fields(value, out fields);
            return fields;
        }

        internal static uint FieldsToTime(TimeFields fields)
        {
            return NativeMethods.fields_to_time(ref fields);
        }

        internal static byte[] FormatTime(byte[] format, TimeFields fields, byte introducer)
        {
            int needed = NativeMethods.format_time(null, 0, format, format.Length, ref fields,
                                                   introducer);
            byte[] output = new byte[needed + 1];
            int written = NativeMethods.format_time(output, (uint)output.Length, format,
                                                    format.Length, ref fields, introducer);
            return Head(output, written);
        }
    }
}
