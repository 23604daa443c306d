/* A C host for the load benchmark: loads one shared library with dlopen, calls its
 * Orvex_LibVersion (so the loader has resolved and run everything a first call needs) and
 * prints what that cost: "<nanoseconds> <resident KiB before> <resident KiB after>".
 * Without an argument it loads nothing, which gives the floor. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static long resident_kib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  if (!f) return -1;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmRSS:", 6) == 0) {
      sscanf(line + 6, "%ld", &kib);
      break;
    }
  }
  fclose(f);
  return kib;
}

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
  resident_kib(); /* the first call sets up stdio and the heap: not part of the load */
  long before = resident_kib();
  long long start = now_ns();
  if (argc > 1) {
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      fprintf(stderr, "load_host: %s\n", dlerror());
      return 1;
    }
    int32_t (*lib_version)(void) = (int32_t(*)(void))dlsym(lib, "Orvex_LibVersion");
    if (!lib_version || lib_version() != 2) {
      fprintf(stderr, "load_host: Orvex_LibVersion missing or wrong in %s\n", argv[1]);
      return 1;
    }
  }
  long long elapsed = now_ns() - start;
  printf("%lld %ld %ld\n", elapsed, before, resident_kib());
  return 0;
}
