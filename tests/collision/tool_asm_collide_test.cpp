#include "collision/tool_asm_collide.h"

#include "collision/tool_asm.h"
#include "collision/tool_holder_dims.h"
#include "flank/path_settings.h"
#include "support/tool_dims_fixture.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "part_fixture.h"
#include "geometry/growlist.h"
#include "geometry/trilist.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/rng.h"
#include "support/solid_reference.h"
#include "support/temp_dir.h"
#include "surface/bucket_grid.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using asmref::OutlineSeg;

const std::string kContours = std::string(KB_TEST_DATA_DIR) + "/collision/assembly_contours.kbx";

// Outlines of the assembly of assembly_contours.kbx over the dimensions below
// (tip at 0), without the clearance offsets of 0.32: the scenes keep margins
// of 0.5 and more.
const std::vector<OutlineSeg> kShank = {{5, 20, 6, 20}, {6, 20, 6, 50}};
const std::vector<OutlineSeg> kExtension = {{12, 50, 12, 80}};
const std::vector<OutlineSeg> kHolder = {{20, 80, 25, 120}};
const std::vector<OutlineSeg> kHead = {{50, 120, 50, 180}};
const std::vector<OutlineSeg> kToolBody = {{5, 0, 5, 50}};
// A ball of radius 5 with a taper cone of 10 degrees up to 30 above the ball's
// centre: from -5 sin 10deg at radius 5 cos 10deg, widening by tan 10deg;
// with the tool body.
const double kTaper = 10 * 3.14159265358979323846 / 180;
const std::vector<OutlineSeg> kTapered = {
    {5 * std::cos(kTaper), -5 * std::sin(kTaper), 5 * std::cos(kTaper) + std::tan(kTaper) * (30 + 5 * std::sin(kTaper)), 30},
    {5, 0, 5, 50}};
// Holder and head drawn from the dimensions (the tool set-up).
const std::vector<OutlineSeg> kDimsHolder = {{0, 50, 15, 50}, {15, 50, 20, 70}, {20, 70, 20, 100}};
const std::vector<OutlineSeg> kDimsHead = {{0, 100, 40, 100}, {40, 100, 60, 150}, {60, 150, 60, 200}};

std::vector<std::string> sent(fwtest::RecordTap& tap, const std::string& number) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take())
    if (l.find("text=\"" + number) != std::string::npos) out.push_back(l);
  return out;
}

class ToolAsmCollideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolAsmResetRun();
    toolAsmCollideResetRun();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots
  }
  void TearDown() override {
    toolAsmResetRun();
    toolAsmCollideResetRun();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
    freePart();
  }
  void freePart() { testPart.free(); }
  SurfaceModel* loadPart(const std::vector<testsupport::RefTriangle>& tris) {
    EXPECT_TRUE(testPart.load(tris));
    return &part;
  }
  static ToolHolderDims dims() {
    ToolHolderDims d = testsupport::ballToolDims();
    d.shaftDiameter = 12;
    return d;
  }
  // The full set-up over the reference cube (or a part of the given
  // triangles), with one obstacle file (or none).
  void fullSetup(int obstacle, const Box& box, const std::vector<testsupport::RefTriangle>* partTris = nullptr) {
    loadPart(partTris ? *partTris : testsupport::refCube());
    const std::string file = dir.write("obstacle.stl", testsupport::stlAscii(asmref::boxTriangles(box)));
    const char* names[4] = {"", "", "", ""};  // tool, extension, holder, head
    if (obstacle >= 0) names[obstacle] = file.c_str();
    ToolAsmSetupRec rec{kContours.c_str(), 1, names[3], names[2], names[1], names[0], 0.2, 0.2, 0.2, 0.2};
    const ToolHolderDims d = dims();
    ASSERT_EQ(toolAsmSetupFull(&part, &d, 0.0, &rec), 1);
  }
  // The tool set-up against a part made of the box.
  void toolSetup(const Box& box, double maxTilt) {
    loadPart(asmref::boxTriangles(box));
    const ToolHolderDims d = dims();
    ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, maxTilt), 1);
  }

  fwtest::RecordTap tap{{0}};
  testsupport::TempDir dir;
  colltest::TestPart testPart;
  ToolShape& tool = testPart.tool;
  SurfaceModel& part = testPart.model;
  int threadsWere = 1;
};

// ---- frames -------------------------------------------------------------------------

