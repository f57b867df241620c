// The example flank job run end to end through kbhost and through a loaded
// module: the records, the dumps and the tool's clearance checked against the
// job's geometry by an independent tool-to-triangle distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "flank_host.h"
#include "framework/framework_fixture.h"
#include "hostsim/hostsim.h"
#include "ring_dumps.h"
#include "support/flank_check.h"
#include "support/flank_job.h"
#include "support/temp_dir.h"

namespace {

using flankcheck::ToolPos;
using flanktest::count;
using flanktest::has;
using flanktest::host;
using flanktest::HostRun;
using fwtest::linesOf;
using fwtest::slurp;
using testsupport::FlankCase;

const std::string kTitle = "3D 5-Axis Flank Contact Cycle";

// The row spacing of the job: 1.8 r sqrt(1 - (1 - p / r)^2) for r = 4, p = 0.05.
const double kRowStep = 1.8 * 4.0 * std::sqrt(1.0 - (1.0 - 0.05 / 4.0) * (1.0 - 0.05 / 4.0));

// The cutting moves: the feed positions from each mark 115 up to the next link element.
std::vector<std::vector<ToolPos>> cuttingRuns(const std::vector<std::string>& lines) {
  std::vector<std::vector<ToolPos>> runs;
  std::vector<std::string> upTo;
  bool inRun = false;
  size_t seen = 0;
  for (const std::string& l : lines) {
    upTo.push_back(l);
    const std::vector<ToolPos> all = flankcheck::readToolPositions(upTo);
    if (l == "12: 5005 linkMark code=115") {
      inRun = true;
      runs.push_back({});
      if (!all.empty()) runs.back().push_back(all.back());
    } else if (l.rfind("12: 5001 ", 0) == 0) {
      inRun = false;
    } else if (inRun && all.size() > seen && (l.rfind("31: 3114 ", 0) == 0 || l.rfind("31: 3118 ", 0) == 0)) {
      runs.back().push_back(all.back());
    }
    seen = all.size();
  }
  return runs;
}

double pointSegment(const flankcheck::P3& x, const flankcheck::P3& a, const flankcheck::P3& b) {
  double ab[3], ax[3], l2 = 0, t = 0;
  for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ax[k] = x[k] - a[k], l2 += ab[k] * ab[k], t += ab[k] * ax[k];
  t = l2 > 0 ? std::clamp(t / l2, 0.0, 1.0) : 0.0;
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (ax[k] - t * ab[k]) * (ax[k] - t * ab[k]);
  return std::sqrt(d2);
}

// The largest distance of a vertex of `a` from the polyline `b`.
double offPolyline(const std::vector<ToolPos>& a, const std::vector<ToolPos>& b) {
  double worst = 0;
  for (const ToolPos& p : a) {
    double best = b.size() == 1 ? pointSegment(p.p, b[0].p, b[0].p) : 1e300;
    for (size_t i = 1; i < b.size(); ++i) best = std::min(best, pointSegment(p.p, b[i - 1].p, b[i].p));
    worst = std::max(worst, best);
  }
  return worst;
}

flankcheck::CheckResult check(const std::vector<std::string>& lines, FlankCase c) {
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(c);
  std::string error;
  const std::vector<ToolPos> path = flankcheck::readToolPositions(lines, &error);
  EXPECT_EQ(error, "");
  EXPECT_GT(path.size(), 10u);
  return flankcheck::checkToolPath(path, {g.radius, g.length}, g.part, g.clip, g.precision / 2);
}

class FlankRun : public testing::Test {
 protected:
  void job(FlankCase c, const std::string& extra = "") { ASSERT_TRUE(testsupport::writeFlankJob(dir.path(), c, extra)); }
  bool tmpEmpty() const {
    std::error_code ec;
    return std::filesystem::is_empty(dir.file("tmp"), ec) && !ec;
  }
  testsupport::TempDir dir;
};

// ---- the check itself ----------------------------------------------------------------

TEST(FlankCheck, SegmentTriangleDistancesWorkedByHand) {
  const liftref::Tri t{{oracle::V3{0, 0, 0}, oracle::V3{4, 0, 0}, oracle::V3{0, 4, 0}}};
  const liftref::Tri sliver{{oracle::V3{0, 0, 0}, oracle::V3{4, 0, 0}, oracle::V3{8, 1e-15, 0}}};
  struct Case {
    flankcheck::P3 a, b;
    const liftref::Tri* tri;
    double distance;
  } cases[] = {
      {{1, 1, 2}, {1, 1, 9}, &t, 2.0},                  // end over the face
      {{1, 1, -3}, {1, 1, 9}, &t, 0.0},                 // pierces it
      {{1, 1, 0}, {1, 1, 5}, &t, 0.0},                  // starts on it
      {{-3, -4, 0}, {-3, -4, 7}, &t, 5.0},              // beside the corner (3-4-5)
      {{-1, 2, 1}, {-1, 2, -1}, &t, 1.0},               // beside the edge x = 0, crossing the plane
      {{5, 5, 1}, {-1, -1, 1}, &t, 1.0},                // parallel to the face above it
      {{-1, 7, 0}, {7, -1, 0}, &t, std::sqrt(2.0)},     // in the plane, parallel to the long edge
      {{2, 3, 0}, {2, 3, 0}, &t, 1.0 / std::sqrt(2.0)},  // a point in the plane beyond the long edge
      {{2, 1, 0}, {2, 1, 5}, &sliver, 1.0},               // a sliver is its edges
  };
  for (const Case& c : cases)
    EXPECT_NEAR(flankcheck::segmentTriangleDistance(c.a, c.b, *c.tri), c.distance, 1e-12)
        << c.a[0] << " " << c.a[1] << " " << c.a[2];
}

TEST(FlankCheck, ReadsCarriedCoordinatesAndFindsAToolInsideThePart) {
  const std::vector<std::string> lines = {
      "11: 3131 toolAxis name=\"toolAxis\" text=\"0,0,1\"",
      "31: 3102 plane z=60",
      "31: 3109 rapidAxis set=1,1,0 x=2 y=1 z=999 axisSet=1,1,1 i=0 j=0 k=1",
      "31: 3114 feed set=0,0,1 x=0 y=0 z=7",
      "31: 3118 feedAxis set=1,0,0 x=10 y=0 z=0 axisSet=1,0,1 i=0.6 j=5 k=0.8",
      "31: 3114 feed set=0,0,1 x=0 y=0 z=5",
  };
  std::string error;
  const std::vector<ToolPos> path = flankcheck::readToolPositions(lines, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(path.size(), 4u);
  EXPECT_EQ(path[0].p, (flankcheck::P3{2, 1, 60}));
  EXPECT_EQ(path[1].p, (flankcheck::P3{2, 1, 7}));
  EXPECT_EQ(path[2].p, (flankcheck::P3{10, 1, 7}));
  EXPECT_EQ(path[2].axis, (flankcheck::P3{0.6, 0, 0.8}));
  EXPECT_EQ(path[3].axis, (flankcheck::P3{0.6, 0, 0.8}));
  EXPECT_EQ(path[3].type, 3114);
  EXPECT_TRUE(flankcheck::readToolPositions({"31: 3114 feed set=1,0,0 x=abc y=0 z=0"}, &error).empty());
  // A ball of radius 4 on the floor slab of top 3: touching at 7, 2 inside at 5.
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(FlankCase::A);
  const flankcheck::CheckResult r = flankcheck::checkToolPath(path, {4, 40}, g.part, g.clip, 0.01);
  EXPECT_NEAR(r.partClearance, -2.0, 1e-9);
  EXPECT_EQ(r.partMove, 3);
  EXPECT_GT(r.clipClearance, 300.0);
  // The shaft counts: a tool lying across the clip box of case B.
  const testsupport::FlankJobFiles b = testsupport::flankJobGeometry(FlankCase::B);
  const std::vector<ToolPos> across = {ToolPos{{50, 5, 30}, {0, 0, -1}, 3114}, ToolPos{{50, 5, 28}, {0, 0, -1}, 3118}};
  EXPECT_NEAR(flankcheck::checkToolPath(across, {4, 40}, b.part, b.clip, 0.01).clipClearance, -4.0, 1e-9);
}

// ---- case A ------------------------------------------------------------------------------

TEST_F(FlankRun, CaseAGivesFiveAxisPathsDumpsAndAClearTool) {
  job(FlankCase::A);
  const HostRun r = host(dir.path());
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), "0: 103 cycleStart name=\"cycle\" text=\"" + kTitle + "\"");
  EXPECT_EQ(r.lines.back(), "0: 104 cycleEnd name=\"cycleEnd\" text=\"" + kTitle + "\"");
  EXPECT_FALSE(has(r.lines, ": 102 "));
  EXPECT_TRUE(has(r.lines, "31: 3109 rapidAxis set=1,1,1 x=2 y=0 z=60 axisSet=1,1,1 i=0 j=0 k=1"));
  EXPECT_GE(count(r.lines, "12: 5001 elementBegin number=0 kind=4 t1=\"link\""), 2u);
  EXPECT_EQ(count(r.lines, "12: 5001 "), count(r.lines, "12: 5002 "));
  EXPECT_EQ(count(r.lines, "12: 5004 outputEnd"), 1u);
  EXPECT_GE(count(r.lines, "31: 3114 feed"), 20u);

