// The units that arrived since Tavrin started and that the user has not looked at yet: the list
// draws them in bold and the status bar counts them. A unit stops being new when it is selected
// or when the user marks all as seen; a deleted unit is no longer counted.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "core/unit.hpp"

namespace tavrin {

class NewUnits {
 public:
  void add(const UnitPtr& unit);
  bool contains(const UnitPtr& unit) const;
  // The units seen: true when any of them was new.
  bool seen(const std::vector<UnitPtr>& units);
  void clear() { units_.clear(); }
  // How many of list are new (units deleted meanwhile are not in the list, so not counted).
  std::size_t count_in(const std::vector<UnitPtr>& list) const;

 private:
  // Weak: the list owns units; a deleted unit's entry must not keep it, nor be mistaken for a
  // later unit made at the same address.
  std::set<std::weak_ptr<TavrinUnit>, std::owner_less<std::weak_ptr<TavrinUnit>>> units_;
};

}  // namespace tavrin
