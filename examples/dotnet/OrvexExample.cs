// The agent's version, transport and sessions, one message, and a failing call handled, through
// Orvex.dll. Exit code 1 when no agent can be reached.
//
//   mcs -r:Orvex.dll -r:System.Core.dll OrvexExample.cs && mono OrvexExample.exe
using System;
using Orvex;

static class OrvexExample
{
    static int Main()
    {
        VersionInfo version;
        try
        {
            version = Client.GetVersion();
        }
        catch (OrvexException e)
        {
            Console.WriteLine("no agent: " + e.StatusName + " (" + e.Status + "): " + e.Advice);
            return 1;
        }
        Console.WriteLine("agent version " + version.Agent + ", servers " + version.Servers);
        TransportInfo transport = Client.GetTransport();
        Console.WriteLine("transport " + transport.Transport + ", flags 0x" +
                          transport.Flags.ToString("X8"));
        foreach (SessionInfo session in Client.Sessions())
        {
            Console.WriteLine("session " + session.Number + " (index " + session.Index +
                              "): user '" + session.User + "' on '" + session.Host +
                              "', server " + session.Server);
        }
        try
        {
            Client.GetSession(999);
        }
        catch (OrvexException e)
        {
            Console.WriteLine("session 999: " + e.StatusName + " (" + e.Status + ")");
        }
        byte[] identity = System.Text.Encoding.ASCII.GetBytes("example-0002");
        using (new ProgramRun(identity, new byte[36], "OrvexExample"))
        {
            MessageInfo message = Client.GetMessage(1);
            Console.WriteLine("message 1: '" + message.Msgs + "' / '" + message.Msgc + "'");
        }
        return 0;
    }
}
