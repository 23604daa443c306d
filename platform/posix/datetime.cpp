// POSIX stand-in: the clock, the time zone and the locale's date and time formats.
//
// The zone is the POSIX TZ rule in force: the TZ variable, else the rule at the end of
// /etc/localtime. A TZ that is not a rule names a zoneinfo file (":Europe/Berlin",
// "Europe/Berlin", "/path/file"), whose closing rule is used; an empty TZ is universal time.
// The rule is turned into Windows time-zone information: the bias is the rule's standard offset
// (POSIX and Windows both count it west of Greenwich), the daylight bias the difference of the
// daylight offset, and "Mm.w.d/time" transitions become the Windows month/week/weekday form.
// Julian-day transitions ("Jn", "n") have no Windows form: such a zone reports no transitions.
// A transition time outside 0:00 to 23:59:59 ("M3.5.0/-1") is clamped into the day.
//
// The date and time formats come from the C library's LC_TIME locale of the user's environment.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/runtime.h"

namespace orvex::platform::posix {

namespace {

constexpr const char* kZoneinfoDir = "/usr/share/zoneinfo/";
constexpr long kMaxZoneFile = 1 << 20;

void to_system_time(const struct tm& tm, uint16_t milliseconds, SystemTime* out) {
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->day_of_week = static_cast<uint16_t>(tm.tm_wday);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  out->second = static_cast<uint16_t>(tm.tm_sec);
  out->milliseconds = milliseconds;
}

// ---- TZ rules --------------------------------------------------------------------------------

struct RuleParser {
  const char* p;

  bool name(std::string* out) {
    out->clear();
    if (*p == '<') {
      const char* end = std::strchr(p, '>');
      if (end == nullptr) return false;
      out->assign(p + 1, end);
      p = end + 1;
    } else {
      while (std::isalpha(static_cast<unsigned char>(*p))) out->push_back(*p++);
    }
    return out->size() >= 3;
  }

  // A zone offset: [+-]hh[:mm[:ss]] within 24 hours either way, in seconds.
  bool offset(long* seconds) { return clock(seconds) && *seconds >= -86400 && *seconds <= 86400; }

  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 (the extended form of transition times).
  bool clock(long* seconds) {
    long sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    long parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
      long v = 0;
      int digits = 0;
      while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 3) {
        v = v * 10 + (*p++ - '0');
        ++digits;
      }
      parts[i] = v;
      if (*p != ':' || i == 2) break;
      ++p;
    }
    if (parts[0] > 167 || parts[1] > 59 || parts[2] > 59) return false;
    *seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
  }

  long number() {
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && v < 10000) v = v * 10 + (*p++ - '0');
    return v;
  }

  // One transition: "Mm.w.d[/time]" fills `date`; the Julian forms parse but set `julian`.
  bool transition(SystemTime* date, bool* julian) {
    *date = SystemTime{};
    long time = 7200;
    if (*p == 'M') {
      ++p;
      const long month = number();
      if (*p++ != '.') return false;
      const long week = number();
      if (*p++ != '.') return false;
      const long weekday = number();
      if (month < 1 || month > 12 || week < 1 || week > 5 || weekday > 6) return false;
      date->month = static_cast<uint16_t>(month);
      date->day = static_cast<uint16_t>(week);
      date->day_of_week = static_cast<uint16_t>(weekday);
    } else {
      if (*p == 'J') ++p;
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
      number();
      *julian = true;
    }
    if (*p == '/' && (++p, !clock(&time))) return false;
    if (time < 0) time = 0;
    if (time > 86399) time = 86399;
    date->hour = static_cast<uint16_t>(time / 3600);
    date->minute = static_cast<uint16_t>(time / 60 % 60);
    date->second = static_cast<uint16_t>(time % 60);
    return true;
  }
};

