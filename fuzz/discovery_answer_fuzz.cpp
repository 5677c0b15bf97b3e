// Fuzz target: VAvorezi discovery answers as they arrive on UDP port 4197. An answer is taken only
// when the datagram holds the marker and, with every marker removed, is a JSON object with the
// three members; what is passed on is each member as the device gave it, and always valid UTF-8
// (it ends up in the unit list and the state file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "discovery/vavorezi_discovery.hpp"
#include "vavorezi/codec.hpp"

namespace {

// Removes the marker by rebuilding the text with a plain search-and-erase, independently of the
// listener's own loop.
std::string without_markers(std::string text) {
  static constexpr std::string_view marker = "@disco ";
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(marker, from)) != std::string::npos; from = at)
    text.erase(at, marker.size());
  return text;
}

void expect_member(const nlohmann::ordered_json& doc, const char* key, const std::string& got) {
  const auto& v = doc.at(key);
  if (v.is_string() && v.get<std::string>() != got) std::abort();
  if (!tavrin::is_valid_utf8(got)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto device = tavrin::VAvoreziDiscovery::parse_answer(datagram);
  const bool marked = datagram.find("@disco ") != std::string_view::npos;
  if (!marked) {
    if (device) std::abort();  // our own request and stray traffic are never devices
    return 0;
  }
  const auto doc =
      nlohmann::ordered_json::parse(without_markers(std::string(datagram)), nullptr, false);
  const bool complete = !doc.is_discarded() && doc.is_object() && doc.contains("name") &&
                        doc.contains("mac") && doc.contains("ip");
  if (complete != device.has_value()) std::abort();
  if (!device) return 0;
  expect_member(doc, "name", device->hostname);
  expect_member(doc, "mac", device->mac_address);
  expect_member(doc, "ip", device->ip_address);
  return 0;
}
