using System;

namespace Orvex
{
    /// <summary>The agent's version and its servers' version (low 16 bits of each).</summary>
    public sealed class VersionInfo
    {
        /// <summary>The agent's version.</summary>
        public int Agent { get; private set; }
        /// <summary>The servers' version.</summary>
        public int Servers { get; private set; }
        internal VersionInfo(int agent, int servers) { Agent = agent; Servers = servers; }
        /// <summary>"agent/servers".</summary>
        /// <returns>The text.</returns>
        public override string ToString() { return Agent + "/" + Servers; }
    }

    /// <summary>The agent's two version words, as the agent sends them.</summary>
    public sealed class VersionWords
    {
        /// <summary>The first word.</summary>
        public uint First { get; private set; }
        /// <summary>The second word.</summary>
        public uint Second { get; private set; }
        internal VersionWords(uint first, uint second) { First = first; Second = second; }
    }

    /// <summary>The agent's transport setting and its flags.</summary>
    public sealed class TransportInfo
    {
        /// <summary>The transport setting.</summary>
        public uint Transport { get; private set; }
        /// <summary>Its flags.</summary>
        public uint Flags { get; private set; }
        internal TransportInfo(uint transport, uint flags) { Transport = transport; Flags = flags; }
    }

    /// <summary>The agent's option flags and mask.</summary>
    public sealed class OptionsInfo
    {
        /// <summary>The option flags.</summary>
        public uint Flags { get; private set; }
        /// <summary>The mask.</summary>
        public uint Mask { get; private set; }
        internal OptionsInfo(uint flags, uint mask) { Flags = flags; Mask = mask; }
    }

    /// <summary>A session of the agent's list, with the details the list gives.</summary>
    public sealed class SessionInfo
    {
        /// <summary>Its place in the agent's list, from 1.</summary>
        public int Index { get; private set; }
        /// <summary>The session number.</summary>
        public uint Number { get; private set; }
        /// <summary>The server number.</summary>
        public uint Server { get; private set; }
        /// <summary>The user name.</summary>
        public string User { get; private set; }
        /// <summary>The host name.</summary>
        public string Host { get; private set; }
        /// <summary>The zone.</summary>
        public string Zone { get; private set; }
        /// <summary>The machine identifier as the agent sent it (at most 31 bytes).</summary>
        public byte[] Maid { get; private set; }

        internal SessionInfo(int index, uint number, uint server, string user, string host,
                             string zone, byte[] maid)
        {
            Index = index;
            Number = number;
            Server = server;
            User = user;
            Host = host;
            Zone = zone;
            Maid = maid;
        }

        /// <summary>The session asked for again by its number.</summary>
        /// <returns>Its details.</returns>
        public SessionDetails Details() { return Client.GetSession(Number); }

        /// <summary>The session's flags, address and link.</summary>
        /// <returns>The status.</returns>
        public SessionStatus Status() { return Client.GetSessionStatus(Number); }

        /// <summary>The session's state.</summary>
        /// <returns>The state.</returns>
        public uint State() { return Client.GetSessionState(Number); }

        /// <summary>The session's trust.</summary>
        /// <returns>The trust.</returns>
        public uint Trust() { return Client.GetSessionTrust(Number); }
    }

    /// <summary>A session asked for by its number.</summary>
    public sealed class SessionDetails
    {
        /// <summary>The session number.</summary>
        public uint Number { get; private set; }
        /// <summary>The server number.</summary>
        public uint Server { get; private set; }
        /// <summary>The user name.</summary>
        public string User { get; private set; }
        /// <summary>The host name.</summary>
        public string Host { get; private set; }
        /// <summary>The zone.</summary>
        public string Zone { get; private set; }
        /// <summary>The machine identifier as text, a binary one written in hexadecimal.</summary>
        public string Maid { get; private set; }

        internal SessionDetails(uint number, uint server, string user, string host, string zone,
                                string maid)
        {
            Number = number;
            Server = server;
            User = user;
            Host = host;
            Zone = zone;
            Maid = maid;
        }
    }

    /// <summary>A session's flags, address and link.</summary>
    public sealed class SessionStatus
    {
        /// <summary>The flags.</summary>
        public uint Flags { get; private set; }
        /// <summary>The address.</summary>
        public uint Address { get; private set; }
        /// <summary>The link.</summary>
        public uint Link { get; private set; }
        internal SessionStatus(uint flags, uint address, uint link)
        {
            Flags = flags;
            Address = address;
            Link = link;
        }
    }

    /// <summary>The server that supports an id: its name and number.</summary>
    public sealed class ServerInfo
    {
        /// <summary>The server's name.</summary>
        public string Name { get; private set; }
        /// <summary>The server's number.</summary>
        public uint Number { get; private set; }
        internal ServerInfo(string name, uint number) { Name = name; Number = number; }
    }

    /// <summary>A user name and password, as the agent's prompt answered them.</summary>
    public sealed class Credentials
    {
        /// <summary>The user name.</summary>
        public string User { get; private set; }
        /// <summary>The password.</summary>
        public string Password { get; private set; }
        internal Credentials(string user, string password) { User = user; Password = password; }
    }

