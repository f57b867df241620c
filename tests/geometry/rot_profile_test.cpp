#include "geometry/rot_profile.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "guide_fixtures.h"
#include "collision/tool_holder_dims.h"
#include "framework/mem.h"
#include "geometry/segoffset.h"

namespace {

struct Piece {
  double r0, z0, r1, z1;
  int code;
};

ProfilePtr makeProfile(const std::vector<Piece>& pieces) {
  ProfilePtr p(profCreate(0));
  for (const Piece& q : pieces) profAppendSegment(p.get(), {q.r0, q.z0, q.r1, q.z1}, static_cast<int16_t>(q.code));
  return p;
}

void expectOutline(const RotProfile* p, const std::vector<Piece>& want, const std::string& what, double tol = 1e-9) {
  ASSERT_NE(p, nullptr) << what;
  ASSERT_EQ(p->count, static_cast<int>(want.size())) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const Segment2& s = p->segments[i];
    EXPECT_NEAR(s.x1, want[i].r0, tol) << what << " segment " << i;
    EXPECT_NEAR(s.y1, want[i].z0, tol) << what << " segment " << i;
    EXPECT_NEAR(s.x2, want[i].r1, tol) << what << " segment " << i;
    EXPECT_NEAR(s.y2, want[i].z1, tol) << what << " segment " << i;
    EXPECT_EQ(p->codes[i], want[i].code) << what << " segment " << i;
  }
}

// Box of every end point, from the pieces alone.
void expectBoxBounds(const RotProfile* p) {
  for (int i = 0; i < p->count; ++i) {
    const Segment2& s = p->segments[i];
    for (double r : {s.x1, s.x2}) {
      EXPECT_LE(p->minR, r);
      EXPECT_GE(p->maxR, r);
    }
    for (double z : {s.y1, s.y2}) {
      EXPECT_LE(p->minZ, z);
      EXPECT_GE(p->maxZ, z);
    }
  }
}

// Holder sections 20 and 30 wide from height 30 to 50 and 80; head 40 and 60
// wide up to 100 and 150; a ball of radius 5 with a neck 12 wide, cutting
// length 20 and a cone of 3.
ToolHolderDims sampleDims() {
  ToolHolderDims d{};
  d.type = 1;
  d.radius = 5;
  d.cornerRadius = 5;
  d.stickOut = 30;
  d.tipLength = 20;
  d.shaftDiameter = 12;
  d.chamferLength = 3;
  d.holder1Top = 50;
  d.holder2Top = 80;
  d.holder1Diameter = 20;
  d.holder2Diameter = 30;
  d.head1Top = 100;
  d.head2Top = 150;
  d.head1Diameter = 40;
  d.head2Diameter = 60;
  return d;
}

class RotProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { segOffsetResetRun(); }
  void TearDown() override {
    memTestFailAfter(-1);
    segOffsetResetRun();
  }
};

TEST_F(RotProfileTest, AppendKeepsTheBoxAndSkipsPoints) {
  ProfilePtr p(profCreate(1));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->capacity, 3);
  EXPECT_EQ(p->count, 0);
  EXPECT_EQ(p->minR, DBL_MAX);
  EXPECT_EQ(p->maxZ, -DBL_MAX);
  const Segment2 pieces[] = {{5, 10, 2, 3}, {2, 3, 2, 3.000005}, {-1, 40, 7, -6}, {0, 0, 1e-6, 0}, {7, -6, 9, 8}, {9, 8, 9, 12}};
  for (const Segment2& s : pieces) EXPECT_EQ(profAppendSegment(p.get(), s, 1), 1);
  EXPECT_EQ(p->count, 4);  // two segments shorter than 1e-5 in both coordinates are never stored
  EXPECT_EQ(p->capacity, 4);  // 3 grew to trunc(4.5)
  EXPECT_EQ(p->minR, -1.0);
  EXPECT_EQ(p->maxR, 9.0);
  EXPECT_EQ(p->minZ, -6.0);
  EXPECT_EQ(p->maxZ, 40.0);
  expectBoxBounds(p.get());
  EXPECT_EQ(profAppendSegment(nullptr, pieces[0], 1), -1);

  // A failed growth leaves the profile as it was.
  profAppendSegment(p.get(), {1, 1, 2, 2}, 1);  // fills room 4 -> grows to 6
  profAppendSegment(p.get(), {1, 1, 2, 3}, 1);
  ASSERT_EQ(p->count, 6);
  memTestFailAfter(0);
  EXPECT_EQ(profAppendSegment(p.get(), {100, 100, 200, 200}, 1), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(p->count, 6);
  EXPECT_EQ(p->maxR, 9.0);

  memTestFailAfter(2);  // record and segments, not the codes
  EXPECT_EQ(profCreate(5), nullptr);
}

