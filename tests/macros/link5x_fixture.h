// Shared by the five-axis link tests: a part model made of axis-aligned STL
// boxes with a ball of radius 5, the tool assembly set up on it (the tool
// alone against the part, or holder and head from the dimensions), path
// settings with the fixture's dimensions, and a position test that counts
// every assembly test.
#pragma once

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/run_reset.h"
#include "macros/link5x_search.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace link5xtest {

constexpr double kR = 5.0;  // tool radius
constexpr double kS = 5.0;  // safety distance

inline Vec3 unitAxis(double tiltDeg, double azimuthDeg) {
  const double t = tiltDeg * 3.141592653589793 / 180.0, c = azimuthDeg * 3.141592653589793 / 180.0;
  return Vec3{std::sin(t) * std::cos(c), std::sin(t) * std::sin(c), std::cos(t)};
}

// Assembly tests counted through the position-test seam.
inline std::atomic<long>& testCount() {
  static std::atomic<long> count{0};
  return count;
}
inline int32_t countingTest(const Vec3& point, const Vec3& axis, Vec3* hit) {
  testCount().fetch_add(1);
  return hit ? toolAsmCollidesGetHit(point, axis, hit) : toolAsmCollides(point, axis, nullptr);
}

class BoxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen assembly slots
    settings = pathSettingsInitial();
    settings.safetyDistance = kS;
    settings.holderDims = testsupport::ballToolDims();
    testCount().store(0);
    link5xSetPositionTest(countingTest);
    // Every contact counts, as during a link move: the ball (its reference
    // point at its centre) clears a face R away.
    surfCheckSetAnyContact(1);
    surfCheckTriSetAnyContact(1);
  }
  void TearDown() override {
    toolAsmFree();
    if (loaded) surfModelFreeGeometry(&part);
    runResetAll();
    omp_set_num_threads(threadsWere);
  }
  // The boxes' faces as the part: an element model, or with
  // kSurfKindTriangles a triangle model.
  void loadBoxes(const std::vector<asmref::Box>& boxes, int32_t kind = kSurfKindElements) {
    std::vector<testsupport::RefTriangle> tris;
    for (const asmref::Box& b : boxes)
      for (const auto& t : asmref::boxTriangles(b)) tris.push_back(t);
    loadTriangles(tris, kind);
  }
  void loadTriangles(const std::vector<testsupport::RefTriangle>& tris, int32_t kind = kSurfKindElements) {
    if (loaded) surfModelFreeGeometry(&part);  // a scene loaded before
    surfModelInit(&part, kind);
    part.tool = &tool;
    const std::string file = dir.write("part.stl", testsupport::stlAscii(tris));
    ASSERT_EQ(surfModelLoad(&part, file.c_str()), 0);
    ASSERT_EQ(part.kind, kind);
    ASSERT_EQ(surfModelBuildGrids(&part), 1);
    loaded = true;
  }
  // The tool alone against the part.
  void partOnly(const std::vector<asmref::Box>& boxes) {
    loadBoxes(boxes);
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
  }
  // Holder and head from the dimensions against the part's mesh (no tool).
  void holderSetup(const std::vector<asmref::Box>& boxes) {
    loadBoxes(boxes);
    ASSERT_EQ(toolAsmSetupTool(&part, &settings.holderDims, 0.001, 0.0), 1);
  }
  long tests() const { return testCount().load(); }
  void resetCount() { testCount().store(0); }

  testsupport::TempDir dir;
  ToolShape tool{kToolBall, kR, kR, 0, 0, 10, 0, 0, 0};
  SurfaceModel part{};
  PathSettings settings{};
  bool loaded = false;
  int threadsWere = 1;
};

// Holder and head of the fixture's dimensions over the tip (the tool set-up
// tests them alone).
inline const std::vector<asmref::OutlineSeg>& holderHeadOutline() {
  static const std::vector<asmref::OutlineSeg> outline = {{0, 50, 15, 50},   {15, 50, 20, 70},   {20, 70, 20, 100},
                                                          {0, 100, 40, 100}, {40, 100, 60, 150}, {60, 150, 60, 200}};
  return outline;
}
// Does the vertical holder and head with its tip at p meet the box?
inline bool outlineHits(const Vec3& p, const asmref::Box& b) {
  const double q[3] = {p.x, p.y, p.z};
  return asmref::outlineHitsBoxVertical(holderHeadOutline(), q, b);
}

// The box [-20, 20] x [-20, 20] x [-10, 0]: its top at z = 0.
inline asmref::Box centreBox() { return asmref::Box{{-20, -20, -10}, {20, 20, 0}}; }

}  // namespace link5xtest
