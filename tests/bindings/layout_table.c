/* Prints the sizes and field offsets of the records the language bindings declare, as the C
 * compiler lays them out from the public headers: "Record size N" and "Record.field N" lines.
 * The bindings' tests compare their own declarations with this table. */
#include <stddef.h>
#include <stdio.h>

#include "orvex/format.h"
#include "orvex/orvex.h"

#define SIZE(type) printf("%s size %zu\n", #type, sizeof(type))
#define FIELD(type, field) printf("%s.%s %zu\n", #type, #field, offsetof(type, field))

int main(void) {
  SIZE(OrvexPollRecord);
  FIELD(OrvexPollRecord, size);
  FIELD(OrvexPollRecord, state);
  FIELD(OrvexPollRecord, status);
  FIELD(OrvexPollRecord, derr);
  FIELD(OrvexPollRecord, time);
  FIELD(OrvexPollRecord, gmto);
  FIELD(OrvexPollRecord, free);
  FIELD(OrvexPollRecord, vers);
  FIELD(OrvexPollRecord, name_length);
  FIELD(OrvexPollRecord, name);
  FIELD(OrvexPollRecord, keys);
  FIELD(OrvexPollRecord, spare);
  FIELD(OrvexPollRecord, maxu);
  FIELD(OrvexPollRecord, curu);
  FIELD(OrvexPollRecord, full);

  SIZE(TimeFields);
  FIELD(TimeFields, year);
  FIELD(TimeFields, month);
  FIELD(TimeFields, day);
  FIELD(TimeFields, hour);
  FIELD(TimeFields, minute);
  FIELD(TimeFields, second);
  FIELD(TimeFields, day_of_week);
  return 0;
}
