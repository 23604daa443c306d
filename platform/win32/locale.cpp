// win32: locale information.
#include <windows.h>

#include "platform/win32/win32.h"

namespace orvex::platform::win32 {

// The locale id and the LOCALE_ item codes are forwarded unchanged, so our constants must equal
// the system's.
static_assert(kLocaleUserDefault == LOCALE_USER_DEFAULT && kLocaleSDate == LOCALE_SDATE &&
              kLocaleSTime == LOCALE_STIME && kLocaleS1159 == LOCALE_S1159 &&
              kLocaleS2359 == LOCALE_S2359 && kLocaleSDayName1 == LOCALE_SDAYNAME1 &&
              kLocaleSAbbrevDayName1 == LOCALE_SABBREVDAYNAME1 &&
              kLocaleSMonthName1 == LOCALE_SMONTHNAME1 &&
              kLocaleSAbbrevMonthName1 == LOCALE_SABBREVMONTHNAME1);

// The size argument counts wide chars. The result is the number written, terminator included, or 0
// on failure.
int GetLocaleInfoW(uint32_t locale, uint32_t item, uint16_t* data, int size) {
  return ::GetLocaleInfoW(locale, item, reinterpret_cast<LPWSTR>(data), size);
}

}  // namespace orvex::platform::win32
