// What the B/C angle tests share: the holder and head outline of
// testsupport::ballToolDims as the tool set-up revolves it (tip at 0), the
// axis of a (B, C) pair and the angle between two axes, written here from
// their definitions; a scene of walls with its closed-form reference, runs
// and their angle lists, the avoidance's run reset and the message tap.
#pragma once

#include "geometry/vec.h"
#include "support/asm_outline.h"

#include <cmath>
#include <vector>

namespace bctest {

inline const std::vector<asmref::OutlineSeg>& ballToolOutline() {
  static const std::vector<asmref::OutlineSeg> outline = {{0, 50, 15, 50},   {15, 50, 20, 70},
                                                          {20, 70, 20, 100}, {0, 100, 40, 100},
                                                          {40, 100, 60, 150}, {60, 150, 60, 200}};
  return outline;
}

// Tilted b from +Z toward the azimuth c.
inline Vec3 axisOf(double b, double c) {
  return Vec3{std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)};
}

inline double angleBetween(const Vec3& a, const Vec3& b) {
  const double d = a.x * b.x + a.y * b.y + a.z * b.z;
  return std::acos(d > 1 ? 1 : (d < -1 ? -1 : d));
}

}  // namespace bctest

#include "../collision/part_fixture.h"
#include "collision/tool_asm.h"
#include "support/holder_check_reference.h"
#include "support/tool_dims_fixture.h"

namespace bctest {

// A part of wall boxes (each a half-space far larger than the assembly) with
// the ball tool's holder and head set up against it, and the closed-form
// reference of the same walls.
struct WallScene {
  struct Wall {
    asmref::Box box;
    holdref::Wall ref;
  };
  colltest::TestPart part;
  holdref::Scene ref{ballToolOutline(), {}};

  // The assembly set up against the walls (16 slots): true when it is.
  bool load(const std::vector<Wall>& walls) {
    toolAsmResetRun();
    std::vector<testsupport::RefTriangle> tris;
    ref.walls.clear();
    for (const Wall& w : walls) {
      const std::vector<testsupport::RefTriangle> t = asmref::boxTriangles(w.box);
      tris.insert(tris.end(), t.begin(), t.end());
      ref.walls.push_back(w.ref);
    }
    if (!part.load(tris)) return false;
    const ToolHolderDims d = testsupport::ballToolDims();
    return toolAsmSetupTool(&part.model, &d, 0.001, 0.7) == 1;
  }
  // Free by the reference; a hit within 0.002 of a wall's plane counts as free
  // (the meshed assembly lies within its chord tolerance).
  bool free(const Vec3& p, const Vec3& a) const {
    const double pp[3] = {p.x, p.y, p.z}, aa[3] = {a.x, a.y, a.z};
    double margin = 0;
    return !holdref::hits(ref, pp, aa, 0.0, &margin) || margin < 0.002;
  }
  // How far the answer at (p, a) is from changing.
  double margin(const Vec3& p, const Vec3& a) const {
    const double pp[3] = {p.x, p.y, p.z}, aa[3] = {a.x, a.y, a.z};
    double m = 0;
    holdref::hits(ref, pp, aa, 0.0, &m);
    return m;
  }
};

// The wall x >= 70.
inline WallScene::Wall wallAhead() { return {{{70, -1000, -1000}, {1000, 1000, 1000}}, {{1, 0, 0}, 70}}; }

}  // namespace bctest

#include "flank/bc_angle_list.h"
#include "geometry/toolpath.h"

namespace bctest {

struct RunPoint {
  Vec3 p;
  double b, c;
};

// A run of the points (parameters 0, 1, 2 ...) on the axes of their angles.
inline ToolPath* makeRun(const std::vector<RunPoint>& pts) {
  ToolPath* run = pathCreate(int32_t(pts.size()) + 1, 1);
  for (size_t i = 0; i < pts.size(); ++i) pathAppend(run, double(i), pts[i].p, 0, axisOf(pts[i].b, pts[i].c), 0);
  return run;
}

// The run's angle list as the avoidance sets it up: B and C of every entry
// those given, B in [0, maxTilt], C within `width` each way of its own.
inline BcAngleList* makeList(ToolPath* run, const std::vector<RunPoint>& pts, double maxTilt, double width) {
  BcAngleList* list = bcAngleListCreate(run, 0.0, maxTilt);
  if (!list) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    e.b = pts[size_t(i)].b;
    e.c = pts[size_t(i)].c;
    e.bLow = 0.0;
    e.bHigh = maxTilt;
    e.cLow = e.c - width;
    e.cHigh = e.c + width;
  }
  return list;
}

}  // namespace bctest

#include "fillet/freeline.h"
#include "flank/bc_avoid.h"
#include "flank/bc_search.h"
#include "flank/bc_smooth.h"
#include "framework/record_tap.h"

#include <string>

namespace bctest {

// The collision-test switch of the searches off for a scope, on again however
// it ends.
struct TestsOff {
  TestsOff() { bcSetCollisionTest(0); }
  ~TestsOff() { bcSetCollisionTest(1); }
  TestsOff(const TestsOff&) = delete;
  TestsOff& operator=(const TestsOff&) = delete;
};

// What a run start resets of the avoidance (the scene stays).
inline void resetAvoidance() {
  bcAvoidResetRun();
  bcSearchResetRun();
  bcSmoothResetRun();
  freeLineResetRun();
}

// The numbered messages the tap took since the last call, as "number,value".
inline std::vector<std::string> tapMessages(fwtest::RecordTap& tap) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take()) {
    const size_t at = l.find("text=\"");
    if (l.rfind("0: 101 ", 0) == 0 && at != std::string::npos) out.push_back(l.substr(at + 6, l.size() - at - 7));
  }
  return out;
}

}  // namespace bctest
