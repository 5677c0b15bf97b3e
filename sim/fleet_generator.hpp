// Large fleets made from a few example devices: every device of a template fleet is copied in
// turn onto consecutive addresses, each copy with a host name, address and MAC address of its
// own, until the fleet has the number of devices asked for.
#pragma once

#include <filesystem>
#include <string>

#include "fleet_config.hpp"

namespace tavrin::sim {

struct FleetGeneration {
  int count = 0;
  // Address of the first device; empty: the bind address of the template's first device.
  // Addresses ending in .0 or .255 are skipped.
  std::string first_ip;
};

// The template fleet with its devices replaced by `count` copies of them, in the template's
// order, round and round. A copy of a device "name-3" (a trailing "-number" is dropped) is
// "name-<n>", n counting all copies from 1; its MAC address keeps the template's first three
// bytes and numbers the last three from 80:00:00 up. Every text in the copy that names the
// template device's host name, address or MAC address as a whole word (its Telnet replies and
// variables, its parameter values) names the copy's instead. Top-level keys are kept.
// Relative descriptor paths that exist beside `template_dir` become absolute, so the output
// can be written anywhere. Throws FleetError.
Json generate_fleet(const Json& fleet_template, const FleetGeneration& how,
                    const std::filesystem::path& template_dir);

}  // namespace tavrin::sim
