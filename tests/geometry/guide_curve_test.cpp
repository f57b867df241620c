#include "geometry/guide_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "guide_fixtures.h"
#include "framework/mem.h"
#include "geometry/guide_clip.h"
#include "macros/macro_path.h"

namespace {

struct StripDeleter {
  void operator()(GuideBoxStrip* s) const { guideBoxStripFree(s); }
};
using StripPtr = std::unique_ptr<GuideBoxStrip, StripDeleter>;

// (0,0), (3,4), (3,10): parameters 0, 5, 11.
CurvePtr bent(bool withZ = false) {
  return makeCurve({{0, 0}, {3, 4}, {3, 10}}, withZ ? std::vector<double>{0, 10, 22} : std::vector<double>{});
}

class GuideCurveTest : public ::testing::Test {
 protected:
  void TearDown() override { memTestFailAfter(-1); }
};

TEST_F(GuideCurveTest, CreateComputesPlanArcLengthParameters) {
  CurvePtr c = bent();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 3);
  EXPECT_EQ(c->kind, 'p');
  EXPECT_EQ(c->params[0], 0.0);
  EXPECT_DOUBLE_EQ(c->params[1], 5.0);
  EXPECT_DOUBLE_EQ(c->params[2], 11.0);
  EXPECT_EQ(c->tStart, 0.0);
  EXPECT_DOUBLE_EQ(c->tEnd, 11.0);
  EXPECT_EQ(c->zValues, nullptr);
  EXPECT_EQ(c->name[0], '\0');
  EXPECT_EQ(c->extension, nullptr);
  EXPECT_EQ(c->next, nullptr);

  // The caller's array is taken, not copied.
  Vec2 pts[2] = {{1, 1}, {1, 1}};
  GuideCurve* single = guideCurveCreate(pts, 1, kGuidePolyline);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->points, pts);
  EXPECT_EQ(single->ownsPoints, 0);
  EXPECT_EQ(single->tEnd, 0.0);
  guideCurveListFree(single);  // leaves the stack array alone

  EXPECT_EQ(guideCurveCreate(nullptr, 3, kGuidePolyline), nullptr);
  EXPECT_EQ(guideCurveCreate(pts, -1, kGuidePolyline), nullptr);
  memTestFailAfter(1);  // the record, then the parameters fail
  EXPECT_EQ(guideCurveCreate(pts, 2, kGuidePolyline), nullptr);
}

TEST_F(GuideCurveTest, EvalAtParameterWindows) {
  CurvePtr c = bent(true);
  struct Case {
    double t;
    int index;
    double x, y, z;
  } cases[] = {
      {0.0, 0, 0, 0, 0},
      {-0.000005, 0, 0, 0, 0},         // within 1e-5 of the start: the vertex exactly
      {2.5, 0, 1.5, 2, 5},
      {5.0, 0, 3, 4, 10},              // an interior vertex ends the segment before it
      {5.000005, 0, 3 + 3 * 1e-6, 4 + 4 * 1e-6, 10 + 1e-5},  // a slightly above 1
      {5.00002, 1, 3, 4.00002, 10.00004},
      {8.0, 1, 3, 7, 16},
      {11.0, 1, 3, 10, 22},
      {11.000005, 1, 3, 10.000005, 22.00001},
      {-0.00002, -1, 0, 0, 0},
      {11.00002, -1, 0, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), -1, 0, 0, 0},
  };
  for (const Case& k : cases) {
    Vec2 p{-99, -99};
    double z = -99;
    int r = guideCurveEval(c.get(), k.t, &p, &z);
    EXPECT_EQ(r, k.index) << "t=" << k.t;
    if (k.index < 0) continue;
    EXPECT_NEAR(p.x, k.x, 1e-9) << "t=" << k.t;
    EXPECT_NEAR(p.y, k.y, 1e-9) << "t=" << k.t;
    EXPECT_NEAR(z, k.z, 1e-9) << "t=" << k.t;
    Vec3 q;
    EXPECT_EQ(guideCurveEvalPoint(c.get(), k.t, &q), k.index);
    EXPECT_NEAR(q.z, k.z, 1e-9);
  }
  // Without z values the point form fails and the plain form leaves z alone.
  CurvePtr flat = bent();
  Vec3 q;
  EXPECT_EQ(guideCurveEvalPoint(flat.get(), 8.0, &q), -1);
  Vec2 p;
  double z = 7.0;
  EXPECT_EQ(guideCurveEval(flat.get(), 8.0, &p, &z), 1);
  EXPECT_EQ(z, 7.0);
  EXPECT_EQ(guideCurveEval(nullptr, 0.0, &p, nullptr), -1);
}

