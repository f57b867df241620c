// Review tests of the chord, radial, key-vector, key-curve and C-range tilts
// beside walls and shelves with the holder check on, against the closed-form
// holder reference: the chord's sequential re-test failing after a clear
// parallel test (the tool-length optimiser resolves the parallel one), the
// C range's re-test after its smoothing (ranges found by their ends and
// middle, the smoothed azimuths between them blocked), azimuths across +-pi,
// scenes a hundred thousand from the origin, runs of one and two points,
// NaN points and axes (never a success), a second run like the first, and
// the same answers at 1, 2, 8 and 16 threads.
#include "flank/tilt_crange.h"
#include "flank/tilt_strategies.h"

#include "../collision/part_fixture.h"
#include "bc_fixture.h"
#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "collision/tool_len_opt.h"
#include "fillet/freeline.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search_sym.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/holder_check_reference.h"
#include "support/outline_box_reference.h"
#include "support/rng.h"
#include "support/time_bound.h"
#include "support/tool_dims_fixture.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPiR = 3.141592653589793;
constexpr double kDegR = kPiR / 180.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const int kTeams[] = {1, 2, 8, 16};

bool finiteAxis(const Vec3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

class TiltReview : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
    settings.collisionCheck = 1;
    settings.tiltAngle = 30 * kDegR;
    settings.maxTilt = kPiR / 2;
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  // Boxes as the part and as reference walls (each plane of a box that the
  // assembly can meet).
  void scene(const std::vector<asmref::Box>& boxes, const std::vector<holdref::Wall>& walls) {
    toolAsmResetRun();
    std::vector<testsupport::RefTriangle> tris;
    for (const asmref::Box& b : boxes) {
      const std::vector<testsupport::RefTriangle> t = asmref::boxTriangles(b);
      tris.insert(tris.end(), t.begin(), t.end());
    }
    ASSERT_TRUE(part.load(tris));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
    ref.walls = walls;
  }
  // A wall x >= w (x <= w for dir -1), shifted by `off` in x and y.
  void wallAt(double w, double dir = 1, double off = 0) {
    const double big = 1000;
    asmref::Box b = dir > 0 ? asmref::Box{{w, off - big, -big}, {w + big, off + big, big}}
                            : asmref::Box{{w - big, off - big, -big}, {w, off + big, big}};
    scene({b}, {holdref::Wall{{dir, 0, 0}, dir * w}});
  }
  bool refHits(const Vec3& p, const Vec3& a, double shift = 0) {
    const double pp[3] = {p.x, p.y, p.z}, aa[3] = {a.x, a.y, a.z};
    double margin = 0;
    const bool hit = holdref::hits(ref, pp, aa, shift, &margin);
    EXPECT_GT(margin, 0.01) << "a case too close to call";
    return hit;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const std::string& l : tap.take()) {
      const size_t at = l.find("text=\"");
      if (l.rfind("0: 101 ", 0) == 0 && at != std::string::npos) out.push_back(l.substr(at + 6, l.size() - at - 7));
    }
    return out;
  }

  fwtest::RecordTap tap{{0}};
  colltest::TestPart part;
  holdref::Scene ref{bctest::ballToolOutline(), {}};
  ZMap zmap{};
  PathSettings settings{};
  int threadsWere = 1;
};

ToolPath* line(int n, Vec3 a, Vec3 b, Vec3 axis = {0, 0, 1}) {
  ToolPath* p = pathCreate(n + 1, 1);
  for (int i = 0; i < n; ++i) {
    const double s = n > 1 ? double(i) / (n - 1) : 0.0;
    pathAppend(p, 5.0 * i, Vec3{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)}, 0, axis, 0);
  }
  return p;
}

double wrapped(double c) { return std::remainder(c, 2 * kPiR); }

// ---- chord: the sequential re-test fails after a clear parallel test ------------------

