/* ORVEX64 agent API: version, transport and options; messages, log and server requests;
 * sessions and servers; identity and logon; time; server poll; audit; preferences, host
 * information and server page; launch and quit reports.
 *
 * Every function is one or more round trips to the agent and returns a signed 16-bit status: 0,
 * a status code of orvex.h, or the low 16 bits of the agent's own result. Unless a comment says
 * otherwise:
 * - every pointer may be null: a null output is not written, a null optional input leaves its
 *   parameter out of the request;
 * - outputs are written only when the status is 0; after a failure they keep what they held;
 * - an agent status that is not 0 but whose low 16 bits are (0x00010000, say) is reported as
 *   PARAM_ERROR: it is a failure like any other, never a success;
 * - a parameter missing from the agent's reply reads as 0 or "", and the status is still 0;
 * - texts are copied as bytes (zero bytes included) cut to the buffer's size minus one and always
 *   followed by a zero byte; nothing is written past a buffer of the size given here;
 * - a session number of 0xFFFFFFFF (-1) is sent to the agent as session 0.
 */
#ifndef ORVEX_KEYAPI_H
#define ORVEX_KEYAPI_H

#include "orvex.h"

/* Caller buffer sizes, terminating zero included. */
#define ORVEX_USER_SIZE 32           /* user names */
#define ORVEX_IND_MAID_SIZE 32       /* machine identifier as received (KeyGetIndSessionEx) */
#define ORVEX_ZONE_SIZE 64           /* zones */
#define ORVEX_MAID_SIZE 64           /* machine identifier after expansion (KeyGetSessionEx) */
#define ORVEX_HOST_SIZE 256          /* host names and server names */
#define ORVEX_MESSAGE_SIZE 256       /* the texts of KeyGetMessage */
#define ORVEX_PASSWORD_SIZE 256      /* the password buffer of KeyPromptIdent */
#define ORVEX_REMOTE_RECORD_SIZE 598 /* remote information records */

/* The session argument that KeyLogon, KeyAuthenticate and KeySupported take for every session. */
#define ORVEX_ALL_SESSIONS 0xFFFFFFFFu

/* The walks over every session ask the agent for at most this many session indexes, even when it
 * answers every one. */
#define ORVEX_MAX_SESSIONS 1024

/* A password argument of KeyLogon that asks the agent to log on without one. */
#define ORVEX_PASSWORD_SENTINEL ((const char*)(intptr_t)-1)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version, transport and options ------------------------------------------------------ */

/* The agent's version ("vers") and its servers' version ("svrs"), low 16 bits of each. */
ORVEX_API int16_t KeyVersion(uint16_t* version, uint16_t* servers);

/* The agent's transport setting and its flags. */
ORVEX_API int16_t KeyGetTransport(uint32_t* transport, uint32_t* flags);

/* Sets the transport; `host` (zero-terminated, may be null) is sent only when given; an empty
 * host is sent as an empty text. */
ORVEX_API int16_t KeySetTransport(uint32_t transport, const char* host);

/* The agent's option flags and mask. Both outputs are set to 0 before the request is sent, so a
 * failure leaves 0 in them. `reserved` is ignored. */
ORVEX_API int16_t KeyGetOptions(int32_t reserved, uint32_t* flags, uint32_t* mask);

/* Sets option flags. Only bits 3 to 8, 23 and 25 of `mask` (0x028001F8) reach the agent; `flags`
 * go unchanged. `reserved` is ignored. */
ORVEX_API int16_t KeySetOptions(int32_t reserved, uint32_t flags, uint32_t mask);

/* ---- Messages, log and server requests --------------------------------------------------- */

/* The two texts the agent holds for a message number, into buffers of ORVEX_MESSAGE_SIZE bytes.
 * Either buffer may be null; the other is still filled. */
ORVEX_API int16_t KeyGetMessage(uint32_t number, char* msgs, char* msgc);

/* KeyGetMessage with buffers of the given sizes: each receives at most size - 1 bytes and a zero.
 * A buffer whose size is below 1 is left untouched. */
ORVEX_API int16_t KeyGetMessageEx(uint32_t number, char* msgs, int32_t msgs_size, char* msgc,
                                  int32_t msgc_size);

