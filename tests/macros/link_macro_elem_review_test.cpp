// The element generator on random scenes, checked by the analytic sweep of
// tests/support: the part a union of convex solids (a floor slab, ridges and
// walls, walls turned a hair off the macro's direction, a block under a
// tilted plane), the tool a ball of radius 5 with its shank. Paths of one to
// three runs rest on the part (or hover a little above it) with vertical or
// tilted axes; the macros are of the tested shapes with random radii (down to
// a macro of almost no length), link distances from 0 to 100, straight and
// smooth guides; families with coincident points, one- and two-point runs,
// approaches almost along the tool axis, coordinates near 1e5 and NaN axes.
//
// Every move the generator writes, apart from the runs' own moves between
// their points, is swept against the part: none may pass through it by more
// than the tolerance its infeeds are allowed (the infeed tool is smaller by
// the model's tolerance) plus the check's own step. A scene whose macro went
// out untested says so with message 763; a blocked radial retract in clear
// mode with 5501 and -2.
#include "macros/link_macro_elem_tested.h"

#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "support/rng.h"
#include "support/tool_sweep_reference.h"
#include "surface/lift_path.h"
#include "surface/surf_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using toolsweep::P3;
using toolsweep::Solid;
using link5xtest::kR;

constexpr double kColumn = 15.0;  // the shank's axis above the ball's centre (20 from the tip)
constexpr double kAllow = 0.05;   // the infeeds' smaller tool, the lift's chords, the sweep's step
constexpr double kPlane = 60.0;   // clearance plane

struct Write {
  Vec3 p, a;
  int kind;
};
struct Capture {
  std::vector<Write> w;
  Vec3 axis{0, 0, 1};
  int failFrom = -1;  // the writer fails from this write on
};
Capture& cap() {
  static Capture c;
  return c;
}
int writePoint(const Vec3& p, int kind) {
  cap().w.push_back({p, cap().axis, kind});
  return cap().failFrom >= 0 && static_cast<int>(cap().w.size()) > cap().failFrom ? -1 : 0;
}
int writeAxis(const Vec3& a, int) {
  cap().axis = a;
  return 0;
}

P3 p3(const Vec3& v) { return {v.x, v.y, v.z}; }
bool same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// The same point up to the 1e-5 by which a lifted infeed end may miss it.
bool near(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4 && std::fabs(a.z - b.z) < 1e-4;
}

Vec3 tilted(double tiltDeg, double azimuthDeg) { return link5xtest::unitAxis(tiltDeg, azimuthDeg); }

struct RunPoint {
  Vec3 p, a;
};

class ElemReview : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    msgSetOutputContext(&tap.context);
  }
  void TearDown() override {
    msgSetOutputContext(nullptr);
    BoxFixture::TearDown();
  }

  void load(const std::vector<Solid>& solids) {
    scene = solids;
    std::vector<testsupport::RefTriangle> tris;
    for (const Solid& s : solids)
      for (const toolsweep::Tri& t : s.tris)
        tris.push_back({{{t.a.x, t.a.y, t.a.z}, {t.b.x, t.b.y, t.b.z}, {t.c.x, t.c.y, t.c.z}}});
    toolAsmFree();
    loadTriangles(tris);
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
  }
  // A fresh run's state and hooks over the loaded part.
  void freshRun() {
    runResetAll();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
    cap() = Capture{};
    linkSetOutputHooks(writePoint, nullptr, nullptr);
    linkSetAxisHook(writeAxis);
    linkMacroElemReset();
    msgSetOutputContext(&tap.context);  // the reset drops it
    tap.take();
  }
  double rest(double x, double y, const Vec3& a) {
    return toolsweep::restHeight(scene, {kR, kColumn}, x, y, p3(a), -20.0, 40.0, 1e-6);
  }
  // The messages sent since the last call, by number.
  std::vector<std::string> messages() { return tap.take(); }
  static size_t sent(const std::vector<std::string>& lines, const std::string& number) {
    size_t n = 0;
    for (const std::string& l : lines)
      if (l.find("text=\"" + number) != std::string::npos) ++n;
    return n;
  }
  // Is the move into write i one of a run's own moves?
  bool runMove(size_t i, const std::vector<std::vector<RunPoint>>& runs) const {
    const std::vector<Write>& w = cap().w;
    for (const auto& run : runs)
      for (size_t j = 1; j < run.size(); ++j)
        if (near(w[i].p, run[j].p) && near(w[i - 1].p, run[j - 1].p)) return true;
    return false;
  }
  // The deepest move from write `from` on (skipping the runs' own moves):
  // the smallest axis distance and the write it ends at.
  double leastClearance(size_t from, const std::vector<std::vector<RunPoint>>& runs, size_t* where) const {
    const std::vector<Write>& w = cap().w;
    double least = 1e300;
    for (size_t i = std::max<size_t>(from, 1); i < w.size(); ++i) {
      if (runMove(i, runs)) continue;
      if (!finite(w[i - 1].a) || !finite(w[i].a)) continue;  // beside a run point with the path's NaN axis
      const double d = toolsweep::moveAxisDistance(scene, {kR, kColumn}, p3(w[i - 1].p), p3(w[i - 1].a), p3(w[i].p),
                                                  p3(w[i].a), kR - kAllow, 0.02);
      if (d < least) {
        least = d;
        *where = i;
      }
    }
    return least;
  }

  std::vector<std::vector<RunPoint>> makeScene(int family, TestRng& rng, const std::vector<Solid>& extra);

  std::vector<Solid> scene;
  fwtest::RecordTap tap{{0}};
};

