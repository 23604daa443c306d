// A readable rendering of any message, for traces and tools.
#pragma once

#include <cstddef>
#include <string>

namespace orvex {

// Describes the message in `bytes`, reading nothing outside the first `available` bytes. One line
// per entry, indented two spaces per level:
//
//   "rqst" APIC 64
//     "code" long 4 16653 (0x0000410D)
//     "name" text 5 "alice"
//     "pass" text 8 <hidden>
//     "blob" data 3 01 02 FF
//
// Values: "long" as a signed number and its hex form, "text" quoted with escapes, "ctag" as its
// four characters, anything else as hex bytes; long values are cut with "... (+N bytes)". The
// value of any "pass" entry is never shown. Containers: the top entry (the message itself, whose
// keyword and type mean nothing to the format) and every entry of type "APIC" or "lnch" are
// described child by child, up to 64 levels deep. Damage is marked in place with "<...>":
// truncated headers and data, children that overrun their container, bytes after the message.
std::string ntld_describe(const void* bytes, size_t available);

}  // namespace orvex
