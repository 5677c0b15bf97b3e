// GTK and its helpers keep allocations alive until the process ends; leak reports from them are
// noise in GUI tests, so leak detection is off here (it stays on for the engine tests).
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