TEST_F(TiltReview, ChordRecheckFailingAfterAClearParallelTestEmptiesTheRun) {
  // A shelf z 0 .. 20 over tips at z -40.5: leaned 30 degrees along +x the
  // holder's bottom (50 up the axis) lies in it; moved 30 up the axis it is
  // clear. With the optimiser's lengthening the parallel test takes the
  // points as free; the sequential re-test (the plain assembly test) does
  // not. The failed re-test clears the avoidance, so the run is emptied
  // without turning (no warning) and the re-test switch is as before.
  scene({asmref::Box{{-200, -200, 0}, {200, 200, 20}}},
        {holdref::Wall{{0, 0, 1}, 0}, holdref::Wall{{0, 0, -1}, -20}});
  const Vec3 lean = bctest::axisOf(30 * kDegR, 0);
  for (double x : {0.0, 20.0, 40.0}) {
    EXPECT_TRUE(refHits(Vec3{x, 0, -40.5}, lean));
    EXPECT_FALSE(refHits(Vec3{x, 0, -40.5}, lean, 30));
  }
  holderCollSetToolLenOpt(1);
  for (int recheck : {0, 1}) {
    for (int team : kTeams) {
      SCOPED_TRACE(std::to_string(recheck) + " on " + std::to_string(team));
      omp_set_num_threads(team);
      ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), 0, 1, 1, -60), 1);
      settings.avoidCollision = 1;
      holderCollSetRecheck(1 - recheck);
      ToolPath* p = line(9, {0, 0, -40.5}, {40, 0, -40.5});
      const int r = tiltChordAvoid(p, &settings, 0, recheck);
      if (recheck) {
        EXPECT_EQ(r, -2);
        EXPECT_EQ(p->count, 0);
        EXPECT_EQ(settings.avoidCollision, 0);
      } else {
        EXPECT_EQ(r, 1);  // the parallel test alone: free with a longer tool
        ASSERT_EQ(p->count, 9);
        for (int i = 0; i < 9; ++i) {
          EXPECT_NEAR(p->axes[i].x, lean.x, 1e-12);
          EXPECT_NEAR(p->axes[i].z, lean.z, 1e-12);
        }
        EXPECT_EQ(settings.avoidCollision, 1);
      }
      EXPECT_EQ(holderCollRecheck(), 1 - recheck);
      pathFree(p);
    }
  }
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

// ---- chord: far from the origin, short runs, NaN ---------------------------------------

TEST_F(TiltReview, ChordTurnsAlikeFarFromTheOrigin) {
  // The wall scene of the chord test moved by 1e5 in x and y: the first
  // freeing turn is -18 degrees there too, by the reference and the code.
  const double off = 1e5;
  wallAt(off + 188.1, 1, off);
  int want = 0;
  for (int k = 0; k <= 45 && want == 0; ++k) {
    bool free = true;
    for (double x : {0.0, 20.0, 40.0}) free = free && !refHits(Vec3{off + x, off, 0}, bctest::axisOf(30 * kDegR, -k * kDegR));
    if (free) want = -k;
  }
  ASSERT_EQ(want, -18);
  for (int team : kTeams) {
    omp_set_num_threads(team);
    settings.avoidCollision = 1;
    ToolPath* p = line(9, {off, off, 0}, {off + 40, off, 0});
    ASSERT_EQ(tiltChordAvoid(p, &settings, 0, 1), 1);
    const Vec3 a = bctest::axisOf(30 * kDegR, want * kDegR);
    for (int i = 0; i < p->count; ++i) {
      EXPECT_NEAR(p->axes[i].x, a.x, 1e-9);
      EXPECT_NEAR(p->axes[i].y, a.y, 1e-9);
      EXPECT_FALSE(refHits(p->points[i], p->axes[i]));
    }
    EXPECT_EQ(p->count, 9);
    pathFree(p);
  }
}

TEST_F(TiltReview, ChordAcrossMinusPi) {
  // The run along -x (chord azimuth pi) toward the wall x <= -188.1: the
  // turn of -18 degrees gives the azimuth 162 degrees, -e before +e.
  wallAt(-188.1, -1);
  settings.avoidCollision = 1;
  ToolPath* p = line(9, {0, 0, 0}, {-40, 0, 0});
  ASSERT_EQ(tiltChordAvoid(p, &settings, 0, 0), 1);
  for (int i = 0; i < p->count; ++i) {
    EXPECT_NEAR(wrapped(std::atan2(p->axes[i].y, p->axes[i].x)), 162 * kDegR, 1e-9);
    EXPECT_FALSE(refHits(p->points[i], p->axes[i]));
  }
  pathFree(p);
}

