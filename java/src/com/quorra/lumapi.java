package com.quorra;

/**
 * The agent API of ORVEX64 for Java: the native methods through which a Java program reaches the
 * local metering agent Meterlink.
 *
 * <p>Loading this class loads the native library by its platform name, {@code orvex64}: {@code
 * liborvex64.so} on Linux and {@code ORVEX64.DLL} on Windows, found on {@code java.library.path}
 * (for example {@code -Djava.library.path=/opt/orvex64/lib}). Every method is a thin wrapper of the
 * agent API function of the same name in the C library: it converts the arguments, makes the same
 * request to the agent, blocks until the agent has answered, and returns that function's status.
 *
 * <h2>Status codes</h2>
 *
 * Every method returns the 16-bit status of the agent API, sign-extended to an {@code int}: {@link
 * #OK} (0) on success; {@link #BAD_REMOTE_REPLY}, {@link #PARAM_ERROR}, {@link #AGENT_UNREACHABLE},
 * {@link #AGENT_NOT_ANSWERING}, {@link #AGENT_NO_REPLY}, {@link #NO_MEMORY} or {@link
 * #NO_SERVER_ANSWER}; any other value is the agent's own result, passed through (codes 0x8000 to
 * 0xFFFF arrive as negative numbers).
 *
 * <h2>Holders</h2>
 *
 * Results come back through holder objects that the caller passes in: an {@link IntHolder} for an
 * integer result, a {@link TextHolder} for a text. The method never creates holders: on success
 * it runs the holder's own constructor, {@code (int)} or {@code (String)}, on the object passed in,
 * so any class with such a constructor that stores its argument will do. A failed call (status not
 * 0) leaves every holder as it was.
 *
 * <ul>
 *   <li>A {@code null} holder: that result is not wanted; the others are still delivered.
 *   <li>A holder without the needed constructor (an {@code IntHolder} where a text goes, for
 *       instance): that result and the ones after it are not delivered, and the call throws the
 *       JVM's {@link NoSuchMethodError} when it returns. The request itself was made.
 *   <li>A holder constructor that throws: the results after it are not delivered and the call
 *       throws that exception.
 * </ul>
 *
 * Texts from the agent are read as modified UTF-8; a byte that is not part of a well-formed
 * sequence arrives as {@code '?'}.
 *
 * <h2>Strings passed in</h2>
 *
 * String arguments are sent as the bytes of their modified UTF-8 form, cut to a byte limit (63 for
 * a user name, 255 for a password, a host name or a message); the cut may fall inside a character.
 * A {@code null} string is not sent at all, except in {@link #KeyMessage}, which refuses it. When
 * the JVM runs out of memory reading a string, nothing is sent, the method returns {@link
 * #NO_MEMORY} and the call throws the JVM's {@link OutOfMemoryError}. The password copy is wiped
 * before the method returns.
 *
 * <h2>Threads</h2>
 *
 * The methods keep no state; any thread may call them, several at once.
 */
public final class lumapi {
  static {
    System.loadLibrary("orvex64");
  }

  private lumapi() {}

  /** Success. */
  public static final int OK = 0;

  /** The server's answer to a remote information request is empty or of the wrong kind. */
  public static final int BAD_REMOTE_REPLY = -39;

  /** A bad request or reply: a missing required argument, a request too large, a malformed reply. */
  public static final int PARAM_ERROR = -50;

  /** No agent runs, or its channel could not be opened. */
  public static final int AGENT_UNREACHABLE = -100;

  /** The agent's window refused the readiness message. */
  public static final int AGENT_NOT_ANSWERING = -101;

  /** The request went out but no status came back. */
  public static final int AGENT_NO_REPLY = -102;

  /** Out of memory. */
  public static final int NO_MEMORY = -108;

  /** Asked for every session, the agent ran out of sessions before any server answered. */
  public static final int NO_SERVER_ANSWER = -10000;

  /** The session argument of {@link #KeyLogon}, {@link #KeyAuthenticate} and {@link #KeySupported}
   * that means every session of the agent. */
  public static final int ALL_SESSIONS = -1;

  /**
   * The agent's version and its servers' version.
   *
   * @param version {@link IntHolder} (or {@code null}): the agent's version ("vers"), low 16 bits,
   *     0 to 65535
   * @param servers {@link IntHolder} (or {@code null}): the servers' version ("svrs"), low 16
   *     bits, 0 to 65535
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyVersion(Object version, Object servers);

  /**
   * Logs a user on to a session, or to every session of the agent.
   *
   * @param session the session number, or {@link #ALL_SESSIONS}: every session in turn, the result
   *     being the last failing logon's status (0 when none failed)
   * @param name the user name, cut to 63 bytes; {@code null}: none is sent
   * @param password the password, cut to 255 bytes; {@code null}: none is sent
   * @return {@link #OK}, {@link #NO_MEMORY} when a string could not be read (nothing sent), or a
   *     status code of this class or the agent
   */
  public static native int KeyLogon(int session, String name, String password);

  /**
   * Has the agent authenticate the user to a session, or to every session, without credentials.
   *
   * @param session the session number, or {@link #ALL_SESSIONS}
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyAuthenticate(int session);

  /**
   * The agent's transport setting.
   *
   * @param transport {@link IntHolder} (or {@code null}): the transport ("trns")
   * @param flags {@link IntHolder} (or {@code null}): its flags ("flag")
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyGetTransport(Object transport, Object flags);

  /**
   * Sets the agent's transport.
   *
   * @param transport the transport
   * @param host the host name, cut to 255 bytes; {@code null}: the transport is sent alone
   * @return {@link #OK}, {@link #NO_MEMORY} when the host could not be read (nothing sent), or a
   *     status code of this class or the agent
   */
  public static native int KeySetTransport(int transport, String host);

