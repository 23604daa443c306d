/* ORVEX64: structured status and control calls, synchronous and asynchronous.
 *
 * Besides the tagged Key* functions, the agent takes the same operations as a fixed-layout
 * record that names the operation by its event code (ORVEX_CODE_*). Two forms exist:
 *
 * - StatusRecord, the application's layout: some arguments are pointers to the application's
 *   buffers. Orvex_Status and Orvex_StatusAsync pack it into a flat wire record of at most
 *   ORVEX_WIRE_SIZE bytes (pointer arguments become offsets of data areas inside it), send it,
 *   and unpack the answer back into the record and its buffers.
 * - The flat record: ORVEX_WIRE_SIZE bytes that the application lays out itself, in the agent's
 *   layout; the library sends it as it stands.
 *
 * Numbers in a StatusRecord are in the processor's byte order; in the wire record and a flat
 * record they are little-endian.
 *
 * Buffers. Every buffer a StatusRecord points to belongs to the application. The library reads
 * the "in" buffers while it packs and writes the "out" buffers while it unpacks, never beyond the
 * sizes given below (or the byte count fields for counted buffers). Length-prefixed strings hold
 * their length n in byte 0 and the characters in bytes 1 to n, without a terminator.
 *
 * Unpacking. When an answer is unpacked the record's first 8 bytes are cleared, its header fields
 * (first, second, code, status, third) are taken from the answer, the body (the record size of
 * the code, minus 32 bytes, from offset 32) is cleared and refilled, and every pointer field is
 * set back to the application's own buffer.
 *
 * Two cases need care:
 * - An empty answer (the agent answered 0 bytes with status 0): the completion field is cleared,
 *   and the pointer fields whose data areas the wire record holds are left pointing into the
 *   library's wire buffer instead of the application's buffers. The library then keeps that buffer
 *   and records it in the first 8 bytes of the record (`retained`); call Orvex_StatusRelease on
 *   the record to free it once the pointed-to data is no longer needed. `retained` is 0 after
 *   every other unpacking, and Orvex_StatusRelease on such a record does nothing.
 * - A malformed answer: an area offset outside the wire record or past the bytes that arrived, a
 *   length-prefixed string whose length byte runs past its area, a returned byte count larger
 *   than the count sent, a call code other than the one sent, or more bytes than the wire record
 *   holds. Nothing of such an answer is unpacked: the application's buffers are not written, the
 *   record keeps its fields (pointers to the application's buffers included) and its status field
 *   receives PARAM_ERROR (-50).
 *
 * The record must be readable for all of its 92 bytes whatever the code.
 */
#ifndef ORVEX_STATUS_H
#define ORVEX_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include "orvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a wire record, and of a flat record. */
#define ORVEX_WIRE_SIZE 4000
/* Bytes of a StatusRecord. */
#define ORVEX_STATUS_RECORD_SIZE 92

/* Call codes: the event codes of the operations the structured form carries. */
#define ORVEX_CODE_VERSION 0x40FF       /* plain */
#define ORVEX_CODE_USER_MESSAGE 0x4101  /* StatusUserMessage */
#define ORVEX_CODE_LOG 0x4102           /* StatusLog */
#define ORVEX_CODE_LOGON 0x4106         /* StatusLogon */
#define ORVEX_CODE_TIME_SYNC 0x4107     /* plain */
#define ORVEX_CODE_GET_TRANSPORT 0x410D /* plain */
#define ORVEX_CODE_SET_TRANSPORT 0x410E /* StatusSetTransport */
#define ORVEX_CODE_SESSION 0x410F       /* StatusSession */
#define ORVEX_CODE_TIME_INFO 0x4111     /* plain */
#define ORVEX_CODE_GET_MESSAGE 0x4112   /* StatusGetMessage */
#define ORVEX_CODE_GET_OPTIONS 0x4115   /* plain */
#define ORVEX_CODE_SET_OPTIONS 0x4116   /* plain */
#define ORVEX_CODE_IND_SESSION 0x4117   /* StatusSession */
#define ORVEX_CODE_AUDIT_INFO 0x4124    /* StatusAuditInfo */
#define ORVEX_CODE_AUDIT_CONTROL 0x4125 /* plain */
#define ORVEX_CODE_AUDIT_LIST 0x4127    /* StatusAuditList */
#define ORVEX_CODE_PREF_DATA 0x4129     /* StatusPrefData */

/* The 0x4106 password block pointer that means "none" besides null (all bits set). */
#define ORVEX_NO_BLOCK ((uint8_t*)~(uintptr_t)0)