ToolPath* pathOf(const std::vector<std::vector<RunPoint>>& runs, int id) {
  ToolPath* path = pathCreate(64, 1);
  path->id = id;
  double s = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) {
      const Vec3 q = runs[r - 1].back().p;
      pathAppend(path, s += 1, {q.x, q.y, kPlane}, pathMakeFlag(PATH_KIND_LINK, 0), {0, 0, 1}, 0);
    }
    for (const RunPoint& q : runs[r]) pathAppend(path, s += 1, q.p, pathMakeFlag(PATH_KIND_REGULAR, 0), q.a, 0);
  }
  return path;
}

const int16_t kTestedShapes[] = {kMacroSidewaysLine, kMacroLineAlongAxis, kMacroTiltedLine, kMacroTiltedLineAxis,
                                 kMacroVerticalArc,  kMacroHorizontalArc, kMacroLevelTiltedLine,
                                 kMacroTurnedLine,   kMacroArcTowardAxis, kMacroArcAboutAxis};

enum Family {
  kRidges,
  kNearParallelWall,
  kTiltedPlane,
  kAlongAxis,
  kCoincident,
  kHuge,
  kNanAxis,
  kFamilies
};
const char* const kFamilyNames[] = {"ridges", "wall a hair off the macro", "tilted plane", "approach along the axis",
                                    "coincident points and tiny macros", "coordinates near 1e5", "NaN axis"};