TEST_F(ToolAsmCollideTest, AxisFramesByHand) {
  const double S = std::sin(0.6), C = std::cos(0.6);
  struct Case {
    const char* what;
    Vec3 a;
    int ok;
    Vec3 rows[3];
  };
  const Case cases[] = {
      {"vertical: the (0, 1, 0) fallback", {0, 0, 1}, 0, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      {"downward", {0, 0, -1}, 0, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
      {"tilted toward +x", {S, 0, C}, 0, {{-C, 0, S}, {0, -1, 0}, {S, 0, C}}},
      {"tilted toward +y", {0, S, C}, 0, {{0, -C, S}, {1, 0, 0}, {0, S, C}}},
      {"horizontal x", {1, 0, 0}, 0, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}},
      {"zero axis", {0, 0, 0}, -1, {}},
      {"tiny axis", {1e-7, 0, 1e-7}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec3 rows[3];
    ASSERT_EQ(toolAsmAxisFrame(c.a, rows), c.ok);
    if (c.ok < 0) continue;
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(rows[r].x, c.rows[r].x, 1e-12) << r;
      EXPECT_NEAR(rows[r].y, c.rows[r].y, 1e-12) << r;
      EXPECT_NEAR(rows[r].z, c.rows[r].z, 1e-12) << r;
    }
  }
  Vec3 axis;
  toolAsmTiltAxis(&axis, Vec3{0.6, 0.8, 0}, 0.5);
  EXPECT_DOUBLE_EQ(axis.x, 0.6 * std::sin(0.5));
  EXPECT_DOUBLE_EQ(axis.y, 0.8 * std::sin(0.5));
  EXPECT_DOUBLE_EQ(axis.z, std::cos(0.5));

  // A degenerate axis after a set-up: -1, never a crash; the hit index -1.
  fullSetup(2, Box{{22, -2, 100}, {30, 2, 110}});
  int32_t index = 7;
  EXPECT_EQ(toolAsmCollides(Vec3{0, 0, 0}, Vec3{0, 0, 0}, &index), kAsmDegenerate);
  EXPECT_EQ(index, -1);
}

// ---- result codes -------------------------------------------------------------------

// A table of scenes, each checked by the closed-form outline test; result,
// hit code, hit index and hit point per row, alike on every thread of teams
// of 1, 2, 8 and 16.
TEST_F(ToolAsmCollideTest, ResultCodesOfScenes) {
  struct Case {
    const char* what;
    int setup;     // 0..3: full set-up with that obstacle file, -1 full without, -2 the same
                   // with a tapered tool over the box [0, 4]^3, 9: tool set-up
    Box box;
    Vec3 p;
    const std::vector<OutlineSeg>* outline;
    int32_t result, code, holderResult;
  };
  const Case cases[] = {
      {"shank into its obstacle", 0, {{5.5, -1, 30}, {10, 1, 40}}, {0, 0, 0}, &kShank, -7, kCollTool, 1},
      {"shank beside it", 0, {{6.5, -1, 30}, {10, 1, 40}}, {0, 0, 0}, &kShank, 1, 0, 1},
      {"extension into its obstacle", 1, {{11, -1, 60}, {14, 1, 70}}, {0, 0, 0}, &kExtension, -6, kCollExtension, -6},
      {"extension beside it", 1, {{12.5, -1, 60}, {14, 1, 70}}, {0, 0, 0}, &kExtension, 1, 0, 1},
      {"holder into a box", 2, {{22, -2, 100}, {30, 2, 110}}, {0, 0, 0}, &kHolder, -3, kCollHolder, -3},
      {"holder below its cone", 2, {{24, -2, 90}, {30, 2, 100}}, {0, 0, 0}, &kHolder, 1, 0, 1},
      {"holder moved onto the box", 2, {{22, -2, 100}, {30, 2, 110}}, {-10, 0, 0}, &kHolder, 1, 0, 1},
      {"head only", 3, {{45, -1, 150}, {55, 1, 160}}, {0, 0, 0}, &kHead, -4, kCollHead, -4},
      {"head beside it", 3, {{51, -1, 150}, {55, 1, 160}}, {0, 0, 0}, &kHead, 1, 0, 1},
      {"tool into the part", -1, {{0, 0, 0}, {1, 1, 1}}, {2, 2, -20}, &kToolBody, -10, kCollPart, 1},
      {"tool above the part", -1, {{0, 0, 0}, {1, 1, 1}}, {2, 2, 30}, &kToolBody, 1, 0, 1},
      {"tapered cone beside the part", -2, {{0, 0, 0}, {4, 4, 4}}, {-7.3, 2, -10}, &kTapered, -10, kCollToolCone, 1},
      {"tapered cone below its reach", -2, {{0, 0, 0}, {4, 4, 4}}, {-8, 2, -10}, &kTapered, 1, 0, 1},
      {"tapered cone: the cylinder alone", -2, {{0, 0, 0}, {4, 4, 4}}, {-4.5, 2, 2}, &kTapered, -10, kCollPart, 1},
      {"common obstacle", 9, {{18, -2, 60}, {30, 2, 70}}, {0, 0, 0}, &kDimsHolder, -2, kCollHolder, -2},
      {"common obstacle at the head", 9, {{55, -2, 160}, {70, 2, 170}}, {0, 0, 0}, &kDimsHead, -2, kCollHead, -2},
      {"common obstacle missed", 9, {{21, -2, 60}, {30, 2, 90}}, {0, 0, 0}, &kDimsHolder, 1, 0, 1},
  };
  const Box cubeBox{{0, 0, 0}, {4, 4, 10}};
  std::vector<int32_t> teamsChecked;  // one row per result runs on the teams
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolAsmResetRun();
    toolAsmCollideResetRun();
    // Obstacle scenes stand at x = 100, away from the part (the cube at 0..4).
    const double shift = c.setup >= 0 && c.setup <= 3 ? 100.0 : 0.0;
    Box box = c.box;
    box.lo[0] += shift;
    box.hi[0] += shift;
    const Vec3 at{c.p.x + shift, c.p.y, c.p.z};
    tool.taperOn = c.setup == -2;
    tool.taperAngle = c.setup == -2 ? 10 : 0;
    tool.taperHeight = c.setup == -2 ? 30 : 0;
    const std::vector<testsupport::RefTriangle> partBox = asmref::boxTriangles(c.box);
    if (c.setup == 9) toolSetup(box, 0.7);
    else fullSetup(c.setup, box, c.setup == -2 ? &partBox : nullptr);
    const double p[3] = {at.x, at.y, at.z};
    const bool refHit = asmref::outlineHitsBoxVertical(*c.outline, p, c.setup == -1 ? cubeBox : box);
    if (c.setup == -2) {
      EXPECT_NEAR(toolAsmModel()->coneStartRadius, kTapered[0].r0, 1e-9);
      EXPECT_NEAR(toolAsmModel()->coneEndRadius, kTapered[0].r1, 1e-9);
    }
    EXPECT_EQ(refHit, c.result < 0) << "the outline test";

    const Vec3 up{0, 0, 1};
    int32_t index = 99;
    EXPECT_EQ(toolAsmCollides(at, up, &index), c.result);
    const ToolAsmSlot* slot = toolAsmSlotCurrent();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->hitCode, c.result < 0 ? c.code : slot->hitCode);
    EXPECT_EQ(slot->pairs->count, 0) << "the pair list is cleared";
    const TriListF* mesh = nullptr;
    if (c.result == -7) mesh = toolAsmModel()->obstacleMesh[kObstTool];
    if (c.result == -6) mesh = toolAsmModel()->obstacleMesh[kObstExtension];
    if (c.result == -3) mesh = toolAsmModel()->obstacleMesh[kObstHolder];
    if (c.result == -4) mesh = toolAsmModel()->obstacleMesh[kObstHead];
    if (c.result == -2) mesh = toolAsmModel()->obstacleMesh[kObstCommon];
    if (mesh) {
      EXPECT_GE(index, 0);
      EXPECT_LT(index, mesh->count);
    } else {
      EXPECT_EQ(index, -1);
    }
    Vec3 hit{1e9, 1e9, 1e9}, last{0, 0, 0};
    EXPECT_EQ(toolAsmCollidesGetHit(at, up, &hit), c.result);
    const bool corner = c.result == -2 || c.result == -3 || c.result == -4;
    if (corner) {
      const Vec3F& f = mesh->data[index].p[0];
      EXPECT_EQ(hit.x, double(f.x));
      EXPECT_EQ(hit.y, double(f.y));
      EXPECT_EQ(hit.z, double(f.z));
      ASSERT_EQ(lastCollPointGet(&last), 1);
      EXPECT_EQ(last.z, hit.z);
    } else {
      EXPECT_EQ(hit.x, at.x) << "the test point serves";
      EXPECT_EQ(hit.z, at.z);
      EXPECT_EQ(lastCollPointGet(&last), 0) << "nothing recorded";
    }
    EXPECT_EQ(toolAsmCollidesHolder(at, up, nullptr), c.holderResult);
    // The vertical test after the five-axis ones: the objects are turned back.
    const int32_t vertical = c.result == -10 ? 1 : (c.result < 0 ? -2 : 1);
    EXPECT_EQ(toolAsmCollidesVertical(at), vertical);
    EXPECT_EQ(slot->hitCode, vertical < 0 ? c.code : 0);
    EXPECT_EQ(slot->moved, 0);
    int32_t code = -1;
    EXPECT_EQ(toolAsmTestVertical(at, 1, &code), vertical);
    EXPECT_EQ(code, vertical < 0 ? c.code : 0);

    // Every thread of every team alike, with a tilted axis turning the
    // objects in between (the first row of each result).
    if (std::find(teamsChecked.begin(), teamsChecked.end(), c.result) != teamsChecked.end()) continue;
    teamsChecked.push_back(c.result);
    for (int n : {1, 2, 8, 16}) {
      std::vector<int32_t> got(16, 0), vert(16, 0);
#pragma omp parallel for num_threads(toolAsmTeamSize(n)) schedule(static, 1)
      for (int i = 0; i < 16; ++i) {
        const Vec3 tilted{std::sin(0.3), 0, std::cos(0.3)};
        toolAsmCollides(at, tilted, nullptr);
        got[size_t(i)] = toolAsmCollides(at, up, nullptr);
        vert[size_t(i)] = toolAsmCollidesVertical(at);
      }
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(got[size_t(i)], c.result) << n << " threads, " << i;
        EXPECT_EQ(vert[size_t(i)], vertical) << n << " threads, " << i;
      }
    }
  }
}

