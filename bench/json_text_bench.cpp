// Single-line JSON writer speed: our ", " / ": " form against nlohmann's own compact dump
// (which has no blanks, so it is the reference for "as fast as the library").
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"

using ordered_json = nlohmann::ordered_json;
using Ns = std::chrono::duration<double, std::nano>;

namespace {

// Returns the mean time of `n` calls, loop overhead included. Adding each result's size into
// `sink` and testing it keeps the calls from being optimised away.
template <class F>
double ns_per_call(int n, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  std::size_t sink = 0;
  for (int i = 0; i < n; ++i) sink += f().size();
  double ns = Ns(std::chrono::steady_clock::now() - t0).count() / n;
  if (sink == 42) std::puts("");  // keep the work observable
  return ns;
}

void compare(const char* label, const ordered_json& j, int n) {
  double ours = ns_per_call(n, [&] { return tavrin::dump_compact(j); });
  double lib =
      ns_per_call(n, [&] { return j.dump(-1, ' ', true, ordered_json::error_handler_t::replace); });
  // A ratio above 1 means `dump_compact` is slower.
  std::printf("%-34s dump_compact %9.0f ns   nlohmann dump %9.0f ns   ratio %.2f\n", label, ours,
              lib, ours / lib);
}

}  // namespace

int main() {
  ordered_json get = {{"format", "string"}, {"path", "/configuration/device/serialnumber"}};
  ordered_json batch = ordered_json::array();
  for (int i = 0; i < 50; ++i)
    batch.push_back(
        {{"format", "string"}, {"path", "/configuration/section/param" + std::to_string(i)}});
  // 262144 bytes encode to 349525.3 Base64 characters, which padding rounds up to 349528.
  ordered_json block = {{"blockno", 17}, {"data", std::string(349528, 'A')}};  // 256 KB Base64
  ordered_json text = {{"path", "/configuration/device/name"},
                       {"value", "Salle de conf\xC3\xA9rence \xE2\x80\x93 \xE5\xA4\xA7"}};
  // The iteration counts shrink as inputs grow, keeping each measurement's run time comparable.
  compare("get request (1 parameter)", get, 200000);
  compare("get request (50 parameters)", batch, 20000);
  compare("set with non-ASCII value", text, 200000);
  compare("putfile block (256 KB of Base64)", block, 300);
  return 0;
}
