import com.quorra.IntHolder;
import com.quorra.TextHolder;
import com.quorra.lumapi;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;

/**
 * The native methods of com.quorra.lumapi in a real JVM, against agentsim: what the holders
 * receive and what the agent received. Run by scripts/test-java.sh (with -Xcheck:jni, whose
 * warnings fail the run); prints one line per case and "N passed, N failed"; exit code 1 on a
 * failure. Arguments: names of cases to run (all when none).
 */
public final class LumapiTests {
  private LumapiTests() {}

  interface Case {
    void run() throws Exception;
  }

  private static final List<String> names = new ArrayList<>();
  private static final List<Case> cases = new ArrayList<>();

  private static void add(String name, Case body) {
    names.add(name);
    cases.add(body);
  }

  // ---- Checks ----

  static void check(boolean condition, String what) {
    if (!condition) throw new AssertionError(what);
  }

  static void equal(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual)) {
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
    }
  }

  static long number(Map<String, Object> param) {
    check(param != null, "parameter missing");
    return (Long) param.get("value");
  }

  static long length(Map<String, Object> param) {
    check(param != null, "parameter missing");
    return (Long) param.get("length");
  }

  static String repeat(char c, int n) {
    return String.valueOf(c).repeat(n);
  }

  // A holder of no particular class: any class with the constructors will do.
  public static final class AnyHolder {
    public long seen = -1;
    public String text;

    public AnyHolder(int value) {
      seen = Integer.toUnsignedLong(value);
    }

    public AnyHolder(String value) {
      text = value;
    }
  }

  // A holder whose constructor throws once it is rerun with a result.
  public static final class Throwing {
    public Throwing() {}

    public Throwing(int value) {
      throw new IllegalStateException("holder refused " + value);
    }
  }

  // Two sessions with every detail, a server for each, and settings to read back.
  static final String SESSIONS = """
      {"state": {
        "vers": "0x0001FFFF", "svrs": "0x8000",
        "transport": {"trns": 3, "flag": "0x80000001"},
        "options": {"flag": "0x108", "mask": "0xFFFFFFFF"},
        "sessions": [
          {"sess": 7, "srvr": 3, "user": "alice", "host": "vault-a.example", "zone": "Europe/Oslo",
           "maid": "M$01AB", "flag": "0x11", "addr": "0x0A000001", "link": 3, "stat": 4,
           "trst": "0xFFFFFFFF", "server_name": "Vault A"},
          {"sess": 9, "srvr": 65535, "user": "bj\\u00f8rn", "host": "vault-b.example",
           "zone": "UTC", "maid": "W7-BOX", "server_name": "Vault B"}
        ]}}
      """;

  static {
    add("getters deliver every result to its holder", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        IntHolder a = new IntHolder(), b = new IntHolder(), c = new IntHolder();
        TextHolder u = new TextHolder(), h = new TextHolder(), z = new TextHolder();
        TextHolder m = new TextHolder();

        equal(0, lumapi.KeyVersion(a, b), "KeyVersion");
        equal(65535, a.value, "vers 0xFFFF zero-extended");
        equal(32768, b.value, "svrs 0x8000 zero-extended");

        equal(0, lumapi.KeyGetTransport(a, b), "KeyGetTransport");
        equal(3, a.value, "trns");
        equal(0x80000001, b.value, "transport flags");

        equal(0, lumapi.KeyGetOptions(0, a, b), "KeyGetOptions");
        equal(0x108, a.value, "option flags");
        equal(-1, b.value, "option mask, all 32 bits");

        equal(0, lumapi.KeyGetSession(7, u, h, a), "KeyGetSession");
        equal("alice", u.value, "user");
        equal("vault-a.example", h.value, "host");
        equal(3, a.value, "srvr");

        equal(0, lumapi.KeyGetSessionEx(7, u, h, z, m, a), "KeyGetSessionEx");
        equal("Europe/Oslo", z.value, "zone");
        equal("M01AB", m.value, "maid expanded");

        equal(0, lumapi.KeyGetSessionStatus(7, a, b, c), "KeyGetSessionStatus");
        equal(0x11, a.value, "flag");
        equal(0x0A000001, b.value, "addr");
        equal(3, c.value, "link");

        equal(0, lumapi.KeyGetSessionState(7, a), "KeyGetSessionState");
        equal(4, a.value, "stat");
        equal(0, lumapi.KeyGetSessionTrust(7, a), "KeyGetSessionTrust");
        equal(-1, a.value, "trst 0xFFFFFFFF");

        IntHolder s = new IntHolder();
        equal(0, lumapi.KeyGetIndSession(2, s, u, h, a), "KeyGetIndSession");
        equal(9, s.value, "sess");
        equal("bj\u00f8rn", u.value, "user in UTF-8 arrives as its characters");
        equal(65535, a.value, "srvr");

        equal(0, lumapi.KeyGetIndSessionEx(2, s, u, h, z, m, a), "KeyGetIndSessionEx");
        equal("UTC", z.value, "zone");
        equal("W7-BOX", m.value, "maid as received");

        equal(0, lumapi.KeySupported(7, 1234, u, a), "KeySupported");
        equal("Vault A", u.value, "server name");
        equal(3, a.value, "server number");
        equal(0, lumapi.KeySupported(lumapi.ALL_SESSIONS, 99, u, a), "KeySupported, all");
        equal("Vault A", u.value, "first server that answers");

        equal(1, agent.requests(0x40FF).size(), "one version request");
        List<Object> sessions = new ArrayList<>();
        for (Map<String, Object> r : agent.requests(0x410F)) sessions.add(r.get("session"));
        equal(List.of(7L, 7L, 7L, 7L, 7L), sessions, "sessions asked by number");
        equal(List.of(2L, 2L, 1L), indexes(agent), "places asked by index (the last by KeySupported)");
      }
    });

    add("a failing status arrives sign-extended and every holder keeps its value", () -> {
      String scenario = """
          {"events": {
             "0x40FF": {"status": "0xD8F0"}, "0x410D": {"status": "0xD8F0"},
             "0x4115": {"status": "0xD8F0"}, "0x410F": {"status": "0xD8F0"},
             "0x4117": {"status": "0xD8F0"}, "0x4100": {"status": "0xD8F0"},
             "0x4106": {"status": "0xFFFFFFFF"}, "0x4116": {"status": "0x7FFF"},
             "0x410E": {"status": "0x12345678"}, "0x4101": {"status": "0xFFFF8000"}},
           "state": {"sessions": [{"sess": 7, "user": "alice"}]}}
          """;
      try (Agent agent = Agent.start(scenario)) {
        IntHolder a = new IntHolder(42), b = new IntHolder(43), c = new IntHolder(44);
        IntHolder d = new IntHolder(45);
        TextHolder u = new TextHolder("u"), h = new TextHolder("h"), z = new TextHolder("z");
        TextHolder m = new TextHolder("m");
        equal(-10000, lumapi.KeyVersion(a, b), "KeyVersion");
        equal(-10000, lumapi.KeyGetTransport(a, b), "KeyGetTransport");
        equal(-10000, lumapi.KeyGetOptions(0, a, b), "KeyGetOptions");
        equal(-10000, lumapi.KeyGetSession(7, u, h, a), "KeyGetSession");
        equal(-10000, lumapi.KeyGetSessionEx(7, u, h, z, m, a), "KeyGetSessionEx");
        equal(-10000, lumapi.KeyGetSessionStatus(7, a, b, c), "KeyGetSessionStatus");
        equal(-10000, lumapi.KeyGetSessionState(7, a), "KeyGetSessionState");
        equal(-10000, lumapi.KeyGetSessionTrust(7, a), "KeyGetSessionTrust");
        equal(-10000, lumapi.KeyGetIndSession(1, d, u, h, a), "KeyGetIndSession");
        equal(-10000, lumapi.KeyGetIndSessionEx(1, d, u, h, z, m, a), "KeyGetIndSessionEx");
        equal(-10000, lumapi.KeySupported(7, 1, u, a), "KeySupported");
        equal(lumapi.NO_SERVER_ANSWER, lumapi.KeySupported(-1, 1, u, a), "KeySupported, all");
        equal(-1, lumapi.KeyLogon(7, "alice", "pw"), "KeyLogon: 0xFFFF is -1");
        equal(-1, lumapi.KeyAuthenticate(7), "KeyAuthenticate");
        equal(32767, lumapi.KeySetOptions(0, 1, 2), "KeySetOptions: 0x7FFF stays positive");
        equal(0x5678, lumapi.KeySetTransport(1, "x"), "KeySetTransport: the low 16 bits");
        equal(-32768, lumapi.KeyMessage("x"), "KeyMessage: 0x8000");
        equal(List.of(42, 43, 44, 45), List.of(a.value, b.value, c.value, d.value), "int holders");
        equal(List.of("u", "h", "z", "m"), List.of(u.value, h.value, z.value, m.value),
            "text holders");
        equal(5, agent.requests(0x410F).size(), "the session requests went out");
      }
    });

    add("setters send their arguments, strings cut at 63 and 255 bytes", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        equal(0, lumapi.KeySetTransport(5, "relay.example"), "KeySetTransport");
        equal(0, lumapi.KeySetTransport(6, repeat('h', 300)), "KeySetTransport, 300 bytes");
        equal(0, lumapi.KeySetTransport(7, null), "KeySetTransport, null host");
        equal(0, lumapi.KeySetTransport(8, ""), "KeySetTransport, empty host");
        List<Map<String, Object>> sets = agent.requests(0x410E);
        equal(4, sets.size(), "set transport requests");
        equal(5L, number(Agent.param(sets.get(0), "trns")), "trns");
        equal("relay.example", Agent.param(sets.get(0), "host").get("value"), "host");
        equal(255L, length(Agent.param(sets.get(1), "host")), "300-byte host cut");
        equal(repeat('h', 255), Agent.param(sets.get(1), "host").get("value"), "host bytes");
        equal(7L, number(Agent.param(sets.get(2), "trns")), "trns alone");
        equal(null, Agent.param(sets.get(2), "host"), "null host not sent");
        equal(0L, length(Agent.param(sets.get(3), "host")), "empty host sent empty");

        equal(0, lumapi.KeySetOptions(0, 0x11, -1), "KeySetOptions");
        Map<String, Object> options = agent.only(0x4116);
        equal(0x11L, number(Agent.param(options, "flag")), "option flags");
        equal(0x028001F8L, number(Agent.param(options, "mask")), "option mask");

        equal(0, lumapi.KeyLogon(7, repeat('n', 100), "secret"), "KeyLogon, 100-byte name");
        equal(0, lumapi.KeyLogon(7, null, null), "KeyLogon, null strings");
        // 62 bytes and a two-byte character: the cut falls inside it.
        equal(0, lumapi.KeyLogon(9, repeat('n', 62) + "é", repeat('p', 256)),
            "KeyLogon, cut inside a character");
        List<Map<String, Object>> logons = agent.requests(0x4106);
        equal(3, logons.size(), "logon requests");
        equal(63L, length(Agent.param(logons.get(0), "name")), "name cut to 63");
        equal(repeat('n', 63), Agent.param(logons.get(0), "name").get("value"), "name bytes");
        equal(6L, length(Agent.param(logons.get(0), "pass")), "password length");
        equal("<hidden>", Agent.param(logons.get(0), "pass").get("value"), "password hidden");
        equal(null, Agent.param(logons.get(1), "name"), "null name not sent");
        equal(null, Agent.param(logons.get(1), "pass"), "null password not sent");
        equal(null, Agent.param(logons.get(1), "flag"), "nor the no-password flag");
        equal(9L, logons.get(2).get("session"), "logon session");
        equal(63L, length(Agent.param(logons.get(2), "name")), "name cut by bytes");
        check(((String) logons.get(2).get("hex")).contains(hexOf(repeat('n', 62)) + "c3"),
            "the name ends with the first byte of the character");
        equal(255L, length(Agent.param(logons.get(2), "pass")), "password cut to 255");

        equal(0, lumapi.KeyAuthenticate(7), "KeyAuthenticate");
        Map<String, Object> auth = agent.requests(0x4106).get(3);
        equal(7L, auth.get("session"), "authenticate session");
        equal(0x80000011L, number(Agent.param(auth, "flag")), "authenticate flag");

        equal(0, lumapi.KeyMessage("hello"), "KeyMessage");
        equal(0, lumapi.KeyMessage(repeat('m', 255)), "KeyMessage, 255 bytes");
        equal(0, lumapi.KeyMessage(repeat('m', 256)), "KeyMessage, 256 bytes");
        equal(0, lumapi.KeyMessage(""), "KeyMessage, empty");
        equal(lumapi.PARAM_ERROR, lumapi.KeyMessage(null), "KeyMessage, null");
        List<Map<String, Object>> messages = agent.requests(0x4101);
        equal(4, messages.size(), "the null message is not sent");
        equal(0x80000000L, number(Agent.param(messages.get(0), "flag")), "message flag");
        equal(0L, number(Agent.param(messages.get(0), "icon")), "message icon");
        equal("hello", Agent.param(messages.get(0), "mesg").get("value"), "message text");
        equal(255L, length(Agent.param(messages.get(1), "mesg")), "255 bytes sent whole");
        equal(255L, length(Agent.param(messages.get(2), "mesg")), "256 bytes cut to 255");
        equal(repeat('m', 255), Agent.param(messages.get(2), "mesg").get("value"), "its bytes");
        equal(0L, length(Agent.param(messages.get(3), "mesg")), "empty message");
      }
    });

    add("a null holder is skipped and the others are still delivered", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        TextHolder h = new TextHolder();
        IntHolder s = new IntHolder();
        equal(0, lumapi.KeyGetSession(7, null, h, s), "KeyGetSession, null first holder");
        equal("vault-a.example", h.value, "host");
        equal(3, s.value, "srvr");
        TextHolder u = new TextHolder(), m = new TextHolder();
        equal(0, lumapi.KeyGetSessionEx(7, u, null, null, m, null), "KeyGetSessionEx");
        equal("alice", u.value, "user");
        equal("M01AB", m.value, "maid");
        equal(0, lumapi.KeyVersion(null, null), "KeyVersion without holders");
        equal(1, agent.requests(0x40FF).size(), "it still asks the agent");
        // Any class with the constructors is a holder.
        AnyHolder any = new AnyHolder(0), text = new AnyHolder("");
        equal(0, lumapi.KeyGetIndSession(2, any, text, null, null), "KeyGetIndSession");
        equal(9L, any.seen, "session through a class of the caller's");
        equal("bjørn", text.text, "user through a class of the caller's");
      }
    });

    add("a holder of the wrong kind ends delivery and its error reaches the caller", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        TextHolder u = new TextHolder("u");
        IntHolder wrong = new IntHolder(5), s = new IntHolder(42);
        Throwable thrown = null;
        try {
          lumapi.KeyGetSession(7, u, wrong, s);
        } catch (NoSuchMethodError e) {
          thrown = e;
        }
        check(thrown != null, "NoSuchMethodError expected");
        equal("alice", u.value, "the holder before it is delivered");
        equal(5, wrong.value, "the wrong holder is untouched");
        equal(42, s.value, "no holder after it is touched");

        TextHolder t = new TextHolder("keep");
        IntHolder f = new IntHolder(43);
        thrown = null;
        try {
          lumapi.KeyGetTransport(t, f);
        } catch (NoSuchMethodError e) {
          thrown = e;
        }
        check(thrown != null, "NoSuchMethodError expected for a text holder");
        equal("keep", t.value, "text holder untouched");
        equal(43, f.value, "later holder untouched");

        equal(1, agent.requests(0x410F).size(), "the session request went out");
        equal(1, agent.requests(0x410D).size(), "the transport request went out");
        // The thread is fine afterwards.
        TextHolder h = new TextHolder();
        equal(0, lumapi.KeyGetSession(9, null, h, s), "a later call");
        equal("vault-b.example", h.value, "a later call delivers");
      }
    });

    add("holders of the JVM's own classes are refused and nothing of the JVM changes", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        // Integer.valueOf(1) is the JVM's cached instance, "keep" an interned literal: running
        // their constructors would change every boxed 1 and every "keep" in the JVM.
        Object[][] table = {
          {Integer.valueOf(1), "java.lang.Integer"},
          {Long.valueOf(1), "java.lang.Long"},
          {"keep", "java.lang.String"},
        };
        for (Object[] row : table) {
          Object holder = row[0];
          String name = (String) row[1];
          IntHolder before = new IntHolder(1), after = new IntHolder(2);
          TextHolder user = new TextHolder("u");
          Throwable thrown = null;
          try {
            if (holder instanceof String) {
              lumapi.KeyGetSession(7, user, holder, after);
            } else {
              lumapi.KeyGetSessionStatus(7, before, holder, after);
            }
          } catch (IllegalArgumentException e) {
            thrown = e;
          }
          check(thrown != null && thrown.getMessage().contains(name),
              name + ": IllegalArgumentException naming the class expected: " + thrown);
          if (holder instanceof String) {
            equal("alice", user.value, name + ": the holder before it is delivered");
          } else {
            equal(0x11, before.value, name + ": the holder before it is delivered");
          }
          equal(2, after.value, name + ": no holder after it is touched");
        }
        equal(1, Integer.valueOf(1).intValue(), "the cached Integer is still 1");
        equal(1L, Long.valueOf(1).longValue(), "the cached Long is still 1");
        equal(4, "keep".length(), "the literal is still \"keep\"");
        equal("keep", new StringBuilder("ke").append("ep").toString().intern(), "interned");
        equal(3, agent.requests(0x410F).size(), "every request went out");
        // The thread is fine afterwards.
        IntHolder f = new IntHolder();
        equal(0, lumapi.KeyGetSessionStatus(7, f, null, null), "a later call");
        equal(0x11, f.value, "a later call delivers");
      }
    });

    add("a holder constructor that throws ends delivery with its exception", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        IntHolder a = new IntHolder(1), c = new IntHolder(2);
        Throwable thrown = null;
        try {
          lumapi.KeyGetSessionStatus(7, a, new Throwing(), c);
        } catch (IllegalStateException e) {
          thrown = e;
        }
        check(thrown != null && thrown.getMessage().equals("holder refused 167772161"),
            "the constructor's exception expected: " + thrown);
        equal(0x11, a.value, "the holder before it is delivered");
        equal(2, c.value, "no holder after it is touched");
        equal(7L, agent.only(0x410F).get("session"), "the request went out");
      }
    });

    add("agent texts with invalid bytes arrive with '?' in their place", () -> {
      // Machine identifiers "X$<hex>" are sent as raw bytes; KeyGetIndSessionEx hands them over
      // as received.
      String[][] table = {
        {"41C3A9", "A\u00e9"}, // a two-byte character
        {"E282AC", "\u20ac"}, // a three-byte character
        {"EDA080EDB080", "\ud800\udc00"}, // a surrogate pair, as modified UTF-8 writes it
        {"C080", "\u0000"}, // modified UTF-8's zero
        {"80", "?"}, // a stray continuation byte
        {"C181", "??"}, // an overlong two-byte form
        {"E08080", "???"}, // an overlong three-byte form
        {"E282", "??"}, // a sequence cut by the end
        {"E2827A", "??z"}, // a sequence cut by another byte
        {"F09F9880", "????"}, // a four-byte form
        {"FF41", "?A"},
      };
      StringBuilder scenario = new StringBuilder("{\"state\": {\"sessions\": [");
      for (int i = 0; i < table.length; i++) {
        if (i > 0) scenario.append(',');
        scenario.append("{\"sess\": ").append(i + 1).append(", \"maid\": \"X$")
            .append(table[i][0]).append("\"}");
      }
      scenario.append("]}}");
      try (Agent agent = Agent.start(scenario.toString())) {
        for (int i = 0; i < table.length; i++) {
          TextHolder maid = new TextHolder();
          equal(0, lumapi.KeyGetIndSessionEx(i + 1, null, null, null, null, maid, null),
              "KeyGetIndSessionEx " + table[i][0]);
          equal("X$" + table[i][1], maid.value, "maid bytes " + table[i][0]);
        }
        equal(table.length, agent.requests(0x4117).size(), "one request per place");
      }
    });

    add("calls from 8 threads at once each get their own results", () -> {
      try (Agent agent = Agent.start(SESSIONS)) {
        int threads = 8;
        int rounds = 25;
        CountDownLatch go = new CountDownLatch(1);
        AtomicReference<Throwable> failure = new AtomicReference<>();
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
          final int session = t % 2 == 0 ? 7 : 9;
          final String user = t % 2 == 0 ? "alice" : "bj\u00f8rn";
          Thread worker = new Thread(() -> {
            try {
              go.await();
              for (int r = 0; r < rounds; r++) {
                TextHolder u = new TextHolder();
                IntHolder v = new IntHolder();
                equal(0, lumapi.KeyGetSession(session, u, null, null), "KeyGetSession");
                equal(user, u.value, "user of session " + session);
                equal(0, lumapi.KeyVersion(v, null), "KeyVersion");
                equal(65535, v.value, "version");
                equal(0, lumapi.KeyMessage("from " + session), "KeyMessage");
              }
            } catch (Throwable e) {
              failure.compareAndSet(null, e);
            }
          });
          workers.add(worker);
          worker.start();
        }
        go.countDown();
        for (Thread worker : workers) worker.join();
        if (failure.get() != null) throw new AssertionError("a thread failed", failure.get());
        equal(threads * rounds, agent.requests(0x4101).size(), "every message arrived");
      }
    });

    add("without an agent every method reports AGENT_UNREACHABLE", () -> {
      IntHolder a = new IntHolder(42);
      TextHolder u = new TextHolder("u");
      equal(lumapi.AGENT_UNREACHABLE, lumapi.KeyVersion(a, a), "KeyVersion");
      equal(lumapi.AGENT_UNREACHABLE, lumapi.KeyGetSession(7, u, u, a), "KeyGetSession");
      equal(lumapi.AGENT_UNREACHABLE, lumapi.KeyMessage("x"), "KeyMessage");
      equal(lumapi.AGENT_UNREACHABLE, lumapi.KeyLogon(7, "a", "b"), "KeyLogon");
      equal(42, a.value, "int holder untouched");
      equal("u", u.value, "text holder untouched");
    });
  }

  static List<Object> indexes(Agent agent) throws Exception {
    List<Object> out = new ArrayList<>();
    for (Map<String, Object> r : agent.requests(0x4117)) {
      out.add(number(Agent.param(r, "indx")));
    }
    return out;
  }

  static String hexOf(String ascii) {
    StringBuilder out = new StringBuilder();
    for (char c : ascii.toCharArray()) out.append(String.format("%02x", (int) c));
    return out.toString();
  }

  // What a hostile agent (agentsim's "hostile" modes) may make a method return: success, the
  // agent's unknown-code and no-such-session statuses, a bent server record, a malformed reply, no
  // reply at all, no server answering over every session.
  static final List<Integer> HOSTILE_STATUSES = List.of(0, -1, -39, -50, -102, -1728, -10000);

  static final String[] HOSTILE_MODES = {"lying_length", "negative_length", "truncated",
      "full_basket", "oversized", "wrong_types", "containers", "status_no_reply", "pipe_close"};

  static {
    add("every method against hostile agents: a documented status, the JVM unharmed", () -> {
      for (String mode : HOSTILE_MODES) {
        String scenario = "{\"hostile\": \"" + mode + "\", " + SESSIONS.trim().substring(1);
        try (Agent agent = Agent.start(scenario)) {
          IntHolder a = new IntHolder(), b = new IntHolder(), c = new IntHolder();
          IntHolder s = new IntHolder();
          TextHolder u = new TextHolder(), h = new TextHolder(), z = new TextHolder();
          TextHolder m = new TextHolder();
          int[] statuses = {
              lumapi.KeyVersion(a, b),
              lumapi.KeyLogon(7, "alice", "pw"),
              lumapi.KeyAuthenticate(-1),
              lumapi.KeyGetTransport(a, b),
              lumapi.KeySetTransport(5, "relay.example"),
              lumapi.KeyGetSession(7, u, h, a),
              lumapi.KeyGetSessionEx(7, u, h, z, m, a),
              lumapi.KeyGetSessionStatus(7, a, b, c),
              lumapi.KeyGetSessionState(7, a),
              lumapi.KeyGetSessionTrust(7, a),
              lumapi.KeyGetIndSession(1, s, u, h, a),
              lumapi.KeyGetIndSessionEx(2, s, u, h, z, m, a),
              lumapi.KeyGetOptions(0, a, b),
              lumapi.KeySetOptions(0, 1, 2),
              lumapi.KeySupported(lumapi.ALL_SESSIONS, 99, u, a),
              lumapi.KeyMessage("hello"),
          };
          for (int i = 0; i < statuses.length; i++) {
            check(HOSTILE_STATUSES.contains(statuses[i]),
                mode + ": method " + i + " returned " + statuses[i]);
          }
          check(!agent.requests(0x40FF).isEmpty(), mode + ": the requests reached the agent");
        }
      }
    });
  }

  public static void main(String[] args) throws Exception {
    int passed = 0;
    int failed = 0;
    for (int i = 0; i < cases.size(); i++) {
      String name = names.get(i);
      if (args.length > 0 && !List.of(args).contains(name)) continue;
      try {
        cases.get(i).run();
        passed++;
        System.out.println("PASS " + name);
      } catch (Throwable t) {
        failed++;
        System.out.println("FAIL " + name + ": " + t);
        for (StackTraceElement e : t.getStackTrace()) {
          if (e.getClassName().startsWith("LumapiTests")) System.out.println("    at " + e);
        }
      }
    }
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
