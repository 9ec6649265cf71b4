#include "automation/server/start_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex {
namespace {

// Work given to a closed gate waits and then runs once, in arrival order, seeing how the gate
// was decided; work given later runs at once; a gate is decided only once.
TEST(StartGateTest, WorkWaitsForTheDecisionAndSeesIt) {
  for (const bool opens : {true, false}) {
    StartGate gate;
    std::vector<std::string> ran;
    const auto note = [&](std::string name) {
      return [&, name] { ran.push_back(name + (gate.failure() ? " refused" : " ran")); };
    };
    gate.WhenDecided(note("a"));
    gate.WhenDecided(note("b"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(gate.waiting(), 2u);
    if (opens) {
      gate.Open();
      gate.Fail("too late");
    } else {
      gate.Fail("no store");
      gate.Open();
    }
    gate.WhenDecided(note("c"));
    const std::string outcome = opens ? " ran" : " refused";
    EXPECT_EQ(ran, (std::vector<std::string>{"a" + outcome, "b" + outcome, "c" + outcome}));
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_EQ(gate.failure(), opens ? std::nullopt : std::optional<std::string>("no store"));
  }
}

}  // namespace
}  // namespace orvex
