// A quick reader for the flat JSON objects that carry upload blocks, where the general parser
// spends most of the simulator's time building a long text one character at a time.
#pragma once

#include <optional>
#include <string_view>

#include "fleet_config.hpp"

namespace tavrin::sim {

// The object `text` holds when it is an object with distinct keys whose values are numbers,
// true, false, null or texts of printable ASCII without escapes. nullopt for anything else,
// well-formed or not: the caller then asks the general parser, so both accept and refuse
// exactly the same input.
std::optional<Json> parse_flat_object(std::string_view text);

}  // namespace tavrin::sim
