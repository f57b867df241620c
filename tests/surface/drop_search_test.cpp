// The drop-cutter kernels against the nested golden-section reference, on
// random triangles of the families where drop code breaks: walls upright or
// almost, faces level or almost, degenerate triangles, the axis over a corner
// or an edge, huge coordinates and tiny triangles, tiny and huge tools, tori
// from flat end to ball, cones from needle to nearly flat. A kernel must rest
// no lower than a slightly smaller tool rests (else the tool cuts into the
// triangle) and no higher than a slightly larger one.
#include "surface/contact.h"

#include "support/drop_search.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using dropsearch::Cutter;
using dropsearch::Shape;

struct Case {
  Cutter tool;
  Vec3 c, p[3];
};

double reachOf(const Cutter& t) { return t.shape == Shape::Cone ? t.r2 : t.R; }

double logUniform(TestRng& rng, double lo, double hi) { return std::exp(rng.uniform(std::log(lo), std::log(hi))); }

Cutter randomCutter(TestRng& rng, Shape shape, bool extremeSize) {
  Cutter t{shape, 0, 0, 0, 0, 0, 0};
  double size = extremeSize ? (rng.uniform(0, 1) < 0.5 ? logUniform(rng, 1e-4, 1e-2) : logUniform(rng, 1e2, 2e3))
                            : rng.uniform(0.3, 6.0);
  t.R = size;
  double pick = rng.uniform(0, 1);
  switch (shape) {
    case Shape::Ball: t.r = size; break;
    case Shape::Flat: break;
    case Shape::Torus:
      // corner radius 0 (a flat end), R (a ball), just inside both, or between
      t.r = pick < 0.15 ? 0.0 : pick < 0.3 ? size : pick < 0.4 ? size * (1 - 1e-9) : pick < 0.5 ? size * 1e-7
                                                                                  : rng.uniform(0.05, 0.95) * size;
      break;
    case Shape::Cone: {
      t.r1 = rng.uniform(0, 1) < 0.25 ? 0.0 : rng.uniform(0.05, 0.8) * size;
      t.r2 = t.r1 + rng.uniform(0.2, 1.0) * size;
      t.z1 = rng.uniform(0, 0.5) * size;
      // the band's rise per unit of radius: from nearly flat to a needle
      double k = pick < 0.2 ? logUniform(rng, 1e-6, 1e-2) : pick < 0.4 ? logUniform(rng, 1e2, 1e5)
                                                                       : std::tan(rng.uniform(3, 87) * M_PI / 180);
      t.z2 = t.z1 + (t.r2 - t.r1) * k;
      break;
    }
  }
  return t;
}

enum class Family {
  General,
  UprightWall,     // one edge within 1e-3 of vertical, or exactly
  UprightFace,     // all three corners over one plan line (or nearly)
  LevelFace,       // exactly level, or within 1e-3
  Degenerate,      // coincident or collinear corners
  AxisOverCorner,  // the axis through a corner or a point of an edge
  HugeAndTiny,     // coordinates about 1e6 and triangles of 1e-6
  ExtremeTools,    // radii 1e-4 .. 2e3 (and the cone slopes)
};

const char* familyName(Family f) {
  switch (f) {
    case Family::General: return "general";
    case Family::UprightWall: return "edge upright or almost";
    case Family::UprightFace: return "face upright or almost";
    case Family::LevelFace: return "face level or almost";
    case Family::Degenerate: return "coincident or collinear corners";
    case Family::AxisOverCorner: return "axis over a corner or an edge";
    case Family::HugeAndTiny: return "huge coordinates, tiny triangles";
    case Family::ExtremeTools: return "tiny and huge tools";
  }
  return "";
}

Vec3 aroundAxis(TestRng& rng, const Vec3& c, double rho, double z) {
  double a = rng.uniform(0, 2 * M_PI);
  return Vec3{c.x + rho * std::cos(a), c.y + rho * std::sin(a), z};
}