#if defined(_MSC_VER)
#pragma pack(push, 1)
#define ORVEX_PACKED
#else
#define ORVEX_PACKED __attribute__((packed))
#endif

/* The bodies, one per kind of code, at record offset 32. "in" is sent, "out" returned,
 * "in/out" both; the meaning of each number is the agent's. */

/* Plain codes (0x40FF, 0x4107, 0x410D, 0x4111, 0x4115, 0x4116, 0x4125): 60 bytes sent as they
 * stand. Their record size is 64 (92 for 0x4125): an answer refills that many bytes. */
typedef struct ORVEX_PACKED StatusPlain {
  uint8_t block[60]; /* 32 */
} StatusPlain;

/* 0x4101, user message. */
typedef struct ORVEX_PACKED StatusUserMessage {
  uint16_t flags;      /* 32 in/out */
  const uint8_t* text; /* 34 in: 256 bytes, a length-prefixed text */
  uint16_t answer;     /* 42 out */
  uint32_t result;     /* 44 out: always 0 */
} StatusUserMessage;

/* 0x4102, log entry. */
typedef struct ORVEX_PACKED StatusLog {
  const uint8_t* text; /* 32 in: 256 bytes, a length-prefixed text */
} StatusLog;

/* 0x4106, logon. */
typedef struct ORVEX_PACKED StatusLogon {
  uint8_t* name;     /* 32 in/out: 32 bytes, or null */
  uint8_t* password; /* 40 in/out: 256 bytes, or null or ORVEX_NO_BLOCK for none; an answer
                      * of none sets ORVEX_NO_BLOCK */
  uint32_t session;  /* 48 in/out */
} StatusLogon;

/* 0x410E, set transport. */
typedef struct ORVEX_PACKED StatusSetTransport {
  uint16_t flags;     /* 32 in/out */
  uint8_t* host;      /* 34 in/out: 256 bytes (a length-prefixed host name), or null */
  uint32_t transport; /* 42 in/out */
  uint32_t extra[2];  /* 46, 50 in/out */
} StatusSetTransport;

/* 0x410F (session by number) and 0x4117 (session by index). The buffers receive length-prefixed
 * strings and may be null. */
typedef struct ORVEX_PACKED StatusSession {
  uint8_t* user;    /* 32 out: 32 bytes */
  uint32_t server;  /* 40 out */
  uint8_t* host;    /* 44 out: 256 bytes */
  uint8_t* zone;    /* 52 out: 256 bytes */
  uint32_t state;   /* 60 out */
  uint32_t trust;   /* 64 out */
  uint32_t session; /* 68 in/out: the session number (0x410F) or index from 1 (0x4117) */
  uint8_t* maid;    /* 72 out: 32 bytes, the machine identifier as received */
  uint32_t flags;   /* 80 in/out */
  uint32_t address; /* 84 in/out */
  uint32_t link;    /* 88 in/out */
} StatusSession;

/* 0x4112, server message. Both buffers receive 256 bytes (a length-prefixed text) and may be
 * null. */
typedef struct ORVEX_PACKED StatusGetMessage {
  uint32_t number; /* 32 in/out */
  uint8_t* msgs;   /* 36 out: 256 bytes */
  uint8_t* msgc;   /* 44 out: 256 bytes */
} StatusGetMessage;

/* 0x4124, audit information. */
typedef struct ORVEX_PACKED StatusAuditInfo {
  uint32_t cookie; /* 32 in/out */
  uint32_t size;   /* 36 in/out: in, the buffer's capacity; out, the bytes returned */
  uint8_t* data;   /* 40 out: `size` bytes */
} StatusAuditInfo;

/* 0x4127, audit list. */
typedef struct ORVEX_PACKED StatusAuditList {
  uint32_t what;          /* 32 in/out */
  uint8_t* key;           /* 36 in/out: 256 bytes, a length-prefixed string, or null */
  uint32_t request_size;  /* 44 in/out: bytes of `request` */
  const uint8_t* request; /* 48 in: `request_size` bytes, or null */
  uint32_t response_size; /* 56 in/out: in, the capacity of `response`; out, the bytes returned */
  uint8_t* response;      /* 60 out: `response_size` bytes, or null */
} StatusAuditList;

/* 0x4129, preference data. */
typedef struct ORVEX_PACKED StatusPrefData {
  uint32_t what; /* 32 in/out */
  uint32_t mark; /* 36 in/out */
  uint32_t size; /* 40 in/out: in, the capacity of `data`; out, the bytes returned */
  uint8_t* data; /* 44 out: `size` bytes, or null */
} StatusPrefData;

typedef struct StatusRecord StatusRecord;

