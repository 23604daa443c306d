/*
 * Reference-counted byte blobs. Each blob is one heap block that holds the tagged header, the
 * length and the bytes right behind them, so a single free releases all of it. The header carries
 * the generic retain, the blob's own release, and the print and convert operations. Code that
 * holds only a TaggedObject can therefore render a blob as hex or move it into or out of an ntld
 * entry of type data. The last release clears the header's operations before the block is freed.
 */
#include <algorithm>
#include <cstring>

#include "messages/ntld.h"
#include "platform/platform.h"

namespace orvex {

namespace {

void blob_release_object(TaggedObject* object) {
  // Only the drop that takes the count to zero or below frees the block; every earlier release
  // returns at once.
  if (object == nullptr || !object_drop_reference(object)) return;
  object->retain = nullptr;
  object->release = nullptr;
  platform::heap_free(object);
}

}  // namespace

data_blob* blob_create(uint32_t n, const void* source) {
  // One allocation holds the struct and n bytes; size_t{n} keeps the sum from wrapping at 32 bits.
  auto* blob = static_cast<data_blob*>(platform::heap_alloc(sizeof(data_blob) + size_t{n}));
  if (blob == nullptr) return nullptr;
  blob->header.refs = 1;
  blob->header.tag = kTagBlob;
  blob->header.retain = &object_retain;
  blob->header.release = &blob_release_object;
  blob->header.print = &blob_print;
  blob->header.convert = &blob_convert;
  blob->length = n;
  // The bytes start right after the struct in the same block, so they need no free of their own.
  blob->bytes = reinterpret_cast<uint8_t*>(blob + 1);
  // With a null source or n of 0, the bytes are left as the allocator gave them.
  if (source != nullptr && n > 0) std::memcpy(blob->bytes, source, n);
  return blob;
}

data_blob* blob_retain(data_blob* blob) {
  return blob != nullptr ? reinterpret_cast<data_blob*>(object_retain(&blob->header)) : nullptr;
}

void blob_release(data_blob* blob) {
  if (blob != nullptr) object_release(&blob->header);
}

size_t blob_print(TaggedObject* object, char* buffer, size_t size) {
  if (object == nullptr) return 0;
  const auto* blob = reinterpret_cast<const data_blob*>(object);
  const size_t digits = size_t{2} * blob->length;
  // A null buffer asks for the size: a 3-byte blob answers 6.
  if (buffer == nullptr) return digits;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Output is cut to size digits, with no terminator written; an odd size ends on a high nibble
  // only.
  const size_t written = std::min(digits, size);
  for (size_t i = 0; i < written; ++i) {
    const uint8_t byte = blob->bytes[i / 2];
    // Even positions take the high nibble and odd ones the low nibble, so byte 0xA7 becomes "A7".
    buffer[i] = kHex[(i % 2 == 0) ? (byte >> 4) : (byte & 0x0F)];
  }
  return written;
}

intptr_t blob_convert(TaggedObject* object, uint32_t mode, FourCC keyword, void* target) {
  if (object == nullptr) return 0;
  const auto* blob = reinterpret_cast<const data_blob*>(object);
  switch (mode) {
    case kBlobToEntry:
      return ntld_append(static_cast<ntld_list*>(target), keyword, kTypeData, blob->length,
                         blob->bytes);
    case kBlobFromEntry: {
      const auto* entry = static_cast<const uint8_t*>(target);
      // Only an entry of type data converts; its length is read from the entry's big-endian field.
      if (entry == nullptr || load_fourcc(entry + 4) != kTypeData) return 0;
      // A keyword of 0 matches any entry; any other keyword must equal the entry's own.
      if (keyword != 0 && keyword != load_fourcc(entry)) return 0;
      // The new blob is returned as an integer, and 0 means no blob; the caller owns its one
      // reference.
      return reinterpret_cast<intptr_t>(
          blob_create(load_be32(entry + 8), entry + kEntryHeaderSize));
    }
    default:
      return 0;
  }
}

}  // namespace orvex
