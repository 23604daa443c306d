/*
 * Checks the entry-list message format and its builder. Each entry is a 12-byte header (keyword,
 * type, length) followed by its data, padded with zeros to a multiple of four. ntld_open starts a
 * container whose children are the following entries until ntld_close patches its length. The
 * writers grow a reference-counted ntld_list one entry at a time. When growth fails, the list
 * drops its bytes and goes on only counting sizes, so ntld_wire_length, ntld_view and ntld_check
 * then report no message. Readers accept a live list or raw bytes and search only the top
 * container's direct children; data_blob printing, conversion and reference counting are tested
 * last.
 */
#include "messages/ntld.h"
#include "tests/support/wire_bytes.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/call_override.h"
#include "tests/support/failing_heap.h"

namespace orvex {
namespace {

using test::be32;
using test::Bytes;
using test::cat;
using test::head;

// Only the characters, with no terminator, so an entry's data compares byte for byte with what the
// writers copy.
Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// What the writers have produced so far, from offset 0 to `used`; capacity beyond `used` is
// ignored.
Bytes written(const ntld_list* list) {
  return Bytes(list->bytes, list->bytes + list->used);
}

// A list that is released at the end of the test.
class NtldListTest : public ::testing::Test {
 protected:
  // `list_` is made by ntld_create in the member initializer, before SetUp runs. TearDown still
  // releases it when an assertion ends a test early, and ntld_release ignores a null list.
  void SetUp() override { ASSERT_NE(list_, nullptr); }
  void TearDown() override { ntld_release(list_); }
  ntld_list* list_ = ntld_create();
};

// fourcc keeps the characters in memory order: byte 0 of the stored value is 's' (0x73).
// load_fourcc reads a string into the same value.
TEST(NtldFourCC, KeepsTheCharactersInReadingOrder) {
  const FourCC code = fourcc("sess");
  uint8_t stored[4];
  std::memcpy(stored, &code, 4);
  EXPECT_EQ(Bytes(stored, stored + 4), (Bytes{0x73, 0x65, 0x73, 0x73}));
  EXPECT_EQ(load_fourcc("sess"), code);
}

// A new list owns a storage block but has reserved nothing yet. `bytes` already points into that
// block, and no container is open.
TEST_F(NtldListTest, StartsEmptyWithOneReferenceAndEmptyStorage) {
  EXPECT_EQ(list_->header.refs, 1);
  EXPECT_EQ(list_->header.tag, kTagList);
  EXPECT_EQ(list_->header.print, nullptr);
  EXPECT_EQ(list_->header.convert, nullptr);
  ASSERT_NE(list_->storage, nullptr);
  EXPECT_EQ(list_->bytes, list_->storage->bytes);
  EXPECT_EQ(list_->capacity, 0u);
  EXPECT_EQ(list_->used, 0u);
  EXPECT_EQ(list_->open_head, kNoneOpen);
}

// Each entry's size is the 12-byte header plus the length rounded up to four. Five bytes give 12 +
// 5 + 3 zeros = 20; four bytes need no padding; a length of 0 is the header alone. A null source
// still takes the padded room, filled with zeros.
TEST_F(NtldListTest, EntriesArePaddedWithZerosToFourBytes) {
  struct Case {
    const char* name;
    uint32_t length;
    const char* source;
    Bytes expected;
  };
  const Case cases[] = {
      {"five bytes take 20", 5, "abcde",
       cat({head("blob", "data", 5), text_bytes("abcde"), Bytes(3, 0)})},
      {"four bytes need no padding", 4, "wxyz", cat({head("blob", "data", 4), text_bytes("wxyz")})},
      {"a null source writes zeros", 6, nullptr, cat({head("blob", "data", 6), Bytes(8, 0)})},
      {"an empty entry is the header alone", 0, "", head("blob", "data", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case again at offset 0, so the expected bytes are only that case's entry.
    ntld_reset(list_);
    EXPECT_EQ(ntld_append(list_, fourcc("blob"), kTypeData, c.length, c.source), c.expected.size());
    EXPECT_EQ(written(list_), c.expected);
  }
}

// A long entry is 12 + 4 = 16 bytes, with its value written by be32. "alice" takes 12 + 5 + 3 =
// 20. An empty text is a 12-byte header with no terminator stored.
TEST_F(NtldListTest, LongAndTextWritersUseTheirTypes) {
  EXPECT_EQ(ntld_append_long(list_, fourcc("code"), 0x0000410D), 16u);
  EXPECT_EQ(ntld_append_text(list_, fourcc("name"), "alice"), 20u);
  EXPECT_EQ(ntld_append_text(list_, fourcc("none"), ""), 12u);
  EXPECT_EQ(written(list_), cat({head("code", "long", 4), be32(0x410D), head("name", "text", 5),
                                 text_bytes("alice"), Bytes(3, 0), head("none", "text", 0)}));
}

// Capacity follows `used` exactly: 16 for the long entry, then 16 + 12 = 28 for the container
// header, then 28 + 20 = 48 for the padded five-byte text.
TEST_F(NtldListTest, StorageGrowsByExactlyWhatEachEntryNeeds) {
  ntld_append_long(list_, fourcc("whov"), 1);
  EXPECT_EQ(list_->capacity, 16u);
  ntld_open(list_, fourcc("rqst"), kTypeApic);
  EXPECT_EQ(list_->capacity, 28u);
  ntld_append_text(list_, fourcc("name"), "abcde");
  EXPECT_EQ(list_->capacity, 48u);
  EXPECT_EQ(list_->used, 48u);
  // The storage block's own length tracks `capacity`, and `bytes` points at the current block
  // after each growth.
  EXPECT_EQ(list_->storage->length, list_->capacity);
  EXPECT_EQ(list_->bytes, list_->storage->bytes);
}

// While a container is open, its length field (header offset 8) holds the offset of the container
// that was innermost before it. This chain starts at `open_head` and ends at kNoneOpen.
TEST_F(NtldListTest, OpenContainersChainThroughTheirLengthFields) {
  uint32_t saved;
  ntld_open(list_, fourcc("outr"), kTypeApic);
  std::memcpy(&saved, list_->bytes + 8, 4);
  EXPECT_EQ(saved, kNoneOpen) << "the outermost container saves 'none', in host order";
  ntld_append_long(list_, fourcc("long"), 7);
  ntld_open(list_, fourcc("innr"), kTypeLaunch);
  // The inner container starts at 28: the outer header (12) plus the long entry (16). Its saved
  // value sits at 28 + 8.
  std::memcpy(&saved, list_->bytes + 28 + 8, 4);
  EXPECT_EQ(saved, 0u) << "the inner container saves the outer one's offset";
  EXPECT_EQ(list_->open_head, 28u);
  ntld_append_text(list_, fourcc("name"), "hello");

  // ntld_close writes the closed container's content length and returns its whole size. For the
  // inner one, used 60 − offset 28 = 32 = 12 + 20. It then restores `open_head` from the saved
  // value (0). The outer close then gives 60, with 48 in its length field.
  EXPECT_EQ(ntld_close(list_), 32u);
  EXPECT_EQ(list_->open_head, 0u);
  EXPECT_EQ(ntld_close(list_), 60u);
  EXPECT_EQ(list_->open_head, kNoneOpen);
  EXPECT_EQ(written(list_), cat({head("outr", "APIC", 48), head("long", "long", 4), be32(7),
                                 head("innr", "lnch", 20), head("name", "text", 5),
                                 text_bytes("hello"), Bytes(3, 0)}));
  // With everything closed, the wire length is the size of the first, top-level entry.
  EXPECT_EQ(ntld_wire_length(list_), 60u);
}

// A close with nothing open returns 0 and leaves the bytes untouched, and so does ntld_close_all.
TEST_F(NtldListTest, ClosingWithNothingOpenChangesNothing) {
  EXPECT_EQ(ntld_close(list_), 0u);
  ntld_open(list_, fourcc("rqst"), kTypeApic);
  ntld_append_long(list_, fourcc("code"), 1);
  ntld_close(list_);
  const Bytes before = written(list_);
  EXPECT_EQ(ntld_close(list_), 0u);
  ntld_close_all(list_);
  EXPECT_EQ(written(list_), before);
  EXPECT_EQ(list_->open_head, kNoneOpen);
}

// ntld_wire_length closes from the innermost outwards: "deep" holds 0, "nest" 12, "rqst" 24. The
// top entry is then 12 + 24 = 36 bytes.
TEST_F(NtldListTest, WireLengthClosesEverythingAndMeasuresTheTopEntry) {
  EXPECT_EQ(ntld_wire_length(list_), 0u) << "an empty list is no message";
  ntld_open(list_, fourcc("rqst"), kTypeApic);
  ntld_open(list_, fourcc("nest"), kTypeApic);
  ntld_open(list_, fourcc("deep"), kTypeApic);
  EXPECT_EQ(ntld_wire_length(list_), 36u);
  EXPECT_EQ(list_->open_head, kNoneOpen);
  EXPECT_EQ(written(list_),
            cat({head("rqst", "APIC", 24), head("nest", "APIC", 12), head("deep", "APIC", 0)}));
}

// Every writer and lifetime call accepts a null list and gives 0, false or null.
TEST(NtldNullList, WritersDoNothing) {
  EXPECT_FALSE(ntld_reserve(nullptr, 4));
  EXPECT_EQ(ntld_append(nullptr, fourcc("blob"), kTypeData, 3, "abc"), 0u);
  EXPECT_EQ(ntld_append_long(nullptr, fourcc("code"), 1), 0u);
  EXPECT_EQ(ntld_append_text(nullptr, fourcc("name"), "x"), 0u);
  ntld_open(nullptr, fourcc("rqst"), kTypeApic);
  EXPECT_EQ(ntld_close(nullptr), 0u);
  ntld_close_all(nullptr);
  ntld_reset(nullptr);
  EXPECT_EQ(ntld_wire_length(nullptr), 0u);
  EXPECT_EQ(ntld_retain(nullptr), nullptr);
  ntld_release(nullptr);
}

// ---- Out of memory and measuring mode ----------------------------------------------------------

TEST_F(NtldListTest, AFailedGrowthLeavesTheListUnsendable) {
  ntld_open(list_, fourcc("rqst"), kTypeApic);
  ntld_append_long(list_, fourcc("code"), 1);
  const uint32_t used = list_->used;
  {
    // FailingHeap(1) makes the next allocation fail: here the growth for the text entry.
    test::FailingHeap heap(1);
    EXPECT_EQ(ntld_append_text(list_, fourcc("name"), "alice"), 0u);
  }
  EXPECT_EQ(list_->storage, nullptr);
  EXPECT_EQ(list_->bytes, nullptr);
  EXPECT_EQ(list_->capacity, 0u);
  // After the failure the list holds no storage. `used` still counts the bytes written before the
  // refused entry.
  EXPECT_EQ(list_->used, used) << "the dropped entry is not counted";
  EXPECT_FALSE(ntld_reserve(list_, 1));
  // It goes on counting, but never becomes a message again.
  EXPECT_EQ(ntld_append_long(list_, fourcc("sess"), 0), 16u);
  EXPECT_EQ(list_->used, used + 16);
  EXPECT_EQ(ntld_wire_length(list_), 0u);
  EXPECT_EQ(ntld_view(list_), nullptr);
  EXPECT_FALSE(ntld_check(list_, 1 << 20));
}

// 0xFFFFFFF6 pads to 0xFFFFFFF8, and adding the 12-byte header exceeds 32 bits. The entry is
// refused with 0, and the list drops its bytes just as after a failed growth.
TEST_F(NtldListTest, AnEntryNoLengthFieldCanDescribeIsRefusedWithoutWriting) {
  ntld_open(list_, fourcc("rqst"), kTypeApic);
  EXPECT_EQ(ntld_append(list_, fourcc("huge"), kTypeData, 0xFFFFFFF6u, nullptr), 0u);
  EXPECT_EQ(list_->bytes, nullptr) << "the list can no longer be sent";
  EXPECT_EQ(ntld_wire_length(list_), 0u);
}

// A list whose storage could not be allocated works only as a size counter from the start.
TEST(NtldMeasuring, CountsWithoutWritingAndCapsTheDepthAt64) {
  ntld_list* list;
  {
    test::FailingHeap heap(2);  // the list itself, then its empty storage
    list = ntld_create();
  }
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->bytes, nullptr);
  EXPECT_EQ(list->capacity, 0u);
  EXPECT_FALSE(ntld_reserve(list, 1));

  EXPECT_EQ(ntld_append_long(list, fourcc("code"), 1), 16u);
  EXPECT_EQ(ntld_append(list, fourcc("blob"), kTypeData, 5, nullptr), 20u);
  // Of 70 opens only 64 are counted: `depth` stops at 64, and each counted open adds a 12-byte
  // header.
  for (int i = 0; i < 70; ++i) ntld_open(list, fourcc("nest"), kTypeApic);
  EXPECT_EQ(list->depth, 64u);
  // 36 is the long entry (16) plus the five-byte data entry (12 + 8 = 20).
  EXPECT_EQ(list->used, 36u + 64 * 12) << "opens beyond 64 are ignored";
  ntld_append_long(list, fourcc("sess"), 0);
  // The innermost counted container holds only the 16-byte "sess" entry, so its close reports 12 +
  // 16 = 28 even though no bytes exist.
  EXPECT_EQ(ntld_close(list), 28u);
  EXPECT_EQ(list->depth, 63u);
  ntld_close_all(list);
  EXPECT_EQ(list->depth, 0u);
  // With depth back at 0 a further close has nothing to close.
  EXPECT_EQ(ntld_close(list), 0u);
  EXPECT_EQ(ntld_wire_length(list), 0u);
  ntld_release(list);
}

TEST(NtldMeasuring, AListWithoutMemoryIsNull) {
  test::FailingHeap heap(1);
  EXPECT_EQ(ntld_create(), nullptr);
}

// A complete build gives 12 + 16 + 20 + 12 + (12 + 12) = 84 bytes.
TEST(NtldMeasuring, EveryAllocationFailureDuringABuildLeavesNoMessageAndNoLeak) {
  // Count the allocations of a full build, then fail each one in turn.
  auto build = [] {
    ntld_list* list = ntld_create();
    ntld_open(list, fourcc("rqst"), kTypeApic);
    ntld_append_long(list, fourcc("code"), 0x410D);
    ntld_append_text(list, fourcc("name"), "alice");
    ntld_open(list, fourcc("nest"), kTypeLaunch);
    ntld_append(list, fourcc("blob"), kTypeData, 9, nullptr);
    const uint32_t length = ntld_wire_length(list);
    ntld_release(list);
    return length;
  };
  int allocations;
  {
    // FailingHeap(-1) fails nothing and only counts the allocations.
    test::FailingHeap counting(-1);
    EXPECT_EQ(build(), 84u);
    allocations = test::FailingHeap::allocations();
  }
  // 7 is two for ntld_create (the list, then its storage) plus one growth for each of the five
  // writes.
  ASSERT_EQ(allocations, 7);
  // Failing allocation 1 leaves a null list, on which every call is a no-op. Failing any later one
  // leaves a counting-only list. Either way ntld_wire_length reports 0.
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    test::FailingHeap heap(n);
    EXPECT_EQ(build(), 0u);
  }
}

// ---- Readers -----------------------------------------------------------------------------------

// A reply as the agent might send it, built with the writers.
ntld_list* sample_reply() {
  // Each entry serves one reader case. The two "dupl" entries test the first match; the
  // 40-character name exceeds the smaller text caps; "shrt" is typed long but holds two bytes;
  // "innr" sits inside a nested container.
  ntld_list* list = ntld_create();
  ntld_open(list, fourcc("rply"), kTypeApic);
  ntld_append_long(list, fourcc("dupl"), 1);
  ntld_append_long(list, fourcc("dupl"), 2);
  ntld_append_text(list, fourcc("name"), "0123456789012345678901234567890123456789");
  ntld_append_text(list, fourcc("kind"), "abcd");
  const uint8_t two[2] = {0x12, 0x34};
  ntld_append(list, fourcc("shrt"), kTypeLong, 2, two);
  ntld_open(list, fourcc("nest"), kTypeApic);
  ntld_append_long(list, fourcc("innr"), 9);
  ntld_close(list);
  ntld_append_long(list, fourcc("last"), 0xFFFFFFFE);
  // Closes the still-open "rply" container so the list has a view; the length itself is not needed
  // here.
  ntld_wire_length(list);
  return list;
}

// Runs the same lookups on a live list and on a raw copy of its bytes.
class NtldReaders : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_NE(list_, nullptr);
    // The raw copy holds exactly the message's bytes, so a raw-bytes reader has nothing beyond it.
    // `handle_` then picks the live list or the copy by the test parameter.
    raw_.assign(list_->bytes, list_->bytes + ntld_wire_length(list_));
    handle_ = GetParam() ? static_cast<const void*>(list_) : raw_.data();
  }
  void TearDown() override { ntld_release(list_); }

