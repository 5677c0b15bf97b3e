// New units: new until selected or all marked seen; the count covers only units in the list.
#include <gtest/gtest.h>

#include "core/new_units.hpp"

namespace tavrin {
namespace {

TEST(NewUnits, NewUntilSeenAndCountedOnlyWhileInTheList) {
  NewUnits fresh;
  auto a = make_unit(), b = make_unit(), c = make_unit(), old = make_unit();
  for (const auto& u : {a, b, c}) fresh.add(u);
  std::vector<UnitPtr> list = {old, a, b, c};
  EXPECT_EQ(fresh.count_in(list), 3u);
  EXPECT_FALSE(fresh.contains(old));

  EXPECT_TRUE(fresh.seen({a, old}));
  EXPECT_FALSE(fresh.seen({a, old}));  // nothing new among them any more
  EXPECT_FALSE(fresh.contains(a));
  EXPECT_TRUE(fresh.contains(b));

  list = {old, a, c};  // b deleted
  EXPECT_EQ(fresh.count_in(list), 1u);

  fresh.clear();
  EXPECT_EQ(fresh.count_in(list), 0u);
  EXPECT_FALSE(fresh.contains(c));
}

}  // namespace
}  // namespace tavrin
