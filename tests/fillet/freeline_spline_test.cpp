// The spline method: its corridor analysis, closed-form corridors through
// FreeLineFillet2 mode 1, the call of the B/C-axis avoidance, a corridor no
// cubic fits and every allocation failure.
#include "fillet/freeline_spline.h"

#include "fillet/freeline_entry.h"
#include "fillet/freeline_ends.h"
#include "fillet_fixture.h"
#include "support/alloc_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace fillettest;
using SplineMethod = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Vec2 unit(double x, double y) {
  const double l = std::hypot(x, y);
  return {x / l, y / l};
}

TEST_F(SplineMethod, AnalysisTurnsAndHoldsTheDirections) {
  struct Case {
    const char* what;
    Vec2 s, e;
    int result;
    Vec2 sOut, eOut;
  };
  const double k = kFreeLineSteepX;
  const Case cases[] = {
      // Vertical: x held to 0.005, then normalised again.
      {"(0, 1)", {0, 1}, {0, -1}, 1, unit(k, 1), unit(-k, -1)},
      // Pointing back: turned toward increasing (decreasing) parameter.
      {"(-1, 2)", {-1, 2}, {1, 2}, 1, unit(1, -2), unit(-1, -2)},
      {"tiny y", {1, 1e-7}, {-2, -1e-7}, 1, {1, 0}, {-1, 0}},
      {"zero start", {0, 0}, {1, 0}, 0, {0, 0}, {1, 0}},
      {"zero end", {1, 0}, {1e-7, 1e-7}, 0, {1, 0}, {1e-7, 1e-7}},
  };
  const Vec lo(5, 0.0), up(5, 4.0);
  for (const Case& c : cases) {
    Vec2 s = c.s, e = c.e;
    double minGap = 0, reach = 0, fraction = 0.1, share = 1.0;
    EXPECT_EQ(freeLineSplineAnalyse(lo.data(), up.data(), 0, 4, 5, 2, 2, &minGap, &reach, &fraction, &share, &s, &e),
              c.result)
        << c.what;
    if (c.result != 1) continue;
    EXPECT_NEAR(s.x, c.sOut.x, 1e-15) << c.what;
    EXPECT_NEAR(s.y, c.sOut.y, 1e-15) << c.what;
    EXPECT_NEAR(e.x, c.eOut.x, 1e-15) << c.what;
    EXPECT_NEAR(e.y, c.eOut.y, 1e-15) << c.what;
    EXPECT_GE(s.x, 0.005 * (1 - 1e-4)) << c.what;
    EXPECT_LE(e.x, -0.005 * (1 - 1e-4)) << c.what;
  }
}