  ntld_list* list_ = sample_reply();
  Bytes raw_;
  const void* handle_ = nullptr;
};

// Every reader test runs twice: false passes the raw copy, true the live list.
INSTANTIATE_TEST_SUITE_P(NtldHandles, NtldReaders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "List" : "RawBytes"; });

TEST_P(NtldReaders, TheFirstMatchWins) {
  const uint8_t* entry = ntld_find(handle_, fourcc("dupl"));
  ASSERT_NE(entry, nullptr);
  // The first child begins right after the top container's 12-byte header.
  EXPECT_EQ(entry, ntld_view(handle_) + 12);
  EXPECT_EQ(ntld_get_long(handle_, fourcc("dupl")), 1u);
  // The full 32-bit value comes back unsigned, with no sign or truncation.
  EXPECT_EQ(ntld_get_long(handle_, fourcc("last")), 0xFFFFFFFEu);
}

TEST_P(NtldReaders, OnlyDirectChildrenAreSearched) {
  // Only the top container's direct children are searched. "nest" is found, "innr" inside it is
  // not, and the top keyword "rply" does not match itself.
  EXPECT_NE(ntld_find(handle_, fourcc("nest")), nullptr);
  EXPECT_EQ(ntld_find(handle_, fourcc("innr")), nullptr);
  EXPECT_EQ(ntld_find(handle_, fourcc("rply")), nullptr);
  EXPECT_EQ(ntld_find(handle_, fourcc("none")), nullptr);
}