// A random scene of the family: its part loaded (with `extra` solids), the
// macro definition and link settings set; the runs of its path.
std::vector<std::vector<RunPoint>> ElemReview::makeScene(int familyNumber, TestRng& rng, const std::vector<Solid>& extra) {
  const Family family = static_cast<Family>(familyNumber);
  const double off = family == kHuge ? 1e5 : 0.0;  // x and y
  std::vector<Solid> solids = {toolsweep::boxSolid({off - 40, off - 40, -10}, {off + 40, off + 40, 0})};
  Vec3 wallDir{1, 0, 0};
  if (family == kRidges || family == kHuge || family == kCoincident) {
    const int n = 1 + static_cast<int>(rng.uniform(0, 3));
    for (int k = 0; k < n; ++k) {
      const double x = off + rng.uniform(-25, 25), y = off + rng.uniform(-25, 25);
      const double wx = rng.uniform(0.3, 6), wy = rng.uniform(0.3, 30), h = rng.uniform(0.5, 6);
      if (rng.uniform(0, 1) < 0.5)
        solids.push_back(toolsweep::boxSolid({x - wx, y - wy, -1}, {x + wx, y + wy, h}));
      else
        solids.push_back(toolsweep::boxSolid({x - wy, y - wx, -1}, {x + wy, y + wx, h}));
    }
  } else if (family == kNearParallelWall) {
    // A wall along y, turned by a hair, 5.01 to 6 beside the runs' line x = 0.
    const double turn = rng.uniform(-1e-3, 1e-3), gap = kR + rng.uniform(0.01, 1.0), h = rng.uniform(2, 8);
    const double c = std::cos(turn), s = std::sin(turn);
    wallDir = {-s, c, 0};
    solids.push_back(toolsweep::convexSolid({{{-c, -s, 0}, -gap},
                                            {{c, s, 0}, gap + 2},
                                            {{-s, c, 0}, 30},
                                            {{s, -c, 0}, 30},
                                            {{0, 0, 1}, h},
                                            {{0, 0, -1}, 1}},
                                           200));
  } else if (family == kTiltedPlane || family == kAlongAxis || family == kNanAxis) {
    // A block under a plane rising at up to 40 degrees.
    const double slope = rng.uniform(0.05, 0.84), az = rng.uniform(0, 6.283185307179586);
    const Vec3 n{-std::sin(slope) * std::cos(az), -std::sin(slope) * std::sin(az), std::cos(slope)};
    solids.push_back(toolsweep::convexSolid({{{n.x, n.y, n.z}, rng.uniform(1, 3)},
                                            {{1, 0, 0}, 30},
                                            {{-1, 0, 0}, 30},
                                            {{0, 1, 0}, 30},
                                            {{0, -1, 0}, 30},
                                            {{0, 0, -1}, 1},
                                            {{0, 0, 1}, 12}},
                                           200));
  }
  solids.insert(solids.end(), extra.begin(), extra.end());
  load(solids);

  // The runs.
  std::vector<std::vector<RunPoint>> runs;
  const int nRuns = 1 + static_cast<int>(rng.uniform(0, 3));
  for (int r = 0; r < nRuns; ++r) {
    std::vector<RunPoint> run;
    const int n = 1 + static_cast<int>(rng.uniform(0, 4));
    Vec3 axis{0, 0, 1};
    if (family == kAlongAxis)
      axis = tilted(rng.uniform(0, 2e-3) * 180 / 3.141592653589793, rng.uniform(0, 360));
    else if (rng.uniform(0, 1) < 0.5)
      axis = tilted(rng.uniform(0, 25), rng.uniform(0, 360));
    double x = off + rng.uniform(-22, 22), y = off + rng.uniform(-22, 22);
    if (family == kNearParallelWall) x = rng.uniform(-0.5, 0.0), y = rng.uniform(-20, 20);
    const double hover = rng.uniform(0, 1) < 0.5 ? 0.0 : rng.uniform(0, 3);
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        double step = family == kCoincident ? (rng.uniform(0, 1) < 0.5 ? 0.0 : 1e-4) : rng.uniform(0.5, 8);
        const double dirAngle = rng.uniform(0, 6.283185307179586);
        Vec3 d{std::cos(dirAngle), std::sin(dirAngle), 0};
        if (family == kNearParallelWall) d = wallDir, step = std::fabs(step);
        x += step * d.x;
        y += step * d.y;
      }
      RunPoint q{{x, y, 0}, axis};
      q.p.z = rest(x, y, axis) + (k == n - 1 && r % 2 == 0 ? 0.0 : hover);
      if (family == kNanAxis && k == n - 1 && r == nRuns - 1)
        q.a = {std::numeric_limits<double>::quiet_NaN(), 0, 1};
      run.push_back(q);
    }
    runs.push_back(run);
  }

  // The macros and links.
  settings.macroDef = macroDefInitial();
  MacroDef& def = settings.macroDef;
  def.approachShape = kTestedShapes[static_cast<int>(rng.uniform(0, 10))];
  def.retractShape = kTestedShapes[static_cast<int>(rng.uniform(0, 10))];
  if (family == kAlongAxis) def.approachShape = def.retractShape = kMacroLineAlongAxis;
  if (family == kNearParallelWall) def.approachShape = def.retractShape = kMacroSidewaysLine;
  auto radius = [&]() {
    const double u = rng.uniform(0, 1);
    return family == kCoincident && u < 0.5 ? 2e-5 : u < 0.15 ? 0.0 : rng.uniform(1, 15);
  };
  def.approachRadius = radius();
  def.retractRadius = radius();
  def.approachDistance = rng.uniform(0, 5);
  def.retractDistance = rng.uniform(0, 5);
  def.approachAngle = rng.uniform(0, 1);
  def.retractAngle = rng.uniform(0, 1);
  def.approachTilt = rng.uniform(0, 1);
  def.retractTilt = rng.uniform(0, 1);
  const double linkDistances[] = {0, 10, 30, 100};
  settings.safetyDistanceLimit = linkDistances[static_cast<int>(rng.uniform(0, 4))];
  settings.smoothConnect = static_cast<int16_t>(rng.uniform(0, 1) < 0.5 ? 1 : 2);
  settings.clearanceHeight = kPlane;
  settings.clearanceMode = 0;
  settings.maxStep = 1000;
  settings.minStep = 1e-5;

  return runs;
}