/* Hands a line to the agent's log. `text` is length-prefixed: byte 0 holds the length n, bytes
 * 1 to n the characters, no terminator. A null text gives PARAM_ERROR and sends nothing. */
ORVEX_API int16_t KeyLog(const uint8_t* text);

/* Hands a length-prefixed text (as KeyLog) to the agent as a message. A null text gives
 * PARAM_ERROR and sends nothing. */
ORVEX_API int16_t KeyMessage(const uint8_t* text);

/* Passes an opaque request block through the agent to the session's server and returns the
 * server's response block, byte for byte. The block is sent only when `request` is not null and
 * `request_length` is at least 1. `*response_length` is the capacity of `response` on input (600
 * when `response_length` is null) and the number of bytes delivered on output; the response is
 * cut to the capacity and not terminated, and a negative capacity copies nothing. With a null
 * `response`, `*response_length` receives the response's full length. No response in the reply
 * gives length 0. */
ORVEX_API int16_t KeySendRequest(uint32_t session, const void* request, int32_t request_length,
                                 void* response, int32_t* response_length);

/* ---- Sessions and servers ---------------------------------------------------------------- */

/* A session's user (ORVEX_USER_SIZE bytes), host (ORVEX_HOST_SIZE bytes) and server number. */
ORVEX_API int16_t KeyGetSession(uint32_t session, char* user, char* host, uint32_t* srvr);

/* KeyGetSession with the zone (ORVEX_ZONE_SIZE bytes) and the machine identifier `maid`
 * (ORVEX_MAID_SIZE bytes). An identifier of the form X$<binary bytes> (at most 31 bytes as sent)
 * is delivered as X followed by the bytes in uppercase hex, at most 59 characters and a zero. */
ORVEX_API int16_t KeyGetSessionEx(uint32_t session, char* user, char* host, char* zone, char* maid,
                                  uint32_t* srvr);

/* A session's flags, address and link. */
ORVEX_API int16_t KeyGetSessionStatus(uint32_t session, uint32_t* flags, uint32_t* addr,
                                      uint32_t* link);

/* A session's state. */
ORVEX_API int16_t KeyGetSessionState(uint32_t session, uint32_t* state);

/* A session's trust; set to 0 before the request is sent, so a failure leaves 0. */
ORVEX_API int16_t KeyGetSessionTrust(uint32_t session, uint32_t* trust);

/* The session at an index of the agent's list (from 1): its number and, as KeyGetSession, user,
 * host and server. An index past the last session gives the agent's non-zero status. */
ORVEX_API int16_t KeyGetIndSession(uint32_t index, uint32_t* session, char* user, char* host,
                                   uint32_t* srvr);

/* KeyGetIndSession with zone (ORVEX_ZONE_SIZE bytes) and the machine identifier as received,
 * without expansion, into ORVEX_IND_MAID_SIZE bytes. */
ORVEX_API int16_t KeyGetIndSessionEx(uint32_t index, uint32_t* session, char* user, char* host,
                                     char* zone, char* maid, uint32_t* srvr);

/* Asks the session's server for the remote information record `selector` of `id`, through
 * KeySendRequest. `record` (ORVEX_REMOTE_RECORD_SIZE bytes, may be null) receives the record as
 * received, its leading 32-bit word converted to host order; a record shorter than that word is
 * left as received. An empty response or one of the wrong kind gives BAD_REMOTE_REPLY. */
ORVEX_API int16_t KeyGetRemoteInfo(uint32_t session, uint32_t id, uint32_t selector, void* record);

/* KeyGetRemoteInfo by index (its low 16 bits are sent) instead of id. */
ORVEX_API int16_t KeyGetIndRemoteInfo(uint32_t session, uint32_t index, uint32_t selector,
                                      void* record);

/* The server's name (ORVEX_HOST_SIZE bytes) and number for `id`, from remote information record
 * 0x10000004. Both outputs are cleared ("" and 0) before anything is sent. With
 * ORVEX_ALL_SESSIONS the agent's sessions are asked in turn until one server answers; when the
 * sessions run out first (or ORVEX_MAX_SESSIONS were asked) the status is NO_SERVER_ANSWER. A name
 * longer than the record that arrived is cut to the bytes that arrived. */
ORVEX_API int16_t KeySupported(uint32_t session, uint32_t id, char* name, uint32_t* number);