TEST_F(TiltReview, ShortRunsAndNaNNeverSucceedOnGarbage) {
  wallAt(400);
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
    int chord;  // tiltChordAvoid's result
  } cases[] = {
      {"one point", {{0, 0, 0}}, -1},
      {"two points", {{0, 0, 0}, {10, 0, 0}}, 1},
      {"two coincident points", {{3, 3, 3}, {3, 3, 3}}, -1},
      {"vertical pair", {{3, 3, 0}, {3, 3, 9}}, -1},
      {"NaN first point", {{kNaN, 0, 0}, {10, 0, 0}}, -1},
      {"NaN last point", {{0, 0, 0}, {10, kNaN, 0}}, -1},
  };
  for (int check : {0, 1}) {
    settings.collisionCheck = int16_t(check);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (check ? " checked" : ""));
      ToolPath* p = pathCreate(4, 1);
      for (size_t i = 0; i < c.pts.size(); ++i) pathAppend(p, double(i), c.pts[i], 0, Vec3{0, 0, 1}, 0);
      EXPECT_EQ(tiltChordAvoid(p, &settings, 0, 1), c.chord);
      if (c.chord == 1) {
        for (int i = 0; i < p->count; ++i) EXPECT_TRUE(finiteAxis(p->axes[i])) << i;
      }
      pathFree(p);
    }
  }
}

TEST_F(TiltReview, RadialWithNaNPointsIsNoSuccess) {
  wallAt(400);
  for (int check : {0, 1}) {
    settings.collisionCheck = int16_t(check);
    for (int inward : {0, 1}) {
      for (int at = 0; at < 3; ++at) {
        SCOPED_TRACE(std::to_string(check) + std::to_string(inward) + std::to_string(at));
        ToolPath* p = line(3, {10, 0, 0}, {10, 20, 0});
        p->points[at].y = kNaN;
        const int r = tiltRadial(&settings, p, 0, 0, inward);
        EXPECT_NE(r, 1);
        pathFree(p);
      }
    }
  }
}

