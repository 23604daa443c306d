// win32: the clock, the time zone and the locale's date and time formats.
#include <windows.h>

#include <cstddef>

#include "platform/backend.h"
#include "platform/win32/win32.h"

namespace orvex::platform::win32 {

// Our records are the system's, field for field.
static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME));
// Checking each field's offset as well as the total size matters: two records of equal size whose
// fields sit in a different order would pass the size check, yet the system would write its month
// into our year slot, for example. With both checks, the casts below read exactly the bytes the
// system wrote.
static_assert(offsetof(SystemTime, year) == offsetof(SYSTEMTIME, wYear) &&
              offsetof(SystemTime, month) == offsetof(SYSTEMTIME, wMonth) &&
              offsetof(SystemTime, day_of_week) == offsetof(SYSTEMTIME, wDayOfWeek) &&
              offsetof(SystemTime, day) == offsetof(SYSTEMTIME, wDay) &&
              offsetof(SystemTime, hour) == offsetof(SYSTEMTIME, wHour) &&
              offsetof(SystemTime, minute) == offsetof(SYSTEMTIME, wMinute) &&
              offsetof(SystemTime, second) == offsetof(SYSTEMTIME, wSecond) &&
              offsetof(SystemTime, milliseconds) == offsetof(SYSTEMTIME, wMilliseconds));
// The zone record is pinned the same way, so GetTimeZoneInformation can fill our record in place.
static_assert(sizeof(TimeZoneInformation) == sizeof(TIME_ZONE_INFORMATION));
// The two zone names are wide-char arrays inside the record, which is why the width of WCHAR is
// checked just below.
static_assert(
    offsetof(TimeZoneInformation, bias) == offsetof(TIME_ZONE_INFORMATION, Bias) &&
    offsetof(TimeZoneInformation, standard_name) == offsetof(TIME_ZONE_INFORMATION, StandardName) &&
    offsetof(TimeZoneInformation, standard_date) == offsetof(TIME_ZONE_INFORMATION, StandardDate) &&
    offsetof(TimeZoneInformation, standard_bias) == offsetof(TIME_ZONE_INFORMATION, StandardBias) &&
    offsetof(TimeZoneInformation, daylight_name) == offsetof(TIME_ZONE_INFORMATION, DaylightName) &&
    offsetof(TimeZoneInformation, daylight_date) == offsetof(TIME_ZONE_INFORMATION, DaylightDate) &&
    offsetof(TimeZoneInformation, daylight_bias) == offsetof(TIME_ZONE_INFORMATION, DaylightBias));
// Our uint16_t buffers are handed to the formatting calls as WCHAR strings, so the two must be the
// same width.
static_assert(sizeof(WCHAR) == sizeof(uint16_t));
// GetTimeZoneInformation's result is returned unchanged, so callers that compare it with our
// constants need them to equal the system's.
static_assert(kTimeZoneIdUnknown == TIME_ZONE_ID_UNKNOWN &&
              kTimeZoneIdStandard == TIME_ZONE_ID_STANDARD &&
              kTimeZoneIdDaylight == TIME_ZONE_ID_DAYLIGHT &&
              kTimeZoneIdInvalid == TIME_ZONE_ID_INVALID);
// The format flags are passed straight through, and ERROR_INVALID_FLAGS is what GetLastError
// reports when the system rejects a combination of them.
static_assert(kDateShortDate == DATE_SHORTDATE && kDateLongDate == DATE_LONGDATE &&
              kTimeNoSeconds == TIME_NOSECONDS && kErrorInvalidFlags == ERROR_INVALID_FLAGS);

// Fills the caller's record with the current UTC time.
void GetSystemTime(SystemTime* time) {
  ::GetSystemTime(reinterpret_cast<SYSTEMTIME*>(time));
}
// Fills the caller's record with the current local time, which is UTC adjusted by the zone and
// daylight bias.
void GetLocalTime(SystemTime* time) {
  ::GetLocalTime(reinterpret_cast<SYSTEMTIME*>(time));
}
uint32_t GetTimeZoneInformation(TimeZoneInformation* info) {
  // The result is one of the zone ids checked above, or TIME_ZONE_ID_INVALID on failure.
  return ::GetTimeZoneInformation(reinterpret_cast<TIME_ZONE_INFORMATION*>(info));
}
// The size argument counts wide chars, not bytes.
int GetDateFormatW(uint32_t locale, uint32_t flags, const SystemTime* date, const uint16_t* format,
                   uint16_t* out, int size) {
  // When size is 0, the system writes nothing and returns the length needed, counted in wide chars
  // with the terminator included. When the call fails, it returns 0.
  return ::GetDateFormatW(locale, flags, reinterpret_cast<const SYSTEMTIME*>(date),
                          reinterpret_cast<const WCHAR*>(format), reinterpret_cast<WCHAR*>(out),
                          size);
}
// Takes the same buffer sizes and gives the same results as GetDateFormatW, but formats the time
// part of the record.
int GetTimeFormatW(uint32_t locale, uint32_t flags, const SystemTime* time, const uint16_t* format,
                   uint16_t* out, int size) {
  return ::GetTimeFormatW(locale, flags, reinterpret_cast<const SYSTEMTIME*>(time),
                          reinterpret_cast<const WCHAR*>(format), reinterpret_cast<WCHAR*>(out),
                          size);
}

}  // namespace orvex::platform::win32
