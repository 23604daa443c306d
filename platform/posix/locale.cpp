// POSIX stand-in: GetLocaleInfoW from the C library's locale of the user's environment.
//
// Windows keeps one user default locale; the nearest thing here is what the environment names
// for a program that calls setlocale(LC_ALL, ""): LC_ALL, else the category's own variable
// (LC_NUMERIC for numbers, LC_TIME for dates and names), else LANG, else "C". The locale is
// opened afresh on every call (the library reads it at most once per refresh), and its texts are
// handed back as UTF-16 like the real call. Items the C library has no notion of, and texts of a
// locale whose character set is not UTF-8 that are not plain ASCII, fail with
// ERROR_INVALID_PARAMETER, so the library keeps its defaults for them.
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

const char* environment_locale(const char* category_variable) {
  for (const char* name : {"LC_ALL", category_variable, "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// "%d/%m/%Y" gives "/": the first character between two directives.
void separator_of(const char* format, char* out, size_t size) {
  out[0] = '\0';
  for (const char* p = format; p[0] != '\0'; ++p) {
    if (p[0] != '%') continue;
    if (p[1] == '\0') break;
    const char* q = p + 2;
    size_t n = 0;
    while (q[n] != '\0' && q[n] != '%' && n + 1 < size) ++n;
    if (n > 0 && q[n] == '%') {
      std::memcpy(out, q, n);
      out[n] = '\0';
      return;
    }
    p = q - 1;
  }
}

// The C library's grouping bytes ("\3\3", "\3\2", "\3\177") in the Windows form ("3;0",
// "3;2;0", "3"): Windows ends a repeating grouping with ";0", the C library repeats the last
// size unless it ends with CHAR_MAX.
void grouping_of(const char* bytes, char* out, size_t size) {
  size_t n = 0;
  bool repeat = false;
  for (const char* p = bytes; *p != '\0'; ++p) {
    const int group = static_cast<unsigned char>(*p);
    if (group == 127 || group == 255) break;
    repeat = p[1] == '\0';
    if (n + 4 >= size) break;
    if (n > 0) out[n++] = ';';
    if (group >= 10) out[n++] = static_cast<char>('0' + group / 10);
    out[n++] = static_cast<char>('0' + group % 10);
  }
  if (repeat && n + 2 < size) {
    out[n++] = ';';
    out[n++] = '0';
  }
  out[n] = '\0';
}

// UTF-8 to UTF-16; false for a malformed sequence.
bool to_utf16(const char* text, uint16_t* out, size_t capacity, size_t* units) {
  size_t n = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    uint32_t code = *p;
    int more = 0;
    if (code >= 0xF0) {
      code &= 0x07, more = 3;
    } else if (code >= 0xE0) {
      code &= 0x0F, more = 2;
    } else if (code >= 0xC0) {
      code &= 0x1F, more = 1;
    } else if (code >= 0x80) {
      return false;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = (code << 6) | (*p & 0x3F);
    }
    if (code >= 0x10000) {
      if (n + 2 > capacity) return false;
      code -= 0x10000;
      out[n++] = static_cast<uint16_t>(0xD800 + (code >> 10));
      out[n++] = static_cast<uint16_t>(0xDC00 + (code & 0x3FF));
    } else {
      if (n + 1 > capacity) return false;
      out[n++] = static_cast<uint16_t>(code);
    }
  }
  *units = n;
  return true;
}

}  // namespace

int GetLocaleInfoW(uint32_t /*locale*/, uint32_t item, uint16_t* data, int size) {
  const bool numeric = item == kLocaleSDecimal || item == kLocaleSThousand ||
                       item == kLocaleSGrouping || item == kLocaleSPositiveSign ||
                       item == kLocaleSNegativeSign;
  locale_t loc = newlocale(LC_ALL_MASK, environment_locale(numeric ? "LC_NUMERIC" : "LC_TIME"),
                           static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) {
    loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) {
      set_error(kErrorNotEnoughMemory);
      return 0;
    }
  }
  char text[256];
  text[0] = '\0';
  bool known = true;
  if (item == kLocaleSDecimal) {
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(RADIXCHAR, loc));
  } else if (item == kLocaleSThousand) {
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(THOUSEP, loc));
  } else if (item == kLocaleSGrouping) {
    grouping_of(nl_langinfo_l(GROUPING, loc), text, sizeof text);
  } else if (item == kLocaleSPositiveSign) {
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(POSITIVE_SIGN, loc));
  } else if (item == kLocaleSNegativeSign) {
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(NEGATIVE_SIGN, loc));
  } else if (item == kLocaleSDate) {
    separator_of(nl_langinfo_l(D_FMT, loc), text, sizeof text);
  } else if (item == kLocaleSTime) {
    separator_of(nl_langinfo_l(T_FMT, loc), text, sizeof text);
  } else if (item == kLocaleS1159) {
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(AM_STR, loc));
  } else if (item == kLocaleS2359) {
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(PM_STR, loc));
  } else if (item >= kLocaleSDayName1 && item < kLocaleSDayName1 + 7) {
    // Windows counts from Monday, the C library from Sunday.
    const int day = static_cast<int>((item - kLocaleSDayName1 + 1) % 7);
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(static_cast<nl_item>(DAY_1 + day), loc));
  } else if (item >= kLocaleSAbbrevDayName1 && item < kLocaleSAbbrevDayName1 + 7) {
    const int day = static_cast<int>((item - kLocaleSAbbrevDayName1 + 1) % 7);
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + day), loc));
  } else if (item >= kLocaleSMonthName1 && item < kLocaleSMonthName1 + 12) {
    const int month = static_cast<int>(item - kLocaleSMonthName1);
    std::snprintf(text, sizeof text, "%s", nl_langinfo_l(static_cast<nl_item>(MON_1 + month), loc));
  } else if (item >= kLocaleSAbbrevMonthName1 && item < kLocaleSAbbrevMonthName1 + 12) {
    const int month = static_cast<int>(item - kLocaleSAbbrevMonthName1);
    std::snprintf(text, sizeof text, "%s",
                  nl_langinfo_l(static_cast<nl_item>(ABMON_1 + month), loc));
  } else {
    known = false;
  }
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
  freelocale(loc);
  uint16_t wide[256];
  size_t units = 0;
  bool ascii = true;
  for (const char* p = text; *p != '\0'; ++p)
    ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  if (!known || (!utf8 && !ascii) || !to_utf16(text, wide, 255, &units)) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  wide[units++] = 0;
  if (size == 0) return static_cast<int>(units);
  if (data == nullptr || size < 0 || static_cast<size_t>(size) < units) {
    set_error(size < 0 || data == nullptr ? kErrorInvalidParameter
                                          : 122 /* ERROR_INSUFFICIENT_BUFFER */);
    return 0;
  }
  std::memcpy(data, wide, units * sizeof(uint16_t));
  return static_cast<int>(units);
}

}  // namespace orvex::platform::posix