TEST_P(NtldReaders, LongsAreTypeChecked) {
  // ntld_get_long reads only an entry of type long with exactly four data bytes; anything else,
  // including a missing keyword, gives 0.
  EXPECT_EQ(ntld_get_long(handle_, fourcc("kind")), 0u) << "a text is not a long";
  EXPECT_EQ(ntld_get_long(handle_, fourcc("shrt")), 0u) << "a long without 4 bytes reads 0";
  EXPECT_EQ(ntld_get_long(handle_, fourcc("none")), 0u);
}

TEST_P(NtldReaders, TextsAreCutToTheCapAndTerminated) {
  struct Case {
    const char* keyword;
    uint32_t cap;
    std::string expected;
  };
  // A cap of 31 cuts the 40-character name to 31 characters; 255 copies it all; 0 gives only the
  // terminator. The long "dupl" entry is copied as its stored bytes, the big-endian value 1.
  const Case cases[] = {
      {"name", 31, "0123456789012345678901234567890"},
      {"name", 255, "0123456789012345678901234567890123456789"},
      {"name", 0, ""},
      {"kind", 4, "abcd"},
      {"none", 31, ""},
      {"dupl", 8, std::string("\0\0\0\1", 4)},  // any type is copied as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " cap " + std::to_string(c.cap));
    // Two bytes over `cap`, all 0x7F: room for the cut text plus its terminator, and one sentinel
    // byte that must stay unwritten.
    std::vector<char> buffer(c.cap + 2, '\x7F');
    FourCC keyword;
    std::memcpy(&keyword, c.keyword, 4);
    ntld_get_text(handle_, keyword, buffer.data(), c.cap);
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], '\0');
    EXPECT_EQ(buffer[c.cap + 1], '\x7F') << "nothing beyond cap + 1 bytes";
  }
}