TEST_F(SplineMethod, AnalysisOfGapsAndEndValues) {
  struct Case {
    const char* what;
    Vec lo, up;
    double ys, ye;
    double minGap, reach, fraction, share;
  };
  const Case cases[] = {
      // The end values in the middle lie within minGap of both bounds: the
      // distance to the other bound over minGap, 0.5.
      {"gap 12", {0, 0, 0}, {12, 12, 12}, 6, 6, 10, 5, 0.3, 0.5},
      {"gap 10", {0, 0, 0}, {10, 10, 10}, 5, 5, 10, 5, 0.3, 0.5},
      {"gap 1.5", {0, 0, 0}, {1.5, 1.5, 1.5}, 0.75, 0.75, 1.5, 1.5, 0.25, 0.5},
      {"gap 1", {0, 0, 0}, {1, 1, 1}, 0.5, 0.5, 1, 1, 0.1, 0.5},
      // End values farther than minGap from both bounds: share stays 1.
      {"far", {0, 0, 0}, {9, 2, 9}, 4, 5, 2, 2, 0.25, 1},
      // Ys on Pupper[0]: (Ys - Plower[0]) / minGap, held to 1.
      {"on the upper bound", {0, 0, 0}, {9, 2, 9}, 9, 5, 2, 2, 0.25, 1},
      // Ys 0.5 above the lower bound: (9 - 0.5) / 2, held to 1 at the end.
      {"near the lower bound", {0, 0, 0}, {9, 2, 9}, 0.5, 5, 2, 2, 0.25, 1},
      // The end tests override the start's: Ye 1.25 in a gap of 2.5 gives
      // 1.25 / 2 from either bound.
      {"end overrides", {0, 0, 0}, {3, 2, 2.5}, 1.5, 1.25, 2, 2, 0.25, 0.625},
      // Near the lower bound at the end: (9 - 1.5) / 2 -> 1; near the upper
      // at the start only: (1.5 - 0) / 2.
      {"start near upper", {0, 0, 0}, {3, 2, 9}, 1.5, 4.5, 2, 2, 0.25, 0.75},
      // No room: minGap 0, share left alone (no division by 0).
      {"closed", {0, 1, 0}, {2, 1, 2}, 1, 1, 0, 0, 0.1, 1},
  };
  for (const Case& c : cases) {
    double minGap = -1, reach = -1, fraction = 0.1, share = 1.0;
    ASSERT_EQ(freeLineSplineAnalyse(c.lo.data(), c.up.data(), 0, 2, 3, c.ys, c.ye, &minGap, &reach, &fraction, &share,
                                    nullptr, nullptr),
              1)
        << c.what;
    EXPECT_DOUBLE_EQ(minGap, c.minGap) << c.what;
    EXPECT_DOUBLE_EQ(reach, c.reach) << c.what;
    EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.what;
    EXPECT_DOUBLE_EQ(share, c.share) << c.what;
  }
  double minGap, reach, fraction = 0.1, share = 1.0;
  const Vec lo(3, 0.0), up(3, 1.0);
  EXPECT_EQ(freeLineSplineAnalyse(lo.data(), up.data(), 0, 2, 3, kNaN, 0.5, &minGap, &reach, &fraction, &share,
                                  nullptr, nullptr),
            0);
}

// A corridor: samples, bounds, and the call's end values and directions.
struct Corridor {
  const char* what;
  Vec x, lo, up;
  double ys, ye;
  Vec2 s, e;
  bool hasS, hasE;
  Vec centre;  // the band's centre line
};

// The band of half width w around c(x) over the samples.
template <class C>
Corridor bandAround(const char* what, Vec x, double w, C c, Vec2 s, Vec2 e) {
  const int n = static_cast<int>(x.size());
  Corridor k{what, x, Vec(n), Vec(n), c(x[0]), c(x[n - 1]), s, e, true, true, Vec(n)};
  for (int i = 0; i < n; ++i) {
    k.centre[i] = c(x[i]);
    k.lo[i] = k.centre[i] - w;
    k.up[i] = k.centre[i] + w;
  }
  return k;
}

std::vector<Corridor> closedFormCorridors() {
  std::vector<Corridor> all;
  // A straight band [-1, 1] with both directions along it.
  all.push_back(bandAround("straight band", range(21), 1.0, [](double) { return 0.0; }, {1, 0}, {1, 0}));
  // A rising straight band with its directions along it.
  all.push_back(bandAround("rising band", range(31, 0.5), 0.5, [](double x) { return 0.25 * x; }, {1, 0.25},
                           {1, 0.25}));
  // A circular band: the arc of radius 50 through (-30, 0), (0, 10), (30, 0),
  // the directions tangent to it at its ends.
  Vec xc(61);
  for (int i = 0; i < 61; ++i) xc[i] = i - 30.0;
  all.push_back(bandAround("circular band", xc, 1.0, [](double x) { return std::sqrt(2500 - x * x) - 40; },
                           {1, 0.75}, {1, -0.75}));
  // A sharp bend: |x - 10|, the directions along its two legs.
  all.push_back(bandAround("sharp bend", range(21), 1.0, [](double x) { return std::fabs(x - 10); }, {1, -1},
                           {1, 1}));
  return all;
}