/* ---- Identity and logon ------------------------------------------------------------------ */

/* Logs a user on to a session, or with ORVEX_ALL_SESSIONS (-1) to every session of the agent
 * (at most ORVEX_MAX_SESSIONS).
 * `user` and `password` are zero-terminated and may be null (then not sent);
 * ORVEX_PASSWORD_SENTINEL logs on without a password. For every session the result is the last
 * failing logon's status, 0 if none failed; sessions listed as -1 are skipped. */
ORVEX_API int16_t KeyLogon(int32_t session, const char* user, const char* password);

/* Has the agent authenticate the user to a session, or with ORVEX_ALL_SESSIONS (-1) to every
 * session (at most ORVEX_MAX_SESSIONS); the result for every session is the last failing
 * request's status, 0 if none failed. */
ORVEX_API int16_t KeyAuthenticate(int32_t session);

/* Sends `*lock` (0 when `lock` is null) as the session's identity lock and stores the agent's
 * lock value back through `lock`. */
ORVEX_API int16_t KeyLockIdent(int32_t session, int32_t* lock);

/* Has the agent prompt for a user name and password, offering the zero-terminated texts in `user`
 * (ORVEX_USER_SIZE bytes) and `password` (ORVEX_PASSWORD_SIZE bytes) as starting values; each
 * non-null buffer is then overwritten with the agent's answer. */
ORVEX_API int16_t KeyPromptIdent(int32_t session, char* user, char* password);

/* ---- Time -------------------------------------------------------------------------------- */

/* The agent's time difference ("diff"), offset ("offs") and last synchronisation ("last"), as the
 * agent keeps them. Every non-null output is set to 0 before the request is sent, so a failure
 * leaves 0 in them. */
ORVEX_API int16_t KeyTimeInfo(int32_t* difference, int32_t* offset, int32_t* last);

/* Asks the agent to synchronise its time, then reads the difference and offset as KeyTimeInfo
 * does, whatever the synchronisation answered. The result is the synchronisation's status; the
 * outputs hold what the second request delivered (0 when that one failed). */
ORVEX_API int16_t KeyTimeSync(int32_t* difference, int32_t* offset);

/* KeyTimeSync with a mode: 0 sends the flag 0x18, any other value the flag 8 (as KeyTimeSync). */
ORVEX_API int16_t KeyTimeSyncEx(int32_t* difference, int32_t* offset, int32_t mode);

/* ---- Server poll ------------------------------------------------------------------------- */

/* The poll record: 72 bytes in the caller's memory, kept from one KeyPoll to the next. Numbers
 * are in the processor's own byte order. */
typedef struct OrvexPollRecord {
  uint32_t size;       /*  0: set to 72 by every poll, never read */
  uint32_t state;      /*  4: 0 after a failed poll; else 1 (server up) or 2, plus 4 when "FULL"
                              changed */
  int16_t status;      /*  8: the poll's status, 0 on success */
  uint16_t derr;       /* 10: set to 0 first on every poll */
  uint32_t time;       /* 12 */
  uint32_t gmto;       /* 16 */
  uint32_t free;       /* 20 */
  uint32_t vers;       /* 24 */
  uint8_t name_length; /* 28: 0 to 31 */
  char name[31];       /* 29: name_length bytes, not terminated; the bytes after them keep what
                              they held */
  uint16_t keys;       /* 60 */
  uint16_t spare;      /* 62: never written */
  uint16_t maxu;       /* 64 */
  uint16_t curu;       /* 66 */
  uint32_t full;       /* 68: the latest "FULL" value, compared by the next poll */
} OrvexPollRecord;
#define ORVEX_POLL_RECORD_SIZE 72

/* Polls the agent's server state into `record`, which must not be null (PARAM_ERROR, nothing
 * written). Returns 0 whenever the record was given: a failed poll stands in record->status, with
 * state and derr 0 and the fields from `time` on as they were. */
ORVEX_API int16_t KeyPoll(OrvexPollRecord* record);

/* ---- Audit ------------------------------------------------------------------------------- */

/* Sends `*cookie` (nothing when `cookie` is null) and stores the agent's cookie back through it;
 * the audit text is copied into `text` (`size` bytes: at most size - 1 bytes and a zero). A size
 * below 1 leaves `text` untouched. */
