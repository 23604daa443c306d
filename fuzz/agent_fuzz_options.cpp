// Sanitizer defaults for the fuzz targets that run the agent link (ASAN_OPTIONS still overrides
// them). A run allocates and frees a few hundred kilobytes; with the default 256 MiB quarantine
// every allocation lands on memory last touched thousands of runs ago, and with periodic release
// to the system on memory that faults in anew, which together took most of a run's time. A
// 64 MiB quarantine still keeps everything freed in the last hundreds of runs poisoned, so a use
// after free within a run, or into the next ones, is reported as before.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=64:allocator_release_to_os_interval_ms=-1";
}
