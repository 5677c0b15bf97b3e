// The units not yet seen.
#include "core/new_units.hpp"

namespace tavrin {

void NewUnits::add(const UnitPtr& unit) {
  if (unit) units_.insert(unit);
}

bool NewUnits::contains(const UnitPtr& unit) const {
  // owner_less compares control blocks, so a unit matches its own entry and never a later unit
  // made at the same address.
  return unit && units_.count(std::weak_ptr<TavrinUnit>(unit)) > 0;
}

bool NewUnits::seen(const std::vector<UnitPtr>& units) {
  bool any = false;
  for (const auto& u : units)
    if (u) any = units_.erase(std::weak_ptr<TavrinUnit>(u)) > 0 || any;
  return any;
}

std::size_t NewUnits::count_in(const std::vector<UnitPtr>& list) const {
  if (units_.empty()) return 0;
  std::size_t n = 0;
  for (const auto& u : list) n += contains(u);
  return n;
}

}  // namespace tavrin