ORVEX_API int16_t KeyAuditInfo(int32_t* cookie, char* text, int32_t size);

/* Sends an audit action and threshold. */
ORVEX_API int16_t KeyAuditControl(int32_t action, int32_t threshold);

/* Sends a selector, the key block `key` (byte 0 is its own total size in bytes, that byte
 * included; sent only when `key` is not null) and the request block (sent only when not null and
 * `request_length` is at least 1), and returns the agent's response block byte for byte.
 * `*response_length` is the capacity of `response` on input and the number of bytes delivered on
 * output; the response is cut to the capacity and not terminated. With a null `response`,
 * `*response_length` receives the full length. A null `response_length`, or a capacity below 1,
 * delivers nothing and leaves `*response_length` as it was. */
ORVEX_API int16_t KeyAuditList(int32_t selector, const uint8_t* key, const void* request,
                               int32_t request_length, void* response, int32_t* response_length);

/* Starts an offline audit job and waits, asking the agent once a second, until it reports nothing
 * pending; blocks for at least a second after a successful start. `name` and `path` are
 * zero-terminated (null or empty: not sent); `tags` holds `tag_count` 32-bit items, sent as they
 * lie in memory (not sent when null or tag_count is below 1). Returns the starting request's
 * status: a failure of a later status request ends the wait without being reported. A tag list
 * larger than a request can carry is refused with PARAM_ERROR without reading it. */
ORVEX_API int16_t KeyAuditOffline(const char* name, uint32_t flags, int32_t tag_count,
                                  const uint32_t* tags, const char* path);

/* ---- Preferences, host information and server page --------------------------------------- */

/* A selector is a four-character code: its four bytes in memory are the characters, in reading
 * order, and they travel unchanged. ORVEX_SELECTOR("abcd") builds one from a string literal. */
#define ORVEX_SELECTOR(s)                                                               \
  ((uint32_t)(((const uint8_t*)(s))[0]) | ((uint32_t)(((const uint8_t*)(s))[1]) << 8) | \
   ((uint32_t)(((const uint8_t*)(s))[2]) << 16) | ((uint32_t)(((const uint8_t*)(s))[3]) << 24))

/* The preference data and mark the agent holds for a session and selector. `data` receives at
 * most `capacity` bytes, not terminated; `*length` the number copied, or with a null `data` the
 * full length. A capacity below 1 copies nothing and reports 0. */
ORVEX_API int16_t KeyGetPrefData(uint32_t session, uint32_t selector, int32_t* mark,
                                 int32_t capacity, void* data, int32_t* length);

/* One item of host information as text: `text` (`size` bytes) receives at most size - 1 bytes and
 * a zero, `*length` the number copied, or with a null `text` the item's full length. `*length` is
 * set to 0 before anything is sent, so a failure leaves 0. A size below 1 leaves `text` untouched
 * and reports 0. */
ORVEX_API int16_t KeyGetHostInfo(uint32_t selector, char* text, int32_t size, int32_t* length);

/* Asks the agent to display a page of the session's server. */
ORVEX_API int16_t KeyDisplayServerPage(uint32_t session, uint32_t selector);

/* ---- Launch and quit reports ------------------------------------------------------------- */

/* Caller records of the launch and quit reports, sent as they stand: the program identity (12
 * bytes, linking a quit report to its launch report) and the program record (36 bytes, the first
 * 8 the launch time stamp). */
#define ORVEX_IDENTITY_SIZE 12
#define ORVEX_PROGRAM_RECORD_SIZE 36

/* Tells the agent that a program has started. `identity` and `record` are required (PARAM_ERROR,
 * nothing read); `name`, `version`, `publisher` and `path` are zero-terminated and optional. A
 * notification: with no agent running it sends nothing and returns 0. NO_MEMORY when the report
 * could not be built. */
ORVEX_API int32_t KeyLaunch(const void* identity, const void* record, const char* name,
                            const char* version, const char* publisher, const char* path);

/* Tells the agent that the program with this identity (12 bytes, required: PARAM_ERROR, nothing
 * read) has quit. A notification, like KeyLaunch. */
ORVEX_API int32_t KeyQuit(const void* identity);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_KEYAPI_H */
