// The process-wide locale cache: signs, separators, digit grouping, designators and the month
// and day names of the user's default locale, as UTF-8.
//
// Readers take a copy of what they need; a refresh never shows a reader a half-written record
// (the record lives in atomic words behind a sequence counter, and only one thread refreshes at
// a time). Every use counts (without a locked increment, so uses made at the same moment on two
// threads may count once); at every 8192nd use, when 10 minutes have passed since the last read,
// the record is read again. The first use reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::format {

inline constexpr int kSignSize = 16;  // 15 bytes and a zero byte
inline constexpr int kNameSize = 64;  // 63 bytes and a zero byte
inline constexpr int kMaxGroups = 15;
inline constexpr uint8_t kGroupStop = 0;       // no separators beyond the listed sizes
inline constexpr uint8_t kGroupRepeat = 0xFF;  // the last listed size repeats

// Group sizes from the right, ended by kGroupStop or kGroupRepeat.
struct Grouping {
  uint8_t sizes[kMaxGroups + 1];
};

struct LocaleNumbers {
  char positive_sign[kSignSize];
  char negative_sign[kSignSize];
  char decimal[kSignSize];
  char thousands[kSignSize];
  Grouping grouping;
  // The second copy, used by the "," flag.
  char decimal2[kSignSize];
  char thousands2[kSignSize];
  Grouping grouping2;
};

enum class LocaleText : uint8_t {
  kDateSeparator,
  kTimeSeparator,
  kAm,
  kPm,
  kMonth,        // index 0 to 11, January first
  kMonthAbbrev,  // index 0 to 11
  kDay,          // index 0 to 6, Sunday first
  kDayAbbrev,    // index 0 to 6
};

// A copy of the number items (counts one use).
void locale_numbers(LocaleNumbers* out);
// The thousands separator and grouping only (first copy, or the second for the "," flag);
// counts one use.
void locale_grouping(bool second, char separator[kSignSize], Grouping* grouping);
// A copy of one text item, zero-terminated, at most 63 bytes (counts one use). An index out of
// range gives "".
void locale_text(LocaleText item, int index, char out[kNameSize]);

// The same, returning the length of the text; `out` may receive bytes after the terminator.
size_t locale_text_length(LocaleText item, int index, char out[kNameSize]);

// Parses a Windows grouping string ("3;0", "3;2;0", "3").
Grouping parse_grouping(const char* text);

// For tests: the next use reads the locale again; and the number of reads so far.
void locale_cache_invalidate();
uint64_t locale_cache_reads();

// The positive and negative signs only (the first two items of LocaleNumbers); counts one use.
struct LocaleSigns {
  char positive_sign[kSignSize];
  char negative_sign[kSignSize];
};
void locale_signs(LocaleSigns* out);

}  // namespace orvex::format
