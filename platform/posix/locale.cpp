// POSIX stand-in: GetLocaleInfoW for the names format_time uses (month and day names, AM/PM,
// date and time separators) from the C library's LC_TIME locale of the user's environment
// (LC_ALL, LC_TIME, LANG), handed back as UTF-16 like the real call. Other items fail with
// ERROR_INVALID_FLAGS.
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

locale_t time_locale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l
                                         : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

// UTF-8 to UTF-16; bytes that are not UTF-8 are taken as Latin-1.
std::u16string widen(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, n = text.size(); i < n;) {
    const unsigned c = s[i];
    size_t len = c >= 0xF0 && c <= 0xF4   ? 4
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xC2 && c <= 0xDF ? 2
                                          : 1;
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok) cp = c, len = 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// The first character of a format that is neither a directive nor a space: "/" of "%m/%d/%y".
std::string separator_of(const char* format, const char* fallback) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%') {
      if (*++p == '\0') break;
      continue;
    }
    if (*p != ' ') return std::string(1, *p);
  }
  return fallback;
}

bool locale_text(uint32_t type, std::string* out) {
  const locale_t l = time_locale();
  if (type >= kLocaleSMonthName1 && type < kLocaleSMonthName1 + 12) {
    *out = nl_langinfo_l(static_cast<nl_item>(MON_1 + (type - kLocaleSMonthName1)), l);
  } else if (type >= kLocaleSAbbrevMonthName1 && type < kLocaleSAbbrevMonthName1 + 12) {
    *out = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + (type - kLocaleSAbbrevMonthName1)), l);
  } else if (type >= kLocaleSDayName1 && type < kLocaleSDayName1 + 7) {
    // Windows counts from Monday, the C library from Sunday.
    *out = nl_langinfo_l(static_cast<nl_item>(DAY_1 + (type - kLocaleSDayName1 + 1) % 7), l);
  } else if (type >= kLocaleSAbbrevDayName1 && type < kLocaleSAbbrevDayName1 + 7) {
    *out =
        nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + (type - kLocaleSAbbrevDayName1 + 1) % 7), l);
  } else if (type == kLocaleS1159) {
    *out = nl_langinfo_l(AM_STR, l);
    if (out->empty()) *out = "AM";
  } else if (type == kLocaleS2359) {
    *out = nl_langinfo_l(PM_STR, l);
    if (out->empty()) *out = "PM";
  } else if (type == kLocaleSDate) {
    *out = separator_of(nl_langinfo_l(D_FMT, l), "/");
  } else if (type == kLocaleSTime) {
    *out = separator_of(nl_langinfo_l(T_FMT, l), ":");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int GetLocaleInfoW(uint32_t /*locale*/, uint32_t item, uint16_t* data, int size) {
  std::string text;
  if (size < 0 || !locale_text(item, &text)) {
    set_error(size < 0 ? kErrorInvalidParameter : kErrorInvalidFlags);
    return 0;
  }
  const std::u16string wide = widen(text);
  const int need = static_cast<int>(wide.size()) + 1;
  if (size == 0) return need;
  if (data == nullptr || size < need) {
    set_error(data == nullptr ? kErrorInvalidParameter : kErrorInsufficientBuffer);
    return 0;
  }
  std::memcpy(data, wide.data(), wide.size() * sizeof(uint16_t));
  data[wide.size()] = 0;
  return need;
}

}  // namespace orvex::platform::posix
