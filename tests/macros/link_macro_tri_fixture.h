// Shared by the triangle-model generator tests: the generator on STL box
// parts loaded as triangle models (kind 3) under the ball of the five-axis
// link fixture, its writes captured through the link output hooks, the
// records of the messages, marks and auxiliary points tapped.
#pragma once

#include "macros/link_macro_tri.h"

#include "collision/tool_asm.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "geometry/axis.h"
#include "geometry/curve_link.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_gen_fixture.h"
#include "macros/link_macro_angle.h"
#include "macros/link_output.h"
#include "macros/macro_path.h"
#include "support/capsule_lift.h"
#include "surface/surf_path.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tritest {

using asmref::Box;
using link5xtest::centreBox;
using link5xtest::kR;

using namespace linkgentest;  // the capture, the ridge scene, hand-made macros

inline Written F(double x, double y, double z) { return {{x, y, z}, {0, 0, 1}, 1}; }
inline Written R(double x, double y, double z) { return {{x, y, z}, {0, 0, 1}, 0}; }

class TriGenerator : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, captureBegin, captureEnd);
    linkSetAxisHook(captureAxis);
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
    settings.maxStep = 1000;
    settings.minStep = 1e-5;
    settings.clearanceHeight = 100;
  }
  void TearDown() override {
    ncOutSetContext(nullptr);
    msgSetOutputContext(nullptr);
    BoxFixture::TearDown();
  }
  // The boxes as a triangle model (kind 3), the tool alone against them.
  void triangles(const std::vector<Box>& boxes) {
    loadBoxes(boxes, kSurfKindTriangles);
    mesh = meshOf(boxes);
    toolAsmFree();
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
  }
  // The generator's last point at p (written, then dropped from the capture).
  void startAt(const Vec3& p, const Vec3& axis = {0, 0, 1}) {
    ASSERT_EQ(linkMacroTriOutputPointAxis(p, axis, 1), 0);
    cap().points.clear();
  }
  // The recorded lines that contain `text`.
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : taken)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  void take() {
    const std::vector<std::string> t = tap.take();
    taken.insert(taken.end(), t.begin(), t.end());
  }

  fwtest::RecordTap tap{{0, 12, 36}};
  std::vector<std::string> taken;
  std::vector<capsule::Triangle> mesh;
};

}  // namespace tritest
