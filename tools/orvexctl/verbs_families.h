// The verbs of the poll, time, audit, preference, host information, server page and launch
// families (verbs_families.cpp); each is one row of the verb table.
#pragma once

#include <cstdint>

#include "tools/orvexctl/cli.h"

namespace orvexctl {

int32_t verb_poll(Context& c);
int32_t verb_time(Context& c);
int32_t verb_audit(Context& c);
int32_t verb_prefs(Context& c);
int32_t verb_hostinfo(Context& c);
int32_t verb_serverpage(Context& c);
int32_t verb_launch(Context& c);
int32_t verb_quit(Context& c);

}  // namespace orvexctl