// Without a set-up, or on a thread without a slot, every test answers a
// collision.
TEST_F(ToolAsmCollideTest, NoSlotIsACollision) {
  const Vec3 p{0, 0, 0}, up{0, 0, 1};
  int32_t index = 5;
  EXPECT_EQ(toolAsmCollides(p, up, &index), -1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(toolAsmCollidesHolder(p, up, nullptr), -1);
  EXPECT_EQ(toolAsmCollidesVertical(p), -2);
  double lift = 3;
  EXPECT_EQ(toolAsmLiftSearch(p, &lift), -1);
  EXPECT_EQ(lift, 3);
  Vec3 a{std::sin(0.5), 0, std::cos(0.5)};
  EXPECT_EQ(toolAsmAvoidByTilt(p, &a, 1, 0), -2);
  EXPECT_EQ(a.x, std::sin(0.5));

  omp_set_num_threads(2);
  fullSetup(-1, Box{{0, 0, 0}, {1, 1, 1}});
  std::vector<int32_t> got(4, 0);
#pragma omp parallel num_threads(4)
  got[size_t(omp_get_thread_num())] = toolAsmCollides(Vec3{2, 2, 30}, up, nullptr);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 1, -1, -1})) << "threads beyond the two slots";
}

// The vertical hook decides a free vertical position.
TEST_F(ToolAsmCollideTest, VerticalHook) {
  fullSetup(2, Box{{22, -2, 100}, {30, 2, 110}});
  EXPECT_EQ(toolAsmVerticalHook(Vec3{0, 0, 0}, nullptr), 1) << "no hook";
  toolAsmSetVerticalHook([](const Vec3& p, int32_t* code, int32_t all) -> int32_t {
    *code = 4;
    return p.x > 100 ? int32_t(-5 - all) : 1;
  });
  int32_t code = 0;
  EXPECT_EQ(toolAsmTestVertical(Vec3{200, 0, 0}, 0, &code), -5);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(toolAsmTestVertical(Vec3{0, 0, 0}, 1, &code), -2) << "a hit never reaches the hook";
  EXPECT_EQ(code, kCollHolder);
  EXPECT_EQ(toolAsmVerticalHook(Vec3{200, 0, 0}, &code), -6);
  toolAsmCollideResetRun();
  EXPECT_EQ(toolAsmTestVertical(Vec3{200, 0, 0}, 0, &code), 1) << "the run reset clears the hook";
}

// ---- avoidance ----------------------------------------------------------------------