TEST_F(GuideCurveTest, EvalOnDegenerateCurves) {
  // One vertex: the range is below 1e-5, so t = 0 gives the vertex.
  CurvePtr one = makeCurve({{2, 3}}, {7});
  Vec2 p;
  double z = 0;
  EXPECT_EQ(guideCurveEval(one.get(), 0.0, &p, &z), 0);
  EXPECT_EQ(p.x, 2.0);
  EXPECT_EQ(p.y, 3.0);
  EXPECT_EQ(z, 7.0);
  EXPECT_EQ(guideCurveEval(one.get(), 0.001, &p, &z), -1);

  // Coincident points give the last vertex.
  CurvePtr same = makeCurve({{1, 1}, {1, 1}, {1, 1}});
  EXPECT_EQ(guideCurveEval(same.get(), 0.0, &p, nullptr), 2);

  // A window inside the vertex range: the bounds come from tStart and tEnd.
  CurvePtr c = bent();
  c->tStart = 2.0;
  c->tEnd = 8.0;
  EXPECT_EQ(guideCurveEval(c.get(), 1.0, &p, nullptr), -1);
  EXPECT_EQ(guideCurveEval(c.get(), 9.0, &p, nullptr), -1);
  EXPECT_EQ(guideCurveEval(c.get(), 8.0, &p, nullptr), 1);
  EXPECT_NEAR(p.y, 7.0, 1e-12);
}

TEST_F(GuideCurveTest, TangentFollowsTheSegmentAndSkipsZeroSteps) {
  struct Case {
    const char* what;
    std::vector<Vec2> pts;
    double t;
    int result;
    double x, y;
  } cases[] = {
      {"start", {{0, 0}, {3, 4}, {3, 10}}, 0.0, 1, 0.6, 0.8},
      {"inside first", {{0, 0}, {3, 4}, {3, 10}}, 2.5, 1, 0.6, 0.8},
      {"at the interior vertex", {{0, 0}, {3, 4}, {3, 10}}, 5.0, 1, 0, 1},
      {"end", {{0, 0}, {3, 4}, {3, 10}}, 11.0, 1, 0, 1},
      {"clamped above", {{0, 0}, {3, 4}, {3, 10}}, 40.0, 1, 0, 1},
      {"clamped below", {{0, 0}, {3, 4}, {3, 10}}, -40.0, 1, 0.6, 0.8},
      {"first two coincide", {{0, 0}, {0, 0}, {0, -2}}, 0.0, 1, 0, -1},
      {"nearly coincident start", {{0, 0}, {3e-6, 0}, {3e-6, 5}}, 0.0, 1, 6e-7, 1.0},
      {"last two coincide", {{0, 0}, {3, 4}, {3, 4}}, 5.0, 1, 0.6, 0.8},
      {"one vertex", {{1, 1}}, 0.0, -1, 0, 0},
      {"no extent", {{1, 1}, {1, 1}}, 0.0, -1, 0, 0},
      {"shorter than 1e-5", {{1, 1}, {1 + 5e-6, 1}}, 0.0, -1, 0, 0},
  };
  for (const Case& k : cases) {
    CurvePtr c = makeCurve(k.pts);
    Vec2 d{9, 9};
    EXPECT_EQ(guideCurveTangent(c.get(), k.t, &d), k.result) << k.what;
    if (k.result < 0) continue;
    EXPECT_NEAR(d.x, k.x, 1e-6) << k.what;
    EXPECT_NEAR(d.y, k.y, 1e-6) << k.what;
    EXPECT_NEAR(std::hypot(d.x, d.y), 1.0, 1e-12) << k.what;
  }
}

