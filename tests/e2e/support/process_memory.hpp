// This process's memory, for tests and benchmarks that check what a hostile peer can make us
// hold: the resident size as the system counts it (Linux /proc) now and at its peak, a reset of
// the peak so one case can be measured after another, and the heap in use. Under
// AddressSanitizer freed blocks wait in a quarantine of a few hundred MB and still count as
// resident, so tests judge the heap in use, which leaves them out.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

#include <algorithm>
#include <atomic>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not installed everywhere).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace tavrin::test {

namespace detail {
inline std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size()));
  return 0;
}
}  // namespace detail

// Resident memory in bytes (0 where the system does not say).
inline std::size_t rss_bytes() {
  return detail::status_kib("VmRSS") * 1024;
}

// The highest resident memory since start or since the last reset_peak_rss(), in bytes.
inline std::size_t peak_rss_bytes() {
  return detail::status_kib("VmHWM") * 1024;
}

// Starts a new peak from the current resident size; false where the system refuses.
inline bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Bytes of heap allocated and not yet freed.
inline std::size_t heap_in_use_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
namespace detail {
inline std::atomic<long long> heap_live{0};
inline std::atomic<long long> heap_peak{0};
inline void on_malloc(const volatile void*, std::size_t size) {
  const long long now = heap_live += static_cast<long long>(size);
  long long peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}
inline void on_free(const volatile void* p) {
  if (p) heap_live -= static_cast<long long>(__sanitizer_get_allocated_size(p));
}
// Once per process: every instantiation of heap_peak_growth shares the one pair of hooks.
inline bool install_heap_hooks() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
  return installed;
}
}  // namespace detail
#endif

// The highest heap in use while body ran, above what was in use when it started: a block that
// lives only while it is copied into a larger one counts too. nullopt where the heap cannot be
// watched (only sanitizer builds can).
template <class F>
std::optional<std::size_t> heap_peak_growth(F&& body) {
#if defined(__SANITIZE_ADDRESS__)
  if (!detail::install_heap_hooks()) {
    body();
    return std::nullopt;
  }
  const long long start = detail::heap_live.load();
  detail::heap_peak = start;
  body();
  return static_cast<std::size_t>(std::max(0LL, detail::heap_peak.load() - start));
#else
  body();
  return std::nullopt;
#endif
}

}  // namespace tavrin::test
