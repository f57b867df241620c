// The chord, radial and key-curve tilts beside a wall with the path holder
// check on: the chord lean turned about Z until the holder and head clear the
// wall (the first freeing turn and every point free by the closed-form
// reference), emptied with -2 when no turn frees it; the radial lean cut
// where the reference finds the first collision; alike at 1, 2, 8 and 16
// threads.
#include "flank/tilt_strategies.h"
#include "flank/tilt_crange.h"

#include "../collision/part_fixture.h"
#include "bc_fixture.h"
#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/holder_check_reference.h"
#include "support/tool_dims_fixture.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPiRef = 3.141592653589793;
constexpr double kDegRef = kPiRef / 180.0;
constexpr double kBig = 1000;
const int kThreads[] = {1, 2, 8, 16};

// A wall x >= w, as a mesh box and for the reference.
asmref::Box wallBox(double w) { return {{w, -kBig, -kBig}, {w + kBig, kBig, kBig}}; }

class TiltStrategiesHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
    settings.collisionCheck = 1;
    settings.tiltAngle = 30 * kDegRef;
    settings.maxTilt = kPiRef / 2;
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  void wallAt(double w) {
    toolAsmResetRun();
    ASSERT_TRUE(part.load(asmref::boxTriangles(wallBox(w))));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
    ref.walls = {holdref::Wall{{1, 0, 0}, w}};
  }
  // Whether the reference finds the assembly at p with axis a on the wall,
  // and that the answer is not within 0.01 of changing.
  bool refHits(const Vec3& p, const Vec3& a) {
    const double pp[3] = {p.x, p.y, p.z}, aa[3] = {a.x, a.y, a.z};
    double margin = 0;
    const bool hit = holdref::hits(ref, pp, aa, 0.0, &margin);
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

ToolPath* line(int n, double x0, double x1, double y = 0) {
  ToolPath* p = pathCreate(n + 1, 1);
  for (int i = 0; i < n; ++i)
    pathAppend(p, double(i), Vec3{x0 + (x1 - x0) * i / (n - 1), y, 0}, 0, Vec3{0, 0, 1}, 0);
  return p;
}

// The chord axis of the run from 0 to 40 along +x turned by d degrees about Z.
Vec3 chordAxis(double d) { return bctest::axisOf(30 * kDegRef, d * kDegRef); }

TEST_F(TiltStrategiesHolder, ChordTurnsUntilTheWallIsClear) {
  // The head's top rim at x = 40 reaches 191.96 along +x leaned 30 degrees
  // toward the wall, 188.33 turned by 17 degrees, 187.89 by 18: the wall at
  // 188.1 is cleared first at -18 degrees (the -e side first).
  wallAt(188.1);
  int want = 0;
  for (int k = 0; k <= 45 && want == 0; ++k) {
    bool free = true;
    for (double x : {0.0, 20.0, 40.0}) free = free && !refHits(Vec3{x, 0, 0}, chordAxis(-k));
    if (free) want = -k;
  }
  ASSERT_EQ(want, -18);
  for (int recheck : {0, 1}) {
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      for (int32_t recheckWas : {0, 1}) {
        holderCollSetRecheck(recheckWas);
        settings.avoidCollision = 1;
        ToolPath* p = line(9, 0, 40);
        EXPECT_EQ(tiltChordAvoid(p, &settings, 0, recheck), 1);
        ASSERT_EQ(p->count, 9);
        for (int i = 0; i < 9; ++i) {
          EXPECT_NEAR(p->axes[i].x, chordAxis(want).x, 1e-12) << i;
          EXPECT_NEAR(p->axes[i].y, chordAxis(want).y, 1e-12) << i;
          EXPECT_FALSE(refHits(p->points[i], p->axes[i])) << i;
        }
        EXPECT_EQ(holderCollRecheck(), recheckWas);
        pathFree(p);
      }
    }
  }
  // The avoidance warning once per run.
  EXPECT_EQ(messages(), (std::vector<std::string>{"6011,0"}));
}

TEST_F(TiltStrategiesHolder, ChordEmptiedWhenNoTurnFreesIt) {
  // The wall at 150: even turned by 45 degrees the rim reaches 166.8.
  wallAt(150);
  for (int k = 0; k <= 45; ++k) EXPECT_TRUE(refHits(Vec3{40, 0, 0}, chordAxis(-k))) << k;
  struct Case {
    int avoid;
    std::vector<std::string> messages;
  } cases[] = {{0, {}}, {1, {"6011,0"}}};
  for (const Case& c : cases) {
    runResetAll();
    msgSetOutputContext(&tap.context);
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      settings.avoidCollision = int16_t(c.avoid);
      holderCollSetRecheck(1);
      ToolPath* p = line(9, 0, 40);
      EXPECT_EQ(tiltChordAvoid(p, &settings, 0, 1), -2);
      EXPECT_EQ(p->count, 0);
      EXPECT_EQ(holderCollRecheck(), 1);
      pathFree(p);
    }
    EXPECT_EQ(messages(), c.messages) << c.avoid;
  }
}