void widen_name(const std::string& name, uint16_t (&out)[32]) {
  size_t i = 0;
  for (; i < name.size() && i < 31; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[i] = 0;
}

// Parses a POSIX TZ rule into `info`; false when `text` is not one.
bool parse_rule(const char* text, TimeZoneInformation* info, bool* has_daylight) {
  *info = TimeZoneInformation{};
  *has_daylight = false;
  RuleParser r{text};
  std::string standard;
  long standard_offset = 0;
  if (!r.name(&standard) || !r.offset(&standard_offset)) return false;
  info->bias = static_cast<int32_t>(standard_offset / 60);
  widen_name(standard, info->standard_name);
  if (*r.p == '\0') return true;

  std::string daylight;
  if (!r.name(&daylight)) return false;
  long daylight_offset = standard_offset - 3600;
  if (*r.p != ',' && *r.p != '\0' && !r.offset(&daylight_offset)) return false;
  widen_name(daylight, info->daylight_name);
  info->daylight_bias = static_cast<int32_t>((daylight_offset - standard_offset) / 60);

  // Without transitions the C library's default: the current United States rules.
  const char* rules = *r.p == ',' ? r.p + 1 : "M3.2.0,M11.1.0";
  RuleParser t{rules};
  bool julian = false;
  if (!t.transition(&info->daylight_date, &julian) || *t.p++ != ',' ||
      !t.transition(&info->standard_date, &julian) || *t.p != '\0') {
    return false;
  }
  if (julian) {
    info->daylight_date = SystemTime{};
    info->standard_date = SystemTime{};
  }
  *has_daylight = !julian;
  return true;
}

// The rule at the end of a TZif file of version 2 or later: the text between its last two
// line feeds.
bool read_footer(const std::string& path, std::string* rule) {
  // Without blocking: a FIFO or a device named by TZ must not hold the caller; only a regular
  // file of a sane size is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < kMaxZoneFile) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = read(fd, &data[got], data.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
  }
  close(fd);
  if (data.size() < 46 || data.compare(0, 4, "TZif") != 0 || data[4] < '2' || data.back() != '\n') {
    return false;
  }
  const size_t start = data.rfind('\n', data.size() - 2);
  if (start == std::string::npos || start < 44) return false;
  rule->assign(data, start + 1, data.size() - start - 2);
  return true;
}

bool zone_rule(std::string* rule) {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return read_footer("/etc/localtime", rule);
  if (*tz == '\0') {
    *rule = "UTC0";
    return true;
  }
  if (*tz != ':') {
    TimeZoneInformation probe;
    bool daylight = false;
    if (parse_rule(tz, &probe, &daylight)) {
      *rule = tz;
      return true;
    }
  } else {
    ++tz;
  }
  if (*tz == '/') return read_footer(tz, rule);
  if (std::strstr(tz, "..") != nullptr) return false;
  return read_footer(std::string(kZoneinfoDir) + tz, rule);
}

// ---- Locale and formats ----------------------------------------------------------------------

// The LC_TIME locale of the user's environment (LC_ALL, LC_TIME, LANG), else "C".
locale_t time_locale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l
                                         : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

// UTF-8 to UTF-16 (bytes that are not UTF-8 are taken as Latin-1). Returns the code units
// without terminator.
std::u16string widen(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = s[i];
    unsigned cp = c;
    size_t len = 1;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, cp = c & 0x07;
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      cp = c;
      len = 1;
    }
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

// Copies `text` and its terminator out as Windows does: a size of 0 asks for the length.
int deliver(const std::u16string& text, uint16_t* out, int size) {
  const int need = static_cast<int>(text.size()) + 1;
  if (size == 0) return need;
  if (out == nullptr || size < need) {
    set_error(out == nullptr ? kErrorInvalidParameter : kErrorInsufficientBuffer);
    return 0;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(uint16_t));
  out[text.size()] = 0;
  return need;
}

bool valid_system_time(const SystemTime& t) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= kDays[t.month - 1] && t.hour < 24 && t.minute < 60 && t.second < 60;
}