Case makeCase(TestRng& rng, Shape shape, Family f) {
  Case cs;
  cs.tool = randomCutter(rng, shape, f == Family::ExtremeTools);
  const double reach = reachOf(cs.tool);
  Vec3 base{0, 0, 0};
  double span = reach;  // size of the triangle
  if (f == Family::HugeAndTiny) {
    base = Vec3{rng.uniform(-1, 1) * 1e6, rng.uniform(-1, 1) * 1e6, rng.uniform(-1, 1) * 1e6};
    if (rng.uniform(0, 1) < 0.6) span = logUniform(rng, 1e-6, 1e-3);
  }
  cs.c = Vec3{base.x + rng.uniform(-1, 1) * reach, base.y + rng.uniform(-1, 1) * reach, 0};
  auto anywhere = [&](double size) {
    return aroundAxis(rng, cs.c, size * std::sqrt(rng.uniform(0, 1)), base.z + rng.uniform(-1, 1) * size);
  };
  switch (f) {
    case Family::General:
    case Family::ExtremeTools:
    case Family::HugeAndTiny: {
      double size = f == Family::HugeAndTiny ? span * rng.uniform(0.5, 2.0) : reach * rng.uniform(0.2, 3.0);
      // Below twice an area of 1e-5 a triangle counts as degenerate and only
      // its edges and corners are tested, so a tool much smaller than 0.1 on a
      // triangle of its own size may sink into the face by a fair share of its
      // radius: tiny tools get triangles of at least 0.01.
      if (f == Family::ExtremeTools && reach < 0.05) size = std::max(size, rng.uniform(0.01, 0.1));
      // a tiny triangle somewhere under the tool's reach
      if (f == Family::HugeAndTiny && span < reach) {
        Vec3 at = aroundAxis(rng, cs.c, reach * std::sqrt(rng.uniform(0, 1.1)), base.z);
        for (Vec3& p : cs.p) p = Vec3{at.x + rng.uniform(-1, 1) * size, at.y + rng.uniform(-1, 1) * size,
                                      at.z + rng.uniform(-1, 1) * size};
      } else {
        for (Vec3& p : cs.p) p = anywhere(size);
      }
      break;
    }
    case Family::UprightWall: {
      double angle = rng.uniform(0, 1) < 0.25 ? 0.0 : logUniform(rng, 1e-12, 1e-3);
      double az = rng.uniform(0, 2 * M_PI);
      Vec3 dir{std::sin(angle) * std::cos(az), std::sin(angle) * std::sin(az), std::cos(angle)};
      Vec3 mid = aroundAxis(rng, cs.c, rng.uniform(0, 1.1) * reach, rng.uniform(-1, 1) * reach);
      double len = rng.uniform(0.1, 10.0) * reach, at = rng.uniform(0, 1);
      cs.p[0] = vec3Sub(mid, vec3Scale(at * len, dir));
      cs.p[1] = vec3Add(mid, vec3Scale((1 - at) * len, dir));
      cs.p[2] = anywhere(rng.uniform(0.3, 3.0) * reach);
      break;
    }
    case Family::UprightFace: {
      // corners over the plan line through q along u, off it by at most `lean`
      double lean = rng.uniform(0, 1) < 0.3 ? 0.0 : logUniform(rng, 1e-12, 1e-4) * reach;
      double az = rng.uniform(0, 2 * M_PI);
      Vec3 q = aroundAxis(rng, cs.c, rng.uniform(0, 1.1) * reach, 0);
      for (Vec3& p : cs.p) {
        double s = rng.uniform(-2, 2) * reach, off = rng.uniform(-1, 1) * lean;
        p = Vec3{q.x + s * std::cos(az) - off * std::sin(az), q.y + s * std::sin(az) + off * std::cos(az),
                 rng.uniform(-2, 2) * reach};
      }
      break;
    }
    case Family::LevelFace: {
      double pick = rng.uniform(0, 1);
      double tilt = pick < 0.3 ? 0.0 : logUniform(rng, 1e-12, 1e-3);
      double az = rng.uniform(0, 2 * M_PI);
      Vec3 n{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
      Vec3 o = aroundAxis(rng, cs.c, rng.uniform(0, 1.2) * reach, rng.uniform(-1, 1) * reach);
      double spread = reach * (rng.uniform(0, 1) < 0.5 ? rng.uniform(0.2, 2.0) : rng.uniform(5.0, 50.0));
      for (int i = 0; i < 3; ++i) {
        double a = i * 2 * M_PI / 3 + rng.uniform(0, 2 * M_PI / 3), r = spread * std::sqrt(rng.uniform(0.1, 1));
        double x = o.x + r * std::cos(a), y = o.y + r * std::sin(a);
        cs.p[i] = Vec3{x, y, tilt == 0.0 ? o.z : o.z - (n.x * (x - o.x) + n.y * (y - o.y)) / n.z};
      }
      break;
    }
    case Family::Degenerate: {
      Vec3 a = anywhere(2 * reach), b = anywhere(2 * reach);
      double pick = rng.uniform(0, 1);
      cs.p[0] = a;
      cs.p[1] = pick < 0.3 ? a : b;
      double s = rng.uniform(-0.5, 1.5);
      Vec3 onLine = vec3Add(a, vec3Scale(s, vec3Sub(b, a)));
      cs.p[2] = pick < 0.15 ? a : pick < 0.3 ? anywhere(2 * reach) : onLine;
      // shuffle the corners
      int r = int(rng.uniform(0, 3));
      std::rotate(cs.p, cs.p + r, cs.p + 3);
      break;
    }
    case Family::AxisOverCorner: {
      for (Vec3& p : cs.p) p = anywhere(rng.uniform(0.3, 3.0) * reach);
      int i = int(rng.uniform(0, 3));
      if (rng.uniform(0, 1) < 0.5) {
        cs.c.x = cs.p[i].x, cs.c.y = cs.p[i].y;
      } else {
        const Vec3 &a = cs.p[i], &b = cs.p[(i + 1) % 3];
        double s = rng.uniform(0, 1);
        cs.c.x = a.x + s * (b.x - a.x), cs.c.y = a.y + s * (b.y - a.y);
      }
      break;
    }
  }
  double top = std::max({cs.p[0].z, cs.p[1].z, cs.p[2].z});
  // dropped from above, now and then from below the top (the height must not care)
  cs.c.z = top + (rng.uniform(0, 1) < 0.1 ? -rng.uniform(0, 2) : rng.uniform(0.1, 3)) * reach;
  return cs;
}

int runKernel(const Cutter& t, ContactQuery* q) {
  switch (t.shape) {
    case Shape::Ball: return triDropBall(q);
    case Shape::Flat: return triDropFlat(q);
    case Shape::Torus: return triDropTorus(q);
    case Shape::Cone: return triDropCone(q, t.r1, t.r2, t.z1, t.z2);
  }
  return 0;
}

std::string describe(const Case& cs) {
  char b[1400];
  auto f = [](const Vec3& v) {
    char s[160];
    snprintf(s, sizeof s, "{%.17g, %.17g, %.17g}", v.x, v.y, v.z);
    return std::string(s);
  };
  snprintf(b, sizeof b, "R %.17g r %.17g cone %.17g %.17g %.17g %.17g c %s p %s %s %s", cs.tool.R, cs.tool.r,
           cs.tool.r1, cs.tool.r2, cs.tool.z1, cs.tool.z2, f(cs.c).c_str(), f(cs.p[0]).c_str(), f(cs.p[1]).c_str(),
           f(cs.p[2]).c_str());
  return b;
}

dropsearch::P3 p3(const Vec3& v) { return dropsearch::P3{v.x, v.y, v.z}; }

double segmentDistance(const Vec3& x, const Vec3& a, const Vec3& b) {
  Vec3 ab = vec3Sub(b, a);
  double l2 = vec3Dot(ab, ab);
  double s = l2 > 0 ? std::min(std::max(vec3Dot(vec3Sub(x, a), ab) / l2, 0.0), 1.0) : 0.0;
  return vec3Distance(x, vec3Add(a, vec3Scale(s, ab)));
}

// Distance of x from the triangle: from its plane where x lies over the inside,
// else from the nearest edge.
double triangleDistance(const Vec3& x, const Vec3* p) {
  double d = std::min({segmentDistance(x, p[0], p[1]), segmentDistance(x, p[1], p[2]), segmentDistance(x, p[2], p[0])});
  Vec3 e1 = vec3Sub(p[1], p[0]), e2 = vec3Sub(p[2], p[0]), n = vec3Cross(e1, e2);
  double nl = vec3Length(n);
  if (nl > 0) {
    n = vec3Scale(1 / nl, n);
    Vec3 w = vec3Sub(x, p[0]);
    double h = vec3Dot(w, n);
    Vec3 f = vec3Sub(w, vec3Scale(h, n));
    double d11 = vec3Dot(e1, e1), d22 = vec3Dot(e2, e2), d12 = vec3Dot(e1, e2), den = d11 * d22 - d12 * d12;
    double u = (d22 * vec3Dot(f, e1) - d12 * vec3Dot(f, e2)) / den, v = (d11 * vec3Dot(f, e2) - d12 * vec3Dot(f, e1)) / den;
    if (u >= 0 && v >= 0 && u + v <= 1) d = std::min(d, std::fabs(h));
  }
  return d;
}

// Rest height of the reference point over a contact at plan distance rho and
// height z (false beyond the reach).
bool restAt(const Cutter& t, double rho, double z, double* h) {
  switch (t.shape) {
    case Shape::Ball: *h = z + std::sqrt(std::max(t.R * t.R - rho * rho, 0.0)); return true;
    case Shape::Flat: *h = z; return true;
    case Shape::Torus: {
      double o = std::max(rho - (t.R - t.r), 0.0);
      *h = z + std::sqrt(std::max(t.r * t.r - o * o, 0.0));
      return true;
    }
    case Shape::Cone:
      if (rho < t.r1 - 1e-9) return false;
      *h = z - t.z1 - (rho - t.r1) * (t.z2 - t.z1) / (t.r2 - t.r1);
      return true;
  }
  return false;
}

struct Tally {
  int cases = 0, touched = 0;
};

void checkCase(const Case& cs, const std::string& label, Tally* tally) {
  const Cutter& t = cs.tool;
  const double reach = reachOf(t);
  double spread = 0, mag = 0;
  for (const Vec3& p : cs.p) {
    spread = std::max({spread, std::hypot(p.x - cs.c.x, p.y - cs.c.y), std::fabs(p.z - cs.c.z)});
    mag = std::max({mag, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  mag = std::max({mag, std::fabs(cs.c.x), std::fabs(cs.c.y), std::fabs(cs.c.z)});
  // Rounding of the heights, and the kernels' own allowances: edges, corners
  // and (cone) the band within a margin of the reach are passed over, which a
  // tool smaller by that margin never reaches; the torus edge solve stops
  // within 1e-7 of the top.
  const double acc = 1e-9 * (1 + reach + spread) + 1e-13 * mag + (t.shape == Shape::Torus ? 1e-6 : 0.0);
  const double shrink = (t.shape == Shape::Cone ? 1.2e-5 : 3e-7) + 1e-12 * mag + 1e-9 * reach;
  const double grow = 1e-9 * (1 + reach) + 1e-13 * mag;

  ContactQuery q{};
  q.p0 = cs.p[0], q.p1 = cs.p[1], q.p2 = cs.p[2];
  q.position = cs.c;
  q.best = -1e300;
  q.radius = t.R;
  q.ringRadius = t.shape == Shape::Torus ? t.R - t.r : t.R;
  q.cornerRadius = t.shape == Shape::Torus ? t.r : 0.0;
  q.contactKind = -1;
  const int code = runKernel(t, &q);
  dropsearch::Result inner = dropsearch::drop(t, cs.c.x, cs.c.y, p3(cs.p[0]), p3(cs.p[1]), p3(cs.p[2]), -shrink);
  dropsearch::Result outer = dropsearch::drop(t, cs.c.x, cs.c.y, p3(cs.p[0]), p3(cs.p[1]), p3(cs.p[2]), grow);
  ++tally->cases;
  if (inner.found) {
    ASSERT_NE(code, 0) << label << ": a smaller tool rests at " << inner.height;
    EXPECT_GE(q.best, inner.height - acc) << label << ": short by " << inner.height - q.best;
  }
  if (code == 0) return;
  ++tally->touched;
  ASSERT_TRUE(outer.found) << label << ": kernel " << q.best;
  EXPECT_LE(q.best, outer.height + acc) << label << ": above by " << q.best - outer.height;
  // The contact is a point of the triangle where the tool at that height
  // rests (the cone's shaft disc reports the axis instead).
  if (t.shape == Shape::Cone && q.contact.x == cs.c.x && q.contact.y == cs.c.y && q.contact.z == cs.c.z) return;
  // A torus on its flat bottom reports the point below its axis at the
  // height of the face or edge it rests on.
  if (t.shape == Shape::Torus && q.contactKind == 2 && q.contact.x == cs.c.x && q.contact.y == cs.c.y) {
    EXPECT_NEAR(q.contact.z + t.r, q.best, acc) << label;
    return;
  }
  // The flat end's face test admits contacts 1e-8 of an edge outside; an edge
  // rising less than 1e-6 counts as level and reports its point nearest the
  // axis at the height of its start.
  const bool levelEdge = t.shape == Shape::Flat && q.contactKind == 2;
  const double loose = levelEdge ? 1e-6 : t.shape == Shape::Flat ? 3e-8 : 1e-9;
  const double off = triangleDistance(q.contact, cs.p);
  EXPECT_LE(off, loose * (1 + spread) + 1e-12 * mag) << label << ": contact off the triangle by " << off;
  double rest;
  const double rho = std::hypot(q.contact.x - cs.c.x, q.contact.y - cs.c.y);
  EXPECT_LE(rho, reach + 1e-9 * (1 + reach) + 1e-12 * mag) << label;
  if (restAt(t, rho, q.contact.z, &rest)) {
    // near the rim the rest height moves fast with rho
    const double steep = std::sqrt(std::max(reach * reach - rho * rho, 0.0));
    // (and a steep cone band with it, by its slope times the contact's rounding)
    const double coneSlope = t.shape == Shape::Cone ? (t.z2 - t.z1) / (t.r2 - t.r1) : 0.0;
    const double slack = acc + (levelEdge ? 1e-6 * (1 + spread) : 0.0) + coneSlope * 1e-15 * (1 + mag) +
                         1e-8 * (1 + mag * 1e-4) * (1 + reach / std::max(steep, 1e-9));
    EXPECT_NEAR(rest, q.best, slack) << label << " (contact " << q.contact.x << " " << q.contact.y << " "
                                      << q.contact.z << ")";
  }
}


void checkShape(Shape shape) {
  const Family families[] = {Family::General,    Family::UprightWall,    Family::UprightFace, Family::LevelFace,
                             Family::Degenerate, Family::AxisOverCorner, Family::HugeAndTiny, Family::ExtremeTools};
  for (Family f : families) {
    SCOPED_TRACE(familyName(f));
    TestRng rng(9100 + 31 * int(shape) + int(f));
    Tally tally;
    // (the cone's reference searches twice as often per case)
    const int cases = shape == Shape::Cone ? 45 : 90;
    for (int i = 0; i < cases; ++i) {
      Case cs = makeCase(rng, shape, f);
      checkCase(cs, "case " + std::to_string(i) + " " + describe(cs), &tally);
      if (::testing::Test::HasFailure()) return;
    }
    if (f != Family::Degenerate) {
      EXPECT_GT(tally.touched, tally.cases / 4);
    }
  }
}

}  // namespace

TEST(DropKernelSearch, BallOnNearDegenerateFamilies) { checkShape(Shape::Ball); }
TEST(DropKernelSearch, FlatEndOnNearDegenerateFamilies) { checkShape(Shape::Flat); }
TEST(DropKernelSearch, TorusOnNearDegenerateFamilies) { checkShape(Shape::Torus); }
TEST(DropKernelSearch, ConeBandOnNearDegenerateFamilies) { checkShape(Shape::Cone); }

// A corner within 1e-7 of the reach on top of a wall that leans toward the
// axis, too steep for the wall's own tangency to lie on it: the tool rests on
// the corner (at the closed-form height over it), instead of sinking along the
// wall by its lean times its height.
TEST(DropKernelSearch, CornerAtTheRimOnTopOfALeaningWall) {
  struct Row {
    Shape shape;
    double lean, band;  // the wall's lean per unit of height, the corner's distance inside the reach
  };
  const Row rows[] = {{Shape::Ball, 1e-4, 0.5e-7}, {Shape::Ball, 1e-5, 0.9e-7}, {Shape::Ball, 0.0, 0.5e-7},
                      {Shape::Torus, 1e-4, 0.5e-7}, {Shape::Torus, 1e-5, 0.9e-7}, {Shape::Torus, 0.0, 0.3e-7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.shape == Shape::Ball ? "ball" : "torus") << " lean " << row.lean
                                    << " band " << row.band);
    const double R = 1.0, r = row.shape == Shape::Ball ? 1.0 : 0.3, rho = R - row.band;
    // the corner at the top, the wall down and in, the third corner far out and low
    const Vec3 v{rho, 0, 0}, w{rho - 10 * row.lean, 0, -10}, u{rho + 3, 1, -10};
    ContactQuery q{};
    q.p0 = v, q.p1 = w, q.p2 = u;
    q.position = Vec3{0, 0, 5};
    q.best = -1e300;
    q.radius = R;
    q.ringRadius = R - (row.shape == Shape::Torus ? r : 0.0);
    q.cornerRadius = row.shape == Shape::Torus ? r : 0.0;
    const int code = row.shape == Shape::Ball ? triDropBall(&q) : triDropTorus(&q);
    // over the corner: the sphere, or the tube past the ring, at rho
    const double o = rho - (R - r);
    const double height = std::sqrt(r * r - o * o);
    EXPECT_EQ(code, 1);
    EXPECT_NEAR(q.best, height, 1e-10);  // the root near the rim magnifies rounding by R / height
    EXPECT_EQ(q.contact.x, v.x);
    EXPECT_EQ(q.contact.z, v.z);
  }
}