TEST_F(GuideCurveTest, LengthCountsZWhenPresent) {
  CurvePtr two(guideCurveFromTwoPoints({0, 0, 0}, {3, 0, 4}));
  ASSERT_TRUE(two);
  EXPECT_DOUBLE_EQ(guideCurveLength(two.get()), 5.0);
  EXPECT_DOUBLE_EQ(two->tEnd, 3.0);  // the parameter stays the plan length
  EXPECT_EQ(two->ownsPoints, 1);
  EXPECT_DOUBLE_EQ(guideCurveLength(bent().get()), 11.0);
  // (0,0,0) -> (3,4,10) -> (3,10,22): sqrt(125) + sqrt(180).
  EXPECT_NEAR(guideCurveLength(bent(true).get()), std::sqrt(125.0) + std::sqrt(180.0), 1e-12);
  EXPECT_EQ(guideCurveLength(nullptr), 0.0);

  memTestFailAfter(1);  // the points succeed, the z values fail: nothing is left behind
  EXPECT_EQ(guideCurveFromTwoPoints({0, 0, 0}, {1, 1, 1}), nullptr);
}

TEST_F(GuideCurveTest, FromMacroRunsTowardsThePathForAnApproach) {
  Vec3 pts[3] = {{0, 0, 0}, {0, 0, 5}, {4, 3, 5}};
  MacroPath m{};
  m.count = 3;
  m.points = pts;
  for (int type : {kMacroApproach, kMacroRetract}) {
    m.type = type;
    CurvePtr c(guideCurveFromPath(&m));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->count, 3);
    for (int i = 0; i < 3; ++i) {
      const Vec3& e = pts[type == kMacroApproach ? 2 - i : i];
      EXPECT_EQ(c->points[i].x, e.x);
      EXPECT_EQ(c->points[i].y, e.y);
      EXPECT_EQ(c->zValues[i], e.z);
    }
    EXPECT_DOUBLE_EQ(c->tEnd, 5.0);  // plan length: the vertical move adds nothing
    EXPECT_DOUBLE_EQ(guideCurveLength(c.get()), 10.0);
  }
  m.count = 0;
  EXPECT_EQ(guideCurveFromPath(&m), nullptr);
  EXPECT_EQ(guideCurveFromPath(nullptr), nullptr);
}

TEST_F(GuideCurveTest, ToSegmentsChainsTheVertices) {
  CurvePtr c = bent();
  int n = -1;
  Segment2* s = guideCurveToSegments(c.get(), 10, &n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(s[0].x1, 0.0);
  EXPECT_EQ(s[0].y2, 4.0);
  EXPECT_EQ(s[1].x1, 3.0);
  EXPECT_EQ(s[1].y1, 4.0);
  EXPECT_EQ(s[1].y2, 10.0);
  EXPECT_EQ(s[2].x1, 3.0);  // the slot after the last segment starts at the last vertex
  EXPECT_EQ(s[2].y1, 10.0);
  s[9] = {1, 2, 3, 4};  // room as asked
  memFree(s);

  // Capacity below the count still gives room for every vertex.
  s = guideCurveToSegments(c.get(), 0, &n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[2].y1, 10.0);
  memFree(s);

  CurvePtr one = makeCurve({{4, 5}});
  s = guideCurveToSegments(one.get(), -3, &n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s[0].x1, 4.0);
  memFree(s);

  CurvePtr none = makeCurve({});
  ASSERT_TRUE(none);
  EXPECT_EQ(guideCurveToSegments(none.get(), 5, &n), nullptr);
  EXPECT_EQ(guideCurveToSegments(nullptr, 5, &n), nullptr);
}

TEST_F(GuideCurveTest, ReverseKeepsParametersNonDecreasing) {
  CurvePtr c = bent(true);
  guideCurveReverse(c.get());
  const double x[] = {3, 3, 0}, y[] = {10, 4, 0}, z[] = {22, 10, 0}, t[] = {0, 6, 11};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->points[i].x, x[i]);
    EXPECT_EQ(c->points[i].y, y[i]);
    EXPECT_EQ(c->zValues[i], z[i]);
    EXPECT_DOUBLE_EQ(c->params[i], t[i]);
  }
  // Evaluation of the reversed curve agrees with the original at tStart + tEnd - t.
  Vec2 p;
  EXPECT_EQ(guideCurveEval(c.get(), 11.0 - 8.0, &p, nullptr), 0);
  EXPECT_NEAR(p.y, 7.0, 1e-12);

  // An even count, a window that does not start at 0.
  CurvePtr w = makeCurve({{0, 0}, {1, 0}, {3, 0}, {6, 0}});
  w->tStart = 0.5;
  w->tEnd = 5.0;
  guideCurveReverse(w.get());
  const double t4[] = {5.5 - 6, 5.5 - 3, 5.5 - 1, 5.5 - 0};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(w->params[i], t4[i]) << i;
  EXPECT_EQ(w->points[0].x, 6.0);
  EXPECT_EQ(w->points[3].x, 0.0);
  guideCurveReverse(nullptr);
}

