// The vertical rises of the z-lift and of the vertical retract stop early,
// where the upward-pointing assembly can meet nothing further. Checked here
// from outside: every position the full rise (up to the plane) would have
// tested above the highest position the search did test is tested again;
// none may collide. Random box scenes with the holder and head set-up (base,
// tiny, a holder far longer than the tool, a head far wider than the holder)
// and the tool alone against the part, overhangs high above the part, axes
// from vertical to a hair off level, planes just above the scene, at 2000
// and at 1e6. Axes pointing down or level, and no set-up, get no early stop.
#include "macros/link5x_fixture.h"
#include "support/time_bound.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::centreBox;
using link5xtest::kS;
using link5xtest::unitAxis;

// Every position the searches test, recorded (the sweeps run on teams).
struct Seen {
  std::mutex lock;
  std::vector<Vec3> points;
  bool alwaysFree = false;
};
Seen& seen() {
  static Seen s;
  return s;
}
int32_t recordingTest(const Vec3& p, const Vec3& a, Vec3* hit) {
  {
    std::lock_guard<std::mutex> g(seen().lock);
    seen().points.push_back(p);
  }
  if (seen().alwaysFree) return 0;
  return hit ? toolAsmCollidesGetHit(p, a, hit) : toolAsmCollides(p, a, nullptr);
}

// The highest tested position straight above (x, y).
double highestTestedAt(double x, double y) {
  double top = -HUGE_VAL;
  for (const Vec3& p : seen().points)
    if (std::fabs(p.x - x) <= 1e-9 * (1.0 + std::fabs(x)) && std::fabs(p.y - y) <= 1e-9 * (1.0 + std::fabs(y)))
      top = std::max(top, p.z);
  return top;
}

enum class Rig { kPartOnly, kBase, kTiny, kLongHolder, kWideHead };

struct Scene {
  Rig rig;
  std::vector<Box> boxes;
  double top;     // highest box top
  double extent;  // generous size of everything that moves, from the dimensions
};

class RiseBound : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    seen().points.clear();
    seen().alwaysFree = false;
    link5xSetPositionTest(recordingTest);
  }
  void TearDown() override {
    link5xSetPositionTest(nullptr);
    BoxFixture::TearDown();
  }

  // Sets the scene's assembly up; the extent bounds every moving part's
  // distance from the reference point (with the safety distance).
  void rig(Scene* s) {
    ToolHolderDims& d = settings.holderDims;
    d = testsupport::ballToolDims();
    tool.radius = tool.cornerRadius = 5;
    switch (s->rig) {
      case Rig::kPartOnly: break;
      case Rig::kBase: break;
      case Rig::kTiny:
        tool.radius = tool.cornerRadius = 0.05;
        d.radius = d.cornerRadius = 0.05;
        d.stickOut = 1;
        d.tipLength = 0.5;
        d.shaftDiameter = 0.1;
        d.holder1Top = 2;
        d.holder2Top = 3;
        d.holder1Diameter = 1;
        d.holder2Diameter = 1.5;
        d.head1Top = 5;
        d.head1Diameter = 3;
        d.head2Top = 8;
        d.head2Diameter = 5;
        break;
      case Rig::kLongHolder:
        d.stickOut = 8;
        d.tipLength = 4;
        d.holder1Top = 180;
        d.holder2Top = 260;
        d.head1Top = 300;
        d.head2Top = 340;
        break;
      case Rig::kWideHead:
        d.head1Diameter = 400;
        d.head2Diameter = 700;
        break;
    }
    s->extent = s->rig == Rig::kPartOnly ? tool.radius + 20 + 50 : d.head2Top + d.head2Diameter + 50;
    if (s->rig == Rig::kPartOnly || (s->rig == Rig::kTiny && s->boxes.size() % 2 == 0))
      partOnly(s->boxes);
    else
      holderSetup(s->boxes);
    // The searches on the calling thread alone: the scenes are many.
    omp_set_num_threads(1);
  }

  // Lifts at `point` along `axis` towards the plane and checks the rise the
  // search accepted: above its highest tested position, the positions of the
  // full rise (samples step / 2 apart, up to where the scene ends) are free.
  // 1 when the search stopped below the plane, 0 when not, -1 on no lift.
  void runRig(Rig r, unsigned seed);
  int checkZLift(const Scene& s, const Vec3& point, const Vec3& axis, double planeZ, double step, int* faults) {
    seen().points.clear();
    double d = -1;
    const int r = link5xZLift(&settings, planeZ, step, &d, point, axis);
    if (r != 1 || point.z > planeZ) return -1;
    const Vec3 start = vec3Add(point, vec3Scale(d - kS, axis));
    const double full = std::max(planeZ, point.z + d * axis.z) - kS * axis.z;
    return checkRise(s, start, axis, full, step / 2.0, faults);
  }
  int checkRetract(const Scene& s, const Vec3& point, const Vec3& axis, double topZ, int* faults) {
    seen().points.clear();
    const double length = settings.holderDims.stickOut;
    if (link5xRetractFreeVertical(length, &part, point, axis, topZ) != 1) return -1;
    return checkRise(s, point, axis, std::max(point.z + length, topZ), tool.radius, faults);
  }
  int checkRise(const Scene& s, const Vec3& start, const Vec3& axis, double full, double spacing, int* faults) {
    const double tested = highestTestedAt(start.x, start.y);
    EXPECT_GE(tested, start.z - 1e-9);
    const double dist = full - start.z;
    if (!(dist > 0)) return 0;
    const int64_t n = static_cast<int64_t>(std::trunc(dist / spacing)) + 1;
    const double last = std::min(full, s.top + s.extent);
    int64_t i0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor((tested - start.z) / dist * n)));
    const int64_t i1 = std::min<int64_t>(n, static_cast<int64_t>(std::ceil((last - start.z) / dist * n)));
    const int64_t stride = std::max<int64_t>(1, (i1 - i0) / 200);
    for (int64_t i = i0; i <= i1; i += stride) {
      const double t = static_cast<double>(i) / static_cast<double>(n);
      const Vec3 p{start.x, start.y, (1 - t) * start.z + t * full};
      if (!(p.z > tested + 1e-9)) continue;
      if (toolAsmCollides(p, axis, nullptr) < 0) {
        ++*faults;
        ADD_FAILURE() << "rise stopped at z = " << tested << " below a collision at z = " << p.z << " (start "
                      << start.x << ", " << start.y << ", " << start.z << "; axis " << axis.x << ", " << axis.y
                      << ", " << axis.z << ")";
        return 1;
      }
    }
    return tested < full - 1e-6 ? 1 : 0;
  }
};