int format_system_time(const char* format, const SystemTime* when, uint16_t* out, int size) {
  if (when == nullptr || !valid_system_time(*when) || size < 0) {
    set_error(kErrorInvalidParameter);
    return 0;
  }
  struct tm tm {};
  tm.tm_year = when->year - 1900;
  tm.tm_mon = when->month - 1;
  tm.tm_mday = when->day;
  tm.tm_hour = when->hour;
  tm.tm_min = when->minute;
  tm.tm_sec = when->second;
  tm.tm_wday = when->day_of_week % 7;
  char text[256];
  const size_t n = strftime_l(text, sizeof(text), format, &tm, time_locale());
  return deliver(widen(std::string(text, n)), out, size);
}

// The C locale writes dates in the United States' Windows forms.
bool c_locale() {
  const char* name = nl_langinfo_l(CODESET, time_locale());
  return std::strcmp(nl_langinfo_l(D_FMT, time_locale()), "%m/%d/%y") == 0 &&
         std::strcmp(name, "ANSI_X3.4-1968") == 0;
}

}  // namespace

// ---- Clock -------------------------------------------------------------------------------------

void GetSystemTime(SystemTime* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  gmtime_r(&ts.tv_sec, &tm);
  to_system_time(tm, static_cast<uint16_t>(ts.tv_nsec / 1000000), time);
}

void GetLocalTime(SystemTime* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  to_system_time(tm, static_cast<uint16_t>(ts.tv_nsec / 1000000), time);
}

// ---- Time zone ---------------------------------------------------------------------------------

uint32_t GetTimeZoneInformation(TimeZoneInformation* info) {
  std::string rule;
  TimeZoneInformation zone;
  bool daylight = false;
  if (info == nullptr || !zone_rule(&rule) || !parse_rule(rule.c_str(), &zone, &daylight)) {
    set_error(info == nullptr ? kErrorInvalidParameter : kErrorFileNotFound);
    return kTimeZoneIdInvalid;
  }
  *info = zone;
  if (!daylight) return kTimeZoneIdUnknown;
  const time_t now = ::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return tm.tm_isdst > 0 ? kTimeZoneIdDaylight : kTimeZoneIdStandard;
}

// ---- Date and time formats ----------------------------------------------------------------------

int GetDateFormatW(uint32_t /*locale*/, uint32_t flags, const SystemTime* date,
                   const uint16_t* format, uint16_t* out, int size) {
  if (format != nullptr || (flags & ~(kDateShortDate | kDateLongDate)) != 0 ||
      flags == (kDateShortDate | kDateLongDate)) {
    set_error(format != nullptr ? kErrorInvalidParameter : kErrorInvalidFlags);
    return 0;
  }
  const bool c = c_locale();
  const char* pattern = (flags & kDateLongDate) != 0
                            ? (c ? "%A, %B %-d, %Y" : "%A %-d %B %Y")
                            : (c ? "%-m/%-d/%Y" : nl_langinfo_l(D_FMT, time_locale()));
  return format_system_time(pattern, date, out, size);
}

int GetTimeFormatW(uint32_t /*locale*/, uint32_t flags, const SystemTime* time,
                   const uint16_t* format, uint16_t* out, int size) {
  if (format != nullptr || (flags & ~kTimeNoSeconds) != 0) {
    set_error(format != nullptr ? kErrorInvalidParameter : kErrorInvalidFlags);
    return 0;
  }
  const bool seconds = (flags & kTimeNoSeconds) == 0;
  std::string pattern;
  if (c_locale()) {
    pattern = seconds ? "%-I:%M:%S %p" : "%-I:%M %p";
  } else {
    pattern = nl_langinfo_l(T_FMT, time_locale());
    const size_t s = pattern.find("%S");
    if (!seconds && s != std::string::npos && s > 0) pattern.erase(s - 1, 3);
  }
  return format_system_time(pattern.c_str(), time, out, size);
}

}  // namespace orvex::platform::posix