FreeLineTable* tableOf(const Corridor& k) { return makeTable(k.x, k.lo, k.up, Vec(k.x.size(), 0.0)); }

int16_t callMode1(FreeLineTable* t, const Corridor& k, double eps = 0.05, double mindist = 100) {
  Vec2 s = k.s, e = k.e;
  return FreeLineFillet2(t, 1, k.ys, k.hasS ? &s : nullptr, k.ye, k.hasE ? &e : nullptr, eps, mindist);
}

// The value of the curve's polyline (the table's samples) at x.
double curveAt(const FreeLineTable* t, double x) {
  int j = 0;
  while (j < t->Count - 2 && t->Para[j + 1] < x) ++j;
  const double w = (x - t->Para[j]) / (t->Para[j + 1] - t->Para[j]);
  return t->Pout[j] + w * (t->Pout[j + 1] - t->Pout[j]);
}

TEST_F(SplineMethod, ClosedFormCorridorsGiveSmoothCurvesInside) {
  for (const Corridor& k : closedFormCorridors()) {
    SCOPED_TRACE(k.what);
    FreeLineTable* t = tableOf(k);
    TableGuard g{t};
    ASSERT_EQ(callMode1(t, k), 510);
    EXPECT_TRUE(tableSound(t));
    EXPECT_GT(t->Inserted, 0);
    EXPECT_NEAR(t->Pout[0], k.ys, 1e-6);
    EXPECT_NEAR(t->Pout[t->Count - 1], k.ye, 1e-6);
    EXPECT_EQ(t->Para[0], k.x.front());
    EXPECT_EQ(t->Para[t->Count - 1], k.x.back());
    // Every sample, old and inserted, inside; the old samples kept with their bounds.
    int old = 0;
    for (int i = 0; i < t->Count; ++i) {
      EXPECT_TRUE(std::isfinite(t->Pout[i])) << i;
      EXPECT_LE(t->Plower[i], t->Pout[i]) << i;
      EXPECT_LE(t->Pout[i], t->Pupper[i]) << i;
      if (t->InsertedFlags[i]) continue;
      ASSERT_LT(old, static_cast<int>(k.x.size()));
      EXPECT_EQ(t->Para[i], k.x[old]) << i;
      EXPECT_EQ(t->Plower[i], k.lo[old]) << i;
      EXPECT_EQ(t->Pupper[i], k.up[old]) << i;
      ++old;
    }
    EXPECT_EQ(old, static_cast<int>(k.x.size()));
    EXPECT_EQ(t->Count, old + t->Inserted);
    // The curve leaves and arrives along the directions (within the first
    // and last 0.25 in parameter).
    const double h = 0.25, x0 = k.x.front(), x1 = k.x.back();
    const Vec2 s = unit(k.s.x, k.s.y), e = unit(k.e.x, k.e.y);
    EXPECT_NEAR((curveAt(t, x0 + h) - k.ys) / h, s.y / s.x, 0.1);
    EXPECT_NEAR((k.ye - curveAt(t, x1 - h)) / h, e.y / e.x, 0.1);
    // The same call on a copy gives the same table.
    FreeLineTable* u = tableOf(k);
    TableGuard gu{u};
    ASSERT_EQ(callMode1(u, k), 510);
    ASSERT_EQ(u->Count, t->Count);
    EXPECT_EQ(column(u->Para, u->Count), column(t->Para, t->Count));
    EXPECT_EQ(column(u->Pout, u->Count), column(t->Pout, t->Count));
    EXPECT_EQ(column(u->Plower, u->Count), column(t->Plower, t->Count));
    EXPECT_EQ(u->Inserted, t->Inserted);
  }
}