  // Every feed point on the wall's plane, every axis a unit vector.
  const std::vector<ToolPos> path = flankcheck::readToolPositions(r.lines);
  for (const ToolPos& p : path) {
    EXPECT_NEAR(std::hypot(p.axis[0], p.axis[1], p.axis[2]), 1.0, 1e-7);
    if (p.type == 3114 || p.type == 3118) {
      EXPECT_NEAR(p.p[1], 0.0, 1e-9) << p.p[0] << " " << p.p[2];
    }
  }
  const flankcheck::CheckResult c = check(r.lines, FlankCase::A);
  EXPECT_GT(c.partClearance, -0.05) << "move " << c.partMove;
  EXPECT_LT(c.partClearance, 0.01);  // the bottom run rides on the floor
  EXPECT_GT(c.clipClearance, 400.0);

  // The ten dumps read back; one final ring on the trim square in the scaled plane.
  std::vector<flanktest::Contour> uv;
  for (const char* name : flanktest::kDumps) {
    std::vector<flanktest::Contour> d;
    EXPECT_TRUE(flanktest::readDump(dir.file(name), &d)) << name;
    if (std::string(name) == "boundaryUV_final.kbx") uv = d;
  }
  // Rows every clip step of 1.0 in the scaled plane: those of constant v inside
  // the trim at 30 v = 1 ... 29, those of constant u at 100 u = 2 ... 98 at least.
  std::set<long> vRows, uRows;
  for (const auto& [name, rows] : {std::pair{"v_rowUV_refined.kbx", &vRows}, std::pair{"u_rowUV_refined.kbx", &uRows}}) {
    std::vector<flanktest::Contour> d;
    ASSERT_TRUE(flanktest::readDump(dir.file(name), &d));
    for (const flanktest::Contour& c : d)
      for (const auto& l : c.lines) {
        const double at = rows == &vRows ? l[2] : l[0];
        if (std::fabs(at - std::round(at)) < 1e-5) rows->insert(std::lround(at));
      }
  }
  std::set<long> expected;
  for (long k = 1; k <= 29; ++k) expected.insert(k);
  EXPECT_EQ(vRows, expected);
  for (long k = 2; k <= 98; ++k) EXPECT_EQ(uRows.count(k), 1u) << k;