/* Called once an asynchronous call has completed, with the record's address. */
typedef void (*StatusCompletion)(StatusRecord* record);

struct ORVEX_PACKED StatusRecord {
  void* retained;              /* 0: 0, or the buffer kept after an empty answer (above) */
  uint32_t first;              /* 8: carried to the agent and back */
  uint16_t second;             /* 12: carried to the agent and back */
  int16_t code;                /* 14: the call code */
  StatusCompletion completion; /* 16: asynchronous calls: called when the call has completed */
  int32_t status;              /* 24: the operation's result */
  uint32_t third;              /* 28: carried to the agent and back */
  union ORVEX_PACKED {         /* 32: by call code */
    StatusPlain plain;
    StatusUserMessage user_message;
    StatusLog log;
    StatusLogon logon;
    StatusSetTransport set_transport;
    StatusSession session;
    StatusGetMessage get_message;
    StatusAuditInfo audit_info;
    StatusAuditList audit_list;
    StatusPrefData pref_data;
  } body;
};

#if defined(_MSC_VER)
#pragma pack(pop)
#endif
#undef ORVEX_PACKED

/* ---- Synchronous calls --------------------------------------------------------------------- */

/* Packs the record, sends it (op 12), waits for the answer and unpacks it into the record and its
 * buffers. Returns the transport's or the agent's status when that is not 0 (the record is then
 * restored from its own packed copy when no answer arrived, or receives the agent's answer),
 * PARAM_ERROR for a malformed answer, else the record's status field as answered. Only what
 * arrived is unpacked: an answer that ends early still hands over its status, and a field or
 * buffer whose answer lies beyond its end keeps what it held (a counted buffer keeps its count).
 * An output-only counted buffer (audit information, audit list response, preference data) larger
 * than the wire record has room for is sent all the same, and receives at most that room. A null
 * record is refused with PARAM_ERROR; a code outside the list above, an input block that does not
 * fit the wire record, or no memory: NO_MEMORY (-108), nothing sent, the record untouched. */
ORVEX_API int32_t Orvex_Status(StatusRecord* record);

/* Frees the buffer an empty answer left the record pointing into (see above) and clears
 * `retained` and the pointer fields that pointed into it. Does nothing for a null record or one
 * whose `retained` is 0. */
ORVEX_API void Orvex_StatusRelease(StatusRecord* record);

/* Send a flat record of ORVEX_WIRE_SIZE bytes as it stands: op 12 (status) or op 13 (control).
 * The agent's answer is received into the flat record, over its first bytes (at most
 * ORVEX_WIRE_SIZE), as the asynchronous flat calls do. Returns the transport's or the agent's
 * status when that is not 0, else the little-endian status word at offset 24 of the record after
 * the answer (the caller's own when the answer was shorter than 28 bytes). A null record is
 * refused with PARAM_ERROR. */
ORVEX_API int32_t Orvex_StatusFlat(void* record);
ORVEX_API int32_t Orvex_ControlFlat(void* record);

/* Present but unused: returns NO_MEMORY and sends nothing, whatever it is given. */
ORVEX_API int32_t Orvex_Control(void* record);

/* ---- Asynchronous calls -------------------------------------------------------------------- */

/* Hand a record to the agent (op 14 for status, op 15 for control) and return 0 at once; the
 * answer is collected later, written into the record (unpacked as above for a StatusRecord, over
 * the flat record's first bytes otherwise), the outcome stored in the status field (0 for success,
 * else the failing status), and then the completion routine is called with the record's address,
 * if the record has one: at record offset 16 for both forms (for a flat record, a pointer in the
 * processor's byte order).
 *
 * The completion routine runs on a worker thread that the library starts for the call; or on the
 * calling thread before the export returns, when the hand-over fails (no agent: AGENT_UNREACHABLE
 * in the status field), when no memory or no thread could be had (the export then blocks until the
 * answer is collected). Expect either. Keep the record and its buffers alive and untouched until
 * the routine has been called; the library keeps no list of pending calls and cannot cancel one.
 * An empty answer to a StatusRecord clears the completion field (above), so the routine is not
 * called then.
 *
 * Returns NO_MEMORY when the call is refused (Orvex_ControlAsync always; a StatusRecord that
 * cannot be packed), PARAM_ERROR for a null record, else 0; every other outcome comes through the
 * record's status field and its routine. */
ORVEX_API int32_t Orvex_StatusAsync(StatusRecord* record);
ORVEX_API int32_t Orvex_StatusFlatAsync(void* record);
ORVEX_API int32_t Orvex_ControlAsync(StatusRecord* record);
ORVEX_API int32_t Orvex_ControlFlatAsync(void* record);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_STATUS_H */
