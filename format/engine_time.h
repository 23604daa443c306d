// The time conversions of the formatting engine: "D", "z", "Z" and the extension forms "d{z}",
// "d{Z}", "u{Z}", "x{z}" and so on.
//
// How a conversion writes (the rules for emit_time):
// - `out` is the directive's sink. Write only through it: out.put / out.put_cut / out.fill, or
//   emit_text (width, flags and escape modes applied) and emit_padded_decimal from engine.h.
//   Never touch out.buf directly. out.room() is the room left for this directive (the smaller of
//   the caller's buffer and the precision; unbounded in measure mode, where out.buf is null and
//   the same calls only count). A piece that does not fit sets out.full; write nothing after it.
//   A form that must be written whole or not at all (the "#" and locale forms, padding
//   included) goes through emit_atomic, which stops the sink when it does not fit.
// - `dir` is the parsed directive: dir.conv is 'D', 'z' or 'Z' (after re-typing by the
//   extension block), dir.flags holds kAlt ("#"), kPlus ("+"), kLeft, kZero and the width;
//   dir.param / dir.param_length is the extension block's parameter text (a date format
//   introduced by "#"), null when none; dir.size is Size::k64 for "ll"/"I64", Size::kLong for
//   "l".
// - `args` holds the arguments: take exactly one, the time value, 64-bit (take_u64) when
//   dir.size is Size::k64 and 32-bit (take_u32, or take_i32 for "Z" with "l") otherwise. A 64-bit
//   value beyond the 32-bit range prints nothing.
#pragma once

#include "format/engine.h"

namespace orvex::format {

void emit_time(Sink& out, const Directive& dir, Args& args);

}  // namespace orvex::format