  ASSERT_EQ(uv.size(), 1u);
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (const auto& l : uv[0].lines)
    for (int e = 0; e < 2; ++e) {
      const double x = l[e], y = l[2 + e];
      lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x), lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
      const double toBorder = std::min({std::fabs(x - 2), std::fabs(x - 98), std::fabs(y - 0.6), std::fabs(y - 29.4)});
      EXPECT_LE(toBorder, kRowStep) << x << " " << y;
    }
  EXPECT_NEAR(lo[0], 2.0, kRowStep);
  EXPECT_NEAR(hi[0], 98.0, kRowStep);
  EXPECT_NEAR(lo[1], 0.6, kRowStep);
  EXPECT_NEAR(hi[1], 29.4, kRowStep);
  // The private temporary directory is gone, the dumps stay.
  EXPECT_TRUE(tmpEmpty());
}

// The check sees a link through the part: the records of case A with one
// move inside a link element dropped below the floor's top (z = 3) fail it.
TEST_F(FlankRun, CheckFailsWhenALinkMoveGoesThroughThePart) {
  job(FlankCase::A);
  const HostRun r = host(dir.path());
  ASSERT_EQ(r.exitCode, 0);
  std::vector<std::string> lines = r.lines;
  bool inLink = false;
  int mutated = -1;
  for (size_t i = 0; i < lines.size() && mutated < 0; ++i) {
    const std::string& l = lines[i];
    if (l.rfind("12: 5001 ", 0) == 0) inLink = l.find("t1=\"link\"") != std::string::npos;
    if (l.rfind("12: 5002 ", 0) == 0) inLink = false;
    if (!inLink || l.rfind("31: 31", 0) != 0 || l.find(" set=") == std::string::npos) continue;
    const size_t at = l.find(" set=") + 5, z = l.find(" z=");
    ASSERT_NE(z, std::string::npos) << l;
    const size_t end = l.find(' ', z + 3);
    lines[i] = l.substr(0, at) + l.substr(at, 4) + "1" + l.substr(at + 5, z - at - 5) + " z=1" +
               (end == std::string::npos ? "" : l.substr(end));
    mutated = static_cast<int>(i);
  }
  ASSERT_GE(mutated, 0) << "no move inside a link";
  EXPECT_GT(check(r.lines, FlankCase::A).partClearance, -0.05);
  const flankcheck::CheckResult c = check(lines, FlankCase::A);
  EXPECT_LT(c.partClearance, -3.0) << lines[mutated];
}

