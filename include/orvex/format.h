/* ORVEX64 text formatting: bounded formatted output and date and time formatting.
 *
 * Every function writes into the caller's buffer and never past its end: with a buffer of
 * `size` bytes at most size - 1 bytes are written, followed by a zero byte; with a null buffer
 * nothing is written and the return is the length the whole output would have. Output is UTF-8.
 */
#ifndef ORVEX_FORMAT_H
#define ORVEX_FORMAT_H

#include "orvex.h"

#ifdef __cplusplus
extern "C" {
#endif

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