// A wall x >= 70 beside the tool set-up's holder and head: tilted 0.6 toward
// it the head collides; the free tilt found lies within 0.001 below the
// boundary where the outline's reach meets the wall.
TEST_F(ToolAsmCollideTest, AvoidanceBesideAWall) {
  std::vector<OutlineSeg> outline = kDimsHolder;
  outline.insert(outline.end(), kDimsHead.begin(), kDimsHead.end());
  const double wall = 70;
  const double boundary = asmref::tiltAtReach(outline, wall, 0.6);
  ASSERT_GT(asmref::outlineReachX(outline, 0.0), 59.9);
  ASSERT_LT(asmref::outlineReachX(outline, 0.0), wall);
  EXPECT_NEAR(boundary, std::asin(70 / std::hypot(200.0, 60.0)) - std::atan2(60.0, 200.0), 1e-9);
  toolSetup(Box{{wall, -300, -300}, {400, 300, 400}}, 0.7);
  const Vec3 p{0, 0, 0};
  struct Case {
    const char* what;
    double s;
    int32_t tryAvoid, mode, result;
  };
  const Case cases[] = {
      {"mode 0: the first stage frees it", 0.6, 1, 0, 1},
      {"mode 2: first stage skipped, the downward steps", 0.6, 1, 2, 2},
      {"mode 1 as given", 0.6, 1, 1, 1},
      {"mode 3 as given", 0.4, 1, 3, 3},
      {"no try: not avoided", 0.6, 0, 0, -2},
      {"already free", 0.04, 1, 0, 0},
      {"vertical collides... not here: free", 0.0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec3 a{std::sin(c.s), 0, std::cos(c.s)};
    const Vec3 before = a;
    EXPECT_EQ(toolAsmAvoidByTilt(p, &a, c.tryAvoid, c.mode), c.result);
    if (c.result <= 0) {
      EXPECT_EQ(a.x, before.x);
      EXPECT_EQ(a.z, before.z);
      continue;
    }
    const double t = std::atan2(a.x, a.z);
    EXPECT_NEAR(a.y, 0, 1e-12);
    EXPECT_LE(t, boundary + 1e-5) << "free side";
    EXPECT_GE(t, boundary - 0.001 - 1e-5);
    EXPECT_EQ(toolAsmCollides(p, a, nullptr), 1);
  }
  // 6011 once in the run, whatever the threads; again once after a reset.
  for (int run = 0; run < 2; ++run) {
    tap.take();
    if (run) toolAsmCollideResetRun();
    std::vector<int32_t> got(32, 0);
#pragma omp parallel for num_threads(toolAsmTeamSize(16))
    for (int i = 0; i < 32; ++i) {
      Vec3 a{std::sin(0.6), 0, std::cos(0.6)};
      got[size_t(i)] = toolAsmAvoidByTilt(p, &a, 1, 0);
    }
    for (int32_t g : got) EXPECT_EQ(g, 1);
    EXPECT_EQ(sent(tap, "6011").size(), run ? 1u : 0u) << "sent once in the first run above, once after the reset";
  }
}

// A vertical colliding axis cannot be tilted: -2 and the obstacle point is
// recorded; nothing free at any tilt: -2.
TEST_F(ToolAsmCollideTest, AvoidanceFailures) {
  toolSetup(Box{{-300, -300, 60}, {300, 300, 80}}, 0.7);  // a slab through the holder
  const Vec3 p{0, 0, 0};
  for (double s : {0.0, 0.5}) {
    SCOPED_TRACE(s);
    toolAsmCollideResetRun();
    Vec3 a{std::sin(s), 0, std::cos(s)};
    const Vec3 before = a;
    EXPECT_EQ(toolAsmAvoidByTilt(p, &a, 1, 0), -2);
    EXPECT_EQ(a.x, before.x);
    EXPECT_EQ(a.z, before.z);
    Vec3 last{};
    ASSERT_EQ(lastCollPointGet(&last), 1);
    EXPECT_TRUE(last.z == 60 || last.z == 80) << "a corner of the slab";
  }
  // An infinite or huge tilt limit still ends.
  // A non-finite limit counts as 0; a huge one as pi, where the tool points
  // down and the holder is free below the slab.
  const std::pair<double, int32_t> limits[] = {{double(INFINITY), -2}, {double(NAN), -2}, {1e300, 2}};
  for (const auto& [T, want] : limits) {
    SCOPED_TRACE(T);
    toolAsmResetRun();
    toolSetup(Box{{-300, -300, 60}, {300, 300, 80}}, T);
    Vec3 a{std::sin(0.5), 0, std::cos(0.5)};
    EXPECT_EQ(toolAsmAvoidByTilt(p, &a, 1, 2), want);
    if (want > 0) {
      EXPECT_GT(std::atan2(a.x, a.z), 0.5) << "tilted beyond";
      EXPECT_EQ(toolAsmCollides(p, a, nullptr), 1);
    }
  }
}

// ---- lift search --------------------------------------------------------------------

// A shelf 0..20 over the tool set-up: the holder's bottom at 50 above the tip
// clears it once the tip is above -30.
TEST_F(ToolAsmCollideTest, LiftSearchUnderAShelf) {
  toolSetup(Box{{-200, -200, 0}, {200, 200, 20}}, 0.7);
  struct Case {
    double pz, lift;
    int32_t result;
    double want;  // p.z + lift afterwards
  };
  const Case cases[] = {{-40, 0, 1, -30}, {-100, 15, 1, -30}, {-60, 0, 1, -30}, {-20, 0, 1, -20}, {-29.5, 0, 1, -29.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pz);
    double lift = c.lift;
    const Vec3 p{3, -4, c.pz};
    EXPECT_EQ(toolAsmLiftSearch(p, &lift), c.result);
    if (c.want > -30) {
      EXPECT_EQ(lift, c.lift) << "already free: unchanged";
    } else {
      EXPECT_GE(p.z + lift, c.want - 1e-5);
      EXPECT_LE(p.z + lift, c.want + 0.01 + 1e-5);
      EXPECT_EQ(toolAsmCollidesVertical(Vec3{p.x, p.y, p.z + lift}), 1);
    }
  }
  // No holder, head or common obstacle mesh to bound the search: -1.
  toolAsmResetRun();
  fullSetup(0, Box{{-100, -100, 30}, {100, 100, 40}});
  double lift = 0;
  EXPECT_EQ(toolAsmLiftSearch(Vec3{0, 0, 0}, &lift), -1);
  EXPECT_EQ(lift, 0);
}

// The tool alone against a floor and a wall 10 beyond the tip (x = 38..40):
// the shaft of a tool tilted 60 degrees toward the wall crosses x = 38 at
// z = 5 + 11.55 / 2 = 10.8, inside the wall, whatever largest tilt the
// set-up was given; the same tool upright or tilted away clears both. The
// part spans ten grid cells, so the wall lies outside the tip's cell.
TEST_F(ToolAsmCollideTest, TiltedShaftMeetsAFacetOutsideTheTipsCell) {
  std::vector<testsupport::RefTriangle> tris;
  for (const Box& b : {Box{{0, -10, -10}, {100, 10, -5}}, Box{{38, -10, -5}, {40, 10, 30}}})
    for (const auto& t : asmref::boxTriangles(b)) tris.push_back(t);
  struct Case {
    double maxTilt;
    Vec3 axis;
    int32_t result;
  };
  const double s60 = std::sin(kPi / 3), c60 = 0.5;
  const Case cases[] = {
      {0.0, {0, 0, 1}, kAsmFree},        {0.0, {s60, 0, c60}, kAsmPartHit}, {0.0, {-s60, 0, c60}, kAsmFree},
      {0.4, {s60, 0, c60}, kAsmPartHit}, {1.2, {s60, 0, c60}, kAsmPartHit}, {1.2, {-s60, 0, c60}, kAsmFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxTilt << " " << c.axis.x << "," << c.axis.y);
    toolAsmResetRun();
    loadPart(tris);
    PathSettings ps{};
    ps.maxTilt = c.maxTilt;
    ps.holderDims = dims();
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &ps), 1);
    ASSERT_NE(toolAsmModel()->partTestGrid, nullptr);
    ASSERT_GE(toolAsmModel()->partTestGrid->columns, 3);
    for (int threads : {1, 16}) {
      omp_set_num_threads(threads);
      int32_t result = 1;
#pragma omp parallel num_threads(threads)
      {
        const int32_t r = toolAsmCollides(Vec3{28, 0, 5}, c.axis, nullptr);
#pragma omp critical
        result = std::min(result, r);
      }
      EXPECT_EQ(result, c.result) << threads << " threads";
    }
  }
}

}  // namespace

