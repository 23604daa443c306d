// The time conversions: the value is printed by the date and time formatter in one of four
// forms, then placed like any other text (except the parameter and "#" forms, which are exact).
#include "format/engine_time.h"

#include "format/time.h"

namespace orvex::format {

void emit_time(Sink& out, const Directive& dir, Args& args) {
  uint32_t value;
  if (dir.size == Size::k64) {
    value = static_cast<uint32_t>(args.take_u64());
  } else if (dir.conv == 'Z' && dir.size == Size::kLong) {
    value = static_cast<uint32_t>(args.take_i32());
  } else {
    value = args.take_u32();
  }
  const bool universal = dir.conv == 'Z';

  if (dir.param != nullptr) {
    // A "#" date format, written straight into the room; width and flags do not apply.
    const uint64_t room = out.room();
    const uint64_t n =
        format_time_value(out.buf != nullptr ? out.buf + out.pos : nullptr, room, value, universal,
                          TimeValueForm::kParameter, dir.param, dir.param_length);
    out.pos += n;
    if (out.buf != nullptr && n == room) out.full = true;
    return;
  }

  const TimeValueForm form = (dir.flags & kAlt) != 0    ? TimeValueForm::kCompact
                             : (dir.flags & kPlus) != 0 ? TimeValueForm::kLocaleDateTime
                                                        : TimeValueForm::kLocaleDate;
  char text[1024];
  const uint64_t n = format_time_value(text, sizeof text, value, universal, form, nullptr, 0);
  if (form == TimeValueForm::kCompact && n > out.room()) {
    out.stop(n);  // whole or nothing
    return;
  }
  // Here "+" chooses the form; it does not percent-encode the date.
  Directive placed = dir;
  placed.flags &= ~kPlus;
  if (placed.escape == Escape::kPercent) placed.escape = Escape::kNone;
  emit_text(out, placed, text, static_cast<int64_t>(n));
}

}  // namespace orvex::format
