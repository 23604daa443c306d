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

#ifdef __cplusplus
}
#endif

#endif
