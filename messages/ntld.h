// Tagged parameter lists: the message format of every request and reply, the reference-counted
// objects a message is built in (`ntld_list`, `data_blob`), and the readers of a received message.
//
// Wire format of one entry: keyword (4 characters), type (4 characters), data length (u32
// big-endian, header and padding not counted), data, zero padding to a multiple of 4. A message is
// one container entry at offset 0 whose data is a sequence of entries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "orvex/orvex.h"

namespace orvex {

// A four-character code as a 32-bit value whose bytes in memory are the characters in reading
// order, so that a memcpy puts it on the wire unchanged on any host.
using FourCC = uint32_t;

constexpr FourCC fourcc(const char (&code)[5]) {
  const uint32_t b0 = static_cast<uint8_t>(code[0]);
  const uint32_t b1 = static_cast<uint8_t>(code[1]);
  const uint32_t b2 = static_cast<uint8_t>(code[2]);
  const uint32_t b3 = static_cast<uint8_t>(code[3]);
  if constexpr (std::endian::native == std::endian::little) {
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
  } else {
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  }
}

inline constexpr FourCC kTagList = fourcc("ntld");
inline constexpr FourCC kTagBlob = fourcc("data");
inline constexpr FourCC kTypeLong = fourcc("long");
inline constexpr FourCC kTypeText = fourcc("text");
inline constexpr FourCC kTypeData = fourcc("data");
inline constexpr FourCC kTypeCtag = fourcc("ctag");
inline constexpr FourCC kTypeApic = fourcc("APIC");
inline constexpr FourCC kTypeLaunch = fourcc("lnch");

inline constexpr uint32_t kEntryHeaderSize = 12;
inline constexpr uint32_t kNoneOpen = 0xFFFFFFFFu;
inline constexpr uint32_t kMeasureDepth = 64;  // open containers counted in measuring mode
// The marks that tell a live list from raw bytes (see ntld_view): a count of 1 to kMaxLiveRefs,
// the tag "ntld" and the list's own release operation. Reading them takes kMarksSize bytes.
inline constexpr int32_t kMaxLiveRefs = 0x00FFFFFF;

// Big-endian and four-character-code access to message bytes, at any alignment.
uint32_t load_be32(const void* at);
void store_be32(void* at, uint32_t value);
FourCC load_fourcc(const void* at);

constexpr uint64_t padded_length(uint64_t length) {
  return (length + 3) & ~uint64_t{3};
}

// ---- The tagged object header -------------------------------------------------------------------

// Objects begin with the public OrvexObject: count, tag, retain, release, print, convert.
using TaggedObject = ::OrvexObject;

// The retain operation of every library object: adds one to the count atomically.
TaggedObject* object_retain(TaggedObject* object);
// Calls the object's own release operation; null is ignored.
void object_release(TaggedObject* object);
// Atomically subtracts one; true when the count fell to 0 or below and the object must go.
bool object_drop_reference(TaggedObject* object);

// Bytes read by the marks test of a handle.
inline constexpr size_t kMarksSize =
    offsetof(TaggedObject, release) + sizeof(TaggedObject::release);

// ---- data_blob ----------------------------------------------------------------------------------

// Bytes with their length, in one heap block: the fields, then the bytes.
struct data_blob {
  TaggedObject header;
  uint32_t length;
  uint8_t* bytes;
};

// Convert modes of a blob.
inline constexpr uint32_t kBlobToEntry = 0;    // target: the ntld_list to append to
inline constexpr uint32_t kBlobFromEntry = 1;  // target: an entry in wire format

// A zero-filled blob of n bytes holding a copy of `source` when one is given; null without memory.
data_blob* blob_create(uint32_t n, const void* source);
data_blob* blob_retain(data_blob* blob);
void blob_release(data_blob* blob);
// The blob's print operation: uppercase hex, two digits per byte; see blob.cpp.
size_t blob_print(TaggedObject* object, char* buffer, size_t size);
// The blob's convert operation: mode 0 appends it to a list, mode 1 makes a blob from an entry.
intptr_t blob_convert(TaggedObject* object, uint32_t mode, FourCC keyword, void* target);

}  // namespace orvex

// ---- ntld_list ----------------------------------------------------------------------------------

// The list completes the public header's opaque request type.
struct OrvexNtld {
  OrvexObject header;
  orvex::data_blob* storage;  // one reference held; null in measuring mode
  uint8_t* bytes;             // storage->bytes, or null: measuring mode
  uint32_t capacity;          // storage->length
  uint32_t used;              // the next entry goes here
  uint32_t open_head;         // innermost open container, kNoneOpen when none (with storage)
  uint32_t depth;             // open containers (measuring mode only)
  uint32_t open_stack[orvex::kMeasureDepth];  // their offsets (measuring mode only)
};

namespace orvex {

using ntld_list = ::OrvexNtld;

// A new list with one reference and empty storage; null without memory.
ntld_list* ntld_create();
ntld_list* ntld_retain(ntld_list* list);
void ntld_release(ntld_list* list);

// Writers. A null list does nothing and gives 0 (false).
void ntld_reset(ntld_list* list);
bool ntld_reserve(ntld_list* list, uint32_t n);
// The entry's padded size, or 0 when it could not be written. A null source writes zeros.
uint32_t ntld_append(ntld_list* list, FourCC keyword, FourCC type, uint32_t length,
                     const void* source);
uint32_t ntld_append_long(ntld_list* list, FourCC keyword, uint32_t value);
// `text` must not be null: callers leave the entry out when they have no text.
uint32_t ntld_append_text(ntld_list* list, FourCC keyword, const char* text);
void ntld_open(ntld_list* list, FourCC keyword, FourCC type);
// The closed container's size with its header, or 0 when none was open.
uint32_t ntld_close(ntld_list* list);
void ntld_close_all(ntld_list* list);
// Closes every container; the message's size on the wire, or 0 when the list cannot be sent.
uint32_t ntld_wire_length(ntld_list* list);

// Readers. A handle is a live ntld_list or a pointer to raw message bytes.
const uint8_t* ntld_view(const void* handle);
// The first direct child of the top container with the keyword, or null. Trusts the top length of
// raw bytes: run ntld_check on received bytes first.
const uint8_t* ntld_find(const void* handle, FourCC keyword);
// The child's value when it is of type "long" with exactly 4 data bytes, else 0 (an entry of
// another length reads as a missing one, never past its end).
uint32_t ntld_get_long(const void* handle, FourCC keyword);
// The same lookups on bytes known to be a received message: never taken for a live list, so a
// reply whose first bytes mimic a list header is read as the bytes it is. Every reader of a reply
// uses these. `message` passed ntld_check_bytes (or is null: nothing is found).
const uint8_t* ntld_find_bytes(const uint8_t* message, FourCC keyword);
uint32_t ntld_get_long_bytes(const uint8_t* message, FourCC keyword);
// Copies min(length, cap) bytes of the child's data and a zero after them: `buffer` holds cap + 1
// bytes. An absent child gives "".
void ntld_get_text(const void* handle, FourCC keyword, char* buffer, uint32_t cap);
// True when the message is well formed within `available` bytes.
bool ntld_check(const void* handle, size_t available);
// ntld_check on bytes known to be raw (never taken for a list).
bool ntld_check_bytes(const uint8_t* bytes, size_t available);

}  // namespace orvex