TEST_F(TiltReview, KeyVectorsWithANaNKeyAreNoSuccess) {
  settings.collisionCheck = 0;
  for (int at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    std::vector<Vec3> pts{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
    ToolPath* p = pathCreate(4, 1);
    for (int i = 0; i < 3; ++i) pathAppend(p, double(i), pts[size_t(i)], 0, Vec3{pts[size_t(i)].x, 0, -5}, 1);
    p->axes[at].y = kNaN;
    const int r = tiltKeyVectors(p, &settings);
    if (r == 1) {
      for (int i = 0; i < p->count; ++i) EXPECT_TRUE(finiteAxis(p->axes[i])) << i;
    }
    EXPECT_NE(r, 1);
    pathFree(p);
  }
}

TEST_F(TiltReview, KeyCurveWithANaNAxisGivesNoAxis) {
  // A key curve whose axis at the crossing is NaN gives nothing: the run
  // takes the next key curve's axis, and the module's last key axis stays
  // finite for the runs after it.
  settings.collisionCheck = 0;
  ToolPath* bad = pathCreate(3, 1);
  pathAppend(bad, 0, Vec3{5, -10, 0}, 0, Vec3{kNaN, 0, 1}, 0);
  pathAppend(bad, 1, Vec3{5, 10, 0}, 0, Vec3{kNaN, 0, 1}, 0);
  ToolPath* good = pathCreate(3, 1);
  const Vec3 a = bctest::axisOf(20 * kDegR, 0);
  pathAppend(good, 0, Vec3{15, -10, 0}, 0, a, 0);
  pathAppend(good, 1, Vec3{15, 10, 0}, 0, a, 0);
  TiltKeyNode second{good, nullptr}, first{bad, &second};
  ToolPath* run = line(5, {0, 0, 0}, {40, 0, 0});
  const TiltKeyNode* node = nullptr;
  EXPECT_EQ(tiltNodeKeys(run, &first, &settings, &node), 1);
  EXPECT_EQ(node, &second);
  for (int i = 0; i < run->count; ++i) {
    EXPECT_NEAR(run->axes[i].x, a.x, 1e-12) << i;
    EXPECT_NEAR(run->axes[i].z, a.z, 1e-12) << i;
  }
  EXPECT_TRUE(finiteAxis(tiltLastKeyAxis()));
  // Only the bad curve: the last key axis as it was.
  TiltKeyNode alone{bad, nullptr};
  ToolPath* again = line(5, {0, 0, 0}, {40, 0, 0});
  EXPECT_EQ(tiltNodeKeys(again, &alone, &settings, &node), 1);
  for (int i = 0; i < again->count; ++i) EXPECT_TRUE(finiteAxis(again->axes[i])) << i;
  EXPECT_TRUE(finiteAxis(tiltLastKeyAxis()));
  for (ToolPath* p : {bad, good, run, again}) pathFree(p);
}

TEST_F(TiltReview, RadialInwardAndSideTiltCutWhereTheReferenceCollides) {
  // Points on x = 50 from y = -120 to 120 against the wall x <= -w: the
  // inward lean (toward the Z axis) points along -x most at y = 0. Each axis
  // by hand: +Z turned 30 degrees toward -(x, y)/d, then (with the side
  // tilt) 10 degrees toward unit(Z x axis). The run is cut before the first
  // point that the reference finds on the wall (the wall at -60 is met from
  // the first point on); alike on every team.
  const int n = 25;
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) pts.push_back({50, -120 + 240.0 * i / (n - 1), 0});
  auto axisAt = [](const Vec3& p, double side) {
    const double d = std::hypot(p.x, p.y);
    const double c = std::atan2(-p.y / d, -p.x / d);
    Vec3 a = bctest::axisOf(30 * kDegR, c);
    if (side != 0) {
      const double l = std::hypot(a.x, a.y);
      const Vec3 nrm{-a.y / l, a.x / l, 0};  // unit(Z x a)
      a = Vec3{std::cos(side) * a.x + std::sin(side) * nrm.x, std::cos(side) * a.y + std::sin(side) * nrm.y,
               std::cos(side) * a.z};
    }
    return a;
  };
  struct Case {
    double wall, side;
  } cases[] = {{-90, 0}, {-90, 10 * kDegR}, {-60, 10 * kDegR}, {-300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wall) + " " + std::to_string(c.side));
    wallAt(c.wall, -1);
    int first = -1;
    for (int i = 0; i < n && first < 0; ++i)
      if (refHits(pts[size_t(i)], axisAt(pts[size_t(i)], c.side))) first = i;
    if (c.wall == -300) {
      ASSERT_EQ(first, -1);
    } else {
      ASSERT_GE(first, 0);
    }
    // The holder check keeps the points before the first collision (none
    // when one would be left).
    const int kept = first < 0 ? n : first == 1 ? 0 : first;
    for (int team : kTeams) {
      SCOPED_TRACE(team);
      omp_set_num_threads(team);
      ToolPath* p = pathCreate(n + 1, 1);
      for (int i = 0; i < n; ++i) pathAppend(p, double(i), pts[size_t(i)], 0, Vec3{0, 0, 1}, 0);
      EXPECT_EQ(tiltRadial(&settings, p, c.side, 0, 1), first < 0 ? 1 : -2);
      EXPECT_EQ(p->count, kept);
      for (int i = 0; i < p->count; ++i) {
        const Vec3 want = axisAt(pts[size_t(i)], c.side);
        EXPECT_NEAR(p->axes[i].x, want.x, 1e-9) << i;
        EXPECT_NEAR(p->axes[i].y, want.y, 1e-9) << i;
        EXPECT_NEAR(p->axes[i].z, want.z, 1e-9) << i;
      }
      pathFree(p);
    }
    tap.take();
  }
}