namespace {

// Non-finite points and axes cannot be placed: every test answers a
// collision, never free, and the avoidance and lift leave their inputs.
TEST_F(ToolAsmCollideTest, NonFiniteInputsCollide) {
  fullSetup(2, Box{{122, -2, 100}, {130, 2, 110}});  // far from the positions below
  const double nan = std::nan(""), inf = HUGE_VAL;
  const Vec3 up{0, 0, 1}, ok{0, 0, 30};
  ASSERT_EQ(toolAsmCollides(ok, up, nullptr), 1) << "the scene is free at the finite position";
  struct Case {
    const char* what;
    Vec3 p, a;
  };
  const Case cases[] = {
      {"NaN axis", ok, {nan, 0, 1}},
      {"NaN axis z", ok, {0, 0, nan}},
      {"infinite axis", ok, {inf, 0, 1}},
      {"NaN point", {nan, 0, 30}, up},
      {"NaN point z", {0, 0, nan}, up},
      {"infinite point", {0, inf, 30}, up},
      {"minus infinite z", {0, 0, -inf}, up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t index = 3;
    EXPECT_LT(toolAsmCollides(c.p, c.a, &index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_LT(toolAsmCollidesHolder(c.p, c.a, nullptr), 0);
    Vec3 a = c.a;
    EXPECT_EQ(toolAsmAvoidByTilt(c.p, &a, 1, 0), -2);
    if (std::isfinite(c.a.x) && std::isfinite(c.a.z)) {
      EXPECT_EQ(a.x, c.a.x);
    }
    const bool finitePoint = std::isfinite(c.p.x) && std::isfinite(c.p.y) && std::isfinite(c.p.z);
    if (finitePoint) continue;
    EXPECT_EQ(toolAsmCollidesVertical(c.p), -2);
    int32_t code = 7;
    EXPECT_EQ(toolAsmTestVertical(c.p, 1, &code), -2);
    double lift = 0;
    EXPECT_EQ(toolAsmLiftSearch(c.p, &lift), -1);
    EXPECT_EQ(lift, 0);
  }
  double lift = nan;
  EXPECT_EQ(toolAsmLiftSearch(ok, &lift), -1) << "a NaN lift";
}

}  // namespace

namespace {

// The holder and head of the tool set-up as corners (radius, height over the
// tip) of their outline; a solid of revolution tilted by t toward +x reaches
// x = z sin t +- r cos t at its corners. Written here again, apart from the
// outline helpers, as the scan's own reference.
const double kCorners[][2] = {{0, 50}, {15, 50}, {20, 70}, {20, 100}, {0, 100}, {40, 100}, {60, 150}, {60, 200}};
bool hitsWalls(double t, double left, double right) {
  for (const auto& c : kCorners) {
    const double z = c[1] * std::sin(t), r = c[0] * std::cos(t);
    if (z - r <= left || z + r >= right) return true;
  }
  return false;
}

// Walls x <= left and x >= right beside the holder and head; the axis tilted
// by s toward +x (or, mirrored, toward -x or +y) collides with the left one.
// With the first stage skipped, the tilt limit and its two blends collide with
// the right wall, so only the 0.01 steps beyond s find the free window: the
// result lies within 0.001 above the left boundary, the first free step of a
// brute-force scan lies in the window.
TEST_F(ToolAsmCollideTest, AvoidanceStepsIntoAWindow) {
  struct Case {
    const char* what;
    double s, left, right, T;
    int dir;  // 0: +x, 1: -x, 2: +y
    int32_t mode, want;
  };
  const Case cases[] = {
      {"+x, first stage skipped", 0.2, -25, 120, 1.0, 0, 2, 2},
      {"-x, first stage skipped", 0.2, -25, 120, 1.0, 1, 2, 2},
      {"+y, first stage skipped", 0.2, -25, 120, 1.0, 2, 2, 2},
      {"+x, the cone angle 0.3 is free", 0.2, -25, 120, 1.0, 0, 0, 1},
      {"+x, narrow window", 0.15, -30, 112, 1.2, 0, 2, 2},
      {"+x, nearly vertical", 2e-5, -59.5, 75, 1.0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The brute-force scan and the boundary, from the corners alone.
    ASSERT_TRUE(hitsWalls(c.s, c.left, c.right));
    for (double t : {c.T, (c.T + c.s) / 2, c.T * 0.25 + c.s * 0.75}) ASSERT_TRUE(hitsWalls(t, c.left, c.right)) << t;
    double first = -1;
    for (int k = 1; c.s + k * 0.01 < c.T; ++k)
      if (!hitsWalls(c.s + k * 0.01, c.left, c.right)) {
        first = c.s + k * 0.01;
        break;
      }
    ASSERT_GT(first, 0) << "a free step";
    double lo = c.s, hi = first;  // colliding, free
    for (int i = 0; i < 60; ++i) (hitsWalls((lo + hi) / 2, c.left, c.right) ? lo : hi) = (lo + hi) / 2;
    const double boundary = hi;
    ASSERT_GT(boundary, first - 0.01);

    toolAsmResetRun();
    toolAsmCollideResetRun();
    std::vector<testsupport::RefTriangle> tris;
    Box l{{-400, -400, -300}, {c.left, 400, 400}}, r{{c.right, -400, -300}, {600, 400, 400}};
    auto mirror = [&](Box& b) {
      if (c.dir == 1) b = Box{{-b.hi[0], b.lo[1], b.lo[2]}, {-b.lo[0], b.hi[1], b.hi[2]}};
      if (c.dir == 2) b = Box{{b.lo[1], b.lo[0], b.lo[2]}, {b.hi[1], b.hi[0], b.hi[2]}};
    };
    mirror(l);
    mirror(r);
    for (const Box& b : {l, r})
      for (const auto& t : asmref::boxTriangles(b)) tris.push_back(t);
    loadPart(tris);
    const ToolHolderDims d = dims();
    ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, c.T), 1);
    const Vec3 dirs[3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}};
    const Vec3 dv = dirs[c.dir];
    const Vec3 p{0, 0, 0};
    // Teams of 1 to 16, each thread once, on the first row; one call on the others.
    const std::vector<int> teams = &c == cases ? std::vector<int>{1, 2, 8, 16} : std::vector<int>{1};
    for (int n : teams) {
      std::vector<Vec3> axes(static_cast<size_t>(n));
      std::vector<int32_t> got(size_t(n), 0);
#pragma omp parallel for num_threads(toolAsmTeamSize(n)) schedule(static, 1)
      for (int i = 0; i < n; ++i) {
        Vec3 a{std::sin(c.s) * dv.x, std::sin(c.s) * dv.y, std::cos(c.s)};
        got[size_t(i)] = toolAsmAvoidByTilt(p, &a, 1, c.mode);
        axes[size_t(i)] = a;
      }
      for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(n * 100 + i);
        ASSERT_EQ(got[size_t(i)], c.want);
        const Vec3& a = axes[size_t(i)];
        const double t = std::acos(std::min(1.0, a.z));
        EXPECT_NEAR(a.x, std::sin(t) * dv.x, 1e-12);
        EXPECT_NEAR(a.y, std::sin(t) * dv.y, 1e-12);
        EXPECT_GE(t, boundary - 2e-4) << "free side (the meshes lie within the tolerance inside)";
        EXPECT_LE(t, boundary + 0.001 + 2e-4);
        EXPECT_EQ(axes[size_t(i)].z, axes[0].z) << "alike on every thread";
      }
    }
  }
}

}  // namespace