TEST_F(TiltStrategiesHolder, ChordAwayFromTheWallIsFreeAsLeaned) {
  wallAt(188.1);
  for (int threads : kThreads) {
    omp_set_num_threads(threads);
    ToolPath* p = line(9, 0, 40);
    EXPECT_EQ(tiltChordAvoid(p, &settings, 1, 0), 1);  // reversed: leaned away
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(p->axes[i].x, -0.5, 1e-12);
      EXPECT_FALSE(refHits(p->points[i], p->axes[i]));
    }
    pathFree(p);
  }
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(TiltStrategiesHolder, RadialLeanCutWhereTheReferenceCollides) {
  // Points on the line x = 50 from y = -120 to 120: the outward lean points
  // toward +x most where y = 0: the head's rim reaches 202 there, 147 at the
  // ends (leaned mostly along y). The wall at 195 is met from y = -20 on
  // (point 10); the inward lean clears it.
  wallAt(195);
  const int n = 25;
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) pts.push_back({50, -120 + 240.0 * i / (n - 1), 0});
  for (int inward : {0, 1}) {
    int first = -1;
    for (int i = 0; i < n && first < 0; ++i) {
      const double d = std::hypot(pts[i].x, pts[i].y);
      const Vec3 h{(inward ? -1 : 1) * pts[i].x / d, (inward ? -1 : 1) * pts[i].y / d, 0};
      const Vec3 a{std::sin(30 * kDegRef) * h.x, std::sin(30 * kDegRef) * h.y, std::cos(30 * kDegRef)};
      if (refHits(pts[i], a)) first = i;
    }
    if (inward) {
      ASSERT_EQ(first, -1);
    } else {
      ASSERT_EQ(first, 10);
    }
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      ToolPath* p = pathCreate(n + 1, 1);
      for (int i = 0; i < n; ++i) pathAppend(p, double(i), pts[i], 0, Vec3{0, 0, 1}, 0);
      EXPECT_EQ(tiltRadial(&settings, p, 0, 0, inward), first < 0 ? 1 : -2);
      EXPECT_EQ(p->count, first < 0 ? n : first);
      pathFree(p);
    }
    EXPECT_EQ(messages(), first < 0 ? std::vector<std::string>{} : std::vector<std::string>(4, "6012,0"));
  }
}

TEST_F(TiltStrategiesHolder, KeyCurveAxisOnTheWallFails) {
  // The key curve across the run gives 30 degrees toward the wall; the check
  // cuts the run at its first colliding point.
  wallAt(188.1);
  ToolPath* key = pathCreate(3, 1);
  pathAppend(key, 0, Vec3{20, -50, 0}, 0, chordAxis(0), 0);
  pathAppend(key, 1, Vec3{20, 50, 0}, 0, chordAxis(0), 0);
  TiltKeyNode node{key, nullptr};
  for (int threads : kThreads) {
    omp_set_num_threads(threads);
    ToolPath* p = line(9, 0, 40);
    int first = -1;
    for (int i = 0; i < 9 && first < 0; ++i)
      if (refHits(p->points[i], chordAxis(0))) first = i;
    ASSERT_GT(first, 1);
    const TiltKeyNode* found = nullptr;
    EXPECT_EQ(tiltNodeKeys(p, &node, &settings, &found), -2);
    EXPECT_EQ(found, &node);
    EXPECT_EQ(p->count, first);
    pathFree(p);
  }
  EXPECT_EQ(messages(), std::vector<std::string>(4, "6012,0"));
  pathFree(key);
}

// A run along y at x = 0 leaned 30 degrees toward +x (C = 0).
ToolPath* leanedAlongY(double y0, double y1, int n = 9) {
  ToolPath* p = pathCreate(n + 1, 1);
  for (int i = 0; i < n; ++i)
    pathAppend(p, 5.0 * i, Vec3{0, y0 + (y1 - y0) * i / (n - 1), 0}, 0, chordAxis(0), 0);
  return p;
}