Scene randomScene(std::mt19937& rng, Rig r) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Scene s{r, {centreBox()}, 0.0, 0.0};
  const double scale = r == Rig::kTiny ? 0.05 : 1.0;
  const int extra = 1 + static_cast<int>(u(rng) * 3);
  for (int k = 0; k < extra; ++k) {
    const double cx = (u(rng) * 300 - 150) * scale, cy = (u(rng) * 300 - 150) * scale;
    const double w = (5 + u(rng) * 60) * scale, h = (5 + u(rng) * 40) * scale;
    // Every other box an overhang far above the part.
    const double z = (k % 2 == 1 ? 200 + u(rng) * 250 : -10 + u(rng) * 100) * scale;
    s.boxes.push_back(Box{{cx - w, cy - w / 2, z}, {cx + w, cy + w / 2, z + h}});
  }
  for (const Box& b : s.boxes) s.top = std::max(s.top, b.hi[2]);
  return s;
}

// Tilts from vertical to a hair off level (all pointing upwards).
const double kUpTilts[] = {0.0, 45.0, 85.0, 89.99};

// Scenes of one rig: z-lifts to a plane just above the scene and to one at
// 1e6, and the vertical retract, at every tilt.
void RiseBound::runRig(Rig r, unsigned seed) {
  const int scenes = static_cast<int>(testSize(3, 1));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int faults = 0, bounded = 0, checked = 0;
  for (int k = 0; k < scenes; ++k) {
    SCOPED_TRACE("scene " + std::to_string(k));
    TearDown();
    SetUp();
    Scene s = randomScene(rng, r);
    rig(&s);
    if (HasFatalFailure()) return;
    const double scale = r == Rig::kTiny ? 0.05 : 1.0;
    const double step = 10 * scale;
    for (double tilt : kUpTilts) {
      const Vec3 axis = unitAxis(tilt, u(rng) * 360);
      const Vec3 point{(u(rng) * 120 - 60) * scale, (u(rng) * 120 - 60) * scale, (5 + u(rng) * 55) * scale};
      for (double plane : {s.top + 30 * scale, 1e6}) {
        const int c = checkZLift(s, point, axis, plane, step, &faults);
        checked += c >= 0 ? 1 : 0;
        bounded += c == 1 ? 1 : 0;
        if (faults > 0) return;
      }
      const int c = checkRetract(s, point, axis, tilt < 50 ? 1e6 : 2000.0, &faults);
      checked += c >= 0 ? 1 : 0;
      bounded += c == 1 ? 1 : 0;
      if (faults > 0) return;
    }
  }
  // Most rises were checked, and most of those stopped early.
  EXPECT_GT(checked, scenes * 4);
  EXPECT_GT(bounded, checked / 3);
}

TEST_F(RiseBound, ToolAloneAgainstThePart) { runRig(Rig::kPartOnly, 3801); }
TEST_F(RiseBound, HolderAndHead) { runRig(Rig::kBase, 3802); }
TEST_F(RiseBound, TinyTool) { runRig(Rig::kTiny, 3803); }
TEST_F(RiseBound, HolderFarLongerThanTheTool) { runRig(Rig::kLongHolder, 3804); }
TEST_F(RiseBound, HeadFarWiderThanTheHolder) { runRig(Rig::kWideHead, 3805); }