class ElemReviewScenes : public ElemReview, public ::testing::WithParamInterface<int> {};

TEST_P(ElemReviewScenes, NoWrittenMoveEntersThePart) {
  const Family family = static_cast<Family>(GetParam());
  TestRng rng(4000 + static_cast<uint64_t>(family));
  int checkedScenes = 0, checkedMoves = 0, untested = 0, failed = 0;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(std::string(kFamilyNames[family]) + ", round " + std::to_string(round));
    const std::vector<std::vector<RunPoint>> runs = makeScene(family, rng, {});
    const MacroDef& def = settings.macroDef;
    freshRun();
    ToolPath* path = pathOf(runs, 7);
    const int out = linkMacroElemOutputPath(path, &settings, &part);
    const int fin = out >= 0 ? linkMacroElemFinish(&settings, &part) : 0;
    pathFree(path);
    EXPECT_TRUE(out == 0 || out == 1 || out == -1 || out == -2 || out == -4) << out;
    EXPECT_TRUE(fin == 0 || fin == -1 || fin == -2 || fin == -4) << fin;
    if (out < 0 || fin < 0) ++failed;
    EXPECT_EQ(tool.radius, kR);
    EXPECT_EQ(tool.shaftDiameter, 10.0);
    // Only a run's own point may carry the path's NaN axis; nothing is
    // written at a NaN position.
    for (const Write& w : cap().w) {
      EXPECT_TRUE(finite(w.p)) << w.p.x << " " << w.p.y << " " << w.p.z;
      if (!finite(w.a)) {
        bool runPoint = false;
        for (const auto& run : runs)
          for (const RunPoint& q : run) runPoint = runPoint || near(w.p, q.p);
        EXPECT_TRUE(runPoint) << "a NaN axis at (" << w.p.x << ", " << w.p.y << ", " << w.p.z << ")";
      }
    }
    // A macro whose tested path could not be made goes out as built with 763;
    // here only the macros of almost no length do, and they stay clear too.
    if (sent(messages(), "763") > 0) {
      ++untested;
      EXPECT_EQ(family, kCoincident);
    }
    size_t where = 0;
    const double least = leastClearance(0, runs, &where);
    ++checkedScenes;
    checkedMoves += static_cast<int>(cap().w.size());
    if (least < kR - kAllow) {
      const Write& w = cap().w[where];
      ADD_FAILURE() << "the move into write " << where << " of " << cap().w.size() << " (" << w.p.x << ", " << w.p.y
                    << ", " << w.p.z << ") axis (" << w.a.x << ", " << w.a.y << ", " << w.a.z
                    << ") comes within " << least << " of the part; approach shape " << def.approachShape
                    << " radius " << def.approachRadius << ", retract shape " << def.retractShape << " radius "
                    << def.retractRadius << ", link distance " << settings.safetyDistanceLimit << ", smooth "
                    << settings.smoothConnect;
    }
  }
  EXPECT_GE(checkedScenes, kRounds / 2);
  std::printf("%s: scenes checked %d (writes %d), untested %d, failed %d\n", kFamilyNames[family], checkedScenes,
              checkedMoves, untested, failed);
}

INSTANTIATE_TEST_SUITE_P(Families, ElemReviewScenes, ::testing::Range(0, static_cast<int>(kFamilies)));



// ---- NaN in a lifted path ---------------------------------------------------------------------