    /// <summary>The agent's time difference, offset and last synchronisation.</summary>
    public sealed class TimeInfo
    {
        /// <summary>The time difference.</summary>
        public int Difference { get; private set; }
        /// <summary>The offset.</summary>
        public int Offset { get; private set; }
        /// <summary>The last synchronisation.</summary>
        public int Last { get; private set; }
        internal TimeInfo(int difference, int offset, int last)
        {
            Difference = difference;
            Offset = offset;
            Last = last;
        }
    }

    /// <summary>The two texts the agent holds for a message number.</summary>
    public sealed class MessageInfo
    {
        /// <summary>The first text ("msgs").</summary>
        public string Msgs { get; private set; }
        /// <summary>The second text ("msgc").</summary>
        public string Msgc { get; private set; }
        internal MessageInfo(string msgs, string msgc) { Msgs = msgs; Msgc = msgc; }
    }

    /// <summary>The agent's audit cookie and audit text.</summary>
    public sealed class AuditInfo
    {
        /// <summary>The agent's cookie; null when none was sent.</summary>
        public int? Cookie { get; private set; }
        /// <summary>The audit text.</summary>
        public string Text { get; private set; }
        internal AuditInfo(int? cookie, string text) { Cookie = cookie; Text = text; }
    }

    /// <summary>Preference data: the mark and the data block.</summary>
    public sealed class PrefData
    {
        /// <summary>The mark.</summary>
        public int Mark { get; private set; }
        /// <summary>The data.</summary>
        public byte[] Data { get; private set; }
        internal PrefData(int mark, byte[] data) { Mark = mark; Data = data; }
    }

    /// <summary>One poll of the server state.</summary>
    public sealed class PollResult
    {
        /// <summary>1 (server up) or 2, plus 4 when "FULL" changed since the previous poll of
        /// the same <see cref="Poller"/>.</summary>
        public uint State { get; internal set; }
        /// <summary>Whether the server is up.</summary>
        public bool ServerUp { get { return (State & 3) == 1; } }
        /// <summary>Whether "FULL" changed since the previous poll.</summary>
        public bool FullChanged { get { return (State & 4) != 0; } }
        /// <summary>The error word.</summary>
        public ushort Derr { get; internal set; }
        /// <summary>The server's time.</summary>
        public uint Time { get; internal set; }
        /// <summary>The server's offset from GMT.</summary>
        public uint Gmto { get; internal set; }
        /// <summary>The free count.</summary>
        public uint Free { get; internal set; }
        /// <summary>The server's version.</summary>
        public uint Vers { get; internal set; }
        /// <summary>The server's name.</summary>
        public string Name { get; internal set; }
        /// <summary>The keys.</summary>
        public ushort Keys { get; internal set; }
        /// <summary>The most users.</summary>
        public ushort Maxu { get; internal set; }
        /// <summary>The current users.</summary>
        public ushort Curu { get; internal set; }
        /// <summary>The latest "FULL" value.</summary>
        public uint Full { get; internal set; }
        internal PollResult() { }
    }

    /// <summary>Calendar fields of a time value.</summary>
    public sealed class CalendarFields
    {
        /// <summary>The full year, such as 2026.</summary>
        public int Year { get; private set; }
        /// <summary>1 to 12.</summary>
        public int Month { get; private set; }
        /// <summary>The day of the month, 1 to 31.</summary>
        public int Day { get; private set; }
        /// <summary>0 to 23.</summary>
        public int Hour { get; private set; }
        /// <summary>0 to 59.</summary>
        public int Minute { get; private set; }
        /// <summary>0 to 59.</summary>
        public int Second { get; private set; }
        /// <summary>0 (Sunday) to 6 (Saturday).</summary>
        public int DayOfWeek { get; private set; }

        /// <summary>Calendar fields; the day of week is not read by the library.</summary>
        /// <param name="year">The year.</param>
        /// <param name="month">The month.</param>
        /// <param name="day">The day.</param>
        /// <param name="hour">The hour.</param>
        /// <param name="minute">The minute.</param>
        /// <param name="second">The second.</param>
        /// <param name="dayOfWeek">The day of week.</param>
        public CalendarFields(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0, int dayOfWeek = 0)
        {
            Year = year;
            Month = month;
            Day = day;
            Hour = hour;
            Minute = minute;
            Second = second;
            DayOfWeek = dayOfWeek;
        }

        internal TimeFields ToNative()
        {
            TimeFields f = new TimeFields();
            f.year = checked((ushort)Year);
            f.month = checked((ushort)Month);
            f.day = checked((ushort)Day);
            f.hour = checked((ushort)Hour);
            f.minute = checked((ushort)Minute);
            f.second = checked((ushort)Second);
            f.day_of_week = checked((ushort)DayOfWeek);
            return f;
        }

        internal static CalendarFields FromNative(TimeFields f)
        {
            return new CalendarFields(f.year, f.month, f.day, f.hour, f.minute, f.second,
                                      f.day_of_week);
        }

        /// <summary>"year-month-day hour:minute:second".</summary>
        /// <returns>The text.</returns>
        public override string ToString()
        {
            return string.Format("{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}", Year, Month, Day,
                                 Hour, Minute, Second);
        }
    }
}
