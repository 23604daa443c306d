// The user locale's month and day names, AM/PM designators and separators for format_time, and
// the locale's date and time forms.
//
// The names are those of the formatter's locale cache (locale_cache.h): one record of the locale,
// read on first use and refreshed there, shared with the number formatting.
#include <cstring>

#include "format/locale_cache.h"
#include "format/time.h"
#include "platform/platform.h"

namespace orvex::format {

namespace {

using platform::sys;

// A name is copied straight into the caller's kTimeNameSize buffer, so this size must match the
// locale cache's name size.
static_assert(kTimeNameSize == kNameSize);
// The name items are the locale cache's, in the same order.
static_assert(static_cast<int>(TimeName::kDateSeparator) ==
                  static_cast<int>(LocaleText::kDateSeparator) &&
              static_cast<int>(TimeName::kPm) == static_cast<int>(LocaleText::kPm) &&
              static_cast<int>(TimeName::kDayAbbrev) == static_cast<int>(LocaleText::kDayAbbrev));

}  // namespace

// The cast relies on TimeName and LocaleText listing their items in the same order, which the
// asserts above check at three points.
size_t time_name(TimeName item, int index, char out[kTimeNameSize]) {
  return locale_text_length(static_cast<LocaleText>(item), index, out);  // below kTimeNameSize
}

void reset_time_names() {
  locale_cache_invalidate();
}

// Counts bytes as it goes; with a buffer, it stops before the first character that does not fit,
// so the text always ends on a character boundary.
uint32_t utf16_to_utf8(const uint16_t* text, size_t units, char* out, uint32_t room) {
  uint32_t count = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600, written as four bytes.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate with no low one after it, or a lone low surrogate, becomes U+FFFD, three
      // bytes.
      cp = 0xFFFD;
    }
    char bytes[4];
    uint32_t n;
    if (cp < 0x80) {
      bytes[0] = static_cast<char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (out != nullptr) {
      // count never exceeds room here, so the subtraction cannot wrap.
      if (room - count < n) break;
      std::memcpy(out + count, bytes, n);
    }
    count += n;
  }
  return count;
}

uint32_t format_locale_date(char* out, uint32_t room, const TimeFields& f, LocaleDateForm form) {
  const platform::SystemTime st{f.year, f.month,  f.day_of_week, f.day,
                                f.hour, f.minute, f.second,      0};
  uint16_t wide[256];
  int n = 0;
  switch (form) {
    case LocaleDateForm::kShortDate:
    case LocaleDateForm::kLongDate: {
      const uint32_t flags =
          form == LocaleDateForm::kShortDate ? platform::kDateShortDate : platform::kDateLongDate;
      n = sys.GetDateFormatW(platform::kLocaleUserDefault, flags, &st, nullptr, wide, 256);
      break;
    }
    case LocaleDateForm::kTime:
    case LocaleDateForm::kTimeWithSeconds: {
      const uint32_t flags = form == LocaleDateForm::kTime ? platform::kTimeNoSeconds : 0;
      n = sys.GetTimeFormatW(platform::kLocaleUserDefault, flags, &st, nullptr, wide, 256);
      break;
    }
  }
  // The platform count includes the terminator: 0 is a failure and 1 is empty text, and both give
  // 0.
  if (n <= 1 || n > 256) return 0;
  const size_t units = static_cast<size_t>(n - 1);
  // Measuring first makes the result whole or nothing: a short room returns 0 rather than a cut
  // form.
  const uint32_t length = utf16_to_utf8(wide, units, nullptr, 0);
  if (out == nullptr) return length;
  if (length > room) return 0;
  return utf16_to_utf8(wide, units, out, room);
}

}  // namespace orvex::format
