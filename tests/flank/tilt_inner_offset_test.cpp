// The inner-offset tilt: lean directions toward the offset of a square
// worked out by hand (the nearest point of the inner square is the clamp of
// the point), the step limiting against its independent reference, closed
// forms of square and polygon offsets, the halving against exact distances,
// the box-centre fallback, the dumps, the neighbour rule for points on the
// offset contour, and the three sub-modes beside a wall judged by the
// assembly outline's reach.
#include "flank/tilt_inner_offset.h"

#include "datafiles/kbx_record.h"
#include "flank/axis_smooth.h"
#include "framework/optfile.h"
#include "support/offset_reference.h"
#include "support/tilt_axis_reference.h"
#include "tilt_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using tilttest::TiltTest;

constexpr double kPiHere = 3.141592653589793;
constexpr double kTilt = 0.3;

// The square of side `side` from (x0, y0), counter-clockwise, a point every
// 1 (4 side + 1 points, the last on the first), at height z.
std::vector<Vec3> squareRun(double side, double x0 = 0, double y0 = 0, double z = 5, double step = 1) {
  std::vector<Vec3> pts;
  const int n = int(std::lround(side / step));
  for (int k = 0; k < n; ++k) pts.push_back({x0 + k * step, y0, z});
  for (int k = 0; k < n; ++k) pts.push_back({x0 + side, y0 + k * step, z});
  for (int k = 0; k < n; ++k) pts.push_back({x0 + side - k * step, y0 + side, z});
  for (int k = 0; k < n; ++k) pts.push_back({x0, y0 + side - k * step, z});
  pts.push_back(pts.front());
  return pts;
}

Vec2 clampTo(const Vec3& p, double lo, double hi) {
  return {std::min(hi, std::max(lo, p.x)), std::min(hi, std::max(lo, p.y))};
}

// The lean directions by hand for points one apart: samples at the first
// point, every third point and the last; between samples the nearest points
// by index share; a sample's nearest point given by `nearest`.
template <class Nearest>
std::vector<Vec3> handDirections(const std::vector<Vec3>& pts, Nearest nearest, std::vector<int>* marked) {
  const int n = int(pts.size());
  std::vector<int> marks;
  for (int k = 0; k < n; ++k)
    if (k % 3 == 0 || k == n - 1) marks.push_back(k);
  if (marked) *marked = marks;
  std::vector<Vec2> stored(static_cast<size_t>(n));
  for (int k : marks) stored[size_t(k)] = nearest(pts[size_t(k)]);
  for (size_t m = 1; m < marks.size(); ++m)
    for (int k = marks[m - 1] + 1; k < marks[m]; ++k) {
      const double t = double(k - marks[m - 1]) / (marks[m] - marks[m - 1]);
      const Vec2 a = stored[size_t(marks[m - 1])], b = stored[size_t(marks[m])];
      stored[size_t(k)] = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    }
  std::vector<Vec3> dirs;
  for (int k = 0; k < n; ++k) {
    const double dx = stored[size_t(k)].x - pts[size_t(k)].x, dy = stored[size_t(k)].y - pts[size_t(k)].y;
    const double l = std::hypot(dx, dy);
    dirs.push_back({dx / l, dy / l, 0});
  }
  return dirs;
}

Vec3 leaned(const Vec3& dir, double t) { return {std::sin(t) * dir.x, std::sin(t) * dir.y, std::cos(t)}; }

void expectAxes(const ToolPath* run, const std::vector<Vec3>& want, double tol, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(run->count, int(want.size()));
  for (int i = 0; i < run->count; ++i) {
    EXPECT_NEAR(run->axes[i].x, want[size_t(i)].x, tol) << i;
    EXPECT_NEAR(run->axes[i].y, want[size_t(i)].y, tol) << i;
    EXPECT_NEAR(run->axes[i].z, want[size_t(i)].z, tol) << i;
  }
}

offref::S refSeg(const Segment2& s) { return {{s.x1, s.y1}, {s.x2, s.y2}}; }

std::vector<offref::S> refChain(const std::vector<Segment2>& segs) {
  std::vector<offref::S> out;
  for (const Segment2& s : segs) out.push_back(refSeg(s));
  return out;
}

