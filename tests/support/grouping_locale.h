// A made-up locale for the formatter's tests (GetLocaleInfoW's stand-in): the two-byte thousands
// separator "' " with the uneven grouping "3;2;0", so a cut can fall inside a separator.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace orvex::test {

// The separator and the grouping; 0 (the item's default) for every other item.
inline int grouping_locale_info(uint32_t, uint32_t item, uint16_t* data, int size) {
  const char* text = item == platform::kLocaleSThousand   ? "' "
                     : item == platform::kLocaleSGrouping ? "3;2;0"
                                                          : nullptr;
  if (text == nullptr) return 0;
  const int n = static_cast<int>(std::strlen(text)) + 1;
  if (size == 0) return n;
  if (size < n) return 0;
  for (int i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(text[i]);
  return n;
}

}  // namespace orvex::test