TEST_F(SplineMethod, StraightBandKeepsToItsCentreLine) {
  // The fairing separates equal neighbours by 1e-4 before it iterates, so
  // the curve keeps to the centre line within that, not exactly.
  for (const Corridor& k : closedFormCorridors()) {
    if (std::string(k.what) != "straight band" && std::string(k.what) != "rising band") continue;
    SCOPED_TRACE(k.what);
    FreeLineTable* t = tableOf(k);
    TableGuard g{t};
    ASSERT_EQ(callMode1(t, k), 510);
    const double slope = std::string(k.what) == "rising band" ? 0.25 : 0.0;
    for (int i = 0; i < t->Count; ++i) EXPECT_NEAR(t->Pout[i], slope * t->Para[i], 1e-4) << i;
  }
}

TEST_F(SplineMethod, SharpBendCutsItsCornerInside) {
  const Corridor k = closedFormCorridors()[3];
  FreeLineTable* t = tableOf(k);
  TableGuard g{t};
  ASSERT_EQ(callMode1(t, k), 510);
  // The corner at (10, 0) is rounded: the curve passes above it, within the
  // band, and is lowest near the corner; it falls before it and rises after.
  const double atCorner = curveAt(t, 10.0);
  EXPECT_GT(atCorner, 0.0);
  EXPECT_LT(atCorner, 1.0);
  for (int i = 1; i < t->Count; ++i) {
    if (t->Para[i] <= 9.0) {
      EXPECT_LT(t->Pout[i], t->Pout[i - 1]) << i;
    }
    if (t->Para[i - 1] >= 11.0) {
      EXPECT_GT(t->Pout[i], t->Pout[i - 1]) << i;
    }
  }
}

TEST_F(SplineMethod, CallOfTheAxisAvoidance) {
  // As the B/C-axis avoidance calls it: an angle corridor in radians scaled
  // to degrees, Ys and Ye in degrees, a start vector, no end vector, Eps
  // 0.05, Mindist 100. The corridor is 20 .. 40 degrees over 0 .. 50; the
  // curve leaves 30 degrees level and ends at 35.
  const int n = 51;
  const double d2r = kFreeLineDegToRad;
  Vec x = range(n), lo(n, 20 * d2r), up(n, 40 * d2r);
  FreeLineTable* t = makeTable(x, lo, up, Vec(n, 0.0));
  TableGuard g{t};
  freeLineTableScale(t, kFreeLineRadToDeg);
  Vec2 s{1, 0};
  ASSERT_EQ(FreeLineFillet2(t, 1, 30.0, &s, 35.0, nullptr, 0.05, 100), 510);
  EXPECT_TRUE(tableSound(t));
  EXPECT_NEAR(t->Pout[0], 30.0, 1e-6);
  EXPECT_NEAR(t->Pout[t->Count - 1], 35.0, 1e-6);
  for (int i = 0; i < t->Count; ++i) {
    EXPECT_GT(t->Pout[i], 20.0) << i;
    EXPECT_LT(t->Pout[i], 40.0) << i;
    // Level at the start, never falling, never above the end value.
    if (i > 0) {
      EXPECT_GE(t->Pout[i], t->Pout[i - 1] - 1e-4) << i;
    }
    EXPECT_LE(t->Pout[i], 35.0 + 1e-4) << i;
  }
  EXPECT_NEAR((curveAt(t, 0.25) - 30.0) / 0.25, 0.0, 0.05);
  freeLineTableScale(t, kFreeLineDegToRad);
  EXPECT_NEAR(t->Pout[0], 30 * d2r, 1e-9);
}