// ---- case B ------------------------------------------------------------------------------

TEST_F(FlankRun, CaseBKeepsTheToolOffTheClipBoxAndLeavesGapsInTheRows) {
  job(FlankCase::B);
  const HostRun r = host(dir.path());
  EXPECT_EQ(r.exitCode, 0);
  const flankcheck::CheckResult c = check(r.lines, FlankCase::B);
  EXPECT_GT(c.partClearance, -0.05) << "move " << c.partMove;
  // The ring's chords between free row points cut a corner of the gap by less than the precision.
  EXPECT_GT(c.clipClearance, -0.05) << "move " << c.clipMove;
  EXPECT_LT(c.clipClearance, 1.0);  // the ring runs round the box

  // Rows of constant v (y = 30 v) below the box's top clear of u = 0.5 (x = 50)
  // with cutting on both sides; rows high above it run through.
  std::vector<flanktest::Contour> rows;
  ASSERT_TRUE(flanktest::readDump(dir.file("v_rowUV_refined.kbx"), &rows));
  int low = 0, high = 0;
  for (double y = 1; y < 29; y += 0.5) {
    bool left = false, right = false, across = false, any = false;
    for (const flanktest::Contour& row : rows)
      for (const auto& l : row.lines) {
        if (std::fabs(l[2] - y) > 0.25 || std::fabs(l[3] - l[2]) > 1e-9) continue;
        any = true;
        const double a = std::min(l[0], l[1]), b = std::max(l[0], l[1]);
        left = left || a < 40;
        right = right || b > 60;
        across = across || (a < 50 && b > 50);
      }
    if (!any) continue;
    if (y < 19) {
      EXPECT_FALSE(across) << y;
      EXPECT_TRUE(left && right) << y;
      ++low;
    } else if (y > 25) {
      EXPECT_TRUE(across) << y;
      ++high;
    }
  }
  EXPECT_GE(low, 10);
  EXPECT_GE(high, 3);
  EXPECT_TRUE(tmpEmpty());
}

// What case B emits today: the ring is one cutting run, entered by the
// approach from the clearance plane and left by the retract, each in its
// "link" element, and no link between runs, so *ZUST_EILGANG changes nothing.
TEST_F(FlankRun, CaseBIsOneRunWhateverTheDirectLinkSwitch) {
  job(FlankCase::B);
  const HostRun plain = host(dir.path());
  testsupport::TempDir direct;
  ASSERT_TRUE(testsupport::writeFlankJob(direct.path(), FlankCase::B, "*ZUST_EILGANG 1\n"));
  const HostRun d = host(direct.path());
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_EQ(d.exitCode, 0);
  EXPECT_EQ(count(plain.lines, "12: 5005 linkMark code=115"), 1u);
  EXPECT_EQ(count(plain.lines, "12: 5001 elementBegin number=0 kind=4 t1=\"link\""), 2u);
  std::vector<std::string> a, b;  // the records past the echo of the job file
  for (const auto& [from, to] : {std::pair{&plain.lines, &a}, std::pair{&d.lines, &b}})
    for (const std::string& l : *from)
      if (l.rfind("1: 204 ", 0) != 0) to->push_back(l);
  EXPECT_EQ(a, b);
  const flankcheck::CheckResult c = check(d.lines, FlankCase::B);
  EXPECT_GT(c.partClearance, -0.05) << "move " << c.partMove;
  EXPECT_GT(c.clipClearance, -0.05) << "move " << c.clipMove;
}

