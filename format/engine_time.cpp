// The time conversions: the value is printed by the date and time formatter in one of four
// forms. The parameter form writes straight into the directive's room; the others are placed
// like any other text, but whole (padding included) or not at all.
#include "format/engine_time.h"

#include "format/time.h"

namespace orvex::format {

void emit_time(Sink& out, const Directive& dir, Args& args) {
  uint64_t value;
  if (dir.size == Size::k64) {
    value = args.take_u64();
  } else if (dir.conv == 'Z' && dir.size == Size::kLong) {
    value = static_cast<uint32_t>(args.take_i32());
  } else {
    value = args.take_u32();
  }
  // A 64-bit value beyond the 32-bit range is no time value; cutting it would print another
  // time (2^32 would become 0, which means now).
  if (value > 0xFFFFFFFFu) return;
  const bool universal = dir.conv == 'Z';
  const auto time = static_cast<uint32_t>(value);

  if (dir.param != nullptr) {
    // A "#" date format; width and flags do not apply.
    print_time_value(out, time, universal, TimeValueForm::kParameter, dir.param, dir.param_length);
    return;
  }

  const TimeValueForm form = (dir.flags & kAlt) != 0    ? TimeValueForm::kCompact
                             : (dir.flags & kPlus) != 0 ? TimeValueForm::kLocaleDateTime
                                                        : TimeValueForm::kLocaleDate;
  char text[1024];
  const uint64_t n = format_time_value(text, sizeof text, time, universal, form, nullptr, 0);
  // Here "+" chooses the form; it does not percent-encode the date.
  Directive placed = dir;
  placed.flags &= ~kPlus;
  if (placed.escape == Escape::kPercent) placed.escape = Escape::kNone;
  emit_atomic(out, placed, text, static_cast<size_t>(n));
}

}  // namespace orvex::format
