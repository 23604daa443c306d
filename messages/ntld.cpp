/*
 * Builds and reads ntld messages: a tree of entries, each a four-byte keyword, a four-byte type, a
 * big-endian 32-bit length and the data padded by padded_length. An ntld_list is a
 * reference-counted builder whose bytes live in a data_blob it owns. Appends and opens write at
 * used, and each open container is linked through its own length field until ntld_close fills that
 * field in. A list without storage, because creation or growth failed, only measures: it adds
 * sizes to used and tracks opens on open_stack. Readers accept a live list handle, recognised by
 * is_live_list, or raw message bytes.
 */
#include "messages/ntld.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace orvex {

// ---- Byte access --------------------------------------------------------------------------------

uint32_t load_be32(const void* at) {
  // Built byte by byte, so the value is the same on any host and at any alignment: bytes 00 00 41
  // 0D give 0x410D.
  const auto* b = static_cast<const uint8_t*>(at);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void store_be32(void* at, uint32_t value) {
  auto* b = static_cast<uint8_t*>(at);
  b[0] = static_cast<uint8_t>(value >> 24);
  b[1] = static_cast<uint8_t>(value >> 16);
  b[2] = static_cast<uint8_t>(value >> 8);
  b[3] = static_cast<uint8_t>(value);
}

FourCC load_fourcc(const void* at) {
  FourCC code;
  // A FourCC keeps its four bytes in memory order, so it equals constants built from the same
  // characters whatever the host's byte order.
  std::memcpy(&code, at, sizeof code);
  return code;
}

// ---- The tagged object header -------------------------------------------------------------------

TaggedObject* object_retain(TaggedObject* object) {
  if (object == nullptr) return nullptr;
  // Relaxed order suffices to add a reference: the caller already holds one, so the object cannot
  // be freed meanwhile.
  std::atomic_ref<int32_t>(object->refs).fetch_add(1, std::memory_order_relaxed);
  return object;
}

void object_release(TaggedObject* object) {
  if (object != nullptr && object->release != nullptr) object->release(object);
}

bool object_drop_reference(TaggedObject* object) {
  // True when this drop took the count to zero or below. acq_rel makes the writes of the other
  // holders visible to the one that then frees the object.
  return std::atomic_ref<int32_t>(object->refs).fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0;
}

// ---- ntld_list ----------------------------------------------------------------------------------

namespace {

constexpr uint64_t kMaxEntrySize = UINT32_MAX;

// The list's release operation; also its mark (see is_live_list).
void list_release(TaggedObject* object) {
  if (object == nullptr || !object_drop_reference(object)) return;
  auto* list = reinterpret_cast<ntld_list*>(object);
  // The storage blob goes with the list. Clearing release removes the mark that is_live_list looks
  // for.
  blob_release(list->storage);
  list->storage = nullptr;
  object->retain = nullptr;
  object->release = nullptr;
  platform::heap_free(list);
}

bool is_live_list(const void* handle) {
  const auto* at = static_cast<const uint8_t*>(handle);
  int32_t refs;
  // The fields are copied out with memcpy because the handle may be raw message bytes at any
  // alignment rather than a list.
  std::memcpy(&refs, at + offsetof(TaggedObject, refs), sizeof refs);
  // A handle is taken for a live list only when it has a count from 1 to kMaxLiveRefs, the list
  // tag, and list_release as its release.
  if (refs < 1 || refs > kMaxLiveRefs) return false;
  if (load_fourcc(at + offsetof(TaggedObject, tag)) != kTagList) return false;
  decltype(TaggedObject::release) release;
  std::memcpy(&release, at + offsetof(TaggedObject, release), sizeof release);
  return release == &list_release;
}

// The bytes of a finished list, or null.
const uint8_t* finished_bytes(const ntld_list* list) {
  // Fewer than 12 bytes cannot hold the top header. Any open container holds a link in its length
  // field, so no length can be trusted until every open is closed.
  if (list->bytes == nullptr || list->capacity < kEntryHeaderSize) return nullptr;
  if (list->open_head != kNoneOpen) return nullptr;
  return list->bytes;
}

// A failed growth leaves the list without storage: it goes on counting but can never be sent.
void drop_storage(ntld_list* list) {
  blob_release(list->storage);
  list->storage = nullptr;
  list->bytes = nullptr;
  list->capacity = 0;
}

}  // namespace

ntld_list* ntld_create() {
  auto* list = static_cast<ntld_list*>(platform::heap_alloc(sizeof(ntld_list)));
  if (list == nullptr) return nullptr;
  list->header.refs = 1;
  list->header.tag = kTagList;
  list->header.retain = &object_retain;
  list->header.release = &list_release;
  ntld_reset(list);
  return list;
}

ntld_list* ntld_retain(ntld_list* list) {
  return list != nullptr ? reinterpret_cast<ntld_list*>(object_retain(&list->header)) : nullptr;
}

void ntld_release(ntld_list* list) {
  if (list != nullptr) object_release(&list->header);
}

void ntld_reset(ntld_list* list) {
  if (list == nullptr) return;
  blob_release(list->storage);
  // A zero-length blob gives storage with capacity 0, and the first append grows it. If even this
  // allocation fails, bytes stays null and the list only measures.
  list->storage = blob_create(0, nullptr);
  list->bytes = list->storage != nullptr ? list->storage->bytes : nullptr;
  list->capacity = 0;
  list->used = 0;
  list->depth = 0;
  list->open_head = kNoneOpen;
}

bool ntld_reserve(ntld_list* list, uint32_t n) {
  if (list == nullptr || list->bytes == nullptr) return false;
  // used never exceeds capacity, so this unsigned difference is the free space.
  if (list->capacity - list->used >= n) return true;
  // Exact growth: one allocation of the old length plus n, one copy of the old bytes.
  const uint64_t grown = uint64_t{list->storage->length} + n;
  data_blob* blob = nullptr;
  // A size past 32 bits is handled like a failed allocation: the storage is dropped and the list
  // turns to measuring.
  if (grown <= UINT32_MAX) blob = blob_create(static_cast<uint32_t>(grown), nullptr);
  if (blob == nullptr) {
    drop_storage(list);
    return false;
  }
  std::memcpy(blob->bytes, list->storage->bytes, list->storage->length);
  blob_release(list->storage);
  list->storage = blob;
  list->bytes = blob->bytes;
  list->capacity = blob->length;
  return true;
}

namespace {

uint32_t append_entry(ntld_list* list, FourCC keyword, FourCC type, uint64_t length,
                      const void* source) {
  if (list == nullptr) return 0;
  const uint64_t padded = padded_length(length);
  const uint64_t size64 = kEntryHeaderSize + padded;
  // Measuring: only the padded size is added to used, and nothing is written.
  if (list->bytes == nullptr) {
    if (size64 > kMaxEntrySize) return 0;
    list->used += static_cast<uint32_t>(size64);
    return static_cast<uint32_t>(size64);
  }
  // An entry that no 32-bit length can describe is treated like one that no memory can hold.
  if (size64 > kMaxEntrySize) {
    drop_storage(list);
    return 0;
  }
  const auto size = static_cast<uint32_t>(size64);
  if (!ntld_reserve(list, size)) return 0;
  uint8_t* at = list->bytes + list->used;
  // Keyword and type are copied in memory order and the length is stored big-endian. The data is
  // copied, or zeroed for a null source, and the padding is always zeroed.
  std::memcpy(at, &keyword, 4);
  std::memcpy(at + 4, &type, 4);
  store_be32(at + 8, static_cast<uint32_t>(length));
  if (source != nullptr) {
    std::memcpy(at + kEntryHeaderSize, source, length);
  } else {
    std::memset(at + kEntryHeaderSize, 0, length);
  }
  std::memset(at + kEntryHeaderSize + length, 0, padded - length);
  list->used += size;
  // The return is the padded entry size, header included; 0 means nothing was added.
  return size;
}

}  // namespace

uint32_t ntld_append(ntld_list* list, FourCC keyword, FourCC type, uint32_t length,
                     const void* source) {
  return append_entry(list, keyword, type, length, source);
}

uint32_t ntld_append_long(ntld_list* list, FourCC keyword, uint32_t value) {
  uint8_t data[4];
  store_be32(data, value);
  return append_entry(list, keyword, kTypeLong, sizeof data, data);
}

uint32_t ntld_append_text(ntld_list* list, FourCC keyword, const char* text) {
  // text must not be null; its terminator is not stored.
  return append_entry(list, keyword, kTypeText, std::strlen(text), text);
}

void ntld_open(ntld_list* list, FourCC keyword, FourCC type) {
  if (list == nullptr) return;
  if (list->bytes == nullptr) {
    // Past kMeasureDepth nested measuring opens, an open is ignored and adds no header size.
    if (list->depth >= kMeasureDepth) return;
    list->open_stack[list->depth++] = list->used;
    list->used += kEntryHeaderSize;
    return;
  }
  if (!ntld_reserve(list, kEntryHeaderSize)) return;
  // The length field keeps the previous innermost container until the close fills it in.
  uint8_t* at = list->bytes + list->used;
  std::memcpy(at, &keyword, 4);
  std::memcpy(at + 4, &type, 4);
  std::memcpy(at + 8, &list->open_head, 4);
  // open_head now names this header, so the open containers form a chain from innermost to
  // outermost that ends at kNoneOpen.
  list->open_head = list->used;
  list->used += kEntryHeaderSize;
}

uint32_t ntld_close(ntld_list* list) {
  if (list == nullptr) return 0;
  if (list->bytes == nullptr) {
    if (list->depth == 0) return 0;
    // Measuring: the size of the closed container, header included, taken from its start offset on
    // open_stack.
    return list->used - list->open_stack[--list->depth];
  }
  if (list->open_head == kNoneOpen) return 0;
  const uint32_t at = list->open_head;
  uint8_t* length_field = list->bytes + at + 8;
  // The saved link is restored before the field is overwritten with the unpadded data length. A
  // container opened at 0 with used 40 gets length 28, and the call returns 40.
  std::memcpy(&list->open_head, length_field, 4);
  store_be32(length_field, list->used - at - kEntryHeaderSize);
  return list->used - at;
}

void ntld_close_all(ntld_list* list) {
  if (list == nullptr) return;
  // A list with storage walks its chain of open heads; a measuring list walks its open_stack.
  while (list->bytes != nullptr ? list->open_head != kNoneOpen : list->depth > 0) {
    ntld_close(list);
  }
}

uint32_t ntld_wire_length(ntld_list* list) {
  if (list == nullptr) return 0;
  ntld_close_all(list);
  const uint8_t* bytes = finished_bytes(list);
  if (bytes == nullptr) return 0;
  const uint64_t total = uint64_t{load_be32(bytes + 8)} + kEntryHeaderSize;
  // The message must fit within capacity and within INT32_MAX. Otherwise the result is 0, as it is
  // for a list without storage.
  if (total > list->capacity || total > INT32_MAX) return 0;
  return static_cast<uint32_t>(total);
}

// ---- Readers ------------------------------------------------------------------------------------

const uint8_t* ntld_view(const void* handle) {
  if (handle == nullptr) return nullptr;
  // A handle that is not a live list is taken for message bytes; a live but unfinished list gives
  // null.
  if (is_live_list(handle)) return finished_bytes(static_cast<const ntld_list*>(handle));
  return static_cast<const uint8_t*>(handle);
}

const uint8_t* ntld_find_bytes(const uint8_t* bytes, FourCC keyword) {
  if (bytes == nullptr) return nullptr;
  // 64-bit offsets: a step can never wrap around and revisit an entry. Every child header must lie
  // inside the top container, which holds for any message that passes ntld_check.
  const uint64_t end = kEntryHeaderSize + uint64_t{load_be32(bytes + 8)};
  uint64_t p = kEntryHeaderSize;
  // Only the top container's direct children are searched and the first match wins; each step
  // skips a child whole, so nested entries are never entered.
  while (p + kEntryHeaderSize <= end) {
    const uint8_t* entry = bytes + p;
    if (load_fourcc(entry) == keyword) return entry;
    p += kEntryHeaderSize + padded_length(load_be32(entry + 8));
  }
  return nullptr;
}

uint32_t ntld_get_long_bytes(const uint8_t* bytes, FourCC keyword) {
  const uint8_t* entry = ntld_find_bytes(bytes, keyword);
  if (entry == nullptr || load_fourcc(entry + 4) != kTypeLong) return 0;
  // A missing entry, one of another type, or a long of any length but 4 all read as 0, so 0 cannot
  // tell absence from a stored zero.
  if (load_be32(entry + 8) != 4) return 0;
  return load_be32(entry + kEntryHeaderSize);
}

const uint8_t* ntld_find(const void* handle, FourCC keyword) {
  return ntld_find_bytes(ntld_view(handle), keyword);
}

uint32_t ntld_get_long(const void* handle, FourCC keyword) {
  return ntld_get_long_bytes(ntld_view(handle), keyword);
}

void ntld_get_text(const void* handle, FourCC keyword, char* buffer, uint32_t cap) {
  if (buffer == nullptr) return;
  const uint8_t* entry = ntld_find(handle, keyword);
  // At most cap bytes are copied and a zero is written after them, so buffer must hold cap + 1
  // bytes. A missing entry gives an empty string.
  const uint32_t n = entry != nullptr ? std::min(load_be32(entry + 8), cap) : 0;
  if (n > 0) std::memcpy(buffer, entry + kEntryHeaderSize, n);
  buffer[n] = '\0';
}

bool ntld_check_bytes(const uint8_t* bytes, size_t available) {
  if (bytes == nullptr || available < kEntryHeaderSize) return false;
  const uint32_t top = load_be32(bytes + 8);
  // The top entry must lie within available; its children are then checked against the declared
  // top length, one level deep only.
  if (kEntryHeaderSize + uint64_t{top} > available) return false;
  uint64_t remaining = top;
  uint64_t p = kEntryHeaderSize;
  while (remaining > 0) {
    if (remaining < kEntryHeaderSize) return false;
    const uint64_t child = load_be32(bytes + p + 8);
    // The last child may end without its padding.
    if (child + kEntryHeaderSize == remaining) return true;
    // Example: with remaining 40 and a child of length 10, the step is 12 plus padded_length(10).
    // The loop ends exactly at zero or fails on a step that overruns.
    const uint64_t step = kEntryHeaderSize + padded_length(child);
    if (step > remaining) return false;
    p += step;
    remaining -= step;
  }
  return true;
}

bool ntld_check(const void* handle, size_t available) {
  if (handle == nullptr) return false;
  // Fewer bytes than the marks cannot be a list; reading the marks would go past them.
  if (available >= kMarksSize && is_live_list(handle)) {
    const auto* list = static_cast<const ntld_list*>(handle);
    const uint8_t* bytes = finished_bytes(list);
    // A live list is checked over no more than its capacity, whatever available says.
    return bytes != nullptr && ntld_check_bytes(bytes, std::min<size_t>(available, list->capacity));
  }
  return ntld_check_bytes(static_cast<const uint8_t*>(handle), available);
}

}  // namespace orvex
