// A made-up user locale for the formatting engine's tests: GetLocaleInfoW answers from a table
// of UTF-8 texts, so results never depend on the host's settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "format/locale_cache.h"
#include "platform/platform.h"
#include "tests/support/call_override.h"

namespace orvex::test {

using LocaleItems = std::map<uint32_t, std::string>;

// Plain defaults: "+", "-", ".", ",", "3;0".
LocaleItems plain_locale();
// Odd on purpose: a three-byte thousands separator (U+202F), "," as decimal separator, grouping
// "3;2;0", U+2212 as negative sign, "(+)" as positive sign, German-like names.
LocaleItems odd_locale();

// While alive, GetLocaleInfoW answers from `items` (missing items fail) and the locale cache is
// emptied so the next use reads it. `swap` changes the answers at any time from any thread.
class FakeLocale {
 public:
  explicit FakeLocale(const LocaleItems& items);
  ~FakeLocale();
  void swap(const LocaleItems* items);
  static int calls() { return calls_.load(); }

 private:
  static int get_locale_info(uint32_t locale, uint32_t item, uint16_t* data, int size);
  static inline std::atomic<const LocaleItems*> current_{nullptr};
  static inline std::atomic<int> calls_{0};
  LocaleItems items_;
  ScopedCall<decltype(platform::CallTable::GetLocaleInfoW)> call_;
};

}  // namespace orvex::test