TEST_F(SplineMethod, ZigZagTooTightFailsLeavingTheTable) {
  // A corridor whose centre jumps between -3 and 3 at every sample. Without
  // directions and 1.6 wide, eight fitting passes find no cubic inside it;
  // with both directions along the parameter and 0.2 wide, the start
  // segment has no room. Either way the table stays as the entry left it:
  // only the two end values set.
  struct Case {
    const char* what;
    double width;
    bool directions;
  };
  const Case cases[] = {{"no cubic fits", 0.8, false}, {"no start segment", 0.1, true}};
  for (const Case& c : cases) {
    const int n = 21;
    Vec x = range(n), lo(n), up(n), out(n);
    for (int i = 0; i < n; ++i) {
      const double centre = i % 2 ? 3.0 : -3.0;
      lo[i] = centre - c.width;
      up[i] = centre + c.width;
      out[i] = 100 + i;
    }
    FreeLineTable* t = makeTable(x, lo, up, out);
    TableGuard g{t};
    Vec2 s{1, 0}, e{1, 0};
    EXPECT_EQ(FreeLineFillet2(t, 1, -3.0, c.directions ? &s : nullptr, -3.0, c.directions ? &e : nullptr, 0.05, 100),
              0)
        << c.what;
    ASSERT_EQ(t->Count, n) << c.what;
    EXPECT_EQ(t->Inserted, 0) << c.what;
    EXPECT_EQ(column(t->Para, n), x) << c.what;
    EXPECT_EQ(column(t->Plower, n), lo) << c.what;
    EXPECT_EQ(column(t->Pupper, n), up) << c.what;
    Vec expected = out;
    expected[0] = -3.0;
    expected[n - 1] = -3.0;
    EXPECT_EQ(column(t->Pout, n), expected) << c.what;
    EXPECT_EQ(t->Eps, 0.05) << c.what;
  }
}

TEST_F(SplineMethod, UnusableCallsFindNoCurve) {
  const int n = 11;
  Vec x = range(n), lo(n, -1.0), up(n, 1.0);
  struct Case {
    const char* what;
    double ys, ye, eps, mindist;
    Vec2 s;
    int first, last;
  };
  const Case cases[] = {
      {"NaN Ys", kNaN, 0, 0.05, 100, {1, 0}, 0, 10},
      {"NaN Mindist", 0, 0, 0.05, kNaN, {1, 0}, 0, 10},
      {"NaN vector", 0, 0, 0.05, 100, {kNaN, 0}, 0, 10},
      {"zero vector", 0, 0, 0.05, 100, {0, 0}, 0, 10},
      {"tolerance too small", 0, 0, 1e-7, 100, {1, 0}, 0, 10},
      {"range reversed", 0, 0, 0.05, 100, {1, 0}, 5, 5},
      {"range outside", 0, 0, 0.05, 100, {1, 0}, 0, 11},
      {"start outside", 2, 0, 0.05, 100, {1, 0}, 0, 10},
  };
  for (const Case& c : cases) {
    FreeLineTable* t = makeTable(x, lo, up, Vec(n, 7.0));
    TableGuard g{t};
    Vec2 s = c.s;
    EXPECT_EQ(freeLineSplineMethod(t, c.ys, &s, c.ye, nullptr, c.first, c.last, c.eps, c.mindist), 0) << c.what;
    EXPECT_EQ(t->Count, n) << c.what;
    EXPECT_EQ(column(t->Pout, n), Vec(n, 7.0)) << c.what;
  }
  EXPECT_EQ(freeLineSplineMethod(nullptr, 0, nullptr, 0, nullptr, 0, 1, 0.05, 100), 0);
  // A corridor closed at one sample: minGap 0, no curve.
  Vec lo2 = lo, up2 = up;
  lo2[5] = up2[5] = 0.0;
  FreeLineTable* t = makeTable(x, lo2, up2, Vec(n, 0.0));
  TableGuard g{t};
  EXPECT_EQ(freeLineSplineMethod(t, 0, nullptr, 0, nullptr, 0, n - 1, 0.05, 100), 0);
}

