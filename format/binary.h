// Conversions of binary data, objects and UTF-16 text.
#pragma once

#include "format/engine.h"
#include "orvex/orvex.h"

namespace orvex::format {

// Two hex digits per byte (a space between bytes when `spaced`), at most `cap` characters.
void emit_hex_dump(Sink& out, const uint8_t* data, uint64_t n, bool upper, bool spaced,
                   uint64_t cap);
// Base64, standard alphabet with "=" padding or the URL alphabet without padding.
void emit_base64(Sink& out, const uint8_t* data, uint64_t n, bool url);
// 16 bytes as upper-case UUID text, whole or not at all.
void emit_uuid(Sink& out, const Directive& dir, const uint8_t* data);
// A tagged object through its print or convert operation.
void emit_object(Sink& out, const Directive& dir, OrvexObject* object);
// UTF-16 to UTF-8 (lone surrogates as U+FFFD) into `out`, which holds 3 bytes per unit.
size_t utf16_to_utf8(const uint16_t* text, size_t units, char* out);
// UTF-16 text through the emitter (converted in a heap buffer).
void emit_utf16(Sink& out, const Directive& dir, const uint16_t* text, size_t units);

}  // namespace orvex::format