TEST_F(TiltReview, KeyVectorsOnNearDegenerateRuns) {
  // Runs without keys: every axis is +Z leaned by at most the tilt angle,
  // finite, whatever the run's shape; a key whose second point lies 1e-6
  // from it gives 0.
  settings.tiltAngle = 10 * kDegR;
  settings.holderDims.radius = 4;
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
  } cases[] = {
      {"one point", {{1, 2, 3}}},
      {"two points", {{0, 0, 0}, {5, 0, 1}}},
      {"coincident points", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
      {"straight down", {{0, 0, 10}, {0, 0, 5}, {0, 0, 0}}},
      {"straight up then along", {{0, 0, 0}, {0, 0, 5}, {4, 0, 5}}},
      {"steps 1e-5 apart with a z jump", {{0, 0, 0}, {1e-5, 0, 0}, {2e-5, 0, 50}, {3e-5, 0, 50}}},
      {"far from the origin", {{1e5, 1e5, 0}, {1e5 + 3, 1e5, 2}, {1e5 + 6, 1e5 + 1, -4}, {1e5 + 9, 1e5, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* p = pathCreate(int(c.pts.size()) + 1, 1);
    for (size_t i = 0; i < c.pts.size(); ++i) pathAppend(p, double(i), c.pts[i], 0, Vec3{0, 0, 1}, 0);
    ASSERT_EQ(tiltKeyVectors(p, &settings), 1);
    for (int i = 0; i < p->count; ++i) {
      ASSERT_TRUE(finiteAxis(p->axes[i])) << i;
      EXPECT_NEAR(std::sqrt(p->axes[i].x * p->axes[i].x + p->axes[i].y * p->axes[i].y + p->axes[i].z * p->axes[i].z),
                  1.0, 1e-12);
      EXPECT_LE(std::acos(std::min(1.0, p->axes[i].z)), 10 * kDegR + 1e-9) << i;
    }
    pathFree(p);
  }
  ToolPath* near = pathCreate(3, 1);
  pathAppend(near, 0, Vec3{0, 0, 0}, 0, Vec3{0, 0, -1e-6}, 1);
  pathAppend(near, 1, Vec3{5, 0, 0}, 0, Vec3{5, 0, -1}, 1);
  EXPECT_EQ(tiltKeyVectors(near, &settings), 0);
  pathFree(near);
}

// ---- chord among turned boxes ------------------------------------------------------

// A box of the given half sizes turned by a random frame, centred at c.
outlinebox::Box turnedBox(TestRng& rng, const double c[3], double hmin, double hmax) {
  double n[3] = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
  double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& v : n) v /= l;
  const double pick[3] = {std::fabs(n[0]) < 0.6 ? 1.0 : 0.0, std::fabs(n[0]) < 0.6 ? 0.0 : 1.0, 0.0};
  double u1[3] = {n[1] * pick[2] - n[2] * pick[1], n[2] * pick[0] - n[0] * pick[2], n[0] * pick[1] - n[1] * pick[0]};
  l = std::sqrt(u1[0] * u1[0] + u1[1] * u1[1] + u1[2] * u1[2]);
  for (double& v : u1) v /= l;
  const double u2[3] = {n[1] * u1[2] - n[2] * u1[1], n[2] * u1[0] - n[0] * u1[2], n[0] * u1[1] - n[1] * u1[0]};
  outlinebox::Box b{};
  for (int k = 0; k < 3; ++k) {
    b.c[k] = c[k];
    b.u[0][k] = n[k];
    b.u[1][k] = u1[k];
    b.u[2][k] = u2[k];
    b.h[k] = rng.uniform(hmin, hmax);
  }
  return b;
}

TEST_F(TiltReview, ChordAmongTurnedBoxesTakesTheFirstFreeTurn) {
  // Runs of five points along +x leaned 30 degrees by the chord, turned
  // boxes where the holder and head go (near the origin and 1e5 out): the
  // outline-against-box reference tries the turns in the order 0, -1, +1,
  // ..., -45, +45 degrees; the first with every point free is the code's
  // axis, and a run that no turn frees is emptied with -2. Trials with an
  // unsure verdict before the decision are left out.
  const ToolHolderDims dims = testsupport::ballToolDims();
  outlinebox::Scene oref;
  oref.outline = {{0, dims.stickOut, dims.holder1Diameter / 2, dims.stickOut},
                  {dims.holder1Diameter / 2, dims.stickOut, dims.holder2Diameter / 2, dims.holder1Top},
                  {dims.holder2Diameter / 2, dims.holder1Top, dims.holder2Diameter / 2, dims.holder2Top},
                  {0, dims.holder2Top, dims.head1Diameter / 2, dims.holder2Top},
                  {dims.head1Diameter / 2, dims.holder2Top, dims.head2Diameter / 2, dims.head1Top},
                  {dims.head2Diameter / 2, dims.head1Top, dims.head2Diameter / 2, dims.head2Top}};
  TestRng rng(9119);
  omp_set_num_threads(2);  // the team size is tested elsewhere; many turns are tried here
  int decided = 0, turned = 0, emptied = 0, straight = 0;
  const int trials = int(testSize(12, 4));
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    const double off = trial % 3 == 2 ? 1e5 : 0;
    std::vector<outlinebox::Box> boxes;
    const int nb = 1 + int(rng.uniform(0, 2.99));
    for (int k = 0; k < nb; ++k) {
      const double c[3] = {off + rng.uniform(90, 200), rng.uniform(-120, 120), rng.uniform(60, 220)};
      boxes.push_back(turnedBox(rng, c, 5, trial % 4 == 3 ? 80 : 30));
    }
    toolAsmResetRun();
    std::vector<outlinebox::Tri> mesh;
    for (const outlinebox::Box& b : boxes) {
      const std::vector<outlinebox::Tri> t = outlinebox::boxTriangles(b);
      mesh.insert(mesh.end(), t.begin(), t.end());
    }
    ASSERT_TRUE(part.load(testsupport::refTrianglesOf(mesh)));
    ASSERT_EQ(toolAsmSetupTool(&part.model, &dims, 0.001, 0.7), 1);
    oref.boxes = boxes;
    oref.margin = 0.001 + 1e-6 + 4e-7 * (off + 300);
    oref.smallest = std::max(0.01, 2 * oref.margin);

    // The reference's first free turn (degrees), 99 for none, -99 unsure.
    int want = 99;
    for (int k = 0; k <= 45 && want == 99; ++k) {
      for (int sign : {-1, 1}) {
        if (k == 0 && sign == 1) continue;
        const Vec3 a = bctest::axisOf(30 * kDegR, sign * k * kDegR);
        bool hit = false, unsure = false;
        for (int i = 0; i < 5 && !hit; ++i) {
          const double p[3] = {off + 10.0 * i, 0, 0}, aa[3] = {a.x, a.y, a.z};
          const outlinebox::Verdict v = outlinebox::classify(oref, p, aa, 0.0);
          hit = v == outlinebox::kHits;
          unsure = unsure || v == outlinebox::kUnsure;
        }
        if (!hit && unsure) want = -99;
        if (!hit && !unsure) want = sign * k;
        if (want != 99) break;
      }
    }
    if (want == -99) continue;
    ++decided;
    settings.avoidCollision = 1;
    ToolPath* p = line(5, {off, 0, 0}, {off + 40, 0, 0});
    const int r = tiltChordAvoid(p, &settings, 0, 0);
    if (want == 99) {
      ++emptied;
      EXPECT_EQ(r, -2);
      EXPECT_EQ(p->count, 0);
    } else {
      (want == 0 ? straight : turned) += 1;
      EXPECT_EQ(r, 1);
      ASSERT_EQ(p->count, 5);
      const Vec3 a = bctest::axisOf(30 * kDegR, want * kDegR);
      for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(p->axes[i].x, a.x, 1e-9) << want;
        EXPECT_NEAR(p->axes[i].y, a.y, 1e-9) << want;
      }
    }
    pathFree(p);
  }
  std::printf("chord among boxes: %d of %d decided, %d free as leaned, %d turned, %d emptied\n", decided, trials,
              straight, turned, emptied);
  EXPECT_GT(decided, trials / 2);
  EXPECT_GT(turned, 0);
}

