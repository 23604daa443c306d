#include "tests/support/call_override.h"