TEST_F(SplineMethod, MovedSampleKeepsTheCallersCorridor) {
  // The end tangent points move sample 2 (lower bound 4.23, a peak of the
  // lower bound) of the work table to a smaller parameter. Checked against
  // the moved sample's corridor the curve would pass below 4.23 at x = 2;
  // checked against the caller's corridor it stays inside.
  const Vec x = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const Vec lo = {2.718997374186336,   3.1148606440343087, 4.2331920960254044,
                  1.3049314778838301,  1.3266799215891032, -1.5939453800680949,
                  -0.78152868652644214, -0.94082335035428777, 0.50536049194525479};
  const Vec up = {6.8775505498286345, 8.7480486447990025, 6.2010128114964038,
                  3.6408495348765113, 3.1221951135088135, 2.1024592150867227,
                  4.094291381895399,  -0.00067267622496691715, 4.565422283249668};
  FreeLineTable* t = makeTable(x, lo, up, Vec(9, 0.0));
  TableGuard g{t};
  Vec2 s{0.97060627404803201, 0.24067293320728106};
  ASSERT_EQ(FreeLineFillet2(t, 1, 4.7982739620074852, &s, 2.5353913875974614, nullptr, 0.05, 100), 510);
  EXPECT_TRUE(tableSound(t));
  for (int i = 0; i < t->Count; ++i) {
    EXPECT_LE(t->Plower[i], t->Pout[i]) << t->Para[i];
    EXPECT_LE(t->Pout[i], t->Pupper[i]) << t->Para[i];
  }
  EXPECT_GT(curveAt(t, 2.0), 4.2331920960254044);
}

TEST_F(SplineMethod, WeightedCurveIsCheckedWhole) {
  // A random corridor whose weighted fit succeeds section by section while
  // the tessellation of the whole curve, which is merged, crosses the upper
  // bound at x = 25 by 0.02: that pass fails and the next refinement
  // gives a curve inside.
  const double rows[][3] = {
      {0, 0.81896209109151652, 6.3580276781038521},
      {1, 0.61115289523235194, 1.5269300572911126},
      {2, 0.73237453882150927, 3.7392874603205719},
      {3, -1.0993915982775022, 0.85991156918463285},
      {4, -2.8508586978034254, 1.1730521242730942},
      {5, -0.87772611559387137, 1.1566285675748409},
      {6, 0.90695197709698938, 3.9705049795025182},
      {7, -1.0776358782210658, 2.6283080143677271},
      {8, -0.38004334031532783, 3.0046738599818532},
      {9, 1.920502526802691, 5.1479279592970268},
      {10, 3.2932010812218273, 8.4486388513024675},
      {11, 1.1292585046214922, 3.7442219312866487},
      {12, -1.4619738259387245, 2.9702449626205492},
      {13, 1.4067533373575958, 4.9484349499760167},
      {14, 4.1119364000672363, 8.4632543198265253},
      {15, 3.8715884969586982, 8.0012377257582763},
      {16, 1.3342154943351376, 3.9125638290210354},
      {17, 0.70571708473212968, 2.7802131802690457},
      {18, -2.2016652875105747, -1.1957234768786194},
      {19, -0.48246871996410245, 5.3287023100892723},
      {20, -1.3113454026186542, 4.1859201669514761},
      {21, 1.5310121119908811, 5.4022894618289872},
      {22, 0.10590098084040678, 2.740432773725336},
      {23, -0.59921818279375438, 5.0728039079237313},
      {24, -2.1226880073459133, -1.2675176075614958},
      {25, -0.46660700505393216, 0.53611731690201103},
      {26, 1.9261969762510587, 4.7700399015983628},
      {27, 4.624377075148157, 6.8348704461150014},
      {28, 4.3594527672854539, 8.011412466277104},
      {29, 2.4908406198673436, 5.9158070628443813},
      {30, 4.298450411350955, 6.7810524039692996},
  };
  Vec x, lo, up;
  for (const auto& r : rows) {
    x.push_back(r[0]);
    lo.push_back(r[1]);
    up.push_back(r[2]);
  }
  const int n = static_cast<int>(x.size());
  FreeLineTable* t = makeTable(x, lo, up, Vec(n, 0.0));
  TableGuard g{t};
  Vec2 s{0.30733581010514743, 0.95160112433046906};
  ASSERT_EQ(FreeLineFillet2(t, 1, 3.5884948845976843, &s, 5.5397514076601269, nullptr, 0.05, 100), 510);
  EXPECT_TRUE(tableSound(t));
  for (int i = 0; i < t->Count; ++i) {
    EXPECT_LE(t->Plower[i], t->Pout[i]) << t->Para[i];
    EXPECT_LE(t->Pout[i], t->Pupper[i]) << t->Para[i];
  }
}