// ---- C range ----------------------------------------------------------------------------

// A run along y at x = 0 with axes leaned 30 degrees, their azimuths given.
ToolPath* leanedRun(const std::vector<double>& azimuthsDeg, double y0, double y1) {
  const int n = int(azimuthsDeg.size());
  ToolPath* p = pathCreate(n + 2, 1);
  for (int i = 0; i < n; ++i)
    pathAppend(p, 5.0 * i, Vec3{0, y0 + (y1 - y0) * i / std::max(1, n - 1), 0}, 0,
               bctest::axisOf(30 * kDegR, azimuthsDeg[size_t(i)] * kDegR), 0);
  return p;
}

TEST_F(TiltReview, CrangeReTestAfterTheSmoothingFailsTheAttempt) {
  // The head's rim reaches 151.96 in x at the azimuth 0 and 151.65 at 5
  // degrees: the wall at 151.8 blocks only azimuths within about 3.5 degrees
  // of 0. Azimuths alternating +-15 degrees are free; each entry's range is
  // settled by its ends and middle (-5, 15, 35 and -35, -15, 5 at the first
  // allowance), all free, so the search finds every range whole. The
  // smoothing lays the azimuths through the common part of the ranges, where
  // the wall is: the re-test finds it, in every attempt.
  wallAt(151.8);
  const Vec3 at0{0, 0, 0};
  EXPECT_TRUE(refHits(at0, bctest::axisOf(30 * kDegR, 0)));
  EXPECT_TRUE(refHits(at0, bctest::axisOf(30 * kDegR, 2 * kDegR)));
  for (double c : {5.0, 15.0, 25.0, 35.0, 55.0, 65.0, 95.0})
    for (double s : {-1.0, 1.0}) EXPECT_FALSE(refHits(at0, bctest::axisOf(30 * kDegR, s * c * kDegR))) << s * c;
  const std::vector<double> zigzag{15, -15, 15, -15, 15, -15, 15};

  // The search finds the ranges and the smoothing succeeds, yet a smoothed
  // axis collides (the branch that only the re-test catches).
  {
    ToolPath* p = leanedRun(zigzag, -15, 15);
    BcAngleList* list = bcAngleListCreate(p, settings.tiltAngle, settings.maxTilt);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(bcSearchCSym(list, p, 20 * kDegR, 0), 1);
    freeLineSetKeepStart(0);
    ASSERT_EQ(bcSmoothC(list, p, 0.035), 1);
    bcAngleListFree(list);
    int blocked = 0;
    for (int i = 0; i < p->count; ++i) blocked += refHits(p->points[i], p->axes[i]);
    EXPECT_GT(blocked, 0);
    pathFree(p);
    runResetAll();
    msgSetOutputContext(&tap.context);
  }
  for (int keepGoing : {0, 1}) {
    for (int team : kTeams) {
      SCOPED_TRACE(std::to_string(keepGoing) + " on " + std::to_string(team));
      omp_set_num_threads(team);
      tiltCrangeResetRun();
      ToolPath* p = leanedRun(zigzag, -15, 15);
      // The doubled allowances find their ranges whole as well (their ends
      // and middles are free) and smooth into the wall again: three failed
      // attempts, the run emptied.
      EXPECT_EQ(tiltCrange(&part.model, p, &settings, 0, 20 * kDegR, keepGoing, 0, 0), keepGoing ? 1 : -2);
      EXPECT_EQ(p->count, 0);
      EXPECT_EQ(messages(), (std::vector<std::string>{"7100,0", "7100,0", "7101,0"}));
      pathFree(p);
    }
  }
}

