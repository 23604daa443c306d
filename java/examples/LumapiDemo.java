import com.quorra.IntHolder;
import com.quorra.TextHolder;
import com.quorra.lumapi;

/**
 * What orvexctl's "version" and "sessions" verbs show, through the Java bridge: the agent's version
 * words and the sessions it holds. Exit code 0, or 1 when the agent answered with a failing status.
 *
 * <p>Run: java -Djava.library.path=DIR_OF_LIBORVEX64 -cp lumapi.jar:CLASSES LumapiDemo
 */
public final class LumapiDemo {
  private LumapiDemo() {}

  public static void main(String[] args) {
    IntHolder version = new IntHolder();
    IntHolder servers = new IntHolder();
    int status = lumapi.KeyVersion(version, servers);
    if (status != lumapi.OK) {
      System.out.println("KeyVersion: status " + status);
      System.exit(1);
    }
    System.out.printf("agent version 0x%04X, servers' version 0x%04X%n", version.value,
        servers.value);

    // The agent's sessions by place in its list, from 1, until it says there are no more; then
    // each session's details by its number.
    int count = 0;
    for (int index = 1; ; index++) {
      IntHolder session = new IntHolder();
      status = lumapi.KeyGetIndSession(index, session, null, null, null);
      if (status != lumapi.OK) break;
      count++;
      TextHolder user = new TextHolder();
      TextHolder host = new TextHolder();
      TextHolder zone = new TextHolder();
      TextHolder maid = new TextHolder();
      IntHolder server = new IntHolder();
      int detail = lumapi.KeyGetSessionEx(session.value, user, host, zone, maid, server);
      if (detail != lumapi.OK) {
        System.out.printf("session %d: status %d%n", Integer.toUnsignedLong(session.value), detail);
        continue;
      }
      System.out.printf("session %d: server %d, user \"%s\", host \"%s\", zone \"%s\", "
              + "machine \"%s\"%n",
          Integer.toUnsignedLong(session.value), Integer.toUnsignedLong(server.value), user.value,
          host.value, zone.value, maid.value);
      TextHolder name = new TextHolder();
      IntHolder number = new IntHolder();
      if (lumapi.KeySupported(session.value, 0, name, number) == lumapi.OK) {
        System.out.printf("  its server calls itself \"%s\" (number %d)%n", name.value,
            number.value);
      }
    }
    System.out.println(count + (count == 1 ? " session" : " sessions")
        + " (the agent's status past the last one: " + status + ")");
  }
}
