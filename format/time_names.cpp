// The user locale's month and day names, AM/PM designators and separators for format_time, and
// the locale's date and time forms.
//
// The names are one record read through the platform's locale calls. A record is published
// whole through an atomic pointer and never changed or freed afterwards, so readers need no
// lock; a refresh (at most once per 8192 uses and 600 seconds) publishes a new record only when
// the locale's answers changed. Without room on the heap the English record below is used.
#include <atomic>
#include <cstring>
#include <mutex>

#include "format/time.h"
#include "platform/platform.h"

namespace orvex::format {

namespace {

using platform::sys;

// One record of the names, UTF-8, each cut between characters to fit.
struct TimeNames {
  char month[12][kTimeNameSize];
  char month_abbr[12][kTimeNameSize];
  char day[7][kTimeNameSize];  // 0 = Sunday
  char day_abbr[7][kTimeNameSize];
  char am[16];
  char pm[16];
  char date_separator[16];
  char time_separator[16];
};

constexpr uint32_t kRefreshUses = 0x2000;
constexpr uint32_t kRefreshSeconds = 600;

constexpr const char* kEnglishMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kEnglishDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

template <size_t N>
void copy_text(char (&out)[N], const char* text) {
  const size_t n = std::strlen(text);
  const size_t k = n < N - 1 ? n : N - 1;
  std::memcpy(out, text, k);
  out[k] = '\0';
}

const TimeNames& english_names() {
  static const TimeNames names = [] {
    TimeNames n{};
    for (int m = 0; m < 12; ++m) {
      copy_text(n.month[m], kEnglishMonths[m]);
      copy_text(n.month_abbr[m], kEnglishMonths[m]);
    }
    for (int d = 0; d < 7; ++d) {
      copy_text(n.day[d], kEnglishDays[d]);
      copy_text(n.day_abbr[d], kEnglishDays[d]);
    }
    copy_text(n.am, "AM");
    copy_text(n.pm, "PM");
    copy_text(n.date_separator, "/");
    copy_text(n.time_separator, ":");
    return n;
  }();
  return names;
}

// One locale text as UTF-8 into `out` (cut between characters); false when it cannot be read or
// is empty.
template <size_t N>
bool read_text(uint32_t type, char (&out)[N]) {
  uint16_t wide[128];
  const int n = sys.GetLocaleInfoW(platform::kLocaleUserDefault, type, wide, 128);
  if (n <= 1 || n > 128) return false;
  const uint32_t written = utf16_to_utf8(wide, static_cast<size_t>(n - 1), out, N - 1);
  out[written] = '\0';
  return written > 0;
}

// AM/PM with leading and trailing spaces removed.
template <size_t N>
void read_designator(uint32_t type, char (&out)[N], const char* fallback) {
  if (!read_text(type, out)) {
    copy_text(out, fallback);
    return;
  }
  const char* start = out;
  while (*start == ' ') ++start;
  size_t n = std::strlen(start);
  while (n > 0 && start[n - 1] == ' ') --n;
  std::memmove(out, start, n);
  out[n] = '\0';
  if (n == 0) copy_text(out, fallback);
}

void read_names(TimeNames* n) {
  for (uint32_t m = 0; m < 12; ++m) {
    // A month whose full or abbreviated name cannot be read gets the English name in both.
    if (!read_text(platform::kLocaleSMonthName1 + m, n->month[m]) ||
        !read_text(platform::kLocaleSAbbrevMonthName1 + m, n->month_abbr[m])) {
      copy_text(n->month[m], kEnglishMonths[m]);
      copy_text(n->month_abbr[m], kEnglishMonths[m]);
    }
  }
  for (uint32_t d = 0; d < 7; ++d) {
    const uint32_t windows_index = (d + 6) % 7;  // the locale counts from Monday
    if (!read_text(platform::kLocaleSDayName1 + windows_index, n->day[d]) ||
        !read_text(platform::kLocaleSAbbrevDayName1 + windows_index, n->day_abbr[d])) {
      copy_text(n->day[d], kEnglishDays[d]);
      copy_text(n->day_abbr[d], kEnglishDays[d]);
    }
  }
  read_designator(platform::kLocaleS1159, n->am, "AM");
  read_designator(platform::kLocaleS2359, n->pm, "PM");
  if (!read_text(platform::kLocaleSDate, n->date_separator)) copy_text(n->date_separator, "/");
  if (!read_text(platform::kLocaleSTime, n->time_separator)) copy_text(n->time_separator, ":");
}

// A record that was replaced: a reader may still hold it, so it is never freed, only kept on a
// list (the process still owns it; it is not lost).
struct RetiredNames {
  const TimeNames* names;
  RetiredNames* next;
};

struct NamesCache {
  std::atomic<const TimeNames*> current{nullptr};
  std::atomic<uint32_t> uses{0};
  std::atomic<uint32_t> expiry{0};
  std::mutex refresh;
  RetiredNames* retired = nullptr;  // under `refresh`
};
NamesCache g_names;

// Keeps a replaced record on the retired list; called with `refresh` held.
void retire(const TimeNames* old) {
  if (old == nullptr || old == &english_names()) return;
  auto* node = static_cast<RetiredNames*>(platform::heap_alloc(sizeof(RetiredNames)));
  if (node == nullptr) return;
  node->names = old;
  node->next = g_names.retired;
  g_names.retired = node;
}

uint32_t now_seconds() {
  const uint32_t now = now_utc();
  return now == kNoTime ? 0 : now;
}

// Reads the locale; publishes a new record when it differs from the current one.
void refresh_names(bool first_use) {
  std::lock_guard<std::mutex> guard(g_names.refresh);
  const TimeNames* current = g_names.current.load(std::memory_order_acquire);
  if (first_use && current != nullptr) return;  // another thread filled it meanwhile
  auto* fresh = static_cast<TimeNames*>(platform::heap_alloc(sizeof(TimeNames)));
  if (fresh == nullptr) {
    if (current == nullptr) g_names.current.store(&english_names(), std::memory_order_release);
    return;
  }
  read_names(fresh);
  g_names.expiry.store(now_seconds() + kRefreshSeconds, std::memory_order_relaxed);
  if (current != nullptr && std::memcmp(current, fresh, sizeof(TimeNames)) == 0) {
    platform::heap_free(fresh);
    return;
  }
  // The record it replaces may still be read by another thread: it is kept.
  retire(current);
  g_names.current.store(fresh, std::memory_order_release);
}

}  // namespace

namespace {

const TimeNames& time_names() {
  const uint32_t use = g_names.uses.fetch_add(1, std::memory_order_relaxed) + 1;
  const TimeNames* names = g_names.current.load(std::memory_order_acquire);
  if (names == nullptr ||
      (use % kRefreshUses == 0 && now_seconds() > g_names.expiry.load(std::memory_order_relaxed))) {
    refresh_names(names == nullptr);
    names = g_names.current.load(std::memory_order_acquire);
  }
  return *names;
}

}  // namespace

size_t time_name(TimeName item, int index, char out[kTimeNameSize]) {
  const TimeNames& n = time_names();
  const char* text = "";
  auto in = [index](int count) { return index >= 0 && index < count; };
  switch (item) {
    case TimeName::kDateSeparator:
      text = n.date_separator;
      break;
    case TimeName::kTimeSeparator:
      text = n.time_separator;
      break;
    case TimeName::kAm:
      text = n.am;
      break;
    case TimeName::kPm:
      text = n.pm;
      break;
    case TimeName::kMonth:
      if (in(12)) text = n.month[index];
      break;
    case TimeName::kMonthAbbrev:
      if (in(12)) text = n.month_abbr[index];
      break;
    case TimeName::kDay:
      if (in(7)) text = n.day[index];
      break;
    case TimeName::kDayAbbrev:
      if (in(7)) text = n.day_abbr[index];
      break;
  }
  const size_t length = std::strlen(text);  // below kTimeNameSize
  std::memcpy(out, text, length + 1);
  return length;
}

void reset_time_names() {
  std::lock_guard<std::mutex> guard(g_names.refresh);
  // Old records stay allocated (a reader may hold one); tests reset rarely.
  retire(g_names.current.load(std::memory_order_acquire));
  g_names.current.store(nullptr, std::memory_order_release);
  g_names.uses.store(0, std::memory_order_relaxed);
  g_names.expiry.store(0, std::memory_order_relaxed);
}

uint32_t utf16_to_utf8(const uint16_t* text, size_t units, char* out, uint32_t room) {
  uint32_t count = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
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
  if (n <= 1 || n > 256) return 0;
  const size_t units = static_cast<size_t>(n - 1);
  const uint32_t length = utf16_to_utf8(wide, units, nullptr, 0);
  if (out == nullptr) return length;
  if (length > room) return 0;
  return utf16_to_utf8(wide, units, out, room);
}

}  // namespace orvex::format