TEST(NtldReadersNull, ANullHandleHasNothing) {
  EXPECT_EQ(ntld_view(nullptr), nullptr);
  EXPECT_EQ(ntld_find(nullptr, fourcc("code")), nullptr);
  EXPECT_EQ(ntld_get_long(nullptr, fourcc("code")), 0u);
  char text[4] = "xyz";
  // Even with a null handle the buffer is set to the empty string.
  ntld_get_text(nullptr, fourcc("name"), text, 3);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(ntld_check(nullptr, 100));
}

// While a container is open the list has no view, so every reader finds nothing until the close.
TEST_F(NtldListTest, AListWithAnOpenContainerHasNoView) {
  ntld_open(list_, fourcc("rqst"), kTypeApic);
  ntld_append_long(list_, fourcc("code"), 5);
  EXPECT_EQ(ntld_view(list_), nullptr);
  EXPECT_EQ(ntld_find(list_, fourcc("code")), nullptr);
  EXPECT_EQ(ntld_get_long(list_, fourcc("code")), 0u);
  EXPECT_FALSE(ntld_check(list_, list_->capacity));
  ntld_close(list_);
  EXPECT_EQ(ntld_get_long(list_, fourcc("code")), 5u);
}

// The marks that tell a live list from raw bytes, tried on a copy of a list's own fields.
TEST(NtldMarks, HandlesWithoutAllThreeMarksAreRawBytes) {
  ntld_list* list = sample_reply();
  ASSERT_NE(list, nullptr);
  data_blob* blob = blob_create(1, nullptr);
  ASSERT_NE(blob, nullptr);
  struct Case {
    const char* name;
    int32_t refs;
    FourCC tag;
    bool own_release;
    bool live;
  };
  // A handle counts as a live list only if all three marks hold: `refs` between 1 and 0x00FFFFFF,
  // tag kTagList, and the list's own release operation. Otherwise ntld_view treats the address
  // itself as raw message bytes.
  const Case cases[] = {
      {"the list's own fields", 1, kTagList, true, true},
      {"count at the top of the range", 0x00FFFFFF, kTagList, true, true},
      {"count 0", 0, kTagList, true, false},
      {"count 0x01000000", 0x01000000, kTagList, true, false},
      {"negative count", -1, kTagList, true, false},
      {"another tag", 1, kTagBlob, true, false},
      {"another release operation", 1, kTagList, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ntld_list copy;
    // The byte copy shares the list's storage pointer. The copy is never released, so that storage
    // is freed once, through `list`.
    std::memcpy(&copy, list, sizeof copy);
    copy.header.refs = c.refs;
    copy.header.tag = c.tag;
    // Takes the blob's release operation to break only the third mark.
    if (!c.own_release) copy.header.release = blob->header.release;
    const uint8_t* expected = c.live ? list->bytes : reinterpret_cast<const uint8_t*>(&copy);
    EXPECT_EQ(ntld_view(&copy), expected);
  }
  blob_release(blob);
  ntld_release(list);
}

// ---- ntld_check ---------------------------------------------------------------------------------

TEST(NtldCheck, AcceptsWellFormedMessagesAndRejectsDamagedOnes) {
  // 48 is 16 + 20 + 12: the long, the padded "alice" text and the empty data entry.
  const Bytes three =
      cat({head("rply", "APIC", 48), head("code", "long", 4), be32(1), head("name", "text", 5),
           text_bytes("alice"), Bytes(3, 0), head("zero", "data", 0)});
  // The top length 33 is 16 + 12 + 5: the last child's three padding bytes are missing. The
  // message is 12 + 33 = 45 bytes, so 44 available is one short.
  const Bytes unpadded_last = cat({head("rply", "APIC", 33), head("code", "long", 4), be32(1),
                                   head("name", "text", 5), text_bytes("alice")});
  struct Case {
    const char* name;
    Bytes message;
    size_t available;  // SIZE_MAX: the message's size
    bool valid;
  };
  // The check reads only the top container and its direct children. In the nested case, "nest" (12
  // + 4 = 16 bytes) fills the top length of 16, and the "bad!" bytes are never looked at. For the
  // wrapping cases, 0xFFFFFFF8 + 12 wraps to 4 and 0xFFFFFFF4 + 12 wraps to 0 in 32 bits.
  const Case cases[] = {
      {"three children", three, SIZE_MAX, true},
      {"an empty top container", head("rply", "APIC", 0), SIZE_MAX, true},
      {"a last child without padding", unpadded_last, SIZE_MAX, true},
      {"the same one byte short", unpadded_last, 44, false},
      {"bytes after the message are ignored", cat({three, Bytes(7, 0xEE)}), SIZE_MAX, true},
      {"children of children are not checked",
       cat({head("rply", "APIC", 16), head("nest", "APIC", 4), head("bad!", "data", 0x7FFF)}),
       SIZE_MAX, true},
      {"fewer than 12 bytes", head("rply", "APIC", 0), 11, false},
      {"no bytes at all", Bytes{}, 0, false},
      {"top length 0xFFFFFFF8 does not wrap", cat({head("rply", "APIC", 0xFFFFFFF8), Bytes(64, 0)}),
       SIZE_MAX, false},
      {"a top length beyond the bytes", head("rply", "APIC", 4), SIZE_MAX, false},
      {"room for less than a child header", cat({head("rply", "APIC", 8), Bytes(8, 0)}), SIZE_MAX,
       false},
      {"a child longer than its container",
       cat({head("rply", "APIC", 16), head("code", "long", 100), be32(1)}), SIZE_MAX, false},
      {"a child length whose padded size wraps",
       cat({head("rply", "APIC", 24), head("code", "data", 0xFFFFFFF8), Bytes(12, 0)}), SIZE_MAX,
       false},
      {"a child length of 0xFFFFFFF4 (length + 12 wraps to 0)",
       cat({head("rply", "APIC", 24), head("code", "data", 0xFFFFFFF4), Bytes(12, 0)}), SIZE_MAX,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exactly sized copy, so that a read past `available` shows under the address sanitizer.
    const size_t available = c.available == SIZE_MAX ? c.message.size() : c.available;
    std::vector<uint8_t> bytes(c.message.begin(), c.message.begin() + available);
    // When no bytes are available, the message's own pointer is passed instead of the empty
    // copy's.
    EXPECT_EQ(ntld_check(bytes.empty() ? c.message.data() : bytes.data(), available), c.valid);
  }
}

TEST(NtldCheck, ShortRawBytesAreNeverReadForTheMarks) {
  // Looks like the start of a list (count 1, tag "ntld") but holds only 12 bytes.
  const Bytes message = cat({Bytes{1, 0, 0, 0}, text_bytes("ntld"), be32(0)});
  // Twelve bytes form a valid empty top container, yet their first eight match a list's count and
  // tag. The check accepts them as raw bytes without reading a release field beyond the twelfth
  // byte.
  std::vector<uint8_t> exact(message);
  EXPECT_TRUE(ntld_check(exact.data(), exact.size()));
}

TEST(NtldCheck, ALiveListIsCheckedWithinItsOwnStorage) {
  ntld_list* list = sample_reply();
  ASSERT_NE(list, nullptr);
  // For a live list the check is bounded by the list's own capacity. A larger `available` changes
  // nothing, and one smaller than the message fails.
  EXPECT_TRUE(ntld_check(list, list->capacity));
  EXPECT_TRUE(ntld_check(list, SIZE_MAX)) << "never reads beyond the storage";
  EXPECT_FALSE(ntld_check(list, 16)) << "the message does not fit what the caller offers";
  ntld_release(list);
}

// ---- data_blob ----------------------------------------------------------------------------------

class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(blob_, nullptr); }
  void TearDown() override { blob_release(blob_); }
  // The bytes include 0x00 and 0xFF, the extremes for the hex printer.
  static constexpr uint8_t kBytes[4] = {0x00, 0x1F, 0xA5, 0xFF};
  data_blob* blob_ = blob_create(4, kBytes);
};

