/*
 * Checks the text that ntld_describe gives for messages built here from 12-byte entry headers,
 * data and padding. `entry` pads data after its header, while `container` puts children straight
 * after its header with that header's length equal to their total. `describe` always decodes an
 * exactly sized copy, so every test also probes reads past the end. The tests cover value display
 * by type, password hiding, which containers are descended into, how damage is marked, cut
 * prefixes and the depth limit.
 */
#include "messages/decode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/ntld.h"
#include "tests/support/wire_bytes.h"

namespace orvex {
namespace {

using test::be32;
using test::Bytes;
using test::cat;
using test::head;

Bytes str(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A complete entry, padded.
Bytes entry(const std::string& keyword, const char (&type)[5], const Bytes& data) {
  // The length in the header counts only the data, while the returned bytes also hold the padding,
  // so a 2-byte text yields 12 + 2 + 2 = 16 bytes.
  return cat({head(keyword, type, static_cast<uint32_t>(data.size())), data,
              Bytes(padded_length(data.size()) - data.size(), 0)});
}

// Adds no padding, so a container's size is 12 plus exactly the sum of its children's sizes.
Bytes container(const std::string& keyword, const char (&type)[5],
                std::initializer_list<Bytes> children) {
  const Bytes data = cat(children);
  return cat({head(keyword, type, static_cast<uint32_t>(data.size())), data});
}

// Describes an exactly sized copy, so that any read outside shows under the address sanitizer.
std::string describe(const Bytes& message, size_t available) {
  // Requires available <= message.size(); the copy holds only the first `available` bytes, so a
  // decoder that trusts a header length past them reads outside the vector.
  std::vector<uint8_t> exact(message.begin(), message.begin() + available);
  return ntld_describe(exact.data(), exact.size());
}
std::string describe(const Bytes& message) {
  return describe(message, message.size());
}

const Bytes kEnvelope =
    container("rqst", "APIC",
              {entry("whon", "ctag", str("ZNrq")), entry("whov", "long", be32(0x6200)),
               entry("code", "long", be32(0x410D)), entry("sess", "long", be32(0))});

// 76 is the 12-byte top header plus four 16-byte entries (12-byte header, 4-byte value), and the
// top line shows the data length 64.
TEST(DecodeTest, DescribesTheRequestEnvelope) {
  ASSERT_EQ(kEnvelope.size(), 76u);
  EXPECT_EQ(describe(kEnvelope),
            "\"rqst\" APIC 64\n"
            "  \"whon\" ctag 4 'ZNrq'\n"
            "  \"whov\" long 4 25088 (0x00006200)\n"
            "  \"code\" long 4 16653 (0x0000410D)\n"
            "  \"sess\" long 4 0 (0x00000000)\n");
}

TEST(DecodeTest, ShowsEachValueByItsType) {
  struct Case {
    const char* name;
    Bytes child;
    std::string line;
  };
  // Text is shown up to 256 characters and data up to 64 bytes, with the remainder counted; a long
  // whose size is not 4 and any unknown type fall back to hex.
  const Case cases[] = {
      {"negative long", entry("valu", "long", be32(0xFFFFFFCE)),
       "\"valu\" long 4 -50 (0xFFFFFFCE)"},
      {"long of the wrong size as hex", entry("valu", "long", Bytes{1, 2}),
       "\"valu\" long 2 01 02"},
      {"text, escaped", entry("name", "text", str("a\"b\\c\n\x01\xC3")),
       "\"name\" text 8 \"a\\\"b\\\\c\\n\\x01\\xC3\""},
      {"empty text", entry("name", "text", {}), "\"name\" text 0 \"\""},
      {"data as hex", entry("blob", "data", Bytes{0x00, 0xAB, 0xFF}), "\"blob\" data 3 00 AB FF"},
      {"long data is cut", entry("blob", "data", Bytes(70, 0x11)),
       "\"blob\" data 70" + repeat(" 11", 64) + " ... (+6 bytes)"},
      {"long text is cut", entry("name", "text", Bytes(300, 'x')),
       "\"name\" text 300 \"" + std::string(256, 'x') + "\" ... (+44 bytes)"},
      {"an unknown type as hex", entry("what", "zzzz", str("ok")), "\"what\" zzzz 2 6F 6B"},
      {"odd keyword and type bytes", entry(std::string("\0k\"\xFF", 4), "a b\t", {}),
       "\"\\x00k\\\"\\xFF\" a\\ b\\t 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The top length is the child's padded size, for example 12 + 8 for the escaped text.
    EXPECT_EQ(describe(container("rply", "APIC", {c.child})),
              "\"rply\" APIC " + std::to_string(c.child.size()) + "\n  " + c.line + "\n");
  }
}

// Each "pass" is hidden whatever its type and depth, including a container named "pass", whose
// children are not shown.
TEST(DecodeTest, NeverShowsAPassword) {
  const Bytes message =
      container("rqst", "APIC",
                {entry("pass", "text", str("s3cret!!")), entry("pass", "data", str("s3cret")),
                 container(std::string(4, '\0'), "lnch", {entry("pass", "text", str("s3cret"))}),
                 container("pass", "APIC", {entry("name", "text", str("s3cret"))})});
  const std::string text = describe(message);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // "73 33" is the hex of the two bytes "s3", so a hex dump of the password would also be caught.
  EXPECT_EQ(text.find("73 33"), std::string::npos) << "not as hex either: " << text;
  EXPECT_NE(text.find("  \"pass\" text 8 <hidden>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"pass\" data 6 <hidden>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"pass\" text 6 <hidden>\n"), std::string::npos) << text;
  // 20 is the 12-byte header of the inner text entry plus its 6 bytes padded to 8.
  EXPECT_NE(text.find("  \"pass\" APIC 20 <hidden>\n"), std::string::npos) << text;
  // Nor when the message is cut short inside the password.
  const std::string cut = describe(message, 12 + 12 + 3);
  EXPECT_EQ(cut.find("s3c"), std::string::npos) << cut;
}

// The top entry is descended into whatever its keyword and type, as are APIC and lnch entries; an
// entry typed data stays hex even when its bytes form a valid entry.
TEST(DecodeTest, DescendsIntoTheTopAndApicAndLaunchContainers) {
  const Bytes message =
      container("xxxx", "yyyy",
                {container(std::string(4, '\0'), "lnch",
                           {entry("size", "long", be32(0)), container("rqst", "APIC", {})}),
                 entry("opaq", "data", entry("code", "long", be32(1)))});
  EXPECT_EQ(describe(message),
            "\"xxxx\" yyyy 68\n"
            "  \"\\x00\\x00\\x00\\x00\" lnch 28\n"
            "    \"size\" long 4 0 (0x00000000)\n"
            "    \"rqst\" APIC 0\n"
            "  \"opaq\" data 16 63 6F 64 65 6C 6F 6E 67 00 00 00 04 00 00 00 01\n");
}

TEST(DecodeTest, MarksDamageInPlace) {
  struct Case {
    const char* name;
    Bytes message;
    std::string expected;
  };
  // Shows that a damage marker is printed at the place of the fault, with the entries that could
  // still be read shown before and around it.
  const Case cases[] = {
      {"no bytes", {}, "<no message>\n"},
      {"a cut header", str("rqstAP"), "<truncated: 6 bytes, an entry header needs 12>\n"},
      {"a top length beyond the bytes",
       cat({head("rply", "APIC", 40), entry("code", "long", be32(7))}),
       "\"rply\" APIC 40 <truncated: 16 of 40 data bytes present>\n"
       "  \"code\" long 4 7 (0x00000007)\n"},
      {"a child beyond its container",
       cat({head("rply", "APIC", 16), head("blob", "data", 8), Bytes(8, 0xAA)}),
       "\"rply\" APIC 16\n"
       "  \"blob\" data 8 AA AA AA AA <truncated: 4 of 8 data bytes present>\n"
       "<4 bytes after the message>\n"},
      {"stray bytes", cat({head("rply", "APIC", 20), entry("code", "long", be32(7)), Bytes(4, 0)}),
       "\"rply\" APIC 20\n"
       "  \"code\" long 4 7 (0x00000007)\n"
       "  <malformed: 4 stray bytes, an entry needs 12>\n"},
      {"stray bytes at the end of the container",
       cat({head("rply", "APIC", 30), entry("name", "text", str("ab")), head("more", "data", 0),
            Bytes(2, 0)}),
       "\"rply\" APIC 30\n"
       "  \"name\" text 2 \"ab\"\n"
       "  \"more\" data 0\n"
       "  <malformed: 2 stray bytes, an entry needs 12>\n"},
      {"a last child without padding is fine",
       cat({head("rply", "APIC", 14), head("name", "text", 2), str("ab")}),
       "\"rply\" APIC 14\n"
       "  \"name\" text 2 \"ab\"\n"},
      {"a child whose padding runs past the container",
       cat({head("rply", "APIC", 14), head("name", "text", 1), str("a"), Bytes(1, 0)}),
       "\"rply\" APIC 14\n"
       "  \"name\" text 1 \"a\"\n"
       "  <malformed: padding runs past the container>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.message), c.expected);
  }
}

TEST(DecodeTest, EveryPrefixIsDescribedWithoutReadingBeyondIt) {
  const Bytes message = container(
      "rqst", "APIC",
      {entry("code", "long", be32(0x4106)), entry("name", "text", str("alice")),
       container(std::string(4, '\0'), "lnch",
                 {entry("prid", "data", Bytes(36, 0x5A)), entry("path", "text", str("C:\\x"))}),
       entry("pass", "text", str("secret"))});
  const std::string whole = describe(message);
  // Only the password marker may begin with '<' in the intact message, so no damage is reported
  // for it.
  EXPECT_EQ(whole.find('<'), whole.find("<hidden>")) << whole;
  // Every strictly shorter prefix must carry some '<' marker and must never reveal the password,
  // even partly read.
  for (size_t n = 0; n < message.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string text = describe(message, n);
    EXPECT_NE(text.find('<'), std::string::npos) << "a cut message is marked:\n" << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
  }
}

TEST(DecodeTest, StopsDescendingAt64Levels) {
  Bytes message = entry("leaf", "long", be32(1));
  for (int i = 0; i < 70; ++i) {
    // Each wrapper's length is exactly the inner size, a multiple of 4, so no padding is needed;
    // after 70 wraps the leaf sits deeper than 64 levels.
    message = cat({head("nest", "APIC", static_cast<uint32_t>(message.size())), message});
  }
  const std::string text = describe(message);
  EXPECT_NE(text.find("<nested too deep to show>"), std::string::npos);
  EXPECT_EQ(text.find("leaf"), std::string::npos);
  // The test expects exactly 66 lines before the output stops.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 66);
}

}  // namespace
}  // namespace orvex