// A block inside the wide head's volume is met wherever it lies inside the
// head, not only while the head's wall passes through it. A level axis (+x,
// a hair upwards), the head (100 to 200 from the tip along the axis, radius
// 200 widening to 350) around a block 110 below the axis at x 170 to 180:
// from the start (tip at x = -5) the block is inside the head's outer
// section, and a vertical rise keeps it inside until the head's lower wall
// has passed it, with the tip some 250 higher. So every rise, to a plane
// just above the scene or to 1e6, must first lift along the axis until the
// head lies beyond the block: the tip beyond x = 80, d > 85, the first step
// of 10 there is 90. The rise it takes is free all the way.
TEST_F(RiseBound, BlockInsideTheHeadIsMetUntilTheHeadHasPassedIt) {
  Scene s{Rig::kWideHead, {centreBox(), Box{{170, -10, -100}, {180, 10, -90}}}, 0.0, 0.0};
  rig(&s);
  ASSERT_FALSE(HasFatalFailure());
  const Vec3 axis = unitAxis(89.99, 0);
  const Vec3 point{0, 0, 20};
  const Vec3 start = vec3Add(point, vec3Scale(-kS, axis));
  ASSERT_LT(toolAsmCollides(start, axis, nullptr), 0) << "the block inside the head";
  ASSERT_LT(toolAsmCollides(Vec3{start.x, start.y, 200}, axis, nullptr), 0) << "still inside, risen 180";
  ASSERT_LT(toolAsmCollides(Vec3{start.x, start.y, 255}, axis, nullptr), 0) << "the lower wall through it";
  ASSERT_GE(toolAsmCollides(Vec3{start.x, start.y, 265}, axis, nullptr), 0) << "passed";
  ASSERT_GE(toolAsmCollides(vec3Add(point, vec3Scale(90 - kS, axis)), axis, nullptr), 0) << "beyond the block";
  ASSERT_LT(toolAsmCollides(vec3Add(point, vec3Scale(80 - kS, axis)), axis, nullptr), 0) << "the head's cone over it";
  for (double plane : {s.top + 30, 1e6}) {
    SCOPED_TRACE(plane);
    int faults = 0;
    seen().points.clear();
    double d = -1;
    ASSERT_EQ(link5xZLift(&settings, plane, 10, &d, point, axis), 1);
    EXPECT_EQ(d, 90.0);
    const Vec3 lifted = vec3Add(point, vec3Scale(d - kS, axis));
    checkRise(s, lifted, axis, std::max(plane, point.z + d * axis.z) - kS * axis.z, 5, &faults);
    EXPECT_EQ(faults, 0);
  }
  int faults = 0;
  EXPECT_EQ(checkRetract(s, point, axis, 1e6, &faults), -1);
}

// Axes pointing down or level, or no set-up: the rises reach the plane.
TEST_F(RiseBound, NoEarlyStopWithoutAnUpwardAxisOrASetUp) {
  struct Case {
    const char* name;
    Vec3 axis;
    bool setUp;
  };
  const Case cases[] = {
      {"level", {1, 0, 0}, true},
      {"a hair below level", unitAxis(90.01, 30), true},
      {"down", unitAxis(135, 200), true},
      {"straight down", {0, 0, -1}, true},
      {"no set-up", {0, 0, 1}, false},
      {"no set-up, tilted", unitAxis(30, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    partOnly({centreBox()});
    if (HasFatalFailure()) return;
    if (!c.setUp) {
      toolAsmFree();
      seen().alwaysFree = true;
    }
    // Far above the box and beside it: every position of the rise is free.
    const Vec3 point{100, 100, 300};
    const double plane = 900;
    seen().points.clear();
    double d = -1;
    ASSERT_EQ(link5xZLift(&settings, plane, 2.5, &d, point, c.axis), 1);
    EXPECT_EQ(d, 0.0);
    // The rise S down the axis and the rise as written, from the point.
    const Vec3 start = vec3Add(point, vec3Scale(-kS, c.axis));
    if (c.axis.x != 0 || c.axis.y != 0) {
      EXPECT_NEAR(highestTestedAt(start.x, start.y), plane - kS * c.axis.z, 1e-9);
      EXPECT_NEAR(highestTestedAt(point.x, point.y), plane, 1e-9);
    } else {
      EXPECT_NEAR(highestTestedAt(point.x, point.y), std::max(plane, plane - kS * c.axis.z), 1e-9);
    }
    seen().points.clear();
    ASSERT_EQ(link5xRetractFreeVertical(50, &part, point, c.axis, plane), 1);
    EXPECT_NEAR(highestTestedAt(point.x, point.y), plane, 1e-9);
  }
}

}  // namespace
