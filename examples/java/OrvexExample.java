import com.quorra.IntHolder;
import com.quorra.TextHolder;
import com.quorra.lumapi;

/**
 * ORVEX64 from Java, through the com.quorra.lumapi bridge: the agent's version and transport, the
 * sessions it holds, and a failing call handled. The session to ask about last is the first
 * argument (default 4242, which an agent is unlikely to hold).
 *
 * <p>Exit code 0 when the agent answered; 1 when it could not be reached or a call that must
 * succeed failed; 2 when the native library could not be loaded.
 *
 * <p>Build and run against an installed ORVEX64 in PREFIX:
 *
 * <pre>
 * javac -cp PREFIX/share/java/lumapi.jar -d classes OrvexExample.java
 * java --enable-native-access=ALL-UNNAMED -Djava.library.path=PREFIX/lib \
 *     -cp PREFIX/share/java/lumapi.jar:classes OrvexExample
 * </pre>
 */
public final class OrvexExample {
  private OrvexExample() {}

  /** A status in words: the library's own codes by name, anything else is the agent's. */
  static String describe(int status) {
    switch (status) {
      case lumapi.OK:
        return "OK";
      case lumapi.BAD_REMOTE_REPLY:
        return "BAD_REMOTE_REPLY (the server's answer is empty or of the wrong kind)";
      case lumapi.PARAM_ERROR:
        return "PARAM_ERROR (a bad request or a malformed reply)";
      case lumapi.AGENT_UNREACHABLE:
        return "AGENT_UNREACHABLE (no agent runs, or its channel could not be opened)";
      case lumapi.AGENT_NOT_ANSWERING:
        return "AGENT_NOT_ANSWERING (the agent's window refused)";
      case lumapi.AGENT_NO_REPLY:
        return "AGENT_NO_REPLY (the request went out, no answer came back)";
      case lumapi.NO_MEMORY:
        return "NO_MEMORY";
      case lumapi.NO_SERVER_ANSWER:
        return "NO_SERVER_ANSWER (no server answered)";
      default:
        return "the agent's status " + status;
    }
  }

  /** Stops the program when a call that must succeed did not. */
  static void require(String call, int status) {
    if (status == lumapi.OK) return;
    System.err.println(call + ": " + describe(status));
    if (status == lumapi.AGENT_UNREACHABLE) {
      System.err.println("Is the agent (or agentsim) running for this user?");
    }
    System.exit(1);
  }

  public static void main(String[] args) {
    int missing = args.length > 0 ? Integer.parseInt(args[0]) : 4242;
    try {
      // Loading the class loads the native library: liborvex64.so or ORVEX64.DLL.
      Class.forName("com.quorra.lumapi");
    } catch (ClassNotFoundException | UnsatisfiedLinkError | ExceptionInInitializerError e) {
      System.err.println("cannot load ORVEX64 (is its folder on java.library.path?): " + e);
      System.exit(2);
    }

    IntHolder version = new IntHolder();
    IntHolder servers = new IntHolder();
    require("KeyVersion", lumapi.KeyVersion(version, servers));
    System.out.println("agent version " + version.value + ", servers version " + servers.value);

    IntHolder transport = new IntHolder();
    IntHolder flags = new IntHolder();
    require("KeyGetTransport", lumapi.KeyGetTransport(transport, flags));
    System.out.printf("transport %d, flags 0x%08X%n", transport.value, flags.value);

    // The sessions by their place in the agent's list, from 1, until the agent answers with a
    // status of its own: that status ends the list and is no error.
    int count = 0;
    for (int index = 1; index <= 1000; index++) {
      IntHolder session = new IntHolder();
      TextHolder user = new TextHolder();
      TextHolder host = new TextHolder();
      IntHolder server = new IntHolder();
      if (lumapi.KeyGetIndSession(index, session, user, host, server) != lumapi.OK) break;
      count++;
      System.out.printf("session %d: user %s, host %s, server %d%n",
          Integer.toUnsignedLong(session.value), user.value, host.value,
          Integer.toUnsignedLong(server.value));
    }
    System.out.println(count + (count == 1 ? " session" : " sessions"));

    // A failing call handled: a session the agent does not hold. The holders keep what they
    // held, so the text below shows that nothing was delivered.
    TextHolder user = new TextHolder("(none)");
    int status = lumapi.KeyGetSession(missing, user, null, null);
    if (status == lumapi.OK) {
      System.out.println("session " + missing + ": user " + user.value);
    } else {
      System.out.println("session " + missing + ": " + describe(status) + ", user still "
          + user.value);
    }
  }
}