std::vector<Segment2> polygonSegs(const std::vector<Vec2>& pts, bool close) {
  std::vector<Segment2> segs;
  for (size_t k = 1; k < pts.size(); ++k) segs.push_back({pts[k - 1].x, pts[k - 1].y, pts[k].x, pts[k].y});
  if (close) segs.push_back({pts.back().x, pts.back().y, pts.front().x, pts.front().y});
  return segs;
}

// The segments of the offset dump, read back by the kbx reader: every
// object "L" with its x and y pairs "x1/x2", "y1/y2".
std::vector<Segment2> readOffsetDump(const std::string& file, std::string* firstId) {
  std::vector<Segment2> segs;
  KbxHeader header{};
  FILE* f = kbxOpen(file.c_str(), &header);
  EXPECT_NE(f, nullptr) << file;
  if (!f) return segs;
  KbxRecord r{};
  int contours = 0;
  while (kbxReadRecord(f, &r) == 1) {
    if (r.kind == 'o' && r.name && std::strcmp(r.name, "Contour") == 0) ++contours;
    if (r.kind != 'o' || !r.name || std::strcmp(r.name, "L") != 0) continue;
    if (segs.empty() && firstId) *firstId = r.text ? r.text : "";
    Segment2 s{};
    for (const KbxParam* p = r.params; p; p = p->next) {
      if (!p->name || !p->value) continue;
      double a = 0, b = 0;
      EXPECT_EQ(std::sscanf(p->value, "%lf/%lf", &a, &b), 2) << p->value;
      if (std::strcmp(p->name, "x") == 0) s.x1 = a, s.x2 = b;
      if (std::strcmp(p->name, "y") == 0) s.y1 = a, s.y2 = b;
    }
    segs.push_back(s);
  }
  kbxRecordClear(&r);
  kbxHeaderClear(&header);
  fileCloseIfRegular(f);
  EXPECT_EQ(contours, 1);
  return segs;
}

bool fileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

class InnerOffsetTest : public TiltTest {
 protected:
  void SetUp() override {
    TiltTest::SetUp();
    settings.tiltAngle = kTilt;
    settings.maxTilt = 1.0;
  }
};