// A point whose axis or position is NaN cannot be lifted: the lift fails
// instead of leaving it where it is (through the part) as if clear.
TEST_F(ElemReview, LiftOfANanPointFails) {
  load({toolsweep::boxSolid({-40, -40, -10}, {40, 40, 0})});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Vec3 p, a;
    int result;
  } cases[] = {
      {"in the part, vertical", {0, 0, 2}, {0, 0, 1}, 1},
      {"NaN axis", {0, 0, 2}, {nan, 0, 1}, -1},
      {"NaN height", {0, 0, nan}, {0, 0, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolPath* tp = pathCreate(4, 1);
    pathAppend(tp, 0, {-2, 0, 2}, pathMakeFlag(PATH_KIND_REGULAR, 0), {0, 0, 1}, 0);
    pathAppend(tp, 1, c.p, pathMakeFlag(PATH_KIND_REGULAR, 0), c.a, 0);
    LiftOptions o;
    liftOptionsInit(&o);
    EXPECT_EQ(surfModelLiftPath(&part, tp, 0.0, nullptr, 0, &o), c.result);
    if (c.result == 1) {
      EXPECT_NEAR(tp->points[1].z, kR, 1e-6);  // rests on the top
    }
    pathFree(tp);
  }
}


// ---- clear mode: the final retract to the clearance cylinder --------------------------------------

// Random ridge and tilted-plane scenes inside a clearance cylinder of radius
// 100 without a radial transition, a wall at x = 36 .. 39 across the way out
// of some runs. Every written move (the links around the cylinder, the
// macros, the finish's tested retract and its radial moves out over the
// retract radius to the cylinder) is clear; the finish stops with -2 and
// message 5501 before a blocked move.
TEST_F(ElemReview, ClearModeFinishIsClearOrRefused) {
  TestRng rng(5501);
  const Solid wall = toolsweep::boxSolid({36, -30, -1}, {39, 30, 20});
  int refused = 0, clear = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::vector<RunPoint>> runs = makeScene(round % 2 ? kRidges : kTiltedPlane, rng, {wall});
    const double retractRadii[] = {0, 30, 45, 100};
    settings.clearanceMode = 1;
    settings.clearanceHeight = 100;
    settings.retractRadius = retractRadii[static_cast<int>(rng.uniform(0, 4))];
    freshRun();
    linkMacroElemSetClearMode(rng.uniform(0, 1) < 0.5 ? 1 : 0);
    ToolPath* path = pathOf(runs, 9);
    const int out = linkMacroElemOutputPath(path, &settings, &part);
    pathFree(path);
    const bool untested = sent(messages(), "763") > 0;
    int fin = 0;
    if (out >= 0) {
      fin = linkMacroElemFinish(&settings, &part);
      const std::vector<std::string> lines = messages();
      EXPECT_TRUE(fin == 0 || fin == -2) << fin;
      EXPECT_EQ(sent(lines, "5501"), fin == -2 ? 1u : 0u);
      (fin == -2 ? refused : clear) += 1;
    }
    if (untested) continue;
    // Every move, the links around the cylinder as well, is clear.
    size_t where = 0;
    const double least = leastClearance(0, runs, &where);
    EXPECT_GE(least, kR - kAllow) << "write " << where << " of " << cap().w.size() << ", path " << out
                                  << ", retract radius " << settings.retractRadius;
    if (out >= 0 && fin == 0 && !cap().w.empty()) {  // out at the cylinder
      const Vec3 q = cap().w.back().p;
      EXPECT_NEAR(std::hypot(q.x, q.y), 100.0, 1e-6);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(clear, 0);
  settings.clearanceMode = 0;
}

// ---- the per-run reset -------------------------------------------------------------------------

// A run after a run in clear mode (the clear-mode flag and a radial
// transition set, guide vertices on, stopped by a failing writer with a
// retract pending) writes exactly what a fresh run writes: over the plane,
// and around the cylinder where the driver sets neither the flag nor a
// transition (near runs routed, not guided).
TEST_F(ElemReview, ASecondRunWritesAsTheFirst) {
  // Three runs on a slab: the second 8 from the first's end (near), the third
  // 20.6 away (far).
  load({toolsweep::boxSolid({-40, -40, -10}, {40, 40, 0})});
  std::vector<std::vector<RunPoint>> runs;
  for (const auto& xy : std::vector<std::vector<std::pair<double, double>>>{
           {{-15, -10}, {-5, -10}}, {{-5, -2}, {5, -2}}, {{15, 15}, {20, 15}}}) {
    runs.emplace_back();
    for (const auto& q : xy) runs.back().push_back({{q.first, q.second, rest(q.first, q.second, {0, 0, 1})}, {0, 0, 1}});
  }
  settings.macroDef = macroDefInitial();
  settings.macroDef.approachShape = settings.macroDef.retractShape = kMacroSidewaysLine;
  settings.macroDef.approachRadius = settings.macroDef.retractRadius = 5;
  settings.safetyDistanceLimit = 12;
  settings.smoothConnect = 2;
  const PathSettings plane = settings;
  const PathSettings cylinder = [&] {
    PathSettings c = settings;
    c.clearanceMode = 1;
    c.clearanceHeight = 100;
    c.retractRadius = 40;
    return c;
  }();
  auto run = [&](const PathSettings& with) {
    settings = with;
    freshRun();
    ToolPath* path = pathOf(runs, 3);
    const int out = linkMacroElemOutputPath(path, &settings, &part);
    const int fin = linkMacroElemFinish(&settings, &part);
    pathFree(path);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(fin, 0);
    return cap().w;
  };
  auto dirty = [&](int transition) {
    settings = cylinder;
    freshRun();
    linkMacroElemSetClearMode(1);
    linkMacroElemSetRadialTransition(transition);
    surfPathSetGuideVertices(1);
    cap().failFrom = 5;
    ToolPath* path = pathOf(runs, 3);
    EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &part), -3);
    pathFree(path);
  };
  auto expectSame = [](const std::vector<Write>& a, const std::vector<Write>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_TRUE(same(a[i].p, b[i].p) && same(a[i].a, b[i].a) && a[i].kind == b[i].kind) << "write " << i;
    }
  };
  // Both fresh runs first, before any run can leave something behind.
  const std::vector<Write> freshPlane = run(plane), freshCylinder = run(cylinder);
  ASSERT_GT(freshPlane.size(), 6u);
  size_t onCylinder = 0;  // the near run is routed around the cylinder, not guided
  for (const Write& w : freshCylinder) onCylinder += std::fabs(std::hypot(w.p.x, w.p.y) - 100.0) < 1e-6;
  EXPECT_GE(onCylinder, 6u);
  for (const PathSettings* second : {&plane, &cylinder}) {
    SCOPED_TRACE(second == &plane ? "over the plane" : "around the cylinder");
    const std::vector<Write>& fresh = second == &plane ? freshPlane : freshCylinder;
    expectSame(fresh, run(*second));
    for (int transition : {0, 2}) {
      SCOPED_TRACE(transition ? "after a radial transition" : "after a clear-mode flag");
      dirty(transition);
      expectSame(fresh, run(*second));
    }
  }
}