namespace {

// ---- obstacles inside the assembly ------------------------------------------------

std::vector<solidref::Seg> solidOf(std::initializer_list<const std::vector<OutlineSeg>*> parts) {
  std::vector<solidref::Seg> out;
  for (const auto* part : parts)
    for (const OutlineSeg& s : *part) out.push_back(solidref::Seg{s.r0, s.z0, s.r1, s.z1});
  return out;
}

testsupport::RefTriangle triangleOf(const double c[3][3]) {
  testsupport::RefTriangle t{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) t.p[i][k] = c[i][k];
  return t;
}

// A shelf x -80..-60, y 8..30, z 298.7..305 over a vertical tool at
// (-70, 0, z): the head (radius 60 from 150 to 200 above the tip, its top
// open) covers the shelf's plan (8 to 31.7 from the axis). From z = 98.7 the
// head's top rises into the shelf, from 105 to 198.7 the shelf lies wholly
// inside the head, then the head's bottom and the holder pass through it up
// to 255. No surface of the shelf meets the head's mesh before 198.7: it is
// found inside. By hand and by the outline solid against the box.
TEST_F(ToolAsmCollideTest, ShelfInsideTheHeadOverItsOpenTop) {
  const Box shelf{{-80, 8, 298.7}, {-60, 30, 305}};
  toolSetup(shelf, 0.7);
  std::vector<OutlineSeg> outline = kDimsHolder;
  outline.insert(outline.end(), kDimsHead.begin(), kDimsHead.end());
  struct Case {
    double z;
    bool hits;
    int32_t code;
  };
  const Case cases[] = {
      {90, false, 0},           {98.6, false, 0},          {98.8, true, kCollHead},  {100, true, kCollHead},
      {104.9, true, kCollHead}, {105.1, true, kCollHead},  {150, true, kCollHead},   {198.6, true, kCollHead},
      {200, true, kCollHead},   {230, true, kCollHolder},  {254.9, true, kCollHolder}, {255.1, false, 0},
      {300, false, 0},
  };
  const Vec3 up{0, 0, 1};
  std::vector<Vec3> points;
  std::vector<int32_t> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    const Vec3 p{-70, 0, c.z};
    const double at[3] = {p.x, p.y, p.z};
    ASSERT_EQ(asmref::outlineHitsBoxVertical(outline, at, shelf), c.hits) << "the outline test";
    const int32_t result = c.hits ? kAsmCommon : kAsmFree;
    int32_t index = -5;
    EXPECT_EQ(toolAsmCollides(p, up, &index), result);
    if (c.hits) {
      EXPECT_EQ(toolAsmSlotCurrent()->hitCode, c.code);
    }
    Vec3 hit{};
    EXPECT_EQ(toolAsmCollidesGetHit(p, up, &hit), result);
    if (c.hits) {
      ASSERT_GE(index, 0);
      EXPECT_TRUE((hit.x == -80 || hit.x == -60) && (hit.y == 8 || hit.y == 30)) << "a corner of the shelf";
    }
    EXPECT_EQ(toolAsmCollidesHolder(p, up, nullptr), result);
    EXPECT_EQ(toolAsmCollidesVertical(p), c.hits ? -2 : 1);
    EXPECT_EQ(toolAsmSlotCurrent()->hitCode, c.code);
    const Vec3 hair{1e-7, 0, 1};
    EXPECT_EQ(toolAsmCollides(p, hair, nullptr), result) << "a hair off vertical";
    points.push_back(p);
    want.push_back(result);
  }
  // Alike on every thread of teams of 1, 2, 8 and 16.
  for (int n : {1, 2, 8, 16}) {
    std::vector<int32_t> got(points.size() * 4, 0);
#pragma omp parallel for num_threads(toolAsmTeamSize(n)) schedule(static, 1)
    for (int i = 0; i < int(got.size()); ++i) {
      const Vec3 tilted{std::sin(0.3), 0, std::cos(0.3)};
      toolAsmCollides(points[size_t(i) % points.size()], tilted, nullptr);
      got[size_t(i)] = i % 2 ? toolAsmCollides(points[size_t(i) % points.size()], up, nullptr)
                             : (toolAsmCollidesVertical(points[size_t(i) % points.size()]) < 0 ? kAsmCommon : kAsmFree);
    }
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i % points.size()]) << n << " threads, " << i;
  }
  // The lift search from inside rises until the holder has passed the shelf
  // (its bottom 50 above the tip at the shelf's top): 255 within 0.01.
  for (double z : {100.0, 150.0, 230.0}) {
    SCOPED_TRACE(z);
    double lift = 0;
    ASSERT_EQ(toolAsmLiftSearch(Vec3{-70, 0, z}, &lift), 1);
    EXPECT_GE(z + lift, 255 - 1e-6);
    EXPECT_LE(z + lift, 255.01 + 1e-6);
  }
}

// Small triangles inside each part of the full set-up against that part's
// obstacle, beside it, and a needle along the axis through both open ends
// of the shank (it has no corner inside); a tiny triangle inside the cutter
// is the part test's. Expected by the outline solids (with margins beyond
// the clearance offsets of 0.32).
TEST_F(ToolAsmCollideTest, TrianglesInsideEachPartOfTheFullSetUp) {
  struct Case {
    const char* what;
    int obstacle;  // 0..3 as in fullSetup, -1 the triangle is the part
    double c[3][3];
    int32_t result, code;
  };
  const double s = 0.2;
  const Case cases[] = {
      {"inside the shank", 0, {{2, 0, 35}, {2 + s, 0, 35}, {2, s, 35 + s}}, kAsmToolHit, kCollTool},
      {"beside the shank", 0, {{7.5, 0, 35}, {7.5 + s, 0, 35}, {7.5, s, 35 + s}}, kAsmFree, 0},
      {"a needle through the shank's ends", 0, {{0, 0, 10}, {0.3, 0, 10}, {0.1, 0.1, 60}}, kAsmToolHit, kCollTool},
      {"a needle beside the shank", 0, {{8, 0, 10}, {8.3, 0, 10}, {8.1, 0.1, 60}}, kAsmFree, 0},
      {"inside the extension", 1, {{-6, 1, 65}, {-6, 1 + s, 65}, {-6 + s, 1, 65.1}}, kAsmExtensionHit, kCollExtension},
      {"beside the extension", 1, {{-13.5, 1, 65}, {-13.5, 1 + s, 65}, {-13.5 + s, 1, 65.1}}, kAsmFree, 0},
      {"inside the holder", 2, {{0, 10, 100}, {s, 10, 100}, {0, 10 + s, 100.2}}, kAsmHolderHit, kCollHolder},
      {"under the holder", 2, {{0, 10, 79}, {s, 10, 79}, {0, 10 + s, 79.1}}, kAsmFree, 0},
      {"inside the head", 3, {{30, -3, 150}, {30 + s, -3, 150}, {30, -3 + s, 150.1}}, kAsmHeadHit, kCollHead},
      {"over the head", 3, {{30, -3, 181}, {30 + s, -3, 181}, {30, -3 + s, 181.1}}, kAsmFree, 0},
      {"a point inside the head", 3, {{30, -3, 150}, {30, -3, 150}, {30, -3, 150}}, kAsmHeadHit, kCollHead},
      {"a segment inside the holder", 2, {{0, 10, 100}, {0, 10, 100}, {1, 10, 101}}, kAsmHolderHit, kCollHolder},
      {"inside the cutter", -1, {{0, 0, 4.9}, {s, 0, 5}, {0, s, 5.1}}, kAsmPartHit, kCollPart},
  };
  const std::vector<OutlineSeg>* outlines[] = {&kShank, &kExtension, &kHolder, &kHead};
  const Vec3 up{0, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolAsmResetRun();
    const double shift = c.obstacle >= 0 ? 100.0 : 0.0;  // obstacle scenes away from the part cube
    double corners[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) corners[i][k] = c.c[i][k] + (k == 0 ? shift : 0.0);
    const std::vector<testsupport::RefTriangle> tris = {triangleOf(corners)};
    if (c.obstacle >= 0) {
      const double p[3] = {shift, 0, 0}, a[3] = {0, 0, 1};
      const int side = solidref::triangleSide(solidOf({outlines[c.obstacle]}), p, a, corners, 0.5, 0.5, 200);
      EXPECT_EQ(side, c.result < 0 ? 1 : -1) << "the outline solid";
      loadPart(testsupport::refCube());
      const std::string file = dir.write("obstacle.stl", testsupport::stlAscii(tris));
      const char* names[4] = {"", "", "", ""};
      names[c.obstacle] = file.c_str();
      ToolAsmSetupRec rec{kContours.c_str(), 1, names[3], names[2], names[1], names[0], 0.2, 0.2, 0.2, 0.2};
      const ToolHolderDims d = dims();
      ASSERT_EQ(toolAsmSetupFull(&part, &d, 0.0, &rec), 1);
    } else {
      fullSetup(-1, Box{}, &tris);
    }
    const Vec3 at{shift, 0, 0};
    int32_t index = 9;
    EXPECT_EQ(toolAsmCollides(at, up, &index), c.result);
    if (c.result < 0) {
      EXPECT_EQ(toolAsmSlotCurrent()->hitCode, c.code);
    }
    EXPECT_EQ(index, c.result < 0 && c.obstacle >= 0 ? 0 : -1);
    const bool holderPart = c.obstacle == 1 || c.obstacle == 2 || c.obstacle == 3;
    EXPECT_EQ(toolAsmCollidesHolder(at, up, nullptr), holderPart ? c.result : kAsmFree);
    EXPECT_EQ(toolAsmCollidesVertical(at), c.result < 0 && c.obstacle >= 0 ? -2 : 1);
  }
}

