/*
 * Tests a list of tool axis angles along a path, where B is the tilt from the vertical and C the
 * azimuth about it. Expected values come from hand calculation or the standard math functions.
 * Most tests build a small run, turn it into a list, overwrite entry fields and then call the
 * function in question. The list goes through creation, unwrapping of C, marking and joining of
 * failed stretches, insertion, and setting of ranges. Allocation refusal is switched through a
 * shared counter, which has to be reset before the next ordinary allocation.
 */
#include "flank/bc_angle_list.h"

#include "support/alloc_steps.h"
#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kPiRef = 3.141592653589793;
constexpr double kTurn = 2.0 * kPiRef;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An axis of azimuth c and tilt b, worked out here (not by the code under test).
Vec3 axisOf(double c, double b) { return {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)}; }

// A run of axes with parameters 0, 1, 2 ...; a negative azimuth marker -99
// stands for a vertical axis.
ToolPath* runOf(const std::vector<double>& azimuths, double step = 1.0) {
  // One slot more than the points, so an empty vector still asks for room for one.
  ToolPath* p = pathAlloc(static_cast<int32_t>(azimuths.size()) + 1, 1);
  for (size_t i = 0; i < azimuths.size(); ++i) {
    // A tilt of 0.3 gives a horizontal part of sin 0.3 = 0.296, far above the 1e-5 or so below
    // which an axis counts as vertical, so the azimuth can be recovered from the vector.
    const Vec3 a = azimuths[i] == -99 ? Vec3{0, 0, 1} : axisOf(azimuths[i], 0.3);
    pathAppend(p, step * double(i), Vec3{double(i), 0, 0}, 0, a, 7);
  }
  return p;
}

// A list of n entries with the given parameters, set up field by field.
BcAngleList* listOf(const std::vector<double>& params) {
  // Azimuth 0.25 keeps the axes tilted; a run of vertical axes alone would yield no list. The
  // parameters are overwritten after the appends and before the list is made, so callers may ask
  // for descending or equal ones.
  ToolPath* run = runOf(std::vector<double>(params.size(), 0.25));
  for (size_t i = 0; i < params.size(); ++i) run->params[i] = params[i];
  BcAngleList* list = bcAngleListCreate(run, 0.1, 1.0);
  // The list outlives the run: the tests go on reading and changing its entries after this, so it
  // must not point into the run.
  pathFree(run);
  return list;
}

