/* ORVEX64 bounded formatted output.
 *
 * printf-style formatting into a caller's buffer that is never overrun, with conversions for
 * binary data (hex dumps, base64, UUIDs, four-character codes), counted and UTF-16 texts,
 * library objects, per-directive escaping (URL, XML, CDATA, quoted and C string literals) and
 * locale-aware numbers. docs/format.md describes every directive.
 *
 * Arguments: each variadic argument is one 8-byte slot; pass 32-bit numbers as int or unsigned,
 * 64-bit ones with the "ll" (or "I64", or "t") size, pointers as pointers and floating point as
 * double.
 *
 * Date and time: calendar fields of a time value and strftime-like formatting of them.
 */
#ifndef ORVEX_FORMAT_H
#define ORVEX_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

#include "orvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the formatted text into buffer: at most size - 1 bytes followed by a zero byte, never
 * cut inside a UTF-8 character or an escape. Returns the number of bytes written before the zero
 * byte. With a null buffer nothing is written and the return is the length of the whole output,
 * without bound (measure mode). With size 0 nothing is written and the return is 0. Counts above
 * 2147483647 are reported as 2147483647. */
ORVEX_API int32_t format_into(char* buffer, uint32_t size, const char* format, ...);

/* format_into with an argument list. */
ORVEX_API int32_t vformat_into(char* buffer, uint32_t size, const char* format, va_list args);

/* The mode with which "%O" asks an object's convert operation for its ready text: the operation
 * returns a pointer to the text (or 0) and stores the text's length in bytes in the uint32_t
 * that `target` points to. */
#define ORVEX_CONVERT_POINTER 0x72746E70u /* "pntr" in memory order on a little-endian host */

/* ---- Date and time ------------------------------------------------------------------------
 *
 * A time value counts seconds since 1970-01-01 00:00:00 (unsigned 32 bits: up to
 * 2106-02-07 06:28:15). docs/format.md lists every directive of format_time. */

/* Calendar fields: seven unsigned 16-bit values, 14 bytes, no padding. */
typedef struct TimeFields {
  uint16_t year;        /* full year, such as 2026 */
  uint16_t month;       /* 1 to 12 */
  uint16_t day;         /* day of the month, 1 to 31 */
  uint16_t hour;        /* 0 to 23 */
  uint16_t minute;      /* 0 to 59 */
  uint16_t second;      /* 0 to 59 */
  uint16_t day_of_week; /* 0 = Sunday to 6 = Saturday */
} TimeFields;

/* The calendar fields of a time value. A null `out` is not written. */
ORVEX_API void time_to_fields(uint32_t value, TimeFields* out);

/* The time value of calendar fields (the day of week is not read). A year below 70 means
 * 2000 + year, a year from 70 to 1899 means 1900 + year. 0xFFFFFFFF for a null pointer, a month
 * outside 1 to 12, a year outside 1900 to 2099 and any date before 1970-01-01 00:00:00. Days,
 * hours, minutes and seconds beyond their range carry into the next unit. */
ORVEX_API uint32_t fields_to_time(const TimeFields* in);

/* Prints calendar fields after a strftime-like format: `introducer` (0 for '%') followed by a
 * conversion character is a directive, everything else is copied. `format_length` counts the
 * format's bytes, or is -1 for a zero-terminated format; the format also ends at a zero byte.
 * Returns the number of bytes written, or with a null `out` the number that would be written.
 * A null format or null fields print nothing. */
ORVEX_API int32_t format_time(char* out, uint32_t size, const char* format, int32_t format_length,
                              const TimeFields* in, char introducer);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_FORMAT_H */
