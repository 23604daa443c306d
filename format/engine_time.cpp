// The time conversions. For now they take their argument and print nothing; the calendar and
// local-time rules fill this in.
#include "format/engine_time.h"

namespace orvex::format {

void emit_time(Sink& /*out*/, const Directive& dir, Args& args) {
  if (dir.size == Size::k64) {
    (void)args.take_u64();
  } else {
    (void)args.take_u32();
  }
}

}  // namespace orvex::format