  /**
   * A session's user, host and server.
   *
   * @param session the session number (-1 asks for session 0)
   * @param user {@link TextHolder} (or {@code null}): the user name ("user"), at most 31 bytes
   * @param host {@link TextHolder} (or {@code null}): the host ("host"), at most 255 bytes
   * @param srvr {@link IntHolder} (or {@code null}): the server number ("srvr")
   * @return {@link #OK}, or a status code of this class or the agent (for a session the agent does
   *     not hold, the agent's status)
   */
  public static native int KeyGetSession(int session, Object user, Object host, Object srvr);

  /**
   * A session's user, host, zone, machine identifier and server.
   *
   * @param session the session number (-1 asks for session 0)
   * @param user {@link TextHolder} (or {@code null}): the user name ("user"), at most 31 bytes
   * @param host {@link TextHolder} (or {@code null}): the host ("host"), at most 255 bytes
   * @param zone {@link TextHolder} (or {@code null}): the zone ("zone"), at most 63 bytes
   * @param maid {@link TextHolder} (or {@code null}): the machine identifier ("maid"); one of the
   *     form X$ followed by binary bytes arrives as X and the bytes in uppercase hexadecimal
   * @param srvr {@link IntHolder} (or {@code null}): the server number ("srvr")
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyGetSessionEx(
      int session, Object user, Object host, Object zone, Object maid, Object srvr);

  /**
   * A session's status words.
   *
   * @param session the session number (-1 asks for session 0)
   * @param flags {@link IntHolder} (or {@code null}): the flags ("flag")
   * @param addr {@link IntHolder} (or {@code null}): the address ("addr")
   * @param link {@link IntHolder} (or {@code null}): the link ("link")
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyGetSessionStatus(int session, Object flags, Object addr, Object link);

  /**
   * A session's state.
   *
   * @param session the session number (-1 asks for session 0)
   * @param state {@link IntHolder} (or {@code null}): the state ("stat")
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyGetSessionState(int session, Object state);

  /**
   * A session's trust.
   *
   * @param session the session number (-1 asks for session 0)
   * @param trust {@link IntHolder} (or {@code null}): the trust ("trst")
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyGetSessionTrust(int session, Object trust);

  /**
   * The session at a place in the agent's list, from 1; walk up from 1 until the status is not 0.
   *
   * @param index the place, from 1
   * @param session {@link IntHolder} (or {@code null}): the session number ("sess")
   * @param user {@link TextHolder} (or {@code null}): the user name ("user"), at most 31 bytes
   * @param host {@link TextHolder} (or {@code null}): the host ("host"), at most 255 bytes
   * @param srvr {@link IntHolder} (or {@code null}): the server number ("srvr")
   * @return {@link #OK}; past the last session, the agent's non-zero status
   */
  public static native int KeyGetIndSession(
      int index, Object session, Object user, Object host, Object srvr);

  /**
   * The session at a place in the agent's list, with zone and machine identifier.
   *
   * @param index the place, from 1
   * @param session {@link IntHolder} (or {@code null}): the session number ("sess")
   * @param user {@link TextHolder} (or {@code null}): the user name ("user"), at most 31 bytes
   * @param host {@link TextHolder} (or {@code null}): the host ("host"), at most 255 bytes
   * @param zone {@link TextHolder} (or {@code null}): the zone ("zone"), at most 63 bytes
   * @param maid {@link TextHolder} (or {@code null}): the machine identifier ("maid") as the agent
   *     sent it, at most 31 bytes
   * @param srvr {@link IntHolder} (or {@code null}): the server number ("srvr")
   * @return {@link #OK}; past the last session, the agent's non-zero status
   */
  public static native int KeyGetIndSessionEx(
      int index, Object session, Object user, Object host, Object zone, Object maid, Object srvr);

  /**
   * The agent's option flags and mask.
   *
   * @param session ignored
   * @param flags {@link IntHolder} (or {@code null}): the option flags ("flag")
   * @param mask {@link IntHolder} (or {@code null}): the option mask ("mask")
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeyGetOptions(int session, Object flags, Object mask);

  /**
   * Sets option flags.
   *
   * @param session ignored
   * @param flags the flags, sent unchanged
   * @param mask the mask; only bits 3 to 8, 23 and 25 (0x028001F8) reach the agent
   * @return {@link #OK}, or a status code of this class or the agent
   */
  public static native int KeySetOptions(int session, int flags, int mask);

  /**
   * Which server supports an id: its name and number, from the server's remote information.
   *
   * @param session the session whose server is asked, or {@link #ALL_SESSIONS}: the agent's
   *     sessions are asked in turn until a server answers
   * @param id the id asked about
   * @param name {@link TextHolder} (or {@code null}): the server's name, at most 255 bytes
   * @param number {@link IntHolder} (or {@code null}): the server's number, 0 to 65535
   * @return {@link #OK}; {@link #BAD_REMOTE_REPLY} when the server's answer is empty or of the
   *     wrong kind; {@link #NO_SERVER_ANSWER} when, for every session, no server answered; or a
   *     status code of this class or the agent
   */
  public static native int KeySupported(int session, int id, Object name, Object number);

  /**
   * Hands a text to the agent as a message.
   *
   * @param text the message, cut to 255 bytes; must not be {@code null}
   * @return {@link #OK} whatever the agent replies; {@link #PARAM_ERROR} for a {@code null} text
   *     and {@link #NO_MEMORY} when it could not be read (nothing sent in either case); or a
   *     status code of this class or the agent
   */
  public static native int KeyMessage(String text);
}
