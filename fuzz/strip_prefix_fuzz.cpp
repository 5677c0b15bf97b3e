// Fuzzes the removal of the address prefix from device replies against an independent
// regular-expression reading of the prefix form.
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "vavorezi/vavorezi_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = tavrin::strip_address_prefix(in);
  // The result is always the input or a tail of it.
  if (out.size() > in.size() || in.compare(in.size() - out.size(), out.size(), out) != 0)
    std::abort();
  if (in.size() > 4096) return 0;  // keep the reference check cheap
  static const std::regex prefix(R"(\[[^\]]*\]\[[^\]]*\] )");
  std::smatch m;
  bool has_prefix = std::regex_search(in, m, prefix, std::regex_constants::match_continuous);
  std::size_t expected_cut = has_prefix ? static_cast<std::size_t>(m.length(0)) : 0;
  if (in.size() - out.size() != expected_cut) std::abort();
  return 0;
}