// The moves from the last feed point of the first cutting run to the start
// of the second: from the position before the first rapid after the first
// run's mark up to the position at the second mark.
std::vector<ToolPos> linkBetweenRuns(const std::vector<std::string>& lines) {
  std::vector<std::string> upTo;
  int marks = 0;
  size_t begin = std::string::npos, end = std::string::npos;
  for (const std::string& l : lines) {
    upTo.push_back(l);
    const size_t n = flankcheck::readToolPositions(upTo).size();
    if (l == "12: 5005 linkMark code=115" && ++marks == 2) {
      end = n;
      break;
    }
    if (marks == 1 && begin == std::string::npos && l.rfind("31: 3107 ", 0) == 0 && n >= 2) begin = n - 2;
  }
  if (begin == std::string::npos || end == std::string::npos || end <= begin) return {};
  const std::vector<ToolPos> all = flankcheck::readToolPositions(lines);
  return std::vector<ToolPos>(all.begin() + static_cast<long>(begin), all.begin() + static_cast<long>(end));
}

// ---- case C: the ring split by the clip box -----------------------------------------------

// Two rings, two cutting runs and the link between them over the clip box
// (top z = 40): far over the clearance plane (z = 60), or with *ZUST_EILGANG
// 1 directly, over the lowest free traverse (*RAPID_LOGIC 0) or along the
// vertical tool axes with a common lift (1) or a via point (2). The ball of
// radius 4 must keep *SICHDIST (5) above the box top along the traverse, so
// the direct traverse lies at 49 (within the bisection's tolerance R / 2 and
// the model's tolerance) and below the plane. Every move of the output, and
// the link on its own, clears the part and the box by the independent check.
struct LinkCase {
  const char* extra;
  bool overThePlane;
};
class FlankRunCaseC : public testing::TestWithParam<LinkCase> {};

TEST_P(FlankRunCaseC, LinksTheTwoRunsOverTheClipBox) {
  const LinkCase& k = GetParam();
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(FlankCase::C);
  testsupport::TempDir d;
  ASSERT_TRUE(testsupport::writeFlankJob(d.path(), FlankCase::C, k.extra));
  const HostRun r = host(d.path());
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(count(r.lines, "12: 5005 linkMark code=115"), 2u);
  const std::vector<ToolPos> link = linkBetweenRuns(r.lines);
  ASSERT_GE(link.size(), 4u);
  // From one side of the box to the other, above it.
  EXPECT_LT(link.front().p[0], 46.0);
  EXPECT_GT(link.back().p[0], 54.0);
  double top = -1e300;
  bool crossed = false;
  for (size_t i = 1; i < link.size(); ++i) {
    const ToolPos &a = link[i - 1], &b = link[i];
    top = std::max(top, b.p[2]);
    if (std::min(a.p[0], b.p[0]) <= 46 && std::max(a.p[0], b.p[0]) >= 54) {
      crossed = true;
      EXPECT_GE(std::min(a.p[2], b.p[2]), 40.0 + 4.0 + 5.0 - 0.01) << i;
      if (k.overThePlane) {
        EXPECT_NEAR(std::min(a.p[2], b.p[2]), 60.0, 1e-9) << i;
      } else {
        EXPECT_LE(std::max(a.p[2], b.p[2]), 49.0 + 2.0 + 0.01) << i;
      }
    }
  }
  EXPECT_TRUE(crossed);
  EXPECT_EQ(top >= 60.0 - 1e-9, k.overThePlane) << top;
  const flankcheck::CheckResult c = check(r.lines, FlankCase::C);
  EXPECT_GT(c.partClearance, -0.05) << "move " << c.partMove;
  EXPECT_GT(c.clipClearance, -0.05) << "move " << c.clipMove;
  const flankcheck::CheckResult l = flankcheck::checkToolPath(link, {g.radius, g.length}, g.part, g.clip, 0.01);
  EXPECT_GT(l.partClearance, -0.01) << "link move " << l.partMove;
  EXPECT_GT(l.clipClearance, -0.01) << "link move " << l.clipMove;
}