TEST_F(SplineMethod, RandomCorridorsGiveACurveInsideOrNone) {
  // Random walks with gaps 0.5 .. 6: equal and uneven spacings, one sample
  // in five almost closed, values near 1e5. Ends in the middle of the end
  // gaps, directions random (sometimes none, sometimes steep). Either a
  // curve inside at every sample, or none with the table as the entry left it.
  TestRng rng(55);
  int found = 0;
  for (int family = 0; family < 4; ++family) {
    for (int round = 0; round < 60; ++round) {
      RandomCorridor c = randomCorridor(rng, family, 3, 40);
      const int n = static_cast<int>(c.x.size());
      const double ys = 0.5 * c.lo[0] + 0.5 * c.up[0], ye = 0.5 * c.lo[n - 1] + 0.5 * c.up[n - 1];
      Vec2 s{rng.uniform(-1, 1), rng.uniform(-1, 1)}, e{rng.uniform(-1, 1), rng.uniform(-1, 1)};
      if (round % 5 == 1) s = {1e-9, 1};
      const bool hasS = round % 7 != 3, hasE = round % 3 != 2;
      FreeLineTable* t = makeTable(c.x, c.lo, c.up, Vec(n, 0.0));
      TableGuard g{t};
      SCOPED_TRACE(testing::Message() << "family " << family << " round " << round);
      const int16_t r = FreeLineFillet2(t, 1, ys, hasS ? &s : nullptr, ye, hasE ? &e : nullptr, 0.05, 100);
      ASSERT_TRUE(r == 510 || r == 0) << r;
      EXPECT_TRUE(tableSound(t));
      EXPECT_NEAR(t->Pout[0], ys, 1e-6 * (1 + std::fabs(ys)));
      EXPECT_NEAR(t->Pout[t->Count - 1], ye, 1e-6 * (1 + std::fabs(ye)));
      if (r == 0) {
        EXPECT_EQ(t->Count, n);
        EXPECT_EQ(column(t->Para, n), c.x);
        continue;
      }
      ++found;
      for (int i = 0; i < t->Count; ++i) {
        EXPECT_LE(t->Plower[i], t->Pout[i]) << i;
        EXPECT_LE(t->Pout[i], t->Pupper[i]) << i;
      }
    }
  }
  EXPECT_GT(found, 10);
}

TEST_F(SplineMethod, EveryAllocationFailureFailsCleanly) {
  FailGuard guard;
  const Corridor k = closedFormCorridors()[3];
  // Each run gets a fresh table, made while the seam is off.
  FreeLineTable* t = tableOf(k);
  ASSERT_NE(t, nullptr);
  Vec expected(k.x.size(), 0.0);
  expected.front() = k.ys;
  expected.back() = k.ye;
  auto steps = testsupport::stepAllocationFailures(
      [&] {
        const int16_t r = callMode1(t, k);
        if (r == 510) return tableSound(t) && t->Inserted > 0;
        // No curve: the table as the entry left it.
        return r == 0 && t->Count == static_cast<int>(k.x.size()) && column(t->Pout, t->Count) == expected &&
               column(t->Para, t->Count) == k.x && t->Inserted == 0;
      },
      [&](bool ok, bool, long step) {
        EXPECT_TRUE(ok) << "step " << step;
        freeLineTableFree(t);
        t = tableOf(k);
      });
  freeLineTableFree(t);
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 10);
}

}  // namespace