// Vertical axes have no azimuth of their own. A leading stretch looks forward to the first tilted
// axis, a later one repeats the last azimuth before it: 0.2, vertical, vertical, 1.2, vertical
// becomes 0.2, 0.2, 0.2, 1.2, 1.2. With no tilted axis at all there is nothing to copy, and the
// result is null.
TEST(BcAngleListCreate, VerticalAxesTakeTheNeighbouringAzimuth) {
  struct Case {
    const char* name;
    std::vector<double> azimuths;
    std::vector<double> expected;  // C of every entry; empty: no list
  } cases[] = {
      {"three vertical, then 0.5", {-99, -99, -99, 0.5}, {0.5, 0.5, 0.5, 0.5}},
      {"vertical after -1.0", {-1.0, -99}, {-1.0, -1.0}},
      {"stretch inside takes the one before", {0.2, -99, -99, 1.2, -99}, {0.2, 0.2, 0.2, 1.2, 1.2}},
      {"no vertical axis", {3.0, -3.0, 0.0}, {3.0, -3.0, 0.0}},
      {"single tilted point", {2.5}, {2.5}},
      {"all vertical", {-99, -99, -99}, {}},
      {"single vertical point", {-99}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* run = runOf(c.azimuths);
    BcAngleList* list = bcAngleListCreate(run, 0.2, 1.1);
    if (c.expected.empty()) {
      EXPECT_EQ(list, nullptr);
      // Without a list the bytes of the run must read 0; with one they read 1 at each point,
      // vertical ones included.
      for (int i = 0; i < run->count; ++i) EXPECT_EQ(run->bytes[i], 0);
    } else {
      ASSERT_NE(list, nullptr);
      const int n = static_cast<int>(c.azimuths.size());
      EXPECT_EQ(list->count, n);
      // Room for later insertions is reserved at creation: four points give a capacity of 10.
      EXPECT_EQ(list->capacity, 2 * n + 2);
      EXPECT_EQ(list->windowed, 0);
      EXPECT_DOUBLE_EQ(list->tiltAngle, 0.2);
      EXPECT_DOUBLE_EQ(list->maxTilt, 1.1);
      for (int i = 0; i < n; ++i) {
        const BcAngleEntry& e = list->entries[i];
        // C has gone through sine, cosine and back, hence the tolerance; the index identifies the
        // entry in a failure.
        EXPECT_NEAR(e.c, c.expected[i], 1e-12) << i;
        EXPECT_EQ(run->bytes[i], 1) << i;
        EXPECT_EQ(e.collides, 0);
        EXPECT_EQ(e.state, 0);
        EXPECT_DOUBLE_EQ(e.param, double(i));
        // Creation starts the lower B limit slightly above 0, whereas bcAngleInitLimitsB later
        // sets it to exactly 0.
        EXPECT_DOUBLE_EQ(e.bLow, 0.0001);
        EXPECT_DOUBLE_EQ(e.b, 0.2);
        EXPECT_DOUBLE_EQ(e.bHigh, 1.1);
        // The C range starts as [0, 0], which bcAngleBlendC takes to mean that no range has been
        // set.
        EXPECT_EQ(e.cLow, 0.0);
        EXPECT_EQ(e.cHigh, 0.0);
        EXPECT_EQ(e.bWinLow, 0.0);
        EXPECT_EQ(e.bWinHigh, 0.0);
      }
    }
    // Also reached with a null list in the cases that expect none, so the free has to accept null.
    bcAngleListFree(list);
    pathFree(run);
  }
  // A run without axes or without points has no list.
  ToolPath* bare = pathAlloc(4, 0);
  // The point is there but the run was allocated without axes, which separates this case from the
  // empty run below.
  pathAppend(bare, 0.0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  EXPECT_EQ(bcAngleListCreate(bare, 0.0, 1.0), nullptr);
  pathFree(bare);
  ToolPath* empty = pathAlloc(4, 1);
  EXPECT_EQ(bcAngleListCreate(empty, 0.0, 1.0), nullptr);
  pathFree(empty);
  EXPECT_EQ(bcAngleListCreate(nullptr, 0.0, 1.0), nullptr);
  EXPECT_EQ(bcAngleListFree(nullptr), 0);
}

// Creation needs two blocks. If either is refused the result must be null, with nothing left
// allocated by the attempt.
TEST(BcAngleListCreate, RefusedAllocationsLeaveNothing) {
  ToolPath* run = runOf({0.1, -99, 0.3});
  BcAngleList* list = nullptr;
  const auto steps = testsupport::stepAllocationFailures(
      [&] {
        list = bcAngleListCreate(run, 0.0, 1.0);
        return list != nullptr;
      },
      [&](bool ok, bool refused, long) {
        if (refused) {
          EXPECT_FALSE(ok);
        }
        if (ok) {
          // The middle axis is vertical, so it takes 0.1 from the point before it and not 0.3 from
          // the one after.
          EXPECT_NEAR(list->entries[1].c, 0.1, 1e-12);
        }
        bcAngleListFree(list);
        // The pointer is shared by both lambdas; clearing it keeps a freed list from being carried
        // into the next round.
        list = nullptr;
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_EQ(steps.refused, 4);  // header and entries, both ways
  pathFree(run);
}

// The return value tells whether the angle is defined. Near the vertical the azimuth has no
// meaning, so the conversions return 0 there instead of giving an arbitrary angle.
TEST(BcAngleVectors, ConversionsAgainstHandValues) {
  Vec3 a;
  EXPECT_EQ(bcVectorFromAngles(&a, 1.0, 0.0), 0);
  EXPECT_EQ(a.x, 0.0);
  EXPECT_EQ(a.y, 0.0);
  EXPECT_EQ(a.z, 1.0);
  EXPECT_EQ(bcVectorFromAngles(&a, 0.0, kPiRef / 2), 1);
  EXPECT_NEAR(a.x, 1.0, 1e-15);
  EXPECT_NEAR(a.y, 0.0, 1e-15);
  EXPECT_NEAR(a.z, 0.0, 1e-15);
  // The sine of this constant is about 1.2e-16 and not exactly 0, so the degenerate case has to be
  // recognised with a tolerance. The vector written is then +z.
  EXPECT_EQ(bcVectorFromAngles(&a, 2.0, kPiRef), 0);  // pointing down: sin b is 0 too
  EXPECT_EQ(a.z, 1.0);
  EXPECT_EQ(bcVectorFromAngles(&a, -2.0, 0.5), 1);
  EXPECT_NEAR(a.x, std::cos(-2.0) * std::sin(0.5), 1e-15);
  EXPECT_NEAR(a.y, std::sin(-2.0) * std::sin(0.5), 1e-15);
  EXPECT_NEAR(a.z, std::cos(0.5), 1e-15);

  // The value 7 is no result of the conversion, so finding it again shows that a refused call
  // leaves the output alone.
  double c = 7.0;
  // The horizontal part is about 1.27e-5 long, yet counts as vertical as both components are below
  // 1e-5. The next vector, with 2e-5 along y alone, has an azimuth.
  EXPECT_EQ(bcVectorToC(Vec3{0.9e-5, -0.9e-5, 1.0}, &c), 0);
  EXPECT_EQ(c, 7.0);
  EXPECT_EQ(bcVectorToC(Vec3{0.0, 2e-5, 1.0}, &c), 1);
  EXPECT_NEAR(c, kPiRef / 2, 1e-15);
  // The sign of y picks the side of the cut: a y of -1e-300 gives -pi, while +0 would give +pi.
  // Jumps of this kind are what the unwrapping removes.
  EXPECT_EQ(bcVectorToC(Vec3{-1.0, -1e-300, 0.0}, &c), 1);  // just below the negative x axis
  EXPECT_NEAR(c, -kPiRef, 1e-15);
  double b = 7.0;
  // The arc cosine of a value above 1 is NaN, so a unit vector with a little rounding error needs
  // the clamp.
  EXPECT_EQ(bcVectorToB(Vec3{0, 0, 1.0000001}, &b), 1);  // z above 1 clamped
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(bcVectorToB(Vec3{0, 0, -1.5}, &b), 1);
  EXPECT_NEAR(b, kPiRef, 1e-15);
  EXPECT_EQ(bcVectorToB(Vec3{0.6, 0, 0.8}, &b), 1);
  EXPECT_NEAR(b, std::atan2(0.6, 0.8), 1e-15);
}

TEST(BcAngleUnwrap, JumpsRemovedAndFailedEntriesSkipped) {
  struct Case {
    const char* name;
    std::vector<double> c;
    std::vector<int> state;
    // A NaN, an infinity or a value as large as 1e9 in a usable entry fails the whole column, not
    // just that entry. The turn is applied slightly before pi: a step of pi - 2e-5 stays, one of
    // pi - 5e-6 is turned back.
    std::vector<double> expected;  // empty: the column fails
  } cases[] = {
      {"over the negative x axis", {3.1, -3.1, -3.0}, {0, 0, 0}, {3.1, 3.1831853071795862, 3.2831853071795862}},
      {"failed entry kept, no reference", {3.1, -1.0, -3.1}, {0, -1, 0}, {3.1, -1.0, -3.1 + kTurn}},
      {"backwards by turns", {-3.0, 3.0, 9.5, 22.0}, {0, 0, 0, 0}, {-3.0, 3.0 - kTurn, 9.5 - 2 * kTurn, 22.0 - 4 * kTurn}},
      {"first entries failed", {50.0, 1.0, 1.5}, {-1, 0, 0}, {50.0, 1.0, 1.5}},
      {"just inside the half turn stays", {0.0, kPiRef - 2e-5}, {0, 0}, {0.0, kPiRef - 2e-5}},
      {"just past the half turn turns", {0.0, kPiRef - 5e-6}, {0, 0}, {0.0, kPiRef - 5e-6 - kTurn}},
      {"a transient mark is unwrapped", {0.0, 6.0}, {0, -2}, {0.0, 6.0 - kTurn}},
      {"not finite", {0.0, kNan, 1.0}, {0, 0, 0}, {}},
      {"infinite", {0.0, kInf}, {0, 0}, {}},
      {"no angle (too many turns)", {0.0, 1e9}, {0, 0}, {}},
      {"a failed infinite entry is only copied", {0.0, kInf, 0.5}, {0, -1, 0}, {0.0, kInf, 0.5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BcAngleList* list = listOf(std::vector<double>(k.c.size(), 0.0));
    ASSERT_NE(list, nullptr);
    for (size_t i = 0; i < k.c.size(); ++i) {
      BcAngleEntry& e = list->entries[i];
      e.state = k.state[i];
      e.c = k.c[i];
      // A constant offset on the whole column does not change the steps between entries, so the
      // same turns are expected in the three columns.
      e.cLow = k.c[i] - 0.25;  // the columns unwrap alike
      e.cHigh = k.c[i] + 0.25;
    }
    // Column 1 is cLow, 2 is cHigh and 3 is c, as the shifts below show.
    for (int column : {1, 2, 3}) {
      // The result is a separate array that the caller must release with memFree; the list itself
      // is not changed by this call.
      double* v = bcAngleUnwrapColumn(list, column);
      const double shift = column == 1 ? -0.25 : column == 2 ? 0.25 : 0.0;
      if (k.expected.empty()) {
        EXPECT_EQ(v, nullptr);
      } else {
        ASSERT_NE(v, nullptr);
        for (size_t i = 0; i < k.c.size(); ++i) {
          // The difference of two infinities is NaN and would fail a tolerance test, so infinite
          // values are compared for equality.
          if (std::isinf(k.expected[i]))
            EXPECT_EQ(v[i], k.expected[i]);
          else
            EXPECT_NEAR(v[i], k.expected[i] + shift, 1e-9) << column << " " << i;
        }
      }
      memFree(v);
    }
    // Here the three columns are written back into the list. If unwrapping fails, the entries must
    // keep their old values, which is why the loop below then expects the input again.
    EXPECT_EQ(bcAngleListUnwrapC(list), k.expected.empty() ? 0 : 1);
    for (size_t i = 0; i < k.c.size(); ++i) {
      const double want = k.expected.empty() ? k.c[i] : k.expected[i];
      if (std::isnan(want) || std::isinf(want)) continue;
      EXPECT_NEAR(list->entries[i].c, want, 1e-9);
      EXPECT_NEAR(list->entries[i].cLow, want - 0.25, 1e-9);
      EXPECT_NEAR(list->entries[i].cHigh, want + 0.25, 1e-9);
    }
    bcAngleListFree(list);
  }
  BcAngleList* list = listOf({0.0, 1.0});
  EXPECT_EQ(bcAngleUnwrapColumn(list, 0), nullptr);
  EXPECT_EQ(bcAngleUnwrapColumn(list, 4), nullptr);
  // From here the next allocation is refused, until -1 switches the refusal off again.
  memTestFailAfter(0);
  EXPECT_EQ(bcAngleUnwrapColumn(list, 3), nullptr);
  EXPECT_EQ(bcAngleListUnwrapC(list), 0);
  memTestFailAfter(-1);
  bcAngleListFree(list);
}

// Two shifts explain the table. The low end is brought to within a turn below the high end, then c
// is lowered by turns until it is not above the high end. For -1.0 to -2.0 the low end becomes
// -7.283: -2.5 lies inside, 4.0 drops to -2.283 and is inside, -1.5 drops to -7.783 and is
// outside. A c below the range is not raised: -3.0 fails for 3.0 to 3.4 although a turn more would
// give 3.283.
TEST(BcAngleCInRange, WholeTurnsDownwardOnly) {
  struct Case {
    double lo, hi, c;
    int expected;
  } cases[] = {
      {3.0, 3.4, 3.2, 1},         {3.0, 3.4, 3.2 + kTurn, 1},  {3.0, 3.4, 2.9, 0},
      {3.0, 3.4, -3.0, 0},        {3.0, 3.4, 3.0, 1},          {3.0, 3.4, 3.4, 1},
      {3.0, 3.4, 3.4 + 1e-9, 0},  {3.0, 3.4, 3.2 + 5 * kTurn, 1},
      {3.0 + 3 * kTurn, 3.4, 3.2, 1},   // low end several turns above
      {3.0 - 3 * kTurn, 3.4, 3.2, 1},   // low end several turns below
      {-1.0, -2.0, -2.5, 1},      // high below low: the range runs over a turn
      {-1.0, -2.0, -1.5, 0},      {-1.0, -2.0, 4.0, 1},
      {0.5, 0.5 + 0.5e-5, 0.5 + 0.9e-5, 1},  // narrower than 1e-5: its own value only
      {0.5, 0.5 + 0.5e-5, 0.5 + kTurn, 0},
      {0.0, 0.0, 0.0, 1},         {0.0, 0.0, 0.2, 0},
      {0.0, 1.0, kNan, 0},        {0.0, 1.0, kInf, 0},        {0.0, 1.0, -kInf, 0},
      {kNan, 1.0, 0.5, 0},        {0.0, kInf, 0.5, 0},        {0.0, 1.0, 1e12, 0},
  };
  for (const Case& k : cases) {
    // The other fields stay zero, so the answer can depend on the two range ends and c alone.
    BcAngleEntry e{};
    e.cLow = k.lo;
    e.cHigh = k.hi;
    EXPECT_EQ(bcAngleCInRange(e, k.c), k.expected) << k.lo << " " << k.hi << " " << k.c;
  }
}

TEST(BcAngleBlends, Blend7AndTrapezoidAgainstClosedForms) {
  // The degree-7 step at f = 1/4, 1/2, 3/4 by hand, its ends, equal abscissae.
  auto poly = [](double f) { return 35 * std::pow(f, 4) - 84 * std::pow(f, 5) + 70 * std::pow(f, 6) - 20 * std::pow(f, 7); };
  // At the middle the terms are 2.1875 - 2.625 + 1.09375 - 0.15625 = 0.5.
  EXPECT_NEAR(bcBlend7(0.5, 0.0, 1.0, 0.0, 1.0), 0.5, 1e-15);
  // The abscissa 1.5 lies a quarter of the way from 1 to 3. The step there is 0.07056, so the
  // result is 2 + 4 * 0.07056 = 2.2822.
  EXPECT_NEAR(bcBlend7(1.5, 1.0, 3.0, 2.0, 6.0), 2.0 + 4.0 * poly(0.25), 1e-14);
  EXPECT_NEAR(poly(0.25), 1 - poly(0.75), 1e-15);  // symmetry of the step
  EXPECT_EQ(bcBlend7(1.0, 1.0, 3.0, 2.0, 6.0), 2.0);
  EXPECT_EQ(bcBlend7(3.0, 1.0, 3.0, 2.0, 6.0), 6.0);
  // A ramp of zero width would divide by zero; it returns the end value instead.
  EXPECT_EQ(bcBlend7(2.0, 1.0, 1.0, 2.0, 6.0), 6.0);
  // Flat at both ends to third order: the value 1e-3 into the ramp is of order f^4.
  EXPECT_LT(std::fabs(bcBlend7(1e-3, 0.0, 1.0, 0.0, 1.0)), 4e-11);
  // By symmetry the distance from 1 is about 35 * (1e-3)^4 = 3.5e-11, just under the bound; a
  // lower order of contact would exceed it.
  EXPECT_LT(std::fabs(bcBlend7(1.0 - 1e-3, 0.0, 1.0, 0.0, 1.0) - 1.0), 4e-11);

  // The value rises from base to plateau between t0 and t1, stays there until t2 and falls back by
  // t3. The corners may also run downwards. At 2.75 the falling ramp from 2 to 3 has a quarter
  // left, hence poly(0.25).
  struct Case {
    double t0, t1, t2, t3, x, expected;
  } cases[] = {
      {0, 1, 2, 3, 0.0, 0.0},  {0, 1, 2, 3, 0.5, 0.5},  {0, 1, 2, 3, 1.5, 1.0},  {0, 1, 2, 3, 2.5, 0.5},
      {0, 1, 2, 3, 3.0, 0.0},  {0, 1, 2, 3, -7, 0.0},   {0, 1, 2, 3, 9.0, 0.0},  {0, 1, 2, 3, 1.0, 1.0},
      {0, 1, 2, 3, 2.0, 1.0},  {0, 1, 2, 3, 0.25, poly(0.25)},  {0, 1, 2, 3, 2.75, poly(0.25)},
      {3, 2, 1, 0, 3.0, 0.0},  {3, 2, 1, 0, 2.5, 0.5},  {3, 2, 1, 0, 1.5, 1.0},  {3, 2, 1, 0, 0.5, 0.5},
      {3, 2, 1, 0, 4.0, 0.0},  {3, 2, 1, 0, -1., 0.0},  {3, 2, 1, 0, 2.75, poly(0.25)},
      // No rising (falling) ramp: the plateau reaches beyond that end.
      {0, 0, 2, 3, -5.0, 1.0}, {0, 0, 2, 3, 2.5, 0.5},  {0, 1, 3, 3, 9.0, 1.0},  {0, 1, 3, 3, -1.0, 0.0},
      {3, 3, 1, 0, 5.0, 1.0},
  };
  for (const Case& k : cases) {
    BcTrapezoid* t = bcTrapezoidCreate(0.0, 1.0, k.t0, k.t1, k.t2, k.t3);
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(bcTrapezoidEval(t, k.x), k.expected, 1e-12) << k.t0 << " " << k.t3 << " at " << k.x;
    bcTrapezoidFree(t);
  }
  BcTrapezoid* t = bcTrapezoidCreate(-2.0, 3.0, 0, 1, 2, 3);
  // Swapping base and plateau would still give 0.5 at the middle of the ramp, since -2 + 5 / 2
  // equals 3 - 5 / 2, so the fields are read directly.
  EXPECT_EQ(t->base, -2.0);
  EXPECT_EQ(t->plateau, 3.0);
  EXPECT_NEAR(bcTrapezoidEval(t, 0.5), 0.5, 1e-12);
  bcTrapezoidFree(t);
  bcTrapezoidFree(nullptr);
  memTestFailAfter(0);
  EXPECT_EQ(bcTrapezoidCreate(0, 1, 0, 1, 2, 3), nullptr);
  memTestFailAfter(-1);
}

// With pad w a failed stretch grows backwards by w - 1 entries, stopping at 0. It joins the next
// one when at most 2w - 2 entries lie between, and runs to the end of the list when at most w - 2
// follow. For w = 10, the stretches 20 to 22 and 30 to 31 have seven entries between them and
// become 11 to 31.
TEST(BcAngleFailed, StretchesFoundWidenedAndJoined) {
  struct Case {
    const char* name;
    int count, pad;
    std::vector<std::pair<int, int>> failed;  // stretches set to -1
    std::vector<int> transient;               // entries set to -2
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {"two stretches joined, widened backwards", 50, 10, {{20, 22}, {30, 31}}, {}, {{11, 31}}},
      {"one near the end carried to the end", 50, 10, {{45, 45}}, {}, {{36, 49}}},
      {"near the start: nothing below 0", 50, 10, {{3, 4}}, {}, {{0, 4}}},
      {"at the start", 50, 10, {{0, 1}}, {}, {{0, 1}}},
      {"2w - 2 entries between: joined", 60, 10, {{20, 20}, {39, 39}}, {}, {{11, 39}}},
      {"2w - 1 entries between: kept apart", 60, 10, {{20, 20}, {40, 40}}, {}, {{11, 20}, {40, 40}}},
      {"w - 2 entries after: carried", 49, 10, {{40, 40}}, {}, {{31, 48}}},
      {"w - 1 entries after: not carried", 50, 10, {{40, 40}}, {}, {{31, 40}}},
      {"transient marks keep their state", 50, 10, {{20, 20}}, {15}, {{11, 14}, {16, 20}}},
      {"nothing failed", 20, 10, {}, {}, {}},
      {"pad 1", 10, 1, {{3, 3}, {5, 5}}, {}, {{3, 3}, {5, 5}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BcAngleList* list = listOf(std::vector<double>(k.count, 0.0));
    ASSERT_NE(list, nullptr);
    for (auto [a, b] : k.failed)
      for (int i = a; i <= b; ++i) list->entries[i].state = -1;
    // State -2 is not overwritten by the merge and does not count as failed in the search, so it
    // splits a widened stretch: 11 to 20 is found as 11 to 14 and 16 to 20.
    for (int i : k.transient) list->entries[i].state = -2;
    bcAngleMergeFailed(k.pad, list);
    std::vector<std::pair<int, int>> got;
    int first = 0, last = -1;
    while (bcAngleNextFailed(list, &first, &last)) {
      got.push_back({first, last});
      // The search includes the entry it starts from, so it must resume behind the stretch just
      // found or it would return part of it again.
      first = last + 1;
    }
    EXPECT_EQ(got, k.expected);
    for (int i : k.transient) EXPECT_EQ(list->entries[i].state, -2);
    bcAngleListFree(list);
  }
  // The search leaves its arguments alone when nothing is left.
  BcAngleList* list = listOf({0, 1, 2});
  list->entries[1].state = -1;
  int first = 2, last = 77;
  EXPECT_EQ(bcAngleNextFailed(list, &first, &last), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 77);
  // A start below 0 is accepted and searches from the beginning of the list.
  first = -4;
  EXPECT_EQ(bcAngleNextFailed(list, &first, &last), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  bcAngleListFree(list);
}

// The weight is the position between the two neighbours, clamped to 0 and 1 beyond the ends, so
// nothing is extrapolated. In the descending list 1.75 lies between 2 and 1, giving (1.75 - 2) /
// (1 - 2) = 0.25. A parameter equal to the first goes in front of it.
TEST(BcAngleListInsert, InterpolatedAtEveryPlaceAndGrownWhenFull) {
  struct Case {
    const char* name;
    std::vector<double> params;
    double p;
    bool withAxis;
    Vec3 axis;
    int index;
    double weight;  // of the following entry among the two neighbours (by hand)
    int lo, hi;     // neighbours of the interpolation
  } cases[] = {
      {"middle, ascending", {0, 1, 2, 3}, 1.25, false, {}, 2, 0.25, 1, 2},
      {"near the first", {0, 1, 2, 3}, 0.5, false, {}, 1, 0.5, 0, 1},
      {"before the first", {0, 1, 2, 3}, -1.0, false, {}, 0, 0.0, 0, 1},
      {"on the first", {0, 1, 2, 3}, 0.0, false, {}, 0, 0.0, 0, 1},
      {"after the last", {0, 1, 2, 3}, 4.0, false, {}, 4, 1.0, 2, 3},
      {"middle, descending", {3, 2, 1, 0}, 1.75, false, {}, 2, 0.25, 1, 2},
      {"before the first, descending", {3, 2, 1, 0}, 5.0, false, {}, 0, 0.0, 0, 1},
      {"after the last, descending", {3, 2, 1, 0}, -0.5, false, {}, 4, 1.0, 2, 3},
      {"tilted axis", {0, 1, 2}, 0.5, true, {0.0, -0.6, 0.8}, 1, 0.5, 0, 1},
      {"vertical axis keeps the blended C", {0, 1, 2}, 1.5, true, {0.0, 0.0, 1.0}, 2, 0.5, 1, 2},
      {"two entries, uneven spacing", {0, 4}, 1.0, false, {}, 1, 0.25, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BcAngleList* list = listOf(k.params);
    ASSERT_NE(list, nullptr);
    const int n = list->count;
    for (int i = 0; i < n; ++i) {
      // The fields get different starting values and slopes, so one blended from the wrong field
      // or neighbour shows up. State -1 makes the 0 of the new entry distinguishable from a copied
      // state.
      BcAngleEntry& e = list->entries[i];
      e.bLow = 0.1 * i;
      e.b = 0.2 + 0.1 * i;
      e.bHigh = 1.0 + i;
      e.cLow = -1.0 - i;
      e.c = 0.5 * i;
      e.cHigh = 2.0 * i;
      e.collides = i % 2;
      e.state = -1;
      e.bWinLow = 10.0 + i;
      e.bWinHigh = 20.0 + i;
    }
    // A copy is needed because insertion shifts the entries and may move the whole array.
    std::vector<BcAngleEntry> before(list->entries, list->entries + n);
    const int at = bcAngleListInsert(list, k.p, k.withAxis ? &k.axis : nullptr);
    ASSERT_EQ(at, k.index);
    ASSERT_EQ(list->count, n + 1);
    const BcAngleEntry& e = list->entries[at];
    const BcAngleEntry& a = before[k.lo];
    const BcAngleEntry& b = before[k.hi];
    const double m = k.weight;
    EXPECT_EQ(e.param, k.p);
    EXPECT_EQ(e.state, 0);
    EXPECT_NEAR(e.bLow, (1 - m) * a.bLow + m * b.bLow, 1e-12);
    EXPECT_NEAR(e.bHigh, (1 - m) * a.bHigh + m * b.bHigh, 1e-12);
    EXPECT_NEAR(e.cLow, (1 - m) * a.cLow + m * b.cLow, 1e-12);
    EXPECT_NEAR(e.cHigh, (1 - m) * a.cHigh + m * b.cHigh, 1e-12);
    // A given axis replaces the blended B and C. For a vertical one B becomes 0, but C has no
    // value in the axis and keeps the blend: halfway between 0.5 and 1.0, which is 0.75.
    if (k.withAxis) {
      EXPECT_NEAR(e.b, std::acos(k.axis.z), 1e-12);
      if (k.axis.x == 0 && k.axis.y == 0)
        EXPECT_NEAR(e.c, (1 - m) * a.c + m * b.c, 1e-12);
      else
        EXPECT_NEAR(e.c, -kPiRef / 2, 1e-12);
    } else {
      EXPECT_NEAR(e.b, (1 - m) * a.b + m * b.b, 1e-12);
      EXPECT_NEAR(e.c, (1 - m) * a.c + m * b.c, 1e-12);
    }
    // Flags and window limits are not blended but taken from the entry that follows the insertion
    // point, or from the last one when appending.
    const BcAngleEntry& follows = before[at < n ? at : n - 1];
    EXPECT_EQ(e.collides, follows.collides);
    EXPECT_EQ(e.bWinLow, follows.bWinLow);
    EXPECT_EQ(e.bWinHigh, follows.bWinHigh);
    // The others moved up unchanged.
    for (int i = 0; i < n; ++i) {
      const BcAngleEntry& moved = list->entries[i < at ? i : i + 1];
      EXPECT_EQ(moved.param, before[i].param);
      EXPECT_EQ(moved.c, before[i].c);
      EXPECT_EQ(moved.state, before[i].state);
    }
    bcAngleListFree(list);
  }
}

TEST(BcAngleListInsert, FullListGrowsByHalfAndRefusalChangesNothing) {
  // Four entries in an array of four: the array grows to six, then nine.
  BcAngleList* list = listOf({0, 1, 2, 3});
  ASSERT_NE(list, nullptr);
  // Creation reserved ten places for these four entries. Capacity and block are shrunk together so
  // that the next insertion must reallocate.
  list->capacity = 4;
  BcAngleEntry* small = static_cast<BcAngleEntry*>(memRealloc(list->entries, 4 * sizeof(BcAngleEntry)));
  ASSERT_NE(small, nullptr);
  list->entries = small;
  memTestFailAfter(0);
  EXPECT_EQ(bcAngleListInsert(list, 1.5, nullptr), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(list->capacity, 4);
  EXPECT_EQ(list->count, 4);
  // The old pointer must remain in the list after a refused growth; losing it would leak the array
  // and its entries.
  EXPECT_EQ(list->entries, small);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->entries[i].param, double(i));
  EXPECT_EQ(bcAngleListInsert(list, 1.5, nullptr), 2);
  EXPECT_EQ(list->capacity, 6);
  EXPECT_EQ(bcAngleListInsert(list, -1.0, nullptr), 0);  // at the front
  EXPECT_EQ(list->count, 6);  // full again
  EXPECT_EQ(list->capacity, 6);
  // The sixth entry filled the array, so this one makes it grow by half of 6, to 9.
  EXPECT_EQ(bcAngleListInsert(list, 9.0, nullptr), 6);  // at the end
  EXPECT_EQ(list->capacity, 9);
  EXPECT_EQ(bcAngleListInsert(list, 0.5, nullptr), 2);
  EXPECT_EQ(list->capacity, 9);
  const double params[] = {-1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 9.0};
  ASSERT_EQ(list->count, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(list->entries[i].param, params[i]);
  bcAngleListFree(list);
  EXPECT_EQ(bcAngleListInsert(nullptr, 0.0, nullptr), -1);

  // An empty list and a single entry: the new entry stands alone or copies it.
  BcAngleList* one = listOf({2.0});
  one->entries[0].bHigh = 0.7;
  one->entries[0].c = 1.25;
  // A single entry has no second neighbour to interpolate with, so its values are copied whichever
  // side the new one goes.
  EXPECT_EQ(bcAngleListInsert(one, 5.0, nullptr), 1);
  EXPECT_EQ(one->entries[1].bHigh, 0.7);
  EXPECT_EQ(one->entries[1].c, 1.25);
  EXPECT_EQ(bcAngleListInsert(one, -5.0, nullptr), 0);
  one->count = 0;
  EXPECT_EQ(bcAngleListInsert(one, 1.0, nullptr), 0);
  EXPECT_EQ(one->count, 1);
  bcAngleListFree(one);

  // Equal neighbour parameters take the end entry's values; a NaN parameter
  // takes the first one's.
  BcAngleList* twin = listOf({0.0, 1.0, 1.0});
  for (int i = 0; i < 3; ++i) twin->entries[i].bHigh = i;
  // The two last parameters are both 1.0, so the spacing to divide by is zero; the new entry takes
  // bHigh = 2 from the last one.
  EXPECT_EQ(bcAngleListInsert(twin, 5.0, nullptr), 3);
  EXPECT_EQ(twin->entries[3].bHigh, 2.0);
  // Comparisons with NaN are false, so the position search must still end at a valid index; here
  // that is the front.
  EXPECT_EQ(bcAngleListInsert(twin, kNan, nullptr), 0);
  EXPECT_EQ(twin->entries[0].bHigh, 0.0);
  bcAngleListFree(twin);
}

TEST(BcAngleRanges, BlendOffsetsNarrowAndLimits) {
  // Offsets: the entry before the padded stretch outside its range, the one after inside.
  BcAngleList* list = listOf({0, 1, 2, 3, 4, 5, 6, 7});
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 8; ++i) {
    list->entries[i].cLow = 1.0;
    list->entries[i].cHigh = 2.0;
    list->entries[i].c = 1.5;
  }
  list->entries[1].c = -2.5;  // range middle 1.5: 4.0 less a turn
  list->entries[6].c = 2.0;
  double offStart = 9, offEnd = 9;
  // The arguments are first entry, end offset, pad, start offset, list and last entry. The entries
  // looked at are 3 - 2 = 1 and 4 + 2 = 6. An offset is the range middle less C, brought within
  // half a turn, or 0 if C already lies in the range.
  bcAngleWindowOffsets(3, &offEnd, 2, &offStart, list, 4);
  EXPECT_NEAR(offStart, 4.0 - kTurn, 1e-12);
  EXPECT_EQ(offEnd, 0.0);
  list->entries[6].c = 0.5;
  bcAngleWindowOffsets(3, &offEnd, 2, &offStart, list, 4);
  EXPECT_NEAR(offEnd, 1.0, 1e-12);
  // Now the entries would be 1 - 2 = -1 and 6 + 2 = 8. Where no such entry exists the offset is 0.
  bcAngleWindowOffsets(1, &offEnd, 2, &offStart, list, 6);  // both beyond the list
  EXPECT_EQ(offStart, 0.0);
  EXPECT_EQ(offEnd, 0.0);

  // Blend of 0.2 to 0.6 over entries 2..6 (parameters 2..6): 0.2 + 0.1 k added.
  for (int i = 0; i < 8; ++i) list->entries[i].c = 1.5;
  list->entries[4].c = 1.85;   // 1.85 + 0.4 leaves the range: the middle
  list->entries[5].cLow = 0.0;  // range [0, 0]: no test
  list->entries[5].cHigh = 0.0;
  list->entries[5].c = 7.0;
  // The last index comes before the first in the argument list. A corrected C that leaves its
  // range is replaced by the range middle: entry 4 would reach 2.25 in the range 1 to 2 and
  // becomes 1.5. Entry 5 has no range and simply goes to 7.5.
  bcAngleBlendC(0.2, 0.6, 6, 2, list);
  // Entry 6: 1.5 + 0.6 leaves the range, the middle.
  const double expected[] = {1.5, 1.5, 1.7, 1.8, 1.5, 7.5, 1.5, 1.5};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(list->entries[i].c, expected[i], 1e-12) << i;
  // Equal end parameters take the end correction; reversed or outside ranges do nothing.
  list->entries[3].param = 2.0;
  // With no parameter span to divide by, both entries get 0.15: 1.7 becomes 1.85 and 1.8 becomes
  // 1.95.
  bcAngleBlendC(0.1, 0.15, 3, 2, list);
  EXPECT_NEAR(list->entries[2].c, 1.85, 1e-12);
  EXPECT_NEAR(list->entries[3].c, 1.95, 1e-12);
  bcAngleBlendC(0.1, 0.1, 2, 3, list);
  bcAngleBlendC(0.1, 0.1, 8, 2, list);
  bcAngleBlendC(0.1, 0.1, 3, -1, list);
  EXPECT_NEAR(list->entries[2].c, 1.85, 1e-12);

  // Narrowing by a tenth: 0.05 of the width at each end; empty and reversed ranges stay.
  list->entries[0].cLow = 0.0;
  list->entries[0].cHigh = 2.0;
  list->entries[1].cLow = 3.0;
  list->entries[1].cHigh = 2.0;
  list->entries[2].cLow = kNan;
  // The factor is the total share taken off the width: for 0 to 2 it removes 0.2, half at each
  // end.
  bcAngleNarrowC(0.1, list);
  EXPECT_NEAR(list->entries[0].cLow, 0.1, 1e-15);
  EXPECT_NEAR(list->entries[0].cHigh, 1.9, 1e-15);
  EXPECT_EQ(list->entries[1].cLow, 3.0);
  EXPECT_EQ(list->entries[1].cHigh, 2.0);
  EXPECT_EQ(list->entries[5].cLow, 0.0);

  // Limits: B from 0 to the maximum; the window narrows them and stays.
  for (int i = 0; i < 8; ++i) {
    list->entries[i].b = 0.1 * i;
    list->entries[i].collides = 1;
  }
  bcAngleInitLimitsB(list, 0.9);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(list->entries[i].bLow, 0.0);
    EXPECT_EQ(list->entries[i].bHigh, 0.9);
  }
  // Each B gets a window of 0.25 to both sides, cut to the limits already set: entry 7 with B =
  // 0.7 gets 0.45 to 0.9, entry 0 gets 0 to 0.25.
  bcAngleWindowB(list, 0.25);
  EXPECT_EQ(list->windowed, 1);
  EXPECT_NEAR(list->entries[7].bLow, 0.45, 1e-15);
  EXPECT_NEAR(list->entries[7].bHigh, 0.9, 1e-15);
  EXPECT_NEAR(list->entries[0].bLow, 0.0, 1e-15);
  EXPECT_NEAR(list->entries[0].bHigh, 0.25, 1e-15);
  list->entries[0].b = 0.6;  // the window was taken from the old B
  // The stored window is applied again and not recomputed from the new B, which would give 0.35 to
  // 0.85 for entry 0. It was kept uncut, so with the higher maximum entry 7 now reaches 0.7 + 0.25
  // = 0.95.
  bcAngleInitLimitsB(list, 1.2);
  EXPECT_NEAR(list->entries[0].bLow, 0.0, 1e-15);
  EXPECT_NEAR(list->entries[0].bHigh, 0.25, 1e-15);
  EXPECT_NEAR(list->entries[7].bHigh, 0.95, 1e-15);
  const double cLow = list->entries[3].cLow, cHigh = list->entries[3].cHigh;
  bcAngleInitLimitsC(list, 1.0);
  EXPECT_EQ(list->entries[3].cLow, cLow);
  EXPECT_EQ(list->entries[3].cHigh, cHigh);
  bcAngleClearCollides(list);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(list->entries[i].collides, 0);
  bcAngleListFree(list);

  const double up[] = {1.0, kTurn + 0.5, 3.0}, low[] = {0.0, 0.4, -3.0}, low2[] = {0.0, 0.6, -3.0};
  // The second pair is a turn and 0.1 apart, which is too wide; with 0.6 as its low end it is 0.1
  // short of a turn. The last call passes since its count of 1 stops before that pair.
  EXPECT_EQ(bcAngleWidthsOk(up, low, 3), 0);
  EXPECT_EQ(bcAngleWidthsOk(up, low2, 3), 1);
  EXPECT_EQ(bcAngleWidthsOk(up, low, 1), 1);
}

TEST(BcAngleFrameLimits, IdentityFrameAndSwitchesOff) {
  // With the identity auxiliary frame any azimuth may tilt from 0 to the maximum.
  struct Case {
    double c, maxTilt, low, high;
  } cases[] = {
      {0.0, 0.5, 0.0, 0.5},  {1.0, 1.2, 0.0, 1.2},     {-2.5, kPiRef / 2, 0.0, kPiRef / 2},
      {3.0, 2.5, 0.0, 2.5},  {0.3, 0.0, 0.0, 0.0},
  };
  for (const Case& k : cases) {
    // The value -9 lies outside the expected limits, so an output left unwritten fails the
    // comparison.
    double lo = -9, hi = -9;
    EXPECT_EQ(bcAngleFrameLimitsB(k.c, k.maxTilt, &lo, &hi), 1);
    EXPECT_NEAR(lo, k.low, 1e-9) << k.c << " " << k.maxTilt;
    EXPECT_NEAR(hi, k.high, 1e-9) << k.c << " " << k.maxTilt;
  }
  double lo = -9, hi = -9;
  // Alongside the -1 the outputs form a reversed range around the second argument, from 4.142 down
  // to -2.142, so a caller has to look at the return value before using them as an ordinary range.
  EXPECT_EQ(bcAngleFrameLimitsC(0.5, 1.0, 0.8, &lo, &hi), -1);  // the frame's z is vertical
  EXPECT_NEAR(lo, 1.0 + kPiRef, 1e-15);
  EXPECT_NEAR(hi, 1.0 - kPiRef, 1e-15);
  EXPECT_EQ(bcAngleFrameLimitsOn(), 0);
  EXPECT_EQ(bcAngleBWindow(), 0.0);
}

}  // namespace
