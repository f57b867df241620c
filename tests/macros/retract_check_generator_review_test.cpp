// Review of the retract-check mode in the triangle generator's macro output:
// random retracts (line-up macros written as built, leave 2 along the axis)
// running along a wall at about the clearance, tilted toward it or away by
// up to 1e-3, hopping over a thin plate, and level over the box top at about the clearance, some with a
// repeated or a NaN point. Expected from the long-double reference of
// tests/support on the model's own triangles: the written points are the
// macro's moves up to the first one closer than R - 2 x tolerance (the leave
// only when every move is kept), or nothing with 5501 and -4 when a kept move
// from the run's end on comes closer. A second pass, after a run reset, holds
// too. With the mode off every move and the leave go out.
#include "macros/link_macro_tri_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/trilist.h"
#include "support/retract_clearance_reference.h"

namespace {

using namespace tritest;

rcref::P rp(const Vec3& v) { return {v.x, v.y, v.z}; }

class RetractCheckGenerator : public TriGenerator {};

TEST_F(RetractCheckGenerator, WritesTheKeptMovesOfEachRandomRetract) {
  const Box wall{{-20, 12, 0}, {20, 14, 40}};
  const Box plate{{-20, -15.1, 0}, {20, -14.9, 6}};  // thin, its top 6 high across y = -15
  triangles({centreBox(), wall, plate});
  std::vector<rcref::T> soup;
  for (int32_t i = 0; i < part.triangles->count; ++i) {
    const Triangle3& t = part.triangles->data[i];
    soup.push_back({rp(t.p[0]), rp(t.p[1]), rp(t.p[2])});
  }
  const double clearance = kR - 2.0 * part.tolerance;
  std::mt19937 rng(46002);
  std::uniform_real_distribution<double> u(-1, 1);
  int cut = 0, whole = 0, refused = 0, skipped = 0;
  struct Retract {
    std::vector<Vec3> pts;
    size_t keep = 0;  // by the reference
    bool refuse = false, borderline = false;
  };
  std::vector<Retract> retracts;
  for (int k = 0; k < 48; ++k) {
    const int family = k % 4;
    const int n = 3 + static_cast<int>(rng() % 6);
    const double tilt = 1e-3 * u(rng);
    std::vector<Vec3> pts;
    if (family < 2) {
      // Up along the wall's face y = 12 about the clearance away.
      Vec3 p{10 * u(rng), 12 - clearance * (1 + 0.01 * u(rng)), kRest + 0.5 + 2 * std::fabs(u(rng))};
      for (int i = 0; i < n; ++i) {
        pts.push_back(p);
        p = {p.x + u(rng), p.y + tilt * 3, p.z + 3};
      }
      if (family == 1) pts[1 + rng() % (n - 1)] = pts[1 + rng() % (n - 1)];  // a repeated point
    } else if (family == 3) {
      // Over the plate: both ends clear, the move between them passes h + 0.1
      // over its top.
      const double h = 5 * std::fabs(u(rng)), x = 10 * u(rng);
      pts = {{x, -21, 6 + h}, {x + u(rng), -9, 6 + h}, {x, -9, 12 + h}};
    } else {
      // Level over the top z = 0 at about the clearance, a NaN point in some.
      Vec3 p{10 * u(rng), 4 * u(rng), clearance * (1 + 0.01 * u(rng))};
      for (int i = 0; i < n; ++i) {
        pts.push_back(p);
        p = {p.x + 1.5, p.y + u(rng), p.z + tilt * 1.5};
      }
      if (k % 2) pts[1 + rng() % (n - 1)].x = NAN;
    }
    retracts.push_back({pts});
  }

  // The reference: the cut, then the kept moves from the run's end on.
  for (Retract& rt : retracts) {
    const std::vector<Vec3>& pts = rt.pts;
    std::vector<Vec3> moves(pts.begin() + 1, pts.end());
    moves.push_back({pts.back().x, pts.back().y, pts.back().z + 2});  // the leave
    rt.keep = moves.size();
    for (size_t i = 0; i < moves.size(); ++i) {
      const long double d = std::isfinite(moves[i].x) ? rcref::pointSoup(rp(moves[i]), soup) : -1.0L;
      if (std::fabs(static_cast<double>(d) - clearance) < 1e-9) rt.borderline = true;
      if (d < clearance) {
        rt.keep = i;
        break;
      }
    }
    for (size_t i = 0; i < rt.keep; ++i) {
      const long double d = rcref::segmentSoup(rp(i == 0 ? pts[0] : moves[i - 1]), rp(moves[i]), soup);
      if (std::fabs(static_cast<double>(d) - clearance) < 1e-9) rt.borderline = true;
      if (d < clearance) rt.refuse = true;
    }
  }

  for (int pass = 0; pass < 2; ++pass) {
    linkMacroTriResetRun();
    for (size_t k = 0; k < retracts.size(); ++k) {
      const std::vector<Vec3>& pts = retracts[k].pts;
      SCOPED_TRACE(testing::Message() << "retract " << k << " pass " << pass);
      std::vector<Vec3> moves(pts.begin() + 1, pts.end());
      moves.push_back({pts.back().x, pts.back().y, pts.back().z + 2});  // the leave
      const size_t keep = retracts[k].keep;
      const bool refuse = retracts[k].refuse;
      if (retracts[k].borderline) {
        if (pass == 0) ++skipped;
        continue;
      }
      for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        settings.retractCheckMode = static_cast<int16_t>(mode);
        HandMacro retract(kMacroRetract, kMacroLineUp, pts, 2.0);
        startAt(pts[0]);
        take();
        taken.clear();
        const int r = linkMacroTriOutputMacroTested(&retract.m, &settings, &part, -1);
        take();
        const std::vector<Written>& w = cap().points;
        // The expected writes: the kept moves (all with the mode off), a
        // point repeated at once written once.
        const size_t upTo = mode ? keep : moves.size();
        std::vector<Vec3> want;
        for (size_t i = 0; i < upTo; ++i) {
          const Vec3& prev = i == 0 ? pts[0] : moves[i - 1];
          if (i > 0 && prev.x == moves[i].x && prev.y == moves[i].y && prev.z == moves[i].z) continue;
          want.push_back(moves[i]);
        }
        if (mode == 0) {
          EXPECT_EQ(r, 0);
          ASSERT_EQ(w.size(), want.size());
          continue;
        }
        EXPECT_EQ(lines("5501").size(), refuse ? 1u : 0u);
        if (refuse) {
          EXPECT_EQ(r, -4);
          EXPECT_TRUE(w.empty());
          if (pass == 0) ++refused;
          continue;
        }
        EXPECT_EQ(r, 0);
        ASSERT_EQ(w.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
          EXPECT_NEAR(w[i].point.x, want[i].x, 1e-12);
          EXPECT_NEAR(w[i].point.y, want[i].y, 1e-12);
          EXPECT_NEAR(w[i].point.z, want[i].z, 1e-12);
          EXPECT_EQ(w[i].kind, 1);
        }
        if (pass == 0) ++(keep < moves.size() ? cut : whole);
      }
    }
  }
  EXPECT_GT(cut, 10);
  EXPECT_GT(whole, 3);
  EXPECT_GT(refused, 3);
  EXPECT_LT(skipped, 6);
}

}  // namespace
