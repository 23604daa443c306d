/* ORVEX64: the client library of the local metering agent Meterlink.
 *
 * One header for C and C++. Every export returns a status: 0 for success, one of the codes
 * below, or the agent's own result, passed through unchanged. Numbers in the records are in the
 * processor's own byte order.
 *
 * Threads: every export may be called from any thread and runs on the calling thread, blocking
 * until the agent answers (with no time limit while an agent is starting up or answering, but not
 * beyond an agent that is gone). The library keeps nothing open between calls; the only threads it
 * starts are the asynchronous calls' (Orvex_*Async), one per call, which collects the answer and
 * runs the completion routine. docs/reference.md has the long form of every comment here, the
 * status table with what a caller should do, and the message format.
 */
#ifndef ORVEX_ORVEX_H
#define ORVEX_ORVEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ORVEX_BUILDING)
#define ORVEX_API __declspec(dllexport)
#else
#define ORVEX_API __declspec(dllimport)
#endif
#else
#define ORVEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. The agent API returns them as signed 16-bit numbers, the gates and
 * key_apic_call as signed 32-bit numbers with the same value. */
enum OrvexStatus {
  /* What a caller should do about each: docs/reference.md, "Status codes". */
  ORVEX_OK = 0,
  /* The server's answer to a remote information record is empty or of the wrong kind. */
  BAD_REMOTE_REPLY = -39,
  /* A bad request or a bad reply: a missing required argument, a request that could not be
   * built or that does not fit the agent's 262,144-byte payload area, a malformed reply. */
  PARAM_ERROR = -50,
  /* No agent, or its channel objects could not be opened. */
  AGENT_UNREACHABLE = -100,
  /* The agent's window refused the readiness message. */
  AGENT_NOT_ANSWERING = -101,
  /* The request went out (or was given up on) but no status came back; no reply bytes. */
  AGENT_NO_REPLY = -102,
  /* Out of memory. */
  NO_MEMORY = -108,
  /* Asked for every session, the agent ran out of sessions before any server answered. */
  NO_SERVER_ANSWER = -10000
};

/* ---- Gates -------------------------------------------------------------------------------- */

/* The library's interface version: always 2, without contacting the agent. */
ORVEX_API int32_t Orvex_LibVersion(void);

/* Asks the agent for its two version words. On status 0 each non-null pointer receives its
 * word; otherwise nothing is written. */
ORVEX_API int32_t Orvex_Version(uint32_t* first, uint32_t* second);

/* Announces the calling process to the agent: 0 (or the agent's status) when an agent is
 * reachable, AGENT_UNREACHABLE when none runs. */
ORVEX_API int32_t Orvex_Probe(void);

/* Sends a zero-terminated text, terminator included, unchanged. A null text, or one longer than
 * 262,143 bytes, is refused with PARAM_ERROR without reading it. */
ORVEX_API int32_t Orvex_Post(const char* text);

/* The Orvex_Request record: a 28-byte head whose word at offset 24 counts the data bytes that
 * follow it. The caller provides ORVEX_REQUEST_ROOM bytes: the reply overwrites the record from
 * its first byte with up to that many bytes. A null record, or a length word that would make the
 * request (40 + 28 + length bytes) exceed 262,144 bytes, is refused with PARAM_ERROR and the
 * record is neither read beyond its head nor written. */
#define ORVEX_REQUEST_HEAD 28
#define ORVEX_REQUEST_LENGTH_OFFSET 24
#define ORVEX_REQUEST_ROOM 628
ORVEX_API int32_t Orvex_Request(void* record);

/* ---- Request operations ------------------------------------------------------------------ */

/* The header every reference-counted library object begins with. The count is changed only
 * atomically, through the operations; never write a field. `tag` holds four characters in
 * memory order ("ntld" for a request list, "data" for a data blob). `print` and `convert` may be
 * null. */
typedef struct OrvexObject OrvexObject;
struct OrvexObject {
  int32_t refs;
  uint32_t tag;
  OrvexObject* (*retain)(OrvexObject* self);
  void (*release)(OrvexObject* self);
  size_t (*print)(OrvexObject* self, char* buffer, size_t size);
  intptr_t (*convert)(OrvexObject* self, uint32_t mode, uint32_t keyword, void* target);
};

/* A request under construction: a tagged parameter list that begins with an OrvexObject header.
 * Give a reference back with its release operation:
 *   ((OrvexObject*)request)->release((OrvexObject*)request); */
typedef struct OrvexNtld OrvexNtld;

/* A received reply: the reply message's bytes in one block of 262,144 bytes. */
typedef struct OrvexReply OrvexReply;

/* Opens a request for an event code and a session and writes the request envelope. The caller
 * owns the one reference it holds. Null when memory runs out. */
ORVEX_API OrvexNtld* key_apic_start(uint32_t code, uint32_t session);

/* Takes one more reference to a request and returns it (null for null); the caller gives it
 * back with the request's release operation. */
ORVEX_API OrvexNtld* key_apic_getntld(OrvexNtld* request);

/* Finishes and sends a request and waits for the reply. Always consumes the caller's reference
 * to the request (a null request gives PARAM_ERROR and consumes nothing). On 0 with a non-null
 * `reply`, *reply receives the reply, which the caller frees with key_apic_stop; in every other
 * case *reply is not written. A request that could not be built, or a malformed reply, gives
 * PARAM_ERROR; no memory for the reply gives NO_MEMORY; otherwise the transaction's status. */
ORVEX_API int32_t key_apic_call(OrvexNtld* request, OrvexReply** reply);

/* The reply's message bytes; they belong to the reply and live until key_apic_stop. */
ORVEX_API void* key_apic_getdata(OrvexReply* reply);

/* Frees a reply; null is ignored. Replies only: a request is given back with its release
 * operation. */
ORVEX_API void key_apic_stop(OrvexReply* reply);

#ifdef __cplusplus
}
#endif

/* The agent API functions. */
#include "keyapi.h"

/* The structured status and control calls. */
#include "status.h"

#endif /* ORVEX_ORVEX_H */