TEST_F(BlobTest, HoldsACopyOfItsBytesInItsOwnBlock) {
  EXPECT_EQ(blob_->header.refs, 1);
  EXPECT_EQ(blob_->header.tag, kTagBlob);
  EXPECT_EQ(blob_->length, 4u);
  // The blob's bytes directly follow the data_blob struct in the same allocation.
  EXPECT_EQ(blob_->bytes, reinterpret_cast<uint8_t*>(blob_ + 1));
  EXPECT_EQ(Bytes(blob_->bytes, blob_->bytes + 4), Bytes(kBytes, kBytes + 4));

  data_blob* zeros = blob_create(3, nullptr);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(Bytes(zeros->bytes, zeros->bytes + 3), Bytes(3, 0));
  blob_release(zeros);

  // A blob needs a single allocation, so failing the next one makes blob_create return null.
  test::FailingHeap heap(1);
  EXPECT_EQ(blob_create(3, kBytes), nullptr);
}

TEST_F(BlobTest, PrintsUppercaseHexCutToTheBuffer) {
  struct Case {
    size_t size;
    std::string expected;
  };
  // print returns the number of characters written: uppercase hex, two per byte, cut to the buffer
  // size. With size 3 only "001" fits.
  const Case cases[] = {{100, "001FA5FF"}, {8, "001FA5FF"}, {3, "001"}, {1, "0"}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // One extra '#' byte shows whether anything is written past the text, a terminator included.
    std::vector<char> buffer(c.size + 1, '#');
    EXPECT_EQ(blob_->header.print(&blob_->header, buffer.data(), c.size), c.expected.size());
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], '#') << "no terminator, nothing beyond the text";
  }
  // With a null buffer, print returns the full text length (8 here) whatever size is given.
  EXPECT_EQ(blob_->header.print(&blob_->header, nullptr, 0), 8u) << "null buffer: the length";
  EXPECT_EQ(blob_->header.print(&blob_->header, nullptr, 3), 8u);
}