// Near the ends of the holder and the head of the tool set-up: a tiny
// triangle 1e-9 along the axis above or below the head's open top (inside
// below), the holder's closed bottom (inside above) and the joint where the
// holder's open top meets the head's closed bottom (the holder below, the
// head above), on a vertical and a tilted axis. Each end's centre sits at
// the origin, where floats resolve 1e-9.
TEST_F(ToolAsmCollideTest, TinyTrianglesAtTheEndsOfTheSections) {
  struct End {
    const char* what;
    double h;
    int32_t below, above;  // hit codes, 0 free
  };
  const End ends[] = {
      {"head's open top", 200, kCollHead, 0},
      {"holder's closed bottom", 50, 0, kCollHolder},
      {"holder's top under the head", 100, kCollHolder, kCollHead},
  };
  const Vec3 axes[] = {{0, 0, 1}, {0.6, 0, 0.8}};
  std::vector<OutlineSeg> outline = kDimsHolder;
  outline.insert(outline.end(), kDimsHead.begin(), kDimsHead.end());
  const std::vector<solidref::Seg> solid = solidOf({&outline});
  TestRng rng(7707);
  for (const End& e : ends)
    for (const Vec3& a : axes)
      for (double dh : {-1e-9, 1e-9}) {
        SCOPED_TRACE(testing::Message() << e.what << " axis " << a.x << " dh " << dh);
        const Vec3 p{-e.h * a.x, 0, -e.h * a.z};  // floats hold these exactly
        ASSERT_EQ(double(float(p.x)), p.x);
        ASSERT_EQ(double(float(p.z)), p.z);
        // Corners at 1e-9 +- 1e-10 along the axis, within 3e-8 of it.
        double c[3][3];
        const double e1[3] = {a.z, 0, -a.x}, e2[3] = {0, 1, 0};
        for (auto& corner : c) {
          const double h = e.h + dh + rng.uniform(-1e-10, 1e-10);
          const double u = rng.uniform(-3e-8, 3e-8), v = rng.uniform(-3e-8, 3e-8);
          const double w[3] = {p.x + h * a.x + u * e1[0] + v * e2[0], p.y + u * e1[1] + v * e2[1],
                               p.z + h * a.z + u * e1[2] + v * e2[2]};
          for (int k = 0; k < 3; ++k) corner[k] = double(float(w[k]));
        }
        const double pp[3] = {p.x, p.y, p.z}, aa[3] = {a.x, a.y, a.z};
        const int32_t code = dh < 0 ? e.below : e.above;
        ASSERT_EQ(solidref::triangleSide(solid, pp, aa, c, 1.0, 2e-10, 200), code ? 1 : -1) << "the outline solid";
        toolAsmResetRun();
        const std::vector<testsupport::RefTriangle> tris = {triangleOf(c)};
        loadPart(tris);
        const ToolHolderDims d = dims();
        ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, 0.7), 1);
        EXPECT_EQ(toolAsmCollides(p, a, nullptr), code ? kAsmCommon : kAsmFree);
        if (code) {
          EXPECT_EQ(toolAsmSlotCurrent()->hitCode, code);
        }
        if (a.x == 0) {
          EXPECT_EQ(toolAsmCollidesVertical(p), code ? -2 : 1);
        }
      }
}

}  // namespace