TEST_F(TiltStrategiesHolder, CrangeWidensUntilTheHeadClearsTheWall) {
  // The head's rim reaches 151.96 along +x at C = 0, 140.69 at C = +-30
  // degrees and 139.93 at 31: the wall at 140 is cleared only beyond 30.9
  // degrees, outside the first allowance of 20 degrees, inside the doubled 40.
  wallAt(140);
  EXPECT_TRUE(refHits(Vec3{0, 0, 0}, chordAxis(30)));
  EXPECT_FALSE(refHits(Vec3{0, 0, 0}, chordAxis(31)));
  std::vector<double> first;
  for (int threads : {1, 16}) {  // the search runs on the calling thread
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    tiltCrangeResetRun();
    ToolPath* p = leanedAlongY(-20, 20);
    EXPECT_EQ(tiltCrange(&part.model, p, &settings, 0, 20 * kDegRef, 0, 0, 0), 1);
    ASSERT_GT(p->count, 1);
    for (int i = 0; i < p->count; ++i) {
      const Vec3& a = p->axes[i];
      EXPECT_FALSE(refHits(p->points[i], a)) << i;
      EXPECT_NEAR(std::acos(a.z), 30 * kDegRef, 1e-6) << i;
      const double c = std::fabs(std::atan2(a.y, a.x));
      EXPECT_GT(c, 30.9 * kDegRef) << i;
      EXPECT_LT(c, 40 * kDegRef + 1e-9) << i;
    }
    std::vector<double> axes;
    for (int i = 0; i < p->count; ++i) axes.insert(axes.end(), {p->axes[i].x, p->axes[i].y, p->axes[i].z});
    if (first.empty()) first = axes;
    EXPECT_EQ(axes, first) << "the same axes on every team";

    // The next run starts where this one ended: it keeps the end's azimuth.
    const Vec3 end = p->axes[p->count - 1];
    ToolPath* q = leanedAlongY(20, 40);
    EXPECT_EQ(tiltCrange(&part.model, q, &settings, 0, 20 * kDegRef, 0, 0, 0), 1);
    ASSERT_GT(q->count, 1);
    EXPECT_LT(std::acos(std::min(1.0, vec3Dot(q->axes[0], end))), 0.02);
    pathFree(p);
    pathFree(q);
  }
  const std::vector<std::string> got = messages();
  EXPECT_EQ(std::count(got.begin(), got.end(), "7100,0"), 4);  // one widening per run
  EXPECT_EQ(std::count(got.begin(), got.end(), "7101,0"), 0);
}

TEST_F(TiltStrategiesHolder, CrangeStartOutsideThePreviousAzimuthIsAChange) {
  // After a run turned beyond 30.9 degrees by the wall at 140, the wall moves
  // away: the next run from the same end finds its whole allowance of 20
  // degrees about C = 0 free, which does not hold the previous azimuth.
  wallAt(140);
  ToolPath* p = leanedAlongY(-20, 20, 5);
  ASSERT_EQ(tiltCrange(&part.model, p, &settings, 0, 20 * kDegRef, 0, 0, 0), 1);
  ASSERT_GT(std::fabs(std::atan2(p->axes[4].y, p->axes[4].x)), 30.9 * kDegRef);
  wallAt(400);
  ToolPath* q = leanedAlongY(20, 40, 5);
  EXPECT_EQ(tiltCrange(&part.model, q, &settings, 0, 20 * kDegRef, 0, 0, 0), 2);
  EXPECT_EQ(tiltCrangeChanges(), 1);
  for (int i = 0; i < q->count; ++i) EXPECT_LE(std::fabs(std::atan2(q->axes[i].y, q->axes[i].x)), 20 * kDegRef + 1e-9);
  pathFree(p);
  pathFree(q);
}

TEST_F(TiltStrategiesHolder, CrangeGivesUpAfterThreeAttempts) {
  // The head's radius of 60 reaches a wall at 55 whatever the azimuth; a
  // range of 100 degrees is capped below 90 in every attempt.
  wallAt(55);
  for (double c = -90; c <= 90; c += 15) EXPECT_TRUE(refHits(Vec3{0, 0, 0}, chordAxis(c))) << c;
  struct Case {
    int keepGoing, result;
  } cases[] = {{0, -2}, {1, 1}};
  for (const Case& k : cases) {
    tiltCrangeResetRun();
    ToolPath* p = leanedAlongY(-20, 20, 3);
    EXPECT_EQ(tiltCrange(&part.model, p, &settings, 0, 100 * kDegRef, k.keepGoing, 0, 0), k.result);
    EXPECT_EQ(p->count, 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{"7100,0", "7100,0", "7101,0"}));
    pathFree(p);
  }
}

TEST_F(TiltStrategiesHolder, CrangeWithoutTheCheckKeepsTheAxes) {
  settings.collisionCheck = 0;
  ToolPath* p = leanedAlongY(-20, 20);
  p->params[8] = p->params[7] + 5e-6;  // the last point repeats the parameter before it
  pathSetPointKind(p, 3, PATH_KIND_REMOVED);
  EXPECT_EQ(tiltCrange(&part.model, p, &settings, 0, 0.3, 0, 0, 0), 1);
  EXPECT_EQ(p->count, 8);
  EXPECT_EQ(pathPointKind(p, 3), PATH_KIND_REGULAR);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p->axes[i].x, chordAxis(0).x);
  pathFree(p);
}

}  // namespace