INSTANTIATE_TEST_SUITE_P(Links, FlankRunCaseC,
                         testing::Values(LinkCase{"", true}, LinkCase{"*ZUST_EILGANG 1\n", false},
                                         LinkCase{"*ZUST_EILGANG 1\n*RAPID_LOGIC 1\n", false},
                                         LinkCase{"*ZUST_EILGANG 1\n*RAPID_LOGIC 2\n", false},
                                         // the runs lie farther apart than the longest direct link
                                         LinkCase{"*ZUST_EILGANG 1\n*MAX_CLEAR_DIST 20\n", true}));

// Clear mode: the run is entered and left around the clearance cylinder of
// radius 150 about z. Its start (x = 2) moves out radially along y = 0, past
// the clip box (x 46..54, y 1..9, top z 20), so it first slides up its
// vertical axis, in tenths of the tool radius, until the ball, S below,
// passes over the box: the approach comes in at that height from the
// cylinder and the retract leaves the same way; every move clears both
// models by the independent check.
TEST_F(FlankRun, ClearModeEntersAndLeavesAroundTheClearanceCylinder) {
  job(FlankCase::B, "*CLEAR_MODE      1\n*CLEAR_RADIUS    150\n");
  const HostRun r = host(dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(has(r.lines, " 3102 "));  // no clearance plane
  const flankcheck::CheckResult c = check(r.lines, FlankCase::B);
  EXPECT_GT(c.partClearance, -0.05) << "move " << c.partMove;
  EXPECT_GT(c.clipClearance, -0.05) << "move " << c.clipMove;

  const std::vector<ToolPos> path = flankcheck::readToolPositions(r.lines);
  ASSERT_GT(path.size(), 6u);
  const double radius = 4.0, safety = 5.0, step = 0.1 * radius, boxTop = 20.0;
  auto onCylinder = [](const ToolPos& p) { return std::fabs(std::hypot(p.p[0], p.p[1]) - 150.0) < 1e-6; };
  // Approach: the cylinder, above the target, the target (the approach macro's start).
  const ToolPos &c0 = path[0], &above = path[1], &target = path[2];
  EXPECT_TRUE(onCylinder(c0));
  const double slide = step * std::ceil((boxTop + radius + safety - target.p[2]) / step - 1e-9);
  EXPECT_NEAR(above.p[2], target.p[2] + slide, 1e-6);
  EXPECT_GT(slide, safety);
  EXPECT_NEAR(c0.p[2], above.p[2], 1e-6);
  EXPECT_NEAR(above.p[0], target.p[0], 1e-6);
  EXPECT_NEAR(above.p[1], target.p[1], 1e-6);
  EXPECT_NEAR(std::atan2(c0.p[1], c0.p[0]), std::atan2(target.p[1], target.p[0]), 1e-9);
  // Retract: up by the same slide from the same point, out to the cylinder.
  const ToolPos &last = path.back(), &slid = path[path.size() - 2];
  EXPECT_TRUE(onCylinder(last));
  EXPECT_NEAR(last.p[2], slid.p[2], 1e-6);
  EXPECT_NEAR(slid.p[2], above.p[2], 1e-6);
  size_t onIt = 0;
  for (const ToolPos& p : path) onIt += onCylinder(p);
  EXPECT_EQ(onIt, 2u);
}

// ---- frames --------------------------------------------------------------------------------

// A tool frame turned about z and shifted, with the NC frame the identity:
// the output is in world coordinates again, so the cutting runs trace case
// A's runs (the step reduction may keep other points of a straight stretch).
TEST_F(FlankRun, TurnedAndShiftedToolFrameCutsTheSameRuns) {
  testsupport::TempDir plain;
  ASSERT_TRUE(testsupport::writeFlankJob(plain.path(), FlankCase::A));
  job(FlankCase::A, "*WZKO_O 10 -5 2\n*WZKO_X 0.8 0.6 0\n*WZKO_Y -0.6 0.8 0\n*WZKO_Z 0 0 1\n");
  const HostRun a = host(plain.path()), w = host(dir.path());
  EXPECT_EQ(a.exitCode, 0);
  EXPECT_EQ(w.exitCode, 0);
  const auto runsA = cuttingRuns(a.lines), runsW = cuttingRuns(w.lines);
  ASSERT_EQ(runsA.size(), runsW.size());
  ASSERT_FALSE(runsA.empty());
  for (size_t i = 0; i < runsA.size(); ++i) {
    ASSERT_GE(runsA[i].size(), 2u);
    ASSERT_GE(runsW[i].size(), 2u);
    for (const auto* end : {&runsA[i].front(), &runsA[i].back()}) {
      const ToolPos& other = end == &runsA[i].front() ? runsW[i].front() : runsW[i].back();
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(end->p[k], other.p[k], 1e-6);
        EXPECT_NEAR(end->axis[k], other.axis[k], 1e-7);
      }
    }
    EXPECT_LT(offPolyline(runsA[i], runsW[i]), 1e-6);
    EXPECT_LT(offPolyline(runsW[i], runsA[i]), 1e-6);
  }
  const flankcheck::CheckResult c = check(w.lines, FlankCase::A);
  EXPECT_GT(c.partClearance, -0.05);
}