// ---- the straight segment test ------------------------------------------------------------------

// A short block under a straight move, its top a little less than R below the
// tool's path, between two of the test's positions (and random such blocks
// along random level moves): a move the segment test passes as free never
// comes closer than the tolerance to the part; one that the sweep finds clear
// by more than that passes.
TEST_F(ElemReview, SegmentTestMissesNoBlockBetweenItsPositions) {
  TestRng rng(5103);
  int blocked = 0, free = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const double z = 20, len = rng.uniform(2, 40);
    const double az = rng.uniform(0, 6.283185307179586);
    const Vec3 from{rng.uniform(-5, 5), rng.uniform(-5, 5), z};
    const Vec3 to{from.x + len * std::cos(az), from.y + len * std::sin(az), z};
    // A block of width 0.1 to 1 across the move, its top 4.7 to 5.1 below it.
    const double t = rng.uniform(0.05, 0.95), w = rng.uniform(0.05, 0.5), depth = rng.uniform(4.7, 5.1);
    const Vec3 c{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y), z - depth};
    load({toolsweep::boxSolid({-60, -60, -10}, {60, 60, 0}),
          toolsweep::boxSolid({c.x - w, c.y - w, -1}, {c.x + w, c.y + w, c.z})});
    const int got = linkMacroElemSegmentFree(to, from, &part, {0, 0, 1});
    const double least = toolsweep::moveAxisDistance(scene, {kR, kColumn}, p3(from), {0, 0, 1}, p3(to), {0, 0, 1},
                                                     kR - part.tolerance, 0.01);
    if (got == 1) {
      EXPECT_GE(least, kR - part.tolerance - 1e-3) << "passed as free, the block " << kR - least << " deep";
    } else if (least > kR + 1e-3) {
      ADD_FAILURE() << "refused a move " << least - kR << " clear";
    }
    (got == 1 ? free : blocked) += 1;
  }
  EXPECT_GT(blocked, 10);
  EXPECT_GT(free, 10);
}

}  // namespace
