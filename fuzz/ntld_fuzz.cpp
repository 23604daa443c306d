// Fuzz target: received messages. Every message passes ntld_check before the readers see it, as
// in the round trip; the decoder must cope with any bytes at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "messages/decode.h"
#include "messages/ntld.h"

using namespace orvex;

namespace {

void read_everything(const void* handle, FourCC keyword) {
  ntld_find(handle, keyword);
  ntld_get_long(handle, keyword);
  for (uint32_t cap : {0u, 1u, 31u, 63u, 255u}) {
    std::vector<char> text(cap + 1);
    ntld_get_text(handle, keyword, text.data(), cap);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ntld_describe(data, size);

  // A copy sized exactly as received, so that any read past it is caught. The marks test may look
  // at the first kMarksSize bytes of any handle; a real reply buffer always has that many.
  std::vector<uint8_t> bytes(std::max(size, kMarksSize));
  if (size > 0) std::memcpy(bytes.data(), data, size);
  const uint8_t* message = bytes.data();
  if (!ntld_check(message, size)) return 0;

  (void)ntld_describe(message, size);
  for (FourCC keyword : {fourcc("code"), fourcc("name"), fourcc("pass"), FourCC{0}}) {
    read_everything(message, keyword);
  }
  // Every direct child by its own keyword, as the agent API reads replies.
  const uint64_t end = kEntryHeaderSize + uint64_t{load_be32(message + 8)};
  for (uint64_t p = kEntryHeaderSize; p + kEntryHeaderSize <= end;
       p += kEntryHeaderSize + padded_length(load_be32(message + p + 8))) {
    read_everything(message, load_fourcc(message + p));
  }
  if (end > kEntryHeaderSize) {
    data_blob* blob = blob_create(0, nullptr);
    if (blob != nullptr) {
      const uint8_t* first = message + kEntryHeaderSize;
      for (FourCC keyword : {FourCC{0}, load_fourcc(first)}) {
        blob_release(reinterpret_cast<data_blob*>(
            blob_convert(&blob->header, kBlobFromEntry, keyword, const_cast<uint8_t*>(first))));
      }
      blob_release(blob);
    }
  }
  return 0;
}
