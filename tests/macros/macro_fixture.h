// Shared by the macro tests: degrees to radians as the set-up converts them,
// and a fixture that starts and ends every test from a run start.
#pragma once

#include <gtest/gtest.h>

#include "framework/mem.h"
#include "framework/run_reset.h"

namespace macrotest {

constexpr double kPiSpec = 3.141592653589793;

// Degrees x pi / 180, in that order.
inline double rad(double degrees) { return degrees * kPiSpec / 180.0; }

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { runResetAll(); }
  void TearDown() override {
    memTestFailAfter(-1);
    runResetAll();
  }
};

}  // namespace macrotest
