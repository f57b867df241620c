// Shared by the macro tests: degrees to radians as the set-up converts them,
// and a fixture that starts and ends every test from a run start.
#pragma once

#include <gtest/gtest.h>

#include "framework/mem.h"
#include "framework/run_reset.h"
#include "macros/macro_def.h"

namespace macrotest {

constexpr double kPiForDegrees = 3.141592653589793;

// Degrees x pi / 180, in that order.
inline double rad(double degrees) { return degrees * kPiForDegrees / 180.0; }

// The initial definition with `shape` for both types and both radii r.
inline MacroDef shapeDef(int shape, double r) {
  MacroDef d = macroDefInitial();
  d.approachShape = static_cast<int16_t>(shape);
  d.retractShape = static_cast<int16_t>(shape);
  d.approachRadius = r;
  d.retractRadius = r;
  return d;
}

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { runResetAll(); }
  void TearDown() override {
    memTestFailAfter(-1);
    runResetAll();
  }
};

}  // namespace macrotest
