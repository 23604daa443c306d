/*
 * Supplies two locale tables and a fake GetLocaleInfoW that answers from whichever table is
 * current. The constructor installs the fake through ScopedCall, publishes its own copy of the
 * table through the shared atomic pointer and empties the locale cache; the destructor clears the
 * pointer and empties the cache again, so no stale answers outlive it. swap redirects the answers,
 * and null returns to the constructor's copy.
 */
#include "tests/support/fake_locale.h"

#include <cstring>

namespace orvex::test {

using namespace platform;

LocaleItems plain_locale() {
  return {{kLocaleSPositiveSign, "+"}, {kLocaleSNegativeSign, "-"}, {kLocaleSDecimal, "."},
          {kLocaleSThousand, ","},     {kLocaleSGrouping, "3;0"},   {kLocaleSDate, "/"},
          {kLocaleSTime, ":"},         {kLocaleS1159, "AM"},        {kLocaleS2359, "PM"}};
}

LocaleItems odd_locale() {
  LocaleItems items = {{kLocaleSPositiveSign, "(+)"}, {kLocaleSNegativeSign, "\xE2\x88\x92"},
                       {kLocaleSDecimal, ","},        {kLocaleSThousand, "\xE2\x80\xAF"},
                       {kLocaleSGrouping, "3;2;0"},   {kLocaleSDate, "."},
                       {kLocaleSTime, ":"},           {kLocaleS1159, " vorm. "},
                       {kLocaleS2359, "nachm."}};
  items[kLocaleSMonthName1 + 2] = "M\xC3\xA4rz";
  items[kLocaleSDayName1] = "Montag";  // Windows counts days from Monday
  return items;
}

FakeLocale::FakeLocale(const LocaleItems& items)
    : items_(items), call_(sys.GetLocaleInfoW, &get_locale_info) {
  current_.store(&items_);
  format::locale_cache_invalidate();
}

FakeLocale::~FakeLocale() {
  current_.store(nullptr);
  format::locale_cache_invalidate();
}

void FakeLocale::swap(const LocaleItems* items) {
  current_.store(items != nullptr ? items : &items_);
}

int FakeLocale::get_locale_info(uint32_t /*locale*/, uint32_t item, uint16_t* data, int size) {
  calls_.fetch_add(1);
  const LocaleItems* items = current_.load();
  // No FakeLocale is alive, so every item fails.
  if (items == nullptr) return 0;
  const auto found = items->find(item);
  if (found == items->end()) return 0;
  // UTF-8 to UTF-16 (the test texts are in the Basic Multilingual Plane).
  std::u16string wide;
  const std::string& text = found->second;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      wide += static_cast<char16_t>(c), i += 1;
    } else if (c < 0xE0) {
      // Two-byte sequence, e.g. C3 A4 gives (0x03 << 6) | 0x24 = 0xE4.
      wide += static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)), i += 2;
    } else {
      wide += static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                    (text[i + 2] & 0x3F));
      i += 3;
    }
  }
  // The terminator is counted, as the real call does: "AM" needs 3 units.
  const int units = static_cast<int>(wide.size()) + 1;
  // A zero size asks only for the length and writes nothing; a too-small buffer fails.
  if (size == 0) return units;
  if (size < units) return 0;
  std::memcpy(data, wide.c_str(), sizeof(char16_t) * static_cast<size_t>(units));
  return units;
}

}  // namespace orvex::test
