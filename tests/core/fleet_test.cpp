#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirl/core/fleet.hpp"

namespace {

std::vector<double> datesOf(const mirl::Fleet& fleet, std::size_t d) {
  const auto dates = fleet.datesOf(d);
  return {dates.begin(), dates.end()};
}

// A copy is a builder of its own: what one is given after the copy, the other never sees, and
// each groups its own devices.
TEST(FleetBuilder, CopiesBuildApartFromTheBuilderTheyCameFrom) {
  mirl::FleetBuilder first;
  first.append("a", 1.0, 50.0);
  mirl::FleetBuilder second = first;
  first.append("b", 2.0, 60.0);
  second.append("c", 3.0, 70.0);
  second.append("a", 4.0, 40.0);
  mirl::FleetBuilder third;
  third = second;
  third.append("d", 5.0, 30.0);

  const mirl::Fleet one = first.build();
  const mirl::Fleet two = second.build();
  const mirl::Fleet three = third.build();
  EXPECT_EQ(one.deviceNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(datesOf(one, 0), (std::vector<double>{1.0}));
  EXPECT_EQ(two.deviceNames(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(datesOf(two, 0), (std::vector<double>{1.0, 4.0}));
  EXPECT_EQ(three.deviceNames(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(three.eventCount(), 4U);

  // A built builder starts again, and so does a copy of it.
  first.append("z", 9.0, 10.0);
  mirl::FleetBuilder again = first;
  again.append("z", 10.0, 11.0);
  EXPECT_EQ(again.build().deviceNames(), (std::vector<std::string>{"z"}));
  EXPECT_EQ(first.build().eventCount(), 1U);
}

}  // namespace