TEST_F(TiltReview, CrangeAcrossPlusMinusPi) {
  // The wall x <= -140 against runs leaned toward -x (azimuth pi): the
  // allowance of 20 degrees about pi (across +-pi) fails, the doubled one
  // frees the run beyond 30.9 degrees from pi, as the mirrored scene does.
  wallAt(-140, -1);
  EXPECT_TRUE(refHits(Vec3{0, 0, 0}, bctest::axisOf(30 * kDegR, kPiR - 30 * kDegR)));
  EXPECT_FALSE(refHits(Vec3{0, 0, 0}, bctest::axisOf(30 * kDegR, -kPiR + 31 * kDegR)));
  std::vector<double> first;
  for (int team : kTeams) {
    SCOPED_TRACE(team);
    omp_set_num_threads(team);
    tiltCrangeResetRun();
    msgSetOutputContext(&tap.context);
    tap.take();
    ToolPath* p = leanedRun(std::vector<double>(9, 180), 20, -20);
    EXPECT_EQ(tiltCrange(&part.model, p, &settings, 0, 20 * kDegR, 0, 0, 0), 1);
    ASSERT_GT(p->count, 1);
    std::vector<double> axes;
    for (int i = 0; i < p->count; ++i) {
      const Vec3& a = p->axes[i];
      EXPECT_FALSE(refHits(p->points[i], a)) << i;
      EXPECT_NEAR(std::acos(a.z), 30 * kDegR, 1e-6) << i;
      const double off = std::fabs(wrapped(std::atan2(a.y, a.x) - kPiR));
      EXPECT_GT(off, 30.9 * kDegR) << i;
      EXPECT_LT(off, 40 * kDegR + 1e-9) << i;
      axes.insert(axes.end(), {a.x, a.y, a.z});
    }
    if (first.empty()) first = axes;
    EXPECT_EQ(axes, first) << "alike on every team";
    EXPECT_EQ(messages(), std::vector<std::string>{"7100,0"});
    pathFree(p);
  }
}

