// The library's exports, declared as the C headers have them, and the records they take.
//
// Texts travel as byte arrays (UTF-8, zero-terminated on input) so that every runtime marshals
// them alike; optional scalar outputs that may be null are one-element arrays (null array, null
// pointer). "orvex64" resolves to ORVEX64.DLL on Windows and liborvex64.so elsewhere.
using System;
using System.Runtime.InteropServices;

namespace Orvex
{
    // keyapi.h OrvexPollRecord: 72 bytes, natural alignment.
    [StructLayout(LayoutKind.Sequential)]
    internal struct PollRecord
    {
        internal uint size;
        internal uint state;
        internal short status;
        internal ushort derr;
        internal uint time;
        internal uint gmto;
        internal uint free;
        internal uint vers;
        internal byte name_length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 31)]
        internal byte[] name;
        internal ushort keys;
        internal ushort spare;
        internal ushort maxu;
        internal ushort curu;
        internal uint full;
    }

    // format.h TimeFields: seven unsigned 16-bit values, 14 bytes.
    [StructLayout(LayoutKind.Sequential)]
    internal struct TimeFields
    {
        internal ushort year;
        internal ushort month;
        internal ushort day;
        internal ushort hour;
        internal ushort minute;
        internal ushort second;
        internal ushort day_of_week;
    }

    internal static class NativeMethods
    {
        const string Library = "orvex64";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        // Buffer sizes of keyapi.h, terminating zero included.
        internal const int UserSize = 32;
        internal const int IndMaidSize = 32;
        internal const int ZoneSize = 64;
        internal const int MaidSize = 64;
        internal const int HostSize = 256;
        internal const int MessageSize = 256;
        internal const int PasswordSize = 256;
        internal const int RemoteRecordSize = 598;
        internal const int IdentitySize = 12;
        internal const int ProgramRecordSize = 36;
        internal const uint AllSessions = 0xFFFFFFFF;
        internal const int MaxSessions = 1024;
        // ORVEX_PASSWORD_SENTINEL
        internal static readonly IntPtr PasswordSentinel = new IntPtr(-1);

        // ---- orvex.h, the gates
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int Orvex_LibVersion();
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int Orvex_Version(out uint first, out uint second);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int Orvex_Probe();
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int Orvex_Post(byte[] text);

        // ---- keyapi.h: version, transport and options
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyVersion(out ushort version, out ushort servers);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetTransport(out uint transport, out uint flags);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeySetTransport(uint transport, byte[] host);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetOptions(int reserved, out uint flags, out uint mask);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeySetOptions(int reserved, uint flags, uint mask);

        // ---- messages, log and server requests
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetMessage(uint number, [In, Out] byte[] msgs,
                                                   [In, Out] byte[] msgc);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyLog(byte[] text);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyMessage(byte[] text);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeySendRequest(uint session, byte[] request,
                                                    int request_length,
                                                    [In, Out] byte[] response,
                                                    ref int response_length);

        // ---- sessions and servers
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetSessionEx(uint session, [In, Out] byte[] user,
                                                      [In, Out] byte[] host,
                                                      [In, Out] byte[] zone,
                                                      [In, Out] byte[] maid, out uint srvr);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetSessionStatus(uint session, out uint flags,
                                                         out uint addr, out uint link);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetSessionState(uint session, out uint state);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetSessionTrust(uint session, out uint trust);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetIndSessionEx(uint index, out uint session,
                                                        [In, Out] byte[] user,
                                                        [In, Out] byte[] host,
                                                        [In, Out] byte[] zone,
                                                        [In, Out] byte[] maid, out uint srvr);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetRemoteInfo(uint session, uint id, uint selector,
                                                      [In, Out] byte[] record);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetIndRemoteInfo(uint session, uint index, uint selector,
                                                         [In, Out] byte[] record);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeySupported(uint session, uint id, [In, Out] byte[] name,
                                                  out uint number);

        // ---- identity and logon
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyLogon(int session, byte[] user, byte[] password);
        // KeyLogon with ORVEX_PASSWORD_SENTINEL (or another pointer) as the password.
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "KeyLogon")]
        internal static extern short KeyLogonPointer(int session, byte[] user, IntPtr password);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyAuthenticate(int session);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyLockIdent(int session, ref int lock_value);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyPromptIdent(int session, [In, Out] byte[] user,
                                                    [In, Out] byte[] password);

        // ---- time
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyTimeInfo(out int difference, out int offset,
                                                 out int last);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyTimeSync(out int difference, out int offset);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyTimeSyncEx(out int difference, out int offset, int mode);

        // ---- server poll
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyPoll(ref PollRecord record);

        // ---- audit
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyAuditInfo([In, Out] int[] cookie, [In, Out] byte[] text,
                                                  int size);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyAuditControl(int action, int threshold);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyAuditList(int selector, byte[] key, byte[] request,
                                                  int request_length, [In, Out] byte[] response,
                                                  ref int response_length);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyAuditOffline(byte[] name, uint flags, int tag_count,
                                                     uint[] tags, byte[] path);

        // ---- preferences, host information and server page
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetPrefData(uint session, uint selector, out int mark,
                                                    int capacity, [In, Out] byte[] data,
                                                    out int length);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyGetHostInfo(uint selector, [In, Out] byte[] text,
                                                    int size, out int length);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern short KeyDisplayServerPage(uint session, uint selector);

        // ---- launch and quit reports
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int KeyLaunch(byte[] identity, byte[] record, byte[] name,
                                             byte[] version, byte[] publisher, byte[] path);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int KeyQuit(byte[] identity);

        // ---- format.h, dates
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern void time_to_fields(uint value, out TimeFields fields);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern uint fields_to_time(ref TimeFields fields);
        [DllImport(Library, CallingConvention = Cdecl)]
        internal static extern int format_time([In, Out] byte[] output, uint size, byte[] format,
                                               int format_length, ref TimeFields fields,
                                               byte introducer);
    }
}
