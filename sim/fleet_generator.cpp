// Copies of template devices for large fleets.
#include "fleet_generator.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <asio/ip/address_v4.hpp>

namespace tavrin::sim {
namespace {

namespace fs = std::filesystem;

// Letters and digits count as word characters; dots, colons, dashes and spaces do not. So "host-1"
// is a whole word inside "host-1.local", but not inside "host-10".
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Replaces every occurrence of `from` that stands as a whole word (no letter or digit right
// before or after it), so "10.0.0.1" does not touch "10.0.0.11".
std::string replace_words(const std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` would match at every position. Template fields that are absent, such as a
  // device with no "ip", reach here as empty strings and leave the text as it is.
  if (from.empty() || from == to) return text;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    const std::size_t end = hit + from.size();
    const bool whole =
        (hit == 0 || !word_char(text[hit - 1])) && (end == text.size() || !word_char(text[end]));
    out.append(text, pos, hit - pos);
    out += whole ? to : from;
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// One old-to-new substitution. rename_texts applies a list of them in order, each one to the
// result of the one before.
struct Rename {
  std::string from;
  std::string to;
};

// Walks the JSON tree depth first and rewrites every string value. Iterating an object visits only
// its values, so object keys stay as they are. Numbers, booleans and null are untouched.
void rename_texts(Json& node, const std::vector<Rename>& renames) {
  if (node.is_string()) {
    std::string text = node.get<std::string>();
    for (const auto& r : renames) text = replace_words(text, r.from, r.to);
    node = text;
  } else if (node.is_structured()) {
    for (auto& child : node) rename_texts(child, renames);
  }
}

// Drops a trailing "-digits" suffix: "hall-amp-3" gives "hall-amp". "amp", "-3", "amp-" and
// "amp-3b" come back unchanged.
std::string stem_of(const std::string& hostname) {
  const std::size_t dash = hostname.rfind('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == hostname.size()) return hostname;
  for (std::size_t i = dash + 1; i < hostname.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(hostname[i]))) return hostname;
  return hostname.substr(0, dash);
}

// The low three bytes count up from 0x800000: index 0 gives "…:80:00:00" and index 5 gives
// "…:80:00:05". Only a 17-character template MAC lends its first eight characters; any other
// length, including a missing MAC, gets 02:00:00.
std::string mac_for(const std::string& template_mac, int index) {
  // The template's first three bytes (its maker), or a locally administered prefix.
  std::string prefix = "02:00:00";
  if (template_mac.size() == 17) prefix = template_mac.substr(0, 8);
  const std::uint32_t n = 0x800000u + static_cast<std::uint32_t>(index);
  char tail[16];
  std::snprintf(tail, sizeof tail, ":%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
  return prefix + tail;
}

// A missing key and a non-string value both read as the empty string, which callers treat as "not
// given".
std::string text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Rewrites only a relative path that exists under the template's folder. Absolute paths, and
// relative paths not found there, are left for the fleet loader's own lookup. A failing existence
// check counts as "not found".
void make_descriptor_absolute(Json& obj, const fs::path& template_dir) {
  auto it = obj.find("descriptor");
  if (it == obj.end() || !it->is_string()) return;
  const fs::path path = it->get<std::string>();
  std::error_code ec;
  if (path.is_relative() && fs::exists(template_dir / path, ec))
    *it = fs::absolute(template_dir / path).lexically_normal().string();
}

}  // namespace

Json generate_fleet(const Json& fleet_template, const FleetGeneration& how,
                    const fs::path& template_dir) {
  // Every check runs before any output is built, so a bad template throws without producing a
  // partial fleet.
  if (how.count < 1) throw FleetError("generate-fleet: the count must be at least 1");
  auto devices = fleet_template.find("devices");
  if (!fleet_template.is_object() || devices == fleet_template.end() || !devices->is_array() ||
      devices->empty())
    throw FleetError("generate-fleet: the template needs a non-empty \"devices\" array");
  for (const auto& d : *devices)
    if (!d.is_object() || text_member(d, "hostname").empty())
      throw FleetError("generate-fleet: every template device needs a \"hostname\"");

  // The start address is --first-ip, else the first template device's bind, else loopback.
  // make_address_v4 rejects anything that is not dotted IPv4, including an IPv6 bind.
  std::string first = how.first_ip;
  if (first.empty()) first = text_member(devices->front(), "bind");
  if (first.empty()) first = "127.0.0.1";
  std::uint32_t address = 0;
  try {
    address = asio::ip::make_address_v4(first).to_uint();
  } catch (const std::exception&) {
    throw FleetError("generate-fleet: " + first + " is not an IPv4 address");
  }

  // Every top-level key except "devices" is carried over unchanged, in the template's order, since
  // ordered_json keeps insertion order.
  Json out = Json::object();
  for (const auto& [key, value] : fleet_template.items())
    if (key != "devices") out[key] = value;
  Json generated = Json::array();
  for (int n = 0; n < how.count; ++n) {
    // Network and broadcast addresses of a /24 are left out: no device has them.
    while ((address & 0xffu) == 0 || (address & 0xffu) == 0xffu) ++address;
    if (address == 0) throw FleetError("generate-fleet: ran out of addresses");
    // Copies cycle through the templates: with three template devices and count 7, the copies use
    // templates 0, 1, 2, 0, 1, 2, 0.
    const Json& model = (*devices)[static_cast<std::size_t>(n) % devices->size()];
    const std::string old_host = text_member(model, "hostname");
    const std::string old_bind = text_member(model, "bind");
    const std::string old_ip = text_member(model, "ip");
    const std::string old_mac = text_member(model, "mac");
    // Numbers run across the whole fleet, not per template. With templates "amp-1" and "hub", the
    // copies are "amp-1", "hub-2", "amp-3".
    const std::string host = stem_of(old_host) + "-" + std::to_string(n + 1);
    const std::string ip = asio::ip::address_v4(address).to_string();
    const std::string mac = mac_for(old_mac, n);
    ++address;

    Json device = model;
    // Without "ip" the copy reports its bind address. Occurrences of the old "ip" inside other
    // texts are still renamed to the new address.
    device.erase("ip");
    // Renaming covers the whole copy before the three keys below are assigned, so those keys get
    // the new values even when the template left them out.
    rename_texts(device, {{old_host, host}, {old_bind, ip}, {old_ip, ip}, {old_mac, mac}});
    device["hostname"] = host;
    device["bind"] = ip;
    device["mac"] = mac;
    // A string guid gets the copy's number, e.g. "abc" becomes "abc-3" for the third copy. A
    // missing or non-string guid is left alone.
    if (auto guid = device.find("guid"); guid != device.end() && guid->is_string())
      *guid = guid->get<std::string>() + "-" + std::to_string(n + 1);
    // Descriptor paths of the device and of each object in its sub_devices array are resolved
    // against the template's folder.
    make_descriptor_absolute(device, template_dir);
    if (auto subs = device.find("sub_devices"); subs != device.end() && subs->is_array())
      for (auto& sub : *subs)
        if (sub.is_object()) make_descriptor_absolute(sub, template_dir);
    generated.push_back(std::move(device));
  }
  out["devices"] = std::move(generated);
  return out;
}

}  // namespace tavrin::sim