TEST_F(GuideCurveTest, BoxStripWindows) {
  CurvePtr line = makeCurve({{0, 0}, {10, 0}});
  struct Case {
    double step, margin;
    std::vector<GuideBox> boxes;
  } cases[] = {
      {2.5, 1.0, {{-1, -1, 3.5, 1}, {1.5, -1, 6, 1}, {4, -1, 8.5, 1}, {6.5, -1, 11, 1}}},
      {3.0, 1.0, {{-1, -1, 4, 1}, {2, -1, 7, 1}, {5, -1, 10, 1}, {8, -1, 11, 1}}},
      {20.0, -2.0, {{0, 0, 10, 0}}},            // a negative margin counts as 0
      {1e-6, 0.0, {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {3, 0, 4, 0}, {4, 0, 5, 0},
                   {5, 0, 6, 0}, {6, 0, 7, 0}, {7, 0, 8, 0}, {8, 0, 9, 0}, {9, 0, 10, 0}}},  // tiny step: 1.0
  };
  for (const Case& k : cases) {
    StripPtr s(guideBoxStrip(line.get(), k.margin, nullptr, k.step));
    ASSERT_TRUE(s) << k.step;
    ASSERT_EQ(s->count, static_cast<int>(k.boxes.size())) << k.step;
    for (int i = 0; i < s->count; ++i) {
      EXPECT_NEAR(s->boxes[i].minX, k.boxes[i].minX, 1e-12) << k.step << " box " << i;
      EXPECT_NEAR(s->boxes[i].minY, k.boxes[i].minY, 1e-12) << k.step << " box " << i;
      EXPECT_NEAR(s->boxes[i].maxX, k.boxes[i].maxX, 1e-12) << k.step << " box " << i;
      EXPECT_NEAR(s->boxes[i].maxY, k.boxes[i].maxY, 1e-12) << k.step << " box " << i;
    }
  }
}

TEST_F(GuideCurveTest, BoxStripCoversCornersRangesAndKinds) {
  // A window over the corner of the bent curve includes the corner vertex.
  CurvePtr c = bent();
  StripPtr s(guideBoxStrip(c.get(), 0.0, nullptr, 11.0));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->count, 1);
  EXPECT_EQ(s->boxes[0].minX, 0.0);
  EXPECT_EQ(s->boxes[0].maxX, 3.0);
  EXPECT_EQ(s->boxes[0].maxY, 10.0);

  // Clip intervals of a boundary narrow the range: first start to last end.
  ClipBoundary b{};
  ClipInterval iv[2] = {{1.0, 2.0}, {6.0, 8.0}};
  b.clipCount = 2;
  b.clipIntervals = iv;
  s.reset(guideBoxStrip(c.get(), 0.0, &b, 100.0));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->count, 1);
  EXPECT_NEAR(s->boxes[0].minX, 0.6, 1e-12);  // t = 1 on the first segment
  EXPECT_NEAR(s->boxes[0].minY, 0.8, 1e-12);
  EXPECT_NEAR(s->boxes[0].maxY, 7.0, 1e-12);  // t = 8 on the second

  // Kinds 'x' and 'y' get one box however small the step.
  c->kind = kGuideKindX;
  s.reset(guideBoxStrip(c.get(), 0.5, nullptr, 0.01));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->count, 1);
  EXPECT_EQ(s->boxes[0].maxY, 10.5);

  // A range shorter than 1e-5 gives one box around its point.
  CurvePtr dot = makeCurve({{2, 2}, {2, 2}});
  s.reset(guideBoxStrip(dot.get(), 1.0, nullptr, 1.0));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->count, 1);
  EXPECT_EQ(s->boxes[0].minX, 1.0);
  EXPECT_EQ(s->boxes[0].maxY, 3.0);
}

