// Shared by the macro generator tests: the ridge scene over the fixture's box
// (a ball of radius 5 whose reference point is its centre rests at z = 5 on
// the box top z = 0; over the ridge across y in [4, 6] up to z = 2 it must
// rise to z = 7), a capture of the link output hooks (points with the axis
// made current before them, block brackets, writers that fail), the box
// meshes for the independent capsule distance of tests/support and macros
// made by hand, paths with axes made by hand, and the checks of what was
// captured.
#pragma once

#include "geometry/toolpath.h"
#include "geometry/vec.h"
#include "macros/link5x_fixture.h"
#include "macros/macro_path.h"
#include "support/asm_outline.h"
#include "support/capsule_lift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace linkgentest {

constexpr double kRest = link5xtest::kR;           // a resting ball's centre over the top z = 0
constexpr double kOverRidge = 2 + link5xtest::kR;  // ... over the ridge's top z = 2
inline asmref::Box ridge() { return asmref::Box{{-20, 4, 0}, {20, 6, 2}}; }

struct Written {
  Vec3 point, axis;
  int kind;
};
struct Capture {
  std::vector<Written> points;
  std::vector<std::string> blocks;  // "begin@" / "end@" per block bracket, with the point count before it
  Vec3 axis{0, 0, 1};
  int failFrom = -1;  // writes after this many fail
  // The first write of a point this accepts fails (once).
  std::function<bool(const Vec3&)> failOnceAt;
};
inline Capture& cap() {
  static Capture c;
  return c;
}
inline int capturePoint(const Vec3& p, int kind) {
  cap().points.push_back({p, cap().axis, kind});
  if (cap().failOnceAt && cap().failOnceAt(p)) {
    cap().failOnceAt = nullptr;
    return -1;
  }
  return cap().failFrom >= 0 && static_cast<int>(cap().points.size()) > cap().failFrom ? -1 : 0;
}
inline int captureAxis(const Vec3& a, int) {
  cap().axis = a;
  return 0;
}
inline int captureBegin() {
  cap().blocks.push_back("begin@" + std::to_string(cap().points.size()));
  return 0;
}
inline int captureEnd() {
  cap().blocks.push_back("end@" + std::to_string(cap().points.size()));
  return 0;
}

inline std::vector<capsule::Triangle> meshOf(const std::vector<asmref::Box>& boxes) {
  std::vector<capsule::Triangle> mesh;
  for (const asmref::Box& b : boxes)
    for (const auto& t : asmref::boxTriangles(b))
      mesh.push_back({{t.p[0][0], t.p[0][1], t.p[0][2]}, {t.p[1][0], t.p[1][1], t.p[1][2]},
                      {t.p[2][0], t.p[2][1], t.p[2][2]}});
  return mesh;
}

// The smallest distance of the ball's column (20 of shank) from the mesh along
// the written moves from index `from` on, each move sampled 40 times.
inline double smallestClearance(const std::vector<Written>& w, size_t from,
                                const std::vector<capsule::Triangle>& mesh) {
  long double least = 1e300L;
  for (size_t i = from; i < w.size(); ++i) {
    const Vec3 a = w[i].axis;
    const Vec3 p0 = i > from ? w[i - 1].point : w[i].point, p1 = w[i].point;
    for (int k = 0; k <= 40; ++k) {
      const double t = k / 40.0;
      const Vec3 p = vec3Add(vec3Scale(1 - t, p0), vec3Scale(t, p1));
      least = std::min(least, capsule::columnDistance(mesh, link5xtest::kR, {p.x, p.y, p.z}, {a.x, a.y, a.z},
                                                      0.0, 20.0));
    }
  }
  return static_cast<double>(least);
}

// The captured points are `expected`, point by point within `tol`, with their
// kinds.
inline void expectWritten(const std::vector<Written>& expected, double tol = 1e-9) {
  const std::vector<Written>& got = cap().points;
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_NEAR(got[i].point.x, expected[i].point.x, tol);
    EXPECT_NEAR(got[i].point.y, expected[i].point.y, tol);
    EXPECT_NEAR(got[i].point.z, expected[i].point.z, tol);
    EXPECT_EQ(got[i].kind, expected[i].kind);
  }
}
// The highest captured z from index `from` on (-1e300 for none).
inline double highest(size_t from = 0) {
  double z = -1e300;
  for (size_t i = from; i < cap().points.size(); ++i) z = std::max(z, cap().points[i].point.z);
  return z;
}

// A path with axes from (kind, point) entries; parameters the running length.
struct Pt {
  int kind;
  Vec3 p;
  Vec3 axis = {0, 0, 1};
};
inline ToolPath* makePath(const std::vector<Pt>& pts, int id = 0) {
  ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 4, 1);
  double s = 0.0;
  for (size_t k = 0; k < pts.size(); ++k) {
    if (k > 0) s += vec3Distance(pts[k].p, pts[k - 1].p);
    pathAppend(path, s, pts[k].p, pathMakeFlag(pts[k].kind, 0), pts[k].axis, 1);
  }
  path->id = id;
  return path;
}

// A macro made by hand over the test's own storage.
struct HandMacro {
  std::vector<Vec3> pts;
  MacroPath m{};
  HandMacro(int type, int shape, std::vector<Vec3> points, double startDistance = 0.0) : pts(std::move(points)) {
    m.type = type;
    m.shape = shape;
    m.capacity = m.count = static_cast<int32_t>(pts.size());
    m.points = pts.data();
    m.toolAxis = {0, 0, 1};
    m.startDistance = startDistance;
  }
};

}  // namespace linkgentest