namespace {

// Two unit vectors completing a right-handed frame with the unit axis a.
void sideways(const double a[3], double e1[3], double e2[3]) {
  const double pick[3] = {std::fabs(a[0]) < 0.6 ? 1.0 : 0.0, std::fabs(a[0]) < 0.6 ? 0.0 : 1.0, 0.0};
  const double d = pick[0] * a[0] + pick[1] * a[1] + pick[2] * a[2];
  double l = 0;
  for (int k = 0; k < 3; ++k) {
    e1[k] = pick[k] - d * a[k];
    l += e1[k] * e1[k];
  }
  for (int k = 0; k < 3; ++k) e1[k] /= std::sqrt(l);
  e2[0] = a[1] * e1[2] - a[2] * e1[1];
  e2[1] = a[2] * e1[0] - a[0] * e1[2];
  e2[2] = a[0] * e1[1] - a[1] * e1[0];
}

// Random triangles of near-degenerate families about the holder and head of
// the tool set-up, each in its own cell 1000 apart (beyond the assembly's
// reach) with the assembly standing in that cell on its own random axis:
// tiny (1e-7) ones, slivers almost along the axis, flat ones almost
// perpendicular to it, coincident corners (a segment, a point), ones
// straddling the head's open top, and ones in cells 1e5 out. Each case
// colliding exactly when the outline solid says a sampled point is inside
// (cases the margins cannot settle are drawn again; corners are taken as the
// floats the mesh holds); every case alike at 1, 2, 8 and 16 threads, and the
// vertical test alike on the vertical axes.
TEST_F(ToolAsmCollideTest, RandomTrianglesAgainstTheOutlineSolid) {
  std::vector<OutlineSeg> outline = kDimsHolder;
  outline.insert(outline.end(), kDimsHead.begin(), kDimsHead.end());
  const std::vector<solidref::Seg> solid = solidOf({&outline});
  TestRng rng(90417);
  constexpr int kFamilies = 7, kPerFamily = 24;
  struct Case {
    Vec3 p, a;
    bool hits;
  };
  std::vector<Case> cases;
  std::vector<testsupport::RefTriangle> tris;
  int hits = 0, unsure = 0;
  for (int f = 0; f < kFamilies; ++f)
    for (int k = 0; k < kPerFamily; ++k) {
      const int cell = int(cases.size());
      const bool far = f == 6;
      const double p[3] = {(far ? 1e5 : 0.0) + 1000.0 * (cell % 16), (far ? -2e5 : 0.0) + 1000.0 * (cell / 16),
                           far ? 5e4 : 0.0};
      double a[3] = {0, 0, 1};
      if (k % 4 != 0) {  // every fourth vertical
        const double t = rng.uniform(0, 1.2), c = rng.uniform(0, 2 * kPi);
        a[0] = std::sin(t) * std::cos(c);
        a[1] = std::sin(t) * std::sin(c);
        a[2] = std::cos(t);
      }
      double e1[3], e2[3];
      sideways(a, e1, e2);
      // Local (radius across e1/e2, height along a) to world, as floats.
      auto world = [&](double x, double y, double h, double out[3]) {
        for (int i = 0; i < 3; ++i) out[i] = double(float(p[i] + x * e1[i] + y * e2[i] + h * a[i]));
      };
      double c[3][3];
      int side = 0;
      for (int tries = 0; tries < 50 && side == 0; ++tries) {
        const double r = rng.uniform(0, 70), phi = rng.uniform(0, 2 * kPi), h = rng.uniform(40, 210);
        const double x = r * std::cos(phi), y = r * std::sin(phi);
        switch (f) {
          case 0: {  // tiny
            for (auto& q : c) world(x + rng.uniform(0, 1e-7), y + rng.uniform(0, 1e-7), h + rng.uniform(0, 1e-7), q);
            break;
          }
          case 1: {  // a sliver almost along the axis
            const double len = rng.uniform(1, 40), lean = rng.uniform(-1e-6, 1e-6);
            world(x, y, h, c[0]);
            world(x + lean * len, y, h + len, c[1]);
            world(x + 1e-3, y + 1e-3, h, c[2]);
            break;
          }
          case 2: {  // flat, almost perpendicular to the axis
            const double size = rng.uniform(0.5, 15);
            world(x, y, h, c[0]);
            world(x + size, y, h + rng.uniform(-1e-6, 1e-6) * size, c[1]);
            world(x, y + size, h + rng.uniform(-1e-6, 1e-6) * size, c[2]);
            break;
          }
          case 3: {  // two corners coincide
            world(x, y, h, c[0]);
            world(x, y, h, c[1]);
            world(x + rng.uniform(-3, 3), y + rng.uniform(-3, 3), h + rng.uniform(-3, 3), c[2]);
            break;
          }
          case 4: {  // a point
            for (auto& q : c) world(x, y, h, q);
            break;
          }
          case 5: {  // across the head's open top, one corner below
            world(x, y, 200 - rng.uniform(0.01, 5), c[0]);
            world(x + rng.uniform(-2, 2), y + rng.uniform(-2, 2), 200 + rng.uniform(0.01, 5), c[1]);
            world(x + rng.uniform(-2, 2), y + rng.uniform(-2, 2), 200 + rng.uniform(0.01, 5), c[2]);
            break;
          }
          default: {  // far out: small triangles (floats there are 0.008 apart)
            const double size = rng.uniform(0.5, 4);
            world(x, y, h, c[0]);
            world(x + size, y + rng.uniform(-1, 1), h + rng.uniform(-1, 1), c[1]);
            world(x + rng.uniform(-1, 1), y + size, h + rng.uniform(-1, 1), c[2]);
            break;
          }
        }
        side = solidref::triangleSide(solid, p, a, c, 0.003, 1e-6, 60);
        unsure += side == 0;
      }
      ASSERT_NE(side, 0) << "family " << f << ": no settled case";
      tris.push_back(triangleOf(c));
      cases.push_back(Case{{p[0], p[1], p[2]}, {a[0], a[1], a[2]}, side > 0});
      hits += side > 0;
    }
  EXPECT_GT(hits, int(cases.size()) / 5);
  EXPECT_LT(hits, int(cases.size()) * 4 / 5);
  EXPECT_LT(unsure, int(cases.size()));
  loadPart(tris);
  const ToolHolderDims d = dims();
  ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, 0.7), 1);
  const int n = int(cases.size());
  for (int threads : {1, 2, 8, 16}) {
    std::vector<int32_t> got(size_t(n), 0), vertical(size_t(n), 0);
#pragma omp parallel for num_threads(toolAsmTeamSize(threads)) schedule(static, 1)
    for (int i = 0; i < n; ++i) {
      const Case& c = cases[size_t(i)];
      got[size_t(i)] = toolAsmCollides(c.p, c.a, nullptr);
      if (c.a.z == 1) vertical[size_t(i)] = toolAsmCollidesVertical(c.p);
    }
    for (int i = 0; i < n; ++i) {
      const Case& c = cases[size_t(i)];
      SCOPED_TRACE(testing::Message() << threads << " threads, family " << i / kPerFamily << ", case " << i);
      EXPECT_EQ(got[size_t(i)], c.hits ? kAsmCommon : kAsmFree);
      if (c.a.z == 1) {
        EXPECT_EQ(vertical[size_t(i)], c.hits ? -2 : 1);
      }
    }
  }
}

// Huge triangles (corners 1e5 out): through a point inside the head, or in
// a plane that passes 1 beyond the assembly's bounding cylinder; one
// triangle per scene.
TEST_F(ToolAsmCollideTest, HugeTriangles) {
  TestRng rng(5150);
  const Vec3 up{0, 0, 1};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const bool through = k % 2 == 0;
    double n[3] = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& v : n) v /= l;
    double e1[3], e2[3];
    sideways(n, e1, e2);
    // The plane's point: inside the head (radius 40 at 175 above the tip),
    // or beyond the cylinder of radius 60 from 50 to 200: its distance from
    // the plane exceeds 60 sin(angle to the axis) + 75 |cos| for both ends.
    double o[3] = {rng.uniform(-20, 20), rng.uniform(-20, 20), 175};
    if (!through) {
      const double reach = 60 * std::sqrt(std::max(0.0, 1 - n[2] * n[2])) + 75 * std::fabs(n[2]) + 1;
      for (int i = 0; i < 3; ++i) o[i] = (i == 2 ? 125.0 : 0.0) + (reach + 1) * n[i];
    }
    double c[3][3];
    for (int i = 0; i < 3; ++i) {
      const double ang = 2 * kPi * i / 3 + rng.uniform(-0.3, 0.3), s = rng.uniform(5e4, 1e5);
      for (int j = 0; j < 3; ++j) c[i][j] = double(float(o[j] + s * (std::cos(ang) * e1[j] + std::sin(ang) * e2[j])));
    }
    toolAsmResetRun();
    loadPart({triangleOf(c)});
    const ToolHolderDims d = dims();
    ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, 0.7), 1);
    EXPECT_EQ(toolAsmCollides(Vec3{0, 0, 0}, up, nullptr), through ? kAsmCommon : kAsmFree);
    EXPECT_EQ(toolAsmCollidesVertical(Vec3{0, 0, 0}), through ? -2 : 1);
  }
}

}  // namespace