// The square of side 20 offset by 2 to its left (inward): every point's
// direction points at its clamp into [2, 18]^2, sampled every third point
// and interpolated between; the samples carry byte 1; the path comes back
// with its points and kinds as they were.
TEST_F(InnerOffsetTest, SquareDirectionsByHand) {
  struct Case {
    const char* what;
    double distance, lo, hi;
  };
  const Case cases[] = {{"distance 2", 2, 2, 18}, {"distance 0 is taken as 0.1", 0, 0.1, 19.9},
                        {"distance 1e-6 is taken as 0.1", 1e-6, 0.1, 19.9}, {"distance 7.5", 7.5, 7.5, 12.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Vec3> pts = squareRun(20);
    ToolPath* run = makeRun(pts);
    ASSERT_EQ(innerOffsetTiltRuns(run, 1, c.distance), 1);
    std::vector<int> marks;
    const std::vector<Vec3> want =
        handDirections(pts, [&](const Vec3& p) { return clampTo(p, c.lo, c.hi); }, &marks);
    expectAxes(run, want, 1e-9, "directions");
    for (int i = 0; i < run->count; ++i) {
      const bool m = std::find(marks.begin(), marks.end(), i) != marks.end();
      EXPECT_EQ(run->bytes[i], m ? 1 : 0) << i;
      EXPECT_EQ(run->flags[i], 0) << i;
      EXPECT_EQ(run->points[i].x, pts[size_t(i)].x);
    }
    // The middles of the sides point straight inward.
    EXPECT_NEAR(run->axes[10].y, 1.0, 1e-12);
    EXPECT_NEAR(run->axes[30].x, -1.0, 1e-12);
    EXPECT_NEAR(run->axes[50].y, -1.0, 1e-12);
    EXPECT_NEAR(run->axes[70].x, 1.0, 1e-12);
    pathFree(run);
  }
}

// Sub-mode 1 on the square: without step limiting (tolerance 0) every axis
// is +Z leaned by *TILT_ANGLE toward its direction, perpendicular to its
// side in the middles; with the run-start tolerance 0.1 the flat stretches
// are blended as the independent step-limiting reference does it.
TEST_F(InnerOffsetTest, SubModeOneLeansInward) {
  const std::vector<Vec3> pts = squareRun(20);
  const std::vector<Vec3> dirs = handDirections(pts, [](const Vec3& p) { return clampTo(p, 2, 18); }, nullptr);
  for (double tol : {0.0, 0.1}) {
    SCOPED_TRACE(tol);
    axisSetStepTolerance(tol);
    ToolPath* run = makeRun(pts);
    ASSERT_EQ(tiltInnerOffset(run, &settings, 2), 1);
    std::vector<tiltref::V3> rp, ra;
    std::vector<int> kinds(pts.size(), 0);
    for (size_t i = 0; i < pts.size(); ++i) {
      rp.push_back({pts[i].x, pts[i].y, pts[i].z});
      ra.push_back({dirs[i].x, dirs[i].y, dirs[i].z});
    }
    const std::vector<tiltref::V3> limited = tiltref::limitStep(rp, ra, kinds, tol);
    std::vector<Vec3> want;
    for (const tiltref::V3& a : limited) {
      const double l = std::hypot(a.x, a.y);
      want.push_back(leaned({a.x / l, a.y / l, 0}, kTilt));
    }
    expectAxes(run, want, 1e-9, "leaned axes");
    for (int i = 0; i < run->count; ++i) EXPECT_NEAR(std::acos(run->axes[i].z), kTilt, 1e-9) << i;
    if (tol == 0.0) {
      EXPECT_NEAR(run->axes[10].x, 0.0, 1e-12);
      EXPECT_NEAR(run->axes[10].y, std::sin(kTilt), 1e-12);
    }
    EXPECT_TRUE(messages().empty());
    pathFree(run);
  }
}

// A *TILT_MAX below the tilt angle limits every leaned axis to it.
TEST_F(InnerOffsetTest, SubModeOneLimitsToTiltMax) {
  settings.maxTilt = 0.1;
  axisSetStepTolerance(0.0);
  ToolPath* run = makeRun(squareRun(20));
  ASSERT_EQ(tiltInnerOffset(run, &settings, 2), 1);
  EXPECT_NEAR(run->axes[10].y, std::sin(0.1), 1e-12);
  for (int i = 0; i < run->count; ++i) EXPECT_NEAR(std::acos(run->axes[i].z), 0.1, 1e-9) << i;
  pathFree(run);
}

// "offset.kbx", read back by the kbx reader, holds the offset contour: a
// closed chain on the boundary of the inner square, the first segment named
// "start", the whole boundary covered (length 4 x 16); a polyline of its
// points went to the host at the run's height.
TEST_F(InnerOffsetTest, OffsetDumpHoldsTheContour) {
  ToolPath* run = makeRun(squareRun(20));
  ASSERT_EQ(innerOffsetTiltRuns(run, 1, 2), 1);
  std::string firstId;
  const std::vector<Segment2> segs = readOffsetDump(dir.file("offset.kbx"), &firstId);
  ASSERT_GE(segs.size(), 4u);
  EXPECT_EQ(firstId, "start");
  double length = 0;
  for (size_t k = 0; k < segs.size(); ++k) {
    const Segment2& s = segs[k];
    const Segment2& next = segs[(k + 1) % segs.size()];
    EXPECT_NEAR(s.x2, next.x1, 1e-4);
    EXPECT_NEAR(s.y2, next.y1, 1e-4);
    for (double f : {0.0, 0.5, 1.0}) {
      const double x = s.x1 + f * (s.x2 - s.x1), y = s.y1 + f * (s.y2 - s.y1);
      const double off = std::min({std::fabs(x - 2), std::fabs(x - 18), std::fabs(y - 2), std::fabs(y - 18)});
      EXPECT_LT(off, 1e-4) << k;
      EXPECT_TRUE(x > 2 - 1e-4 && x < 18 + 1e-4 && y > 2 - 1e-4 && y < 18 + 1e-4) << k;
    }
    length += std::hypot(s.x2 - s.x1, s.y2 - s.y1);
  }
  EXPECT_NEAR(length, 64, 1e-3);
  std::vector<Vec3> polyline;
  messages(nullptr, &polyline);
  ASSERT_EQ(polyline.size(), segs.size() + 1);
  for (size_t k = 0; k < polyline.size(); ++k) {
    const Segment2& s = segs[std::min(k, segs.size() - 1)];
    EXPECT_NEAR(polyline[k].x, k < segs.size() ? s.x1 : s.x2, 1e-4) << k;
    EXPECT_NEAR(polyline[k].y, k < segs.size() ? s.y1 : s.y2, 1e-4) << k;
    EXPECT_EQ(polyline[k].z, 5.0) << "at the run's height";
  }
  pathFree(run);
}

// An offset that cannot exist (more than half the width inward; a sliver; a
// straight run, whose contour is one segment) falls back to the centre of
// the contour's box: result 2, every direction toward that centre; a point
// on the centre takes the earlier point's direction; the dump holds the one
// segment without length.
TEST_F(InnerOffsetTest, VanishingOffsetLeansToBoxCentre) {
  struct Case {
    const char* what;
    std::vector<Vec3> pts;
    double distance;
    Vec2 centre;
  };
  std::vector<Vec3> sliver = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 0.5, 0}, {10, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0}};
  std::vector<Vec3> line;
  for (int k = 0; k <= 20; ++k) line.push_back({double(k), 0, 3});
  const Case cases[] = {{"square, distance 12", squareRun(20), 12, {10, 10}},
                        {"square, distance 10.5", squareRun(20), 10.5, {10, 10}},
                        {"sliver 20 x 0.5, distance 2", sliver, 2, {10, 0.25}},
                        {"straight run", line, 2, {10, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolPath* run = makeRun(c.pts);
    ASSERT_EQ(innerOffsetTiltRuns(run, 1, c.distance), 2);
    for (int i = 0; i < run->count; ++i) {
      const double dx = c.centre.x - c.pts[size_t(i)].x, dy = c.centre.y - c.pts[size_t(i)].y;
      const double l = std::hypot(dx, dy);
      Vec3 want = l > 1e-9 ? Vec3{dx / l, dy / l, 0} : run->axes[i - 1];
      EXPECT_NEAR(run->axes[i].x, want.x, 1e-12) << i;
      EXPECT_NEAR(run->axes[i].y, want.y, 1e-12) << i;
      EXPECT_EQ(run->axes[i].z, 0.0) << i;
    }
    const std::vector<Segment2> segs = readOffsetDump(dir.file("offset.kbx"), nullptr);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NEAR(segs[0].x1, c.centre.x, 1e-4);
    EXPECT_NEAR(segs[0].y2, c.centre.y, 1e-4);
    pathFree(run);
  }
}

// A point that lies on the offset contour has no direction of its own: it
// takes the nearest earlier point's, else the nearest later one's, else it
// stays vertical. The guide (0, 0) - (20, 0) - (20, 20) offset by 2 to its
// left is (0, 2) - (18, 2) - (18, 20).
TEST_F(InnerOffsetTest, PointOnOffsetTakesNeighbourLean) {
  struct Case {
    const char* what;
    std::vector<Vec3> pts;
    std::vector<Vec3> want;
  };
  const Case cases[] = {
      {"after a point below it", {{5, -1, 0}, {5, 2, 0}, {5, 5, 0}}, {{0, 1, 0}, {0, 1, 0}, {0, -1, 0}}},
      {"first point on it", {{5, 2, 0}, {5, 5, 0}}, {{0, -1, 0}, {0, -1, 0}}},
      {"every point on it", {{5, 2, 0}, {9, 2, 0}}, {{0, 0, 1}, {0, 0, 1}}},
      {"on the corner", {{15, 6, 0}, {18, 2, 0}, {21, -1, 0}}, {{1, 0, 0}, {1, 0, 0}, {-1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolPath* guide = makeRun({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 10, 0}, {20, 20, 0}});
    ToolPath* run = makeRun(c.pts);
    ASSERT_EQ(innerOffsetTiltInto(run, 1, 2, guide), 1);
    expectAxes(run, c.want, 1e-9, "directions");
    for (int i = 0; i < guide->count; ++i) EXPECT_EQ(pathPointKind(guide, i), 0) << "marks cleared";
    pathFree(run);
    pathFree(guide);
  }
}

// Closed forms: the square of side 20 offset inward by d is the square of
// side 20 - 2d; the regular 64-gon of circumradius 10 offset inward by 1 has
// its corners at 10 - 1 / cos(pi / 64); both orientations with the side that
// points inward; the open L offset to its inner side.
TEST_F(InnerOffsetTest, ClosedFormOffsets) {
  struct Case {
    const char* what;
    std::vector<Segment2> input;
    double d;
    int side;
    double cornerRadius;  // > 0: every corner at this distance from the origin
    std::vector<Segment2> exact;  // else: the result segments themselves
  };
  std::vector<Vec2> gon, gonCw;
  for (int k = 0; k < 64; ++k) gon.push_back({10 * std::cos(2 * kPiHere * k / 64), 10 * std::sin(2 * kPiHere * k / 64)});
  gonCw.assign(gon.rbegin(), gon.rend());
  const std::vector<Vec2> sq = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  const std::vector<Vec2> sqCw = {{0, 0}, {0, 20}, {20, 20}, {20, 0}};
  const double r = 10 - 1 / std::cos(kPiHere / 64);
  const Case cases[] = {
      {"square ccw, d 2", polygonSegs(sq, true), 2, 1, 0, {{2, 2, 18, 2}, {18, 2, 18, 18}, {18, 18, 2, 18}, {2, 18, 2, 2}}},
      {"square cw, d 3", polygonSegs(sqCw, true), 3, -1, 0, {{3, 3, 3, 17}, {3, 17, 17, 17}, {17, 17, 17, 3}, {17, 3, 3, 3}}},
      {"64-gon ccw", polygonSegs(gon, true), 1, 1, r, {}},
      {"64-gon cw", polygonSegs(gonCw, true), 1, -1, r, {}},
      {"open L", polygonSegs({{0, 0}, {20, 0}, {20, 20}}, false), 2, 1, 0, {{0, 2, 18, 2}, {18, 2, 18, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InnerContour out{};
    const int n = innerOffsetContour(c.input.data(), int(c.input.size()), c.d, &out, c.side);
    ASSERT_GT(n, 0);
    ASSERT_EQ(out.count, n);
    const std::vector<offref::S> chain = refChain(c.input);
    if (c.cornerRadius > 0) {
      ASSERT_EQ(n, 64);
      for (int k = 0; k < n; ++k) EXPECT_NEAR(std::hypot(out.segs[k].x1, out.segs[k].y1), c.cornerRadius, 1e-9) << k;
    } else {
      // The result may start elsewhere along the loop; match it as a set of
      // segments lying on the expected ones.
      double length = 0, want = 0;
      for (const Segment2& e : c.exact) want += std::hypot(e.x2 - e.x1, e.y2 - e.y1);
      for (int k = 0; k < n; ++k) {
        const offref::S s = refSeg(out.segs[k]);
        double best = 1e9;
        for (const Segment2& e : c.exact) best = std::min(best, offref::segChainMax(s, {refSeg(e)}, 8));
        EXPECT_LT(best, 1e-9) << k;
        length += std::hypot(out.segs[k].x2 - out.segs[k].x1, out.segs[k].y2 - out.segs[k].y1);
      }
      EXPECT_NEAR(length, want, 1e-9);
    }
    // Every result segment lies at the distance from the input, by the
    // exact segment distances.
    for (int k = 0; k < n; ++k) {
      const offref::S s = refSeg(out.segs[k]);
      EXPECT_NEAR(offref::segChain(s, chain), c.d, 1e-9) << k;
    }
    innerContourFree(&out);
  }
}

// The halving offsets in steps: from b down to the minimum and never
// below. Its result on convex polygons (random corners on a circle, thin
// and long ones, tiny and huge scales) lies at the full distance from the
// input by the exact distances; a step or minimum that is not a number, and
// a contour that no step can offset, end with -1.
TEST_F(InnerOffsetTest, HalvingAgainstExactDistances) {
  uint64_t seed = 12345;
  auto next = [&]() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(seed >> 11) / double(1ULL << 53);
  };
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    // (loops of an area below 0.1 have no orientation for the loop offset)
    const double scale = trial % 4 == 0 ? 50 : trial % 4 == 1 ? 1e4 : 1.0;
    const double stretch = trial % 5 == 0 ? 8.0 : 1.0;
    const int corners = 3 + int(next() * 12);
    std::vector<double> angles;
    for (int k = 0; k < corners; ++k) angles.push_back(next() * 2 * kPiHere);
    std::sort(angles.begin(), angles.end());
    std::vector<Vec2> pts;
    for (double a : angles) pts.push_back({scale * 10 * stretch * std::cos(a), scale * 10 * std::sin(a)});
    std::vector<Segment2> segs = polygonSegs(pts, true);
    // The inradius bounds the distance that keeps the polygon.
    double inner = 1e300;
    const std::vector<offref::S> chain = refChain(segs);
    for (const offref::S& s : chain) {
      const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, l = std::hypot(dx, dy);
      inner = std::min(inner, std::fabs(s.a.x * dy - s.a.y * dx) / l);
    }
    if (inner < 1e-3 * scale) continue;
    const double d = inner * (0.05 + 0.3 * next());
    InnerContour c{};
    ASSERT_EQ(innerContourReserve(&c, int(segs.size())), 1);
    std::copy(segs.begin(), segs.end(), c.segs);
    c.count = int(segs.size());
    const int r = innerOffsetHalving(&c, d, d / 32, 1);
    ASSERT_GT(r, 0);
    for (int k = 0; k < c.count; ++k) {
      const offref::S s = refSeg(c.segs[k]);
      EXPECT_NEAR(offref::segChain(s, chain), d, 1e-9 * scale) << k;
      // (a corner step shorter than 0.01 is dropped: the chord may lie that
      // much farther in)
      EXPECT_LT(offref::segChainMax(s, chain, 8), d + 0.01 + 1e-9 * scale) << k;
      EXPECT_EQ(offref::winding(chain, {c.segs[k].x1, c.segs[k].y1}), 1) << "inside";
    }
    innerContourFree(&c);
  }
  InnerContour c{};
  ASSERT_EQ(innerContourReserve(&c, 3), 1);
  // Segments without direction: no step offsets them.
  c.segs[0] = c.segs[1] = c.segs[2] = {5, 5, 5, 5};
  c.count = 3;
  EXPECT_EQ(innerOffsetHalving(&c, 2, 2.0 / 32, 1), -1);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(innerOffsetHalving(&c, nan, 1, 1), -1);
  EXPECT_EQ(innerOffsetHalving(&c, inf, inf, 1), -1);
  EXPECT_EQ(innerOffsetHalving(&c, 1, nan, 1), -1);
  innerContourFree(&c);
}

// Coincident points (every point twice, a vertical step) give the same
// directions as the plain square; a square far from the origin the same as
// near it; hostile calls end with their result codes.
TEST_F(InnerOffsetTest, NearDegenerateAndHostileRuns) {
  const std::vector<Vec3> pts = squareRun(20);
  ToolPath* plain = makeRun(pts);
  ASSERT_EQ(innerOffsetTiltRuns(plain, 1, 2), 1);
  std::vector<Vec3> twice;
  for (const Vec3& p : pts) {
    twice.push_back(p);
    twice.push_back({p.x, p.y, p.z + 1});
  }
  ToolPath* doubled = makeRun(twice);
  ASSERT_EQ(innerOffsetTiltRuns(doubled, 1, 2), 1);
  for (int i = 0; i < doubled->count; ++i) {
    EXPECT_NEAR(doubled->axes[i].x, plain->axes[i / 2].x, 1e-9) << i;
    EXPECT_NEAR(doubled->axes[i].y, plain->axes[i / 2].y, 1e-9) << i;
  }
  ToolPath* far = makeRun(squareRun(20, 1e6, -1e6, 5));
  ASSERT_EQ(innerOffsetTiltRuns(far, 1, 2), 1);
  for (int i = 0; i < far->count; ++i) {
    EXPECT_NEAR(far->axes[i].x, plain->axes[i].x, 1e-6) << i;
    EXPECT_NEAR(far->axes[i].y, plain->axes[i].y, 1e-6) << i;
  }
  pathFree(plain);
  pathFree(doubled);
  pathFree(far);

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<Vec3> pts;
    int kind;
    double d;
    int result;
  };
  std::vector<Vec3> withNan = squareRun(20);
  withNan[7].y = nan;
  const Case cases[] = {
      {"empty run", {}, 0, 2, 0},
      {"only link points", squareRun(20), PATH_KIND_LINK, 2, 0},
      {"a point that is not a number", withNan, 0, 2, -1},
      {"distance not a number", squareRun(20), 0, nan, -1},
      {"infinite distance", squareRun(20), 0, inf, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolPath* run = makeRun(c.pts, c.kind);
    EXPECT_EQ(innerOffsetTiltRuns(run, 1, c.d), c.result);
    pathFree(run);
  }
  EXPECT_EQ(innerOffsetTiltRuns(nullptr, 1, 2), -1);
  ToolPath* bare = pathCreate(4, 0);
  pathAppend(bare, 0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  EXPECT_EQ(innerOffsetTiltRuns(bare, 1, 2), -1);
  pathFree(bare);
  // Outward or negative distances end with unit directions in the plane.
  for (double d : {-2.0, 25.0}) {
    for (int side : {1, -1}) {
      ToolPath* run = makeRun(squareRun(20));
      const int r = innerOffsetTiltRuns(run, side, d);
      EXPECT_TRUE(r == 1 || r == 2) << d << " " << side;
      for (int i = 0; i < run->count; ++i) EXPECT_NEAR(std::hypot(run->axes[i].x, run->axes[i].y), 1.0, 1e-9);
      pathFree(run);
    }
  }
}

// The 29th contour computation of a run writes its input to "problem.bnd",
// no other does; a new run counts from 1 again.
TEST_F(InnerOffsetTest, ProblemDumpOnTheTwentyNinthContour) {
  const std::vector<Segment2> sq = polygonSegs({{0, 0}, {20, 0}, {20, 20}, {0, 20}}, true);
  const std::string file = dir.file("problem.bnd");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int call = 1; call <= 30; ++call) {
      InnerContour out{};
      EXPECT_EQ(innerOffsetContour(sq.data(), 4, 2, &out, 1), 4);
      innerContourFree(&out);
      EXPECT_EQ(innerOffsetContourCount(), call);
      EXPECT_EQ(fileExists(file), call == 29) << call;
      if (call == 29) {
        EXPECT_EQ(testsupport::readFileBytes(file),
                  "**BND 1 2.000000\nX0.000000 Y0.000000 Z0\nX20.000000 Y0.000000 Z0\nX20.000000 Y20.000000 Z0\n"
                  "X0.000000 Y20.000000 Z0\nX0.000000 Y0.000000 Z0\n**END\n");
        std::remove(file.c_str());
      }
    }
    runResetAll();
  }
}

// Sub-mode 1 falls back to vertical axes when the offset has nothing to
// work on (message 6013 once, result 2); every later path of the run stays
// vertical; a new run starts without the fallback.
TEST_F(InnerOffsetTest, VerticalFallbackOncePerRun) {
  ToolPath* links = makeRun(squareRun(20), PATH_KIND_LINK);
  for (int i = 0; i < links->count; ++i) links->axes[i] = {0.6, 0, 0.8};
  EXPECT_EQ(tiltInnerOffset(links, &settings, 2), 2);
  EXPECT_EQ(messages(), std::vector<std::string>{"6013"});
  EXPECT_EQ(innerOffsetVerticalFallback(), 1);
  for (int i = 0; i < links->count; ++i) EXPECT_EQ(links->axes[i].z, 1.0) << i;
  ToolPath* good = makeRun(squareRun(20));
  EXPECT_EQ(tiltInnerOffset(good, &settings, 2), 2);
  EXPECT_TRUE(messages().empty());
  for (int i = 0; i < good->count; ++i) EXPECT_EQ(good->axes[i].z, 1.0) << i;
  pathFree(good);
  runResetAll();
  settings.tiltAngle = kTilt;
  EXPECT_EQ(innerOffsetVerticalFallback(), 0);
  good = makeRun(squareRun(20));
  EXPECT_EQ(tiltInnerOffset(good, &settings, 2), 1);
  EXPECT_NEAR(good->axes[10].z, std::cos(kTilt), 1e-12);
  pathFree(good);
  pathFree(links);
  EXPECT_EQ(tiltInnerOffset(nullptr, &settings, 2), -1);
}

// Sub-mode 2 without a usable guide offset: the guide fallback axis, +Z
// turned by the guide tilt toward the guide box's centre as seen from the
// first run point away from it, for every run point; computed once per run.
TEST_F(InnerOffsetTest, GuideFallbackAxis) {
  ToolPath* guide = makeRun({{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 0}}, PATH_KIND_LINK);
  ToolPath* run = makeRun({{10, 10, 0}, {8, 5, 0}, {12, 5, 0}});
  EXPECT_EQ(tiltInnerOffsetGuided(run, &settings, guide, 10, 2), 2);
  EXPECT_EQ(messages(), std::vector<std::string>{"6013"});
  const double a = 10 * kPiHere / 180, l = std::sqrt(29.0);
  const Vec3 want{std::sin(a) * 2 / l, std::sin(a) * 5 / l, std::cos(a)};
  expectAxes(run, {want, want, want}, 1e-12, "first run");
  ToolPath* other = makeRun({{100, 0, 0}, {110, 0, 0}});
  EXPECT_EQ(tiltInnerOffsetGuided(other, &settings, nullptr, 40, 2), 2);
  EXPECT_TRUE(messages().empty());
  expectAxes(other, {want, want}, 1e-12, "the same axis later in the run");
  pathFree(other);
  runResetAll();
  ToolPath* again = makeRun({{100, 0, 0}, {110, 0, 0}});
  ASSERT_EQ(tiltInnerOffsetFallbackAxis(again, guide, 90), 1);
  const double m = std::sqrt(8200.0);
  expectAxes(again, {{-90 / m, 10 / m, 0}, {-90 / m, 10 / m, 0}}, 1e-12, "a new run computes it again");
  pathFree(again);
  pathFree(run);
  pathFree(guide);
}

// Beside a wall at y >= 80: the guide square [0, 20]^2 offset by d leaves
// the run points (8..12, 5) below the inner square for d = 8 (leaning +y,
// into the wall by the outline's reach) and inside it for d = 4 (leaning
// -y, clear). Sub-mode 0 halves the distance until the run is clear; a
// wall at y >= 10 above the tool stops it after six attempts. Sub-mode 2
// tries once more 0.1 nearer. The same at 1, 2, 8 and 16 threads.
TEST_F(InnerOffsetTest, SearchAndGuidedBesideWall) {
  const std::vector<Vec3> runPts = {{8, 5, 0}, {10, 5, 0}, {12, 5, 0}};
  const Vec3 up{0, std::sin(kTilt), std::cos(kTilt)}, down{0, -std::sin(kTilt), std::cos(kTilt)};
  for (const Vec3& p : runPts) {
    ASSERT_GT(tilttest::reachY(p, up), 80 + 1);
    ASSERT_LT(tilttest::reachY(p, down), 80 - 1);
    ASSERT_GT(tilttest::reachY(p, down), 10 + 1);
  }
  const std::vector<Vec3> square = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 0}};
  struct Case {
    const char* what;
    double wallY, wallZ;
    int mode;  // 0 search, 2 guided
    double d;
    int result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"search halves to 4", 80, -100, 0, 8, 1, {}},
      {"search gives up", 10, 45, 0, 8, -2, {"6007", "6012"}},
      {"guided retries 0.1 nearer", 80, -100, 2, 5.05, 1, {}},
      {"guided collides twice", 10, 45, 2, 5.05, -2, {"6012"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wall(asmref::Box{{-300, c.wallY, c.wallZ}, {300, 400, 500}});
    for (int threads : {1, 2, 8, 16}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      innerOffsetResetRun();
      ToolPath* guide = makeRun(square);
      ToolPath* run = makeRun(runPts);
      messages();
      const int r = c.mode == 0 ? tiltInnerOffsetSearch(&part.model, run, &settings, guide, 1, c.d)
                                : tiltInnerOffsetGuided(run, &settings, guide, 10, c.d);
      EXPECT_EQ(r, c.result);
      bool marked = false;
      EXPECT_EQ(messages(&marked), c.messages);
      if (r == 1) {
        ASSERT_EQ(run->count, 3);
        expectAxes(run, {down, down, down}, 1e-9, "leaning away");
        for (int i = 0; i < run->count; ++i) EXPECT_LT(tilttest::reachY(run->points[i], run->axes[i]), c.wallY);
      } else {
        EXPECT_TRUE(marked) << "the last collision point goes out";
      }
      pathFree(run);
      pathFree(guide);
    }
  }
}

}  // namespace