// ---- determinism ---------------------------------------------------------------------------

// Records, dumps and POF of one run in `dir`.
std::vector<std::string> outputs(const std::string& dir, int threads) {
  const HostRun r = host(dir, threads);
  EXPECT_EQ(r.exitCode, 0) << threads;
  std::vector<std::string> out = {slurp(dir + "/records.txt"), slurp(dir + "/run.pof")};
  for (const char* name : flanktest::kDumps) out.push_back(slurp(dir + "/" + name));
  return out;
}

class FlankRunThreads : public testing::TestWithParam<int> {};

TEST_P(FlankRunThreads, RecordsDumpsAndPofEqualThoseOfOneThread) {
  testsupport::TempDir one, many;
  for (const auto* d : {&one, &many}) ASSERT_TRUE(testsupport::writeFlankJob(d->path(), FlankCase::B, "*APT run.pof\n"));
  const std::vector<std::string> a = outputs(one.path(), 1), b = outputs(many.path(), GetParam());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GT(a[0].size(), 1000u);
  EXPECT_GT(a[1].size(), 1000u);  // the POF file was written
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, FlankRunThreads, testing::Values(2, 8, 16));

TEST_F(FlankRun, TwoRunsInOneProcessGiveTheSameRecordsAndDumps) {
  job(FlankCase::B);
  hostsim::ModuleApi module;
  ASSERT_TRUE(module.load(std::string(KB_BIN_DIR) + "/libkbTelvo.so")) << module.error();
  CycleContext* context = module.getCycle();
  testsupport::CwdGuard cwd(dir.path());
  std::vector<std::string> lines[2], dumps[2];
  for (int run = 0; run < 2; ++run) {
    hostsim::Recorder recorder;
    module.setSignal(context, 0);
    const char* args[] = {"-POF", "-SJOB.CFG"};
    EXPECT_EQ(module.execCycle(context, 2, args, recorder.callbacks()), 1);
    EXPECT_EQ(module.getSignal(context), 0);
    lines[run] = recorder.lines();
    for (const char* name : flanktest::kDumps) dumps[run].push_back(slurp(dir.file(name)));
    EXPECT_TRUE(tmpEmpty());
  }
  EXPECT_GT(count(lines[0], "31: 3114 "), 20u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(dumps[0], dumps[1]);
}

// ---- the shipped example ---------------------------------------------------------------------

TEST(FlankExample, ExamplesHoldTheGeneratedJobOfCaseA) {
  for (const auto& [name, bytes] : testsupport::flankJobFiles(FlankCase::A))
    EXPECT_EQ(slurp(std::string(KB_EXAMPLES_DIR) + "/" + name), bytes) << name;
}

}  // namespace