TEST_F(TiltReview, CrangeSecondRunAfterTheResetIsTheFirst) {
  // Two runs one after the other (the second starts at the first's end), the
  // run state reset, the same two again: the same axes, results and messages.
  wallAt(140);
  std::vector<std::vector<double>> rounds;
  std::vector<std::vector<std::string>> texts;
  for (int round = 0; round < 2; ++round) {
    runResetAll();
    msgSetOutputContext(&tap.context);
    std::vector<double> got;
    for (double y0 : {-20.0, 20.0}) {
      ToolPath* p = leanedRun(std::vector<double>(5, 0), y0, y0 + 40);
      got.push_back(tiltCrange(&part.model, p, &settings, 0, 20 * kDegR, 0, 0, 0));
      got.push_back(p->count);
      for (int i = 0; i < p->count; ++i) got.insert(got.end(), {p->axes[i].x, p->axes[i].y, p->axes[i].z});
      pathFree(p);
    }
    got.push_back(tiltCrangeChanges());
    rounds.push_back(got);
    texts.push_back(messages());
  }
  EXPECT_EQ(rounds[0], rounds[1]);
  EXPECT_EQ(texts[0], texts[1]);
}

TEST_F(TiltReview, CrangeRefusedAllocationsAreNoSuccessOnACollision) {
  // One allocation refused at each place in turn (the run's copy, the angle
  // lists, the smoothing's insertions): a failed list is a failed attempt,
  // and whatever the outcome, a success leaves every point free by the
  // reference; a failure is -2.
  wallAt(140);
  int successes = 0, failures = 0;
  struct Case {
    long n;
    bool once;  // one refusal, else every allocation from the n-th on
  } cases[] = {{0, true},    {3, true},    {12, true},   {0, false},   {2, false},
               {6, false},   {15, false},  {40, false},  {150, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.once ? " once" : ""));
    tiltCrangeResetRun();
    ToolPath* p = leanedRun(std::vector<double>(5, 0), -20, 20);
    if (c.once)
      memTestFailOnce(c.n);
    else
      memTestFailAfter(c.n);
    const int r = tiltCrange(&part.model, p, &settings, 0, 20 * kDegR, 0, 0, 0);
    memTestFailAfter(-1);
    if (r >= 1) {
      ++successes;
      ASSERT_GT(p->count, 0);
      for (int i = 0; i < p->count; ++i) EXPECT_FALSE(refHits(p->points[i], p->axes[i])) << i;
    } else {
      ++failures;
      EXPECT_EQ(r, -2);
    }
    pathFree(p);
  }
  EXPECT_GT(successes, 0);
  EXPECT_GT(failures, 0);
}

TEST_F(TiltReview, CrangeShortRunsAndNaNAxes) {
  wallAt(140);
  struct Case {
    const char* name;
    int n;
    int nanAt;  // -1: none
  } cases[] = {{"one point", 1, -1}, {"two points", 2, -1}, {"NaN axis first", 5, 0},
               {"NaN axis middle", 5, 2}, {"NaN axis last", 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tiltCrangeResetRun();
    ToolPath* p = leanedRun(std::vector<double>(size_t(c.n), 0), -20, 20);
    if (c.nanAt >= 0) p->axes[c.nanAt] = Vec3{kNaN, kNaN, kNaN};
    const int r = tiltCrange(&part.model, p, &settings, 0, 20 * kDegR, 0, 0, 0);
    if (p->count > 0) {
      EXPECT_GE(r, 1);
      for (int i = 0; i < p->count; ++i) {
        EXPECT_TRUE(finiteAxis(p->axes[i])) << i;
        EXPECT_FALSE(refHits(p->points[i], p->axes[i])) << i;
      }
    } else {
      EXPECT_EQ(r, -2);
    }
    pathFree(p);
  }
}

}  // namespace