TEST_F(RotProfileTest, CopyShiftAndConeAngle) {
  ProfilePtr p = makeProfile({{0, 10, 5, 10, 1}, {5, 10, 5, 5, 3}, {5, 5, 3, 0, 2}, {3, 0, 0, 0, 2}});
  ProfilePtr c(profCopy(p.get()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->capacity, 14);
  expectOutline(c.get(), {{0, 10, 5, 10, 1}, {5, 10, 5, 5, 3}, {5, 5, 3, 0, 2}, {3, 0, 0, 0, 2}}, "copy");
  EXPECT_EQ(profCopy(nullptr), nullptr);

  // End points (5,10), (5,5), (3,0); the last one lies on the origin.
  EXPECT_NEAR(profMaxConeAngle(p.get()), kPi / 2, 1e-12);  // (3, 0) lies on the r axis
  ProfilePtr q = makeProfile({{0, 10, 5, 10, 1}, {5, 10, 5, 5, 1}, {5, 5, 0, 1e-6, 1}});
  EXPECT_NEAR(profMaxConeAngle(q.get()), kPi / 4, 1e-12);  // (5, 5); the end at the origin is skipped
  ProfilePtr below = makeProfile({{0, -10, 2, -10, 1}});
  EXPECT_NEAR(profMaxConeAngle(below.get()), std::atan2(2.0, 10.0), 1e-12);
  ProfilePtr empty(profCreate(3));
  EXPECT_EQ(profMaxConeAngle(empty.get()), 0.0);

  profShiftZ(p.get(), 2.5);
  expectOutline(p.get(), {{0, 12.5, 5, 12.5, 1}, {5, 12.5, 5, 7.5, 3}, {5, 7.5, 3, 2.5, 2}, {3, 2.5, 0, 2.5, 2}}, "shift");
  EXPECT_EQ(p->maxZ, 10.0);  // the box stays
  EXPECT_EQ(profShiftZ(nullptr, 1.0), nullptr);
}

TEST_F(RotProfileTest, CollinearPiecesMerge) {
  struct Case {
    Segment2 a, b;
    int collinear;
  } cases[] = {
      {{0, 0, 1, 0}, {1, 0, 3, 0}, 1},
      {{0, 0, 1, 1}, {1, 1, 1.5, 1.5}, 1},
      {{0, 0, 1, 0}, {1, 0, 2, 0.01}, 0},
      {{0, 0, 1, 0}, {1, 0, 0, 0}, 0},  // reversal
      {{0, 0, 5e-6, 0}, {1, 0, 1, 7}, 1},
      {{0, 0, 1, 0}, {1, 0, 1, 4e-6}, 1},
      {{0, 0, 1, 0}, {1, 0, 2, 0.0045}, 0},  // cosine 1 - 1.01e-5
      {{0, 0, 1, 0}, {1, 0, 2, 0.004}, 1},   // cosine 1 - 8e-6
  };
  for (const Case& k : cases) EXPECT_EQ(profSegmentsCollinear(k.a, k.b), k.collinear) << k.b.x2 << "," << k.b.y2;

  ProfilePtr p = makeProfile({{0, 0, 2, 0, 3}, {2, 0, 4, 0, 1}, {4, 0, 6, 0, 2}, {6, 0, 6, 5, 1}, {6, 5, 6, 9, 2}, {6, 9, 0, 9, 1}});
  EXPECT_EQ(profMergeCollinear(p.get()), 1);
  expectOutline(p.get(), {{0, 0, 6, 0, 3}, {6, 0, 6, 9, 1}, {6, 9, 0, 9, 1}}, "merged");
  EXPECT_EQ(profMergeCollinear(p.get()), 0);
}

TEST_F(RotProfileTest, ClosingPiecesToTheAxis) {
  struct Case {
    const char* what;
    std::vector<Piece> in, closed, dropped;
  } cases[] = {
      {"open both ends", {{2, 0, 2, 5, 3}, {2, 5, 4, 8, 1}},
       {{0, 0, 2, 0, 3}, {2, 0, 2, 5, 3}, {2, 5, 4, 8, 1}, {4, 8, 0, 8, 3}},
       {{2, 0, 2, 5, 3}, {2, 5, 4, 8, 1}}},
      {"already on the axis", {{0, 0, 2, 0, 1}, {2, 0, 2, 5, 1}, {2, 5, 0, 5, 1}},
       {{0, 0, 2, 0, 1}, {2, 0, 2, 5, 1}, {2, 5, 0, 5, 1}},
       {{2, 0, 2, 5, 1}}},
      {"sloped start on the axis", {{0, 0, 2, 1, 1}, {2, 1, 0, 5, 1}},
       {{0, 0, 2, 1, 1}, {2, 1, 0, 5, 1}},
       {{0, 0, 2, 1, 1}}},  // only a horizontal first piece goes; the last always
  };
  for (const Case& k : cases) {
    ProfilePtr p = makeProfile(k.in);
    EXPECT_EQ(profCloseToAxis(p.get()), 1);
    expectOutline(p.get(), k.closed, std::string(k.what) + " closed");
    expectBoxBounds(p.get());
    profDropAxisEnds(p.get());
    expectOutline(p.get(), k.dropped, std::string(k.what) + " dropped");
  }
  ProfilePtr off = makeProfile({{2, 0, 2, 5, 1}});
  profDropAxisEnds(off.get());  // not on the axis: unchanged
  EXPECT_EQ(off->count, 1);
  EXPECT_EQ(profCloseToAxis(nullptr), 0);
  ProfilePtr empty(profCreate(3));
  EXPECT_EQ(profCloseToAxis(empty.get()), 1);
  EXPECT_EQ(empty->count, 0);
}

TEST_F(RotProfileTest, AppendProfileJoinsBehindTheTarget) {
  const std::vector<Piece> closed = {{0, 0, 3, 0, 3}, {3, 0, 3, 10, 3}, {3, 10, 0, 10, 3}};
  {
    ProfilePtr target(profCreate(3));
    ProfilePtr source = makeProfile(closed);
    EXPECT_EQ(profAppendProfile(target.get(), source.get()), 1);
    expectOutline(target.get(), closed, "into an empty target");
    expectOutline(source.get(), closed, "source untouched");
  }
  {
    // A gap above: a bridge with the source's first code.
    ProfilePtr target = makeProfile(closed);
    ProfilePtr source = makeProfile({{0, 12, 5, 12, 1}, {5, 12, 5, 20, 1}, {5, 20, 0, 20, 1}});
    EXPECT_EQ(profAppendProfile(target.get(), source.get()), 1);
    expectOutline(target.get(),
                  {{0, 0, 3, 0, 3}, {3, 0, 3, 10, 3}, {3, 10, 5, 12, 1}, {5, 12, 5, 20, 1}, {5, 20, 0, 20, 3}},
                  "bridged above");
  }
  {
    // The source starts lower than the target ends: the last segment is cut
    // down to the source's start height first.
    ProfilePtr target = makeProfile(closed);
    ProfilePtr source = makeProfile({{6, 4, 6, 20, 1}});
    EXPECT_EQ(profAppendProfile(target.get(), source.get()), 1);
    expectOutline(target.get(),
                  {{0, 0, 3, 0, 3}, {3, 0, 3, 4, 3}, {3, 4, 6, 4, 1}, {6, 4, 6, 20, 1}, {6, 20, 0, 20, 3}},
                  "cut down");
  }
  {
    // Not below the last segment's own start: a sloped end is cut along its slope.
    ProfilePtr target = makeProfile({{0, 0, 2, 0, 3}, {2, 0, 4, 8, 3}});
    ProfilePtr source = makeProfile({{8, -5, 8, 20, 1}});
    EXPECT_EQ(profAppendProfile(target.get(), source.get()), 1);
    expectOutline(target.get(), {{0, 0, 2, 0, 3}, {2, 0, 8, -5, 1}, {8, -5, 8, 20, 1}, {8, 20, 0, 20, 3}},
                  "cut to the start");
    ProfilePtr t2 = makeProfile({{0, 0, 2, 0, 3}, {2, 0, 4, 8, 3}});
    ProfilePtr s2 = makeProfile({{8, 4, 8, 20, 1}});
    EXPECT_EQ(profAppendProfile(t2.get(), s2.get()), 1);
    expectOutline(t2.get(), {{0, 0, 2, 0, 3}, {2, 0, 3, 4, 3}, {3, 4, 8, 4, 1}, {8, 4, 8, 20, 1}, {8, 20, 0, 20, 3}},
                  "cut along the slope");
  }
  ProfilePtr target = makeProfile(closed);
  EXPECT_EQ(profAppendProfile(target.get(), nullptr), 1);
  expectOutline(target.get(), closed, "null source");
}

TEST_F(RotProfileTest, HolderHeadAndShankFromDimensions) {
  const ToolHolderDims d = sampleDims();
  ProfilePtr holder(profHolderFromDims(d));
  expectOutline(holder.get(), {{0, 30, 10, 30, 1}, {10, 30, 15, 50, 1}, {15, 50, 15, 80, 1}}, "holder");
  ProfilePtr head(profHeadFromDims(d));
  expectOutline(head.get(), {{0, 80, 20, 80, 2}, {20, 80, 30, 100, 2}, {30, 100, 30, 150, 2}}, "head");
  ProfilePtr shank(profShank(d, 0.5));
  expectOutline(shank.get(), {{5, 20, 6, 23, 3}, {6, 23, 6, 30, 3}}, "shank");

  ToolHolderDims narrow = d;
  narrow.shaftDiameter = 10;  // as wide as the cutter
  EXPECT_EQ(profShank(narrow, 0.5), nullptr);
  narrow.thickShaft = 1;
  EXPECT_EQ(profShank(narrow, 0.5), nullptr);  // the thick shaft still has to fit
  // A flat end narrowing upwards fits into a shaft as wide as itself: only the
  // vertical shank piece.
  narrow.type = 2;
  narrow.cornerRadius = 0;
  narrow.taperAngle = -10;
  ProfilePtr thick(profShank(narrow, 0.0));
  expectOutline(thick.get(), {{5, 23, 5, 30, 3}}, "thick shaft");

  memTestFailAfter(0);
  EXPECT_EQ(profHolderFromDims(d), nullptr);
  EXPECT_EQ(profHeadFromDims(d), nullptr);
  EXPECT_EQ(profShank(d, 0.5), nullptr);
}

TEST_F(RotProfileTest, ShankFitsAtItsThreshold) {
  // Torus R 5, corner 1, taper 5 degrees, cutting length 20, reduced by 0.2:
  // widest radius w = 0.8 cos b + 4 + tan b (20.2 + 0.8 sin b), fits when
  // 2w <= Ds - 0.4 - 0.001, so the shank must be at least 13.541653746516687.
  ToolHolderDims d = sampleDims();
  d.type = 3;
  d.cornerRadius = 1;
  d.taperAngle = 5;
  struct Case {
    int type;
    double ds, x;
    int fits;
  } cases[] = {
      {3, 13.541653746516687 + 1e-9, 0.2, 1},
      {3, 13.541653746516687 - 1e-9, 0.2, 0},
      // A ball reduced by x: w = (R - x) cos b + tan b (20 + x + (R - x) sin b).
      {1, 2 * (4.5 * std::cos(5 * kPi / 180) + std::tan(5 * kPi / 180) * (20.5 + 4.5 * std::sin(5 * kPi / 180))) + 1.001 + 1e-9, 0.5, 1},
      {1, 2 * (4.5 * std::cos(5 * kPi / 180) + std::tan(5 * kPi / 180) * (20.5 + 4.5 * std::sin(5 * kPi / 180))) + 1.001 - 1e-9, 0.5, 0},
      // A flat end: w = R + tan b L.
      {2, 2 * (5.0 + std::tan(5 * kPi / 180) * 20.0) + 0.001 + 1e-9, 0.0, 1},
      {2, 2 * (5.0 + std::tan(5 * kPi / 180) * 20.0) + 0.001 - 1e-9, 0.0, 0},
  };
  for (const Case& k : cases) {
    d.type = static_cast<int16_t>(k.type);
    d.shaftDiameter = k.ds;
    EXPECT_EQ(profShankFits(k.x, d), k.fits) << k.type << " " << k.ds;
  }
}

TEST_F(RotProfileTest, ShankPieceUnderAHolder) {
  const ToolHolderDims d = sampleDims();
  struct Case {
    const char* what;
    ToolHolderDims dims;
    double diameter;
    int taper;
    bool withHolder;
    std::vector<Piece> want;
  };
  ToolHolderDims tapered = d;
  tapered.taperAngle = 10;
  tapered.cornerRadius = 1;
  ToolHolderDims noCone = d;
  noCone.chamferLength = 0;
  ToolHolderDims negative = d;
  negative.tipLength = -1;
  const std::vector<Piece> holderRest = {{10, 30, 15, 50, 1}, {15, 50, 15, 80, 1}};
  auto withRest = [&](std::vector<Piece> v) {
    v.insert(v.end(), holderRest.begin(), holderRest.end());
    return v;
  };
  const Case cases[] = {
      {"straight neck", d, 0.0, 0, true, withRest({{6, 20, 6, 23, 1}, {6, 23, 6, 30, 1}, {6, 30, 10, 30, 1}})},
      {"given diameter", d, 10.0, 0, true, withRest({{5, 20, 6, 23, 1}, {6, 23, 6, 30, 1}, {6, 30, 10, 30, 1}})},
      {"tapered cutter", tapered, 0.0, 1, true,
       withRest({{9.541966226055044, 20, 6, 23, 1}, {6, 23, 6, 30, 1}, {6, 30, 10, 30, 1}})},
      {"taper flag off", tapered, 0.0, 0, true, withRest({{6, 20, 6, 23, 1}, {6, 23, 6, 30, 1}, {6, 30, 10, 30, 1}})},
      {"no cone, same width", noCone, 0.0, 0, true, withRest({{6, 20, 6, 30, 1}, {6, 30, 10, 30, 1}})},
      {"negative cutting length starts at R", negative, 10.0, 0, true,
       withRest({{5, 5, 6, 8, 1}, {6, 8, 6, 30, 1}, {6, 30, 10, 30, 1}})},
      {"without a holder", d, 0.0, 0, false, {{6, 20, 6, 23, 1}, {6, 23, 6, 30, 1}}},
  };
  for (const Case& k : cases) {
    RotProfile* holder = k.withHolder ? profHolderFromDims(k.dims) : nullptr;
    ProfilePtr got(profPrependShank(holder, k.dims, k.diameter, k.taper));
    if (k.withHolder) {
      EXPECT_EQ(got.get(), holder) << k.what;
    }
    expectOutline(got.get(), k.want, k.what, 1e-9);
  }

  // A profile that already reaches lower keeps its outline: the piece is
  // clipped to the profile's start height and dropped.
  ProfilePtr low = makeProfile({{0, 10, 8, 10, 1}, {8, 10, 8, 40, 1}});
  profPrependShank(low.get(), d, 0.0, 0);
  expectOutline(low.get(), {{0, 10, 8, 10, 1}, {8, 10, 8, 40, 1}}, "lower profile");
  // A profile that starts between the cone and the holder bottom clips the piece.
  ProfilePtr mid = makeProfile({{6, 22, 9, 22, 1}, {9, 22, 9, 40, 1}});
  profPrependShank(mid.get(), d, 10.0, 0);
  expectOutline(mid.get(), {{5, 20, 6, 22, 1}, {6, 22, 9, 22, 1}, {9, 22, 9, 40, 1}}, "clipped cone");
}

TEST_F(RotProfileTest, ExtraPartOutlines) {
  const ToolHolderDims d = sampleDims();
  ProfilePtr tool(profPrependTool(nullptr, d, 0.0));
  // The cone piece keeps the width but rises by the cone height.
  expectOutline(tool.get(), {{0, 5, 6, 5, 3}, {6, 5, 6, 20, 3}, {6, 20, 6, 23, 3}, {6, 23, 6, 30, 3}}, "tool");
  ProfilePtr wide(profPrependTool(nullptr, d, 10.0));
  expectOutline(wide.get(), {{0, 5, 5, 5, 3}, {5, 5, 5, 20, 3}, {5, 20, 6, 23, 3}, {6, 23, 6, 30, 3}}, "tool 10");
  ProfilePtr holder(profHolderFromDims(d));
  RotProfile* joined = profPrependTool(holder.get(), d, 10.0);
  EXPECT_EQ(joined, holder.get());
  ASSERT_EQ(holder->count, 7);
  EXPECT_EQ(holder->codes[0], 3);
  EXPECT_EQ(holder->codes[4], 1);
  EXPECT_EQ(holder->minZ, 5.0);
  EXPECT_EQ(holder->maxR, 15.0);

  ProfilePtr reduced(profToolReduced(d, 1.0));
  expectOutline(reduced.get(), {{4.5, 1, 4.5, 21, 3}, {4.5, 21, 5.5, 24, 3}, {5.5, 24, 5.5, 30, 3}}, "reduced");
  ToolHolderDims t = d;
  t.taperAngle = 5;
  ProfilePtr reducedTaper(profToolReduced(t, 1.0));
  expectOutline(reducedTaper.get(), {{4.5, 21, 5.5, 24, 3}, {5.5, 24, 5.5, 30, 3}}, "reduced, tapered");
  EXPECT_EQ(profToolReduced(d, 10.0), nullptr);

  // Tapered flat end reduced by 0.5: the line leaves (4.5, 0.5) at 5 degrees.
  t.type = 2;
  t.cornerRadius = 0;
  ProfilePtr taper(profToolTaper(t, 0.5));
  const double tb = std::tan(5 * kPi / 180);
  expectOutline(taper.get(), {{4.5, 0.5, 4.5 + tb * 19.5, 20, 3}}, "taper, flat");
  // A torus with corner 2: centre (3, 2), reduced radius 1.5.
  t.type = 3;
  t.cornerRadius = 2;
  ProfilePtr torus(profToolTaper(t, 0.5));
  const double b = 5 * kPi / 180;
  const double r0 = 3 + 1.5 * std::cos(b), z0 = 2 - 1.5 * std::sin(b);
  expectOutline(torus.get(), {{r0, z0, r0 + tb * (20 - z0), 20, 3}}, "taper, torus");
  t.tipLength = 0.1;
  EXPECT_EQ(profToolTaper(t, 0.5), nullptr);
}

TEST_F(RotProfileTest, OffsetEnlargesAndLeavesAFailedProfileAlone) {
  const ToolHolderDims d = sampleDims();
  ProfilePtr holder(profHolderFromDims(d));
  ASSERT_EQ(profOffset(holder.get(), 1.0), 1);
  // Every corner turns by less than 91 degrees: mitre points.
  expectOutline(holder.get(),
                {{0, 29, 10.780776406404417, 29, 1}, {10.780776406404417, 29, 16, 49.87689437438233, 1},
                 {16, 49.87689437438233, 16, 80, 1}},
                "offset 1", 1e-9);
  EXPECT_NEAR(holder->minZ, 29.0, 1e-12);
  EXPECT_NEAR(holder->maxR, 16.0, 1e-12);
  expectBoxBounds(holder.get());

  // A negative distance shrinks (the other side), codes become the first one's.
  ProfilePtr shrink = makeProfile({{0, 0, 10, 0, 2}, {10, 0, 10, 10, 3}});
  ASSERT_EQ(profOffset(shrink.get(), -1.0), 1);
  expectOutline(shrink.get(), {{0, 1, 9, 1, 2}, {9, 1, 9, 10, 2}}, "shrink 1");

  // The corner threshold is back to its default afterwards: a square offset
  // outwards gets chamfers again.
  const Segment2 square[] = {{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0}};
  Segment2 out[64];
  EXPECT_EQ(segContourOffset(square, 4, 1.0, out, 64, -1), 8);

  // Failures leave the profile exactly as it was.
  ProfilePtr p(profHolderFromDims(d));
  ProfilePtr before(profCopy(p.get()));
  EXPECT_EQ(profOffset(p.get(), std::numeric_limits<double>::quiet_NaN()), -1);
  memTestFailAfter(0);
  EXPECT_EQ(profOffset(p.get(), 1.0), -1);
  memTestFailAfter(-1);
  ASSERT_EQ(p->count, before->count);
  for (int i = 0; i < p->count; ++i) {
    EXPECT_EQ(p->segments[i].x1, before->segments[i].x1);
    EXPECT_EQ(p->segments[i].y2, before->segments[i].y2);
  }
  // A profile longer than the offset takes fails before any buffer is sized
  // from its count, and stays as it was.
  ProfilePtr zigzag(profCreate(kSegOffsetMaxSegments + 1));
  for (int i = 0; i <= kSegOffsetMaxSegments; ++i)
    profAppendSegment(zigzag.get(), {1.0 + (i % 2), 1e-3 * i, 1.0 + ((i + 1) % 2), 1e-3 * (i + 1)}, 1);
  ASSERT_EQ(zigzag->count, kSegOffsetMaxSegments + 1);
  const Segment2 lastBefore = zigzag->segments[zigzag->count - 1];
  EXPECT_EQ(profOffset(zigzag.get(), 1.0), -1);
  ASSERT_EQ(zigzag->count, kSegOffsetMaxSegments + 1);
  EXPECT_EQ(zigzag->segments[zigzag->count - 1].y2, lastBefore.y2);

  EXPECT_EQ(profOffset(nullptr, 1.0), 0);
  ProfilePtr empty(profCreate(3));
  EXPECT_EQ(profOffset(empty.get(), 1.0), 0);
}

}  // namespace
