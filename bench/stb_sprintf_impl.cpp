// stb_sprintf's implementation, compiled once for the formatting benchmark (not our code: its
// warnings are switched off in bench/CMakeLists.txt).
#if defined(ORVEX_BENCH_HAVE_STB)
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>
#endif