TEST_F(GuideCurveTest, BoxStripRefusesWhatItCannotBound) {
  CurvePtr line = makeCurve({{0, 0}, {1000, 0}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(guideBoxStrip(line.get(), 0.0, nullptr, 1e-4), nullptr);  // ten million boxes
  EXPECT_EQ(guideBoxStrip(line.get(), 0.0, nullptr, nan), nullptr);
  EXPECT_EQ(guideBoxStrip(line.get(), nan, nullptr, 1.0), nullptr);
  EXPECT_EQ(guideBoxStrip(line.get(), inf, nullptr, 1.0), nullptr);
  EXPECT_EQ(guideBoxStrip(makeCurve({{0, 0}}).get(), 0.0, nullptr, 1.0), nullptr);
  EXPECT_EQ(guideBoxStrip(nullptr, 0.0, nullptr, 1.0), nullptr);

  // Clip intervals outside the curve fail the evaluation.
  ClipBoundary b{};
  ClipInterval iv = {2000.0, 3000.0};
  b.clipCount = 1;
  b.clipIntervals = &iv;
  EXPECT_EQ(guideBoxStrip(line.get(), 0.0, &b, 10.0), nullptr);
  // A reversed interval range fills no window.
  iv = {600.0, 500.0};
  StripPtr s(guideBoxStrip(line.get(), 0.0, &b, 10.0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 0);

  // Huge parameters where a step of 1 no longer advances t: the fill stops at
  // the capacity instead of running on.
  CurvePtr far = makeCurve({{0, 0}, {1, 0}});
  far->tStart = far->params[0] = 1e20;
  far->tEnd = far->params[1] = 1e20 + 65536.0;
  const double range = far->tEnd - far->tStart;
  s.reset(guideBoxStrip(far.get(), 0.0, nullptr, 1.0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, static_cast<int>(range) + 1);

  memTestFailAfter(1);  // the record, then the boxes fail
  EXPECT_EQ(guideBoxStrip(line.get(), 0.0, nullptr, 10.0), nullptr);
  guideBoxStripFree(nullptr);
}

// Extension records of the kinds the list free knows; a leak checker sees what
// it misses.
GuideCurve* ownedCurve(int n) {
  std::vector<Vec2> pts;
  for (int i = 0; i < n; ++i) pts.push_back({double(i), 0});
  return makeCurve(pts, std::vector<double>(n, 1.0)).release();
}

TEST_F(GuideCurveTest, ListFreeReleasesChainsAndExtensions) {
  GuideCurve* head = ownedCurve(3);
  head->next = ownedCurve(2);

  GuideCurve* r = ownedCurve(2);
  r->kind = kGuideKindR;
  auto* re = static_cast<GuideCurveExtension*>(memAllocZero(sizeof(GuideCurveExtension)));
  re->word[8] = ownedCurve(2);
  re->word[9] = ownedCurve(3);
  static_cast<GuideCurve*>(re->word[9])->next = ownedCurve(2);
  r->extension = re;
  head->next->next = r;

  GuideCurve* f = ownedCurve(2);
  f->kind = kGuideKindF;
  auto* fe = static_cast<GuideCurveExtension*>(memAllocZero(sizeof(GuideCurveExtension)));
  fe->word[4] = ownedCurve(2);
  fe->word[5] = nullptr;
  f->extension = fe;
  r->next = f;

  GuideCurve* n = ownedCurve(2);
  n->kind = kGuideNested;
  auto* ne = static_cast<GuideCurveExtension*>(memAllocZero(sizeof(GuideCurveExtension)));
  GuideCurve* nestedList = ownedCurve(2);
  auto* nested = static_cast<GuideNestedExtension*>(memAllocZero(sizeof(GuideNestedExtension)));
  nested->count = 2;
  nested->indices = static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * 2));
  nested->entries = static_cast<GuideNestedEntry*>(memAllocZero(sizeof(GuideNestedEntry) * 2));
  for (int i = 0; i < 2; ++i) {
    nested->entries[i].points = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * 4));
    nested->entries[i].params = static_cast<double*>(memAllocZero(sizeof(double) * 4));
  }
  nestedList->extension = nested;
  nestedList->next = ownedCurve(2);
  ne->word[2] = nestedList;
  n->extension = ne;
  f->next = n;

  guideCurveListFree(head);
  guideCurveListFree(nullptr);
}

}  // namespace