TEST_F(BlobTest, ConvertModeZeroAppendsItselfAsADataEntry) {
  ntld_list* list = ntld_create();
  ASSERT_NE(list, nullptr);
  // kBlobToEntry appends the blob as a data entry under the given keyword and returns the entry's
  // size: 12 + 4 = 16 here, and 12 + 5 + 3 = 20 for the five-byte blob.
  EXPECT_EQ(blob_->header.convert(&blob_->header, kBlobToEntry, fourcc("blob"), list), 16);
  data_blob* odd = blob_create(5, "abcde");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->header.convert(&odd->header, kBlobToEntry, fourcc("odd5"), list), 20);
  EXPECT_EQ(written(list), cat({head("blob", "data", 4), Bytes(kBytes, kBytes + 4),
                                head("odd5", "data", 5), text_bytes("abcde"), Bytes(3, 0)}));
  blob_release(odd);
  ntld_release(list);
}

TEST_F(BlobTest, ConvertModeOneMakesABlobFromAMatchingDataEntry) {
  // A data entry with three bytes and one padding zero; `text_entry` differs only in its type.
  const Bytes entry = cat({head("blob", "data", 3), Bytes{7, 8, 9}, Bytes(1, 0)});
  const Bytes text_entry = cat({head("blob", "text", 3), Bytes{7, 8, 9}, Bytes(1, 0)});
  struct Case {
    const char* name;
    const Bytes* entry;
    FourCC keyword;
    bool made;
  };
  // Keyword 0 accepts an entry under any keyword. Otherwise the keyword must match, the type must
  // be data, and a null target gives no blob.
  const Case cases[] = {
      {"any keyword", &entry, 0, true},
      {"the entry's keyword", &entry, fourcc("blob"), true},
      {"another keyword", &entry, fourcc("bolb"), false},
      {"not a data entry", &text_entry, 0, false},
      {"no entry", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* target = c.entry != nullptr ? c.entry->data() : nullptr;
    // kBlobFromEntry takes the entry's bytes through the void* argument and returns the new blob
    // through the same pointer-sized result.
    auto* made = reinterpret_cast<data_blob*>(blob_->header.convert(
        &blob_->header, kBlobFromEntry, c.keyword, const_cast<void*>(target)));
    if (!c.made) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    ASSERT_NE(made, nullptr);
    // The result is a new blob holding its own reference, not the blob whose convert was called.
    EXPECT_NE(made, blob_);
    EXPECT_EQ(made->header.refs, 1);
    EXPECT_EQ(Bytes(made->bytes, made->bytes + made->length), (Bytes{7, 8, 9}));
    blob_release(made);
  }
}

TEST_F(BlobTest, ConvertKnowsNoOtherMode) {
  ntld_list* list = ntld_create();
  // Any mode besides the two known ones returns 0 and appends nothing.
  for (uint32_t mode : {2u, 0xFFFFFFFFu, fourcc("pntr")}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(blob_->header.convert(&blob_->header, mode, fourcc("blob"), list), 0);
  }
  EXPECT_EQ(list->used, 0u);
  ntld_release(list);
}

// ---- Reference counts ---------------------------------------------------------------------------

std::vector<void*>* g_freed = nullptr;
// Records each freed pointer and then frees it through the default HeapFree, so memory is still
// returned. `g_freed` must be set before the override is installed.
int record_free(platform::Handle heap, uint32_t flags, void* memory) {
  g_freed->push_back(memory);
  return platform::default_calls().HeapFree(heap, flags, memory);
}

TEST(NtldRefs, TheLastReleaseFreesTheListAndItsStorage) {
  ntld_list* list = sample_reply();
  ASSERT_NE(list, nullptr);
  // The storage pointer is kept now because the list is freed before the check.
  void* storage = list->storage;
  std::vector<void*> freed;
  g_freed = &freed;
  test::ScopedCall free_call(platform::sys.HeapFree, &record_free);

  // Both ntld_retain and the header's own retain operation add one and return the same object.
  EXPECT_EQ(ntld_retain(list), list);
  EXPECT_EQ(list->header.refs, 2);
  EXPECT_EQ(list->header.retain(&list->header), &list->header) << "the retain operation";
  EXPECT_EQ(list->header.refs, 3);
  ntld_release(list);
  list->header.release(&list->header);
  EXPECT_EQ(list->header.refs, 1);
  EXPECT_TRUE(freed.empty()) << "still held";
  ntld_release(list);
  // The last release frees the storage first and then the list itself, through exactly two frees.
  EXPECT_EQ(freed, (std::vector<void*>{storage, list}));
  g_freed = nullptr;
}

TEST(NtldRefs, CountsStayExactUnderConcurrentRetainAndRelease) {
  ntld_list* list = ntld_create();
  ASSERT_NE(list, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Four threads run 20000 retain/release pairs each. Any lost increment or decrement would leave
  // `refs` other than 1, or free the list early.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20000; ++i) {
        ntld_retain(list);
        ntld_release(list);
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(list->header.refs, 1);
  ntld_release(list);
}

}  // namespace
}  // namespace orvex
