// The drop-cutter kernels against two independent references: the brute-force
// drop (a height actually reached on the triangle, so a kernel below it gouges)
// and the exact lift reference along (0, 0, -1) (so a kernel above it lifts the
// tool off the part).
#include "surface/contact.h"

#include "support/drop_reference.h"
#include "support/height_reference.h"
#include "support/lift_oracle.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

enum class Kernel { Ball, Flat, Torus, Cone };

struct DropTool {
  Kernel kernel;
  double R, r;            // ball, flat end, torus (r corner radius)
  double r1, r2, z1, z2;  // cone band
};

ContactQuery dropQuery(const DropTool& t, Vec3 c, Vec3 p0, Vec3 p1, Vec3 p2, double best) {
  ContactQuery q{};
  q.p0 = p0;
  q.p1 = p1;
  q.p2 = p2;
  q.position = c;
  q.best = best;
  q.radius = t.R;
  q.ringRadius = t.kernel == Kernel::Torus ? t.R - t.r : t.R;
  q.cornerRadius = t.kernel == Kernel::Torus ? t.r : 0.0;
  q.contactKind = -1;
  q.direction = Vec3{0.3, 0.1, 0.9};  // not read by the drop kernels
  return q;
}

int runDrop(const DropTool& t, ContactQuery* q) {
  switch (t.kernel) {
    case Kernel::Ball: return triDropBall(q);
    case Kernel::Flat: return triDropFlat(q);
    case Kernel::Torus: return triDropTorus(q);
    case Kernel::Cone: return triDropCone(q, t.r1, t.r2, t.z1, t.z2);
  }
  return 0;
}

dropref::Tool bruteTool(const DropTool& t) {
  switch (t.kernel) {
    case Kernel::Ball: return dropref::Tool{dropref::Cutter::Ball, t.R, 0, 0, 0, 0, 0};
    case Kernel::Flat: return dropref::Tool{dropref::Cutter::Flat, t.R, 0, 0, 0, 0, 0};
    case Kernel::Torus: return dropref::Tool{dropref::Cutter::Torus, t.R, t.r, 0, 0, 0, 0};
    case Kernel::Cone: return dropref::Tool{dropref::Cutter::Cone, 0, 0, t.r1, t.r2, t.z1, t.z2};
  }
  return {};
}

oracle::Tool exactTool(const DropTool& t) {
  switch (t.kernel) {
    case Kernel::Ball: return oracle::ballTool(t.R);
    case Kernel::Flat: return oracle::flatTool(t.R);
    case Kernel::Torus: return oracle::torusTool(t.R - t.r, t.r);
    case Kernel::Cone: return oracle::coneTool(t.r1, t.r2, t.z1, t.z2);
  }
  return oracle::ballTool(1);
}

double reachOf(const DropTool& t) { return t.kernel == Kernel::Cone ? t.r2 : t.R; }

dropref::Pt pt(const Vec3& v) { return dropref::Pt{v.x, v.y, v.z}; }
oracle::V3 v3(const Vec3& v) { return oracle::V3{v.x, v.y, v.z}; }

using Rng = TestRng;

double logUniform(Rng& rng, double lo, double hi) { return std::exp(rng.uniform(std::log(lo), std::log(hi))); }

DropTool randomTool(Rng& rng, Kernel k) {
  DropTool t{k, rng.uniform(0.5, 6.0), 0, 0, 0, 0, 0};
  if (k == Kernel::Ball) t.r = t.R;
  if (k == Kernel::Torus) t.r = rng.uniform(0.1, 0.95) * t.R;
  if (k == Kernel::Cone) {
    t.r1 = rng.uniform(0, 1) < 0.2 ? 0.0 : rng.uniform(0.1, 3.0);
    t.r2 = t.r1 + rng.uniform(0.3, 4.0);
    t.z1 = rng.uniform(0, 2.0);
    t.z2 = t.z1 + (t.r2 - t.r1) * std::tan(rng.uniform(5, 80) * M_PI / 180);
  }
  return t;
}

enum class Family { General, NearVerticalEdge, SteepRimEdge, NearLevelFace, WideLevelFace };

const char* familyName(Family f) {
  switch (f) {
    case Family::General: return "general";
    case Family::NearVerticalEdge: return "edge within a degree of vertical";
    case Family::SteepRimEdge: return "steep edge across the rim";
    case Family::NearLevelFace: return "face within 1e-3 of level";
    case Family::WideLevelFace: return "level or nearly level face much wider than the tool";
  }
  return "";
}

struct Case {
  DropTool tool;
  Vec3 c, p0, p1, p2;
};

Vec3 around(Rng& rng, const Vec3& c, double rho, double z) {
  double a = rng.uniform(0, 2 * M_PI);
  return Vec3{c.x + rho * std::cos(a), c.y + rho * std::sin(a), z};
}

Case familyCase(Rng& rng, Kernel k, Family f) {
  Case cs;
  cs.tool = randomTool(rng, k);
  const double reach = reachOf(cs.tool);
  cs.c = Vec3{rng.uniform(-3, 3), rng.uniform(-3, 3), 50.0};
  auto anywhere = [&](double size) {
    return around(rng, cs.c, size * reach * std::sqrt(rng.uniform(0, 1)), rng.uniform(-reach, reach));
  };
  switch (f) {
    case Family::General: {
      double size = rng.uniform(0.2, 3.0);
      cs.p0 = anywhere(size), cs.p1 = anywhere(size), cs.p2 = anywhere(size);
      break;
    }
    case Family::NearVerticalEdge:
    case Family::SteepRimEdge: {
      double angle = f == Family::NearVerticalEdge ? logUniform(rng, 1e-9, M_PI / 180) : rng.uniform(0.001, 0.3);
      double rho = f == Family::NearVerticalEdge ? rng.uniform(0, 1.05) * reach : reach * (1 + rng.uniform(-0.05, 0.02));
      double len = rng.uniform(0.5, 12.0) * reach;
      double az = rng.uniform(0, 2 * M_PI);
      Vec3 dir{std::sin(angle) * std::cos(az), std::sin(angle) * std::sin(az), std::cos(angle)};
      Vec3 mid = around(rng, cs.c, rho, rng.uniform(-reach, reach));
      double at = rng.uniform(0.1, 0.9);
      cs.p0 = vec3Sub(mid, vec3Scale(at * len, dir));
      cs.p1 = vec3Add(mid, vec3Scale((1 - at) * len, dir));
      cs.p2 = anywhere(rng.uniform(0.5, 3.0));
      break;
    }
    case Family::NearLevelFace:
    case Family::WideLevelFace: {
      // A plane whose normal leans from vertical by `tilt` (around the flat
      // end's 1e-8 band of the cosine, about 1.4e-4 in angle, among others).
      double pick = rng.uniform(0, 1);
      double tilt = pick < 0.15 ? 0.0 : pick < 0.4 ? rng.uniform(1.2e-4, 1.6e-4) : logUniform(rng, 1e-10, 1e-3);
      double az = rng.uniform(0, 2 * M_PI);
      Vec3 n{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
      Vec3 base = around(rng, cs.c, rng.uniform(0, 1.2) * reach, rng.uniform(-reach, reach));
      double spread = reach * (f == Family::WideLevelFace ? rng.uniform(3.0, 30.0) : rng.uniform(0.3, 3.0));
      Vec3* corners[3] = {&cs.p0, &cs.p1, &cs.p2};
      for (int i = 0; i < 3; ++i) {
        double a = (f == Family::WideLevelFace ? i * 2 * M_PI / 3 : 0.0) + rng.uniform(0, 2 * M_PI / 3);
        double r = spread * std::sqrt(rng.uniform(0.3, 1));
        double x = base.x + r * std::cos(a), y = base.y + r * std::sin(a);
        // on the plane through base with normal n
        double z = base.z - (n.x * (x - base.x) + n.y * (y - base.y)) / n.z;
        *corners[i] = Vec3{x, y, z};
      }
      break;
    }
  }
  return cs;
}

std::string describe(const Case& cs) {
  char b[1200];
  auto f = [](const Vec3& v) {
    char s[160];
    snprintf(s, sizeof s, "{%.17g, %.17g, %.17g}", v.x, v.y, v.z);
    return std::string(s);
  };
  snprintf(b, sizeof b, "R %.17g r %.17g cone %.17g %.17g %.17g %.17g c %s p0 %s p1 %s p2 %s", cs.tool.R, cs.tool.r,
           cs.tool.r1, cs.tool.r2, cs.tool.z1, cs.tool.z2, f(cs.c).c_str(), f(cs.p0).c_str(), f(cs.p1).c_str(),
           f(cs.p2).c_str());
  return b;
}

// Kernel margins: edges and corners within 1e-7 of the reach are passed over;
// the cone's band stops 1e-5 short of r2, where the shaft's disc takes over
// within 1e-5 times the band's slope.
constexpr double kRimMargin = 1e-7;

double accuracy(const Case& cs) {
  double scale = 1 + reachOf(cs.tool) + std::fabs(cs.c.z);
  for (const Vec3& p : {cs.p0, cs.p1, cs.p2}) scale = std::max(scale, vec3Distance(p, cs.c));
  double acc = 1e-9 * scale;
  if (cs.tool.kernel == Kernel::Torus) acc += 1e-6;
  if (cs.tool.kernel == Kernel::Cone) acc += 1e-5 * (cs.tool.z2 - cs.tool.z1) / (cs.tool.r2 - cs.tool.r1);
  return acc;
}

struct Tally {
  int touched = 0, missed = 0;
  double worstShort = 0;
};

void checkCase(const Case& cs, const std::string& label, Tally* tally) {
  const double acc = accuracy(cs);
  ContactQuery q = dropQuery(cs.tool, cs.c, cs.p0, cs.p1, cs.p2, -1e5);
  int code = runDrop(cs.tool, &q);
  dropref::Drop brute = dropref::bruteDrop(bruteTool(cs.tool), cs.c.x, cs.c.y, pt(cs.p0), pt(cs.p1), pt(cs.p2),
                                           kRimMargin);
  oracle::ExactOptions opt;
  opt.coneBottom = false;
  oracle::ExactLift exact = oracle::exactTriangleLift(exactTool(cs.tool), v3(cs.c), oracle::V3{0, 0, -1}, v3(cs.p0),
                                                      v3(cs.p1), v3(cs.p2), opt);
  if (brute.found) {
    ASSERT_NE(code, 0) << label << ": brute height " << brute.height;
    EXPECT_GE(q.best, brute.height - acc) << label;
    tally->worstShort = std::max(tally->worstShort, brute.height - q.best);
  }
  if (code == 0) {
    ++tally->missed;
    return;
  }
  ++tally->touched;
  ASSERT_TRUE(exact.found) << label;
  EXPECT_LE(q.best, cs.c.z + exact.lift + acc) << label;
}

}  // namespace

// Random triangles of each family under each tool: the drop never rests below a
// height that the tool reaches on the triangle, and never above the exact drop.
TEST(DropKernels, MatchBothReferencesOnRandomFamilies) {
  struct Row {
    Family family;
    int cases;
  };
  const Row rows[] = {{Family::General, 90},
                      {Family::NearVerticalEdge, 60},
                      {Family::SteepRimEdge, 50},
                      {Family::NearLevelFace, 60},
                      {Family::WideLevelFace, 30}};
  for (Kernel k : {Kernel::Ball, Kernel::Flat, Kernel::Torus, Kernel::Cone}) {
    const char* shape = k == Kernel::Ball ? "ball" : k == Kernel::Flat ? "flat" : k == Kernel::Torus ? "torus" : "cone";
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(shape) + ", " + familyName(row.family));
      Rng rng(5000 + 10 * int(k) + int(row.family));
      Tally tally;
      for (int i = 0; i < row.cases; ++i) {
        Case cs = familyCase(rng, k, row.family);
        checkCase(cs, "case " + std::to_string(i) + " " + describe(cs), &tally);
        if (HasFailure()) return;
      }
      EXPECT_GT(tally.touched, row.cases / 3);
      RecordProperty(std::string("worst shortfall ") + shape + " " + familyName(row.family),
                     std::to_string(tally.worstShort));
    }
  }
}

// Hand-worked drops.
TEST(DropKernels, HandWorkedCases) {
  const DropTool ball3{Kernel::Ball, 3, 3, 0, 0, 0, 0};
  const DropTool flat5{Kernel::Flat, 5, 0, 0, 0, 0, 0};
  const DropTool torus{Kernel::Torus, 4, 1, 0, 0, 0, 0};
  struct Row {
    const char* what;
    DropTool tool;
    Vec3 c, p0, p1, p2;
    int code;
    double height;
    Vec3 contact;
    int kind;  // -1: not checked
  };
  const double s5 = std::sqrt(5.0);
  const Row rows[] = {
      {"flat end on a level triangle round the axis", flat5, {0, 0, 100}, {-10, -10, 2}, {10, -10, 2}, {0, 10, 2}, 2, 2.0,
       {0, 0, 2}, 1},
      {"ball on a corner 2 from the axis", ball3, {0, 0, 100}, {2, 0, 1}, {8, 0, -5}, {2, 6, -5}, 1, 1 + s5, {2, 0, 1}, -1},
      {"ball on a level face", ball3, {1, 1, 40}, {-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, 2, 3.0, {1, 1, 0}, -1},
      {"torus on a corner inside its ring", torus, {0, 0, 30}, {1, 1, 2}, {9, 1, -8}, {1, 9, -8}, 1, 3.0, {1, 1, 2}, 2},
      {"torus on a level face", torus, {0.5, 0, 30}, {-10, -10, 1}, {10, -10, 1}, {0, 10, 1}, 2, 2.0, {0.5, 0, 1}, 1},
      // a level edge under the disc but off the axis: the contact is its plan
      // point nearest the axis, at the edge's height
      {"flat end on a level edge", flat5, {0, 0, 100}, {-3, 2, 4}, {3, 2, 4}, {0, 8, -10}, 1, 4.0, {0, 2, 4}, 2},
      // inclined edge whose rim crossing lies beyond its higher end
      {"flat end on an edge end", flat5, {0, 0, 100}, {1, 0, 3}, {4, 0, 0}, {4, 1, 0}, 1, 3.0, {1, 0, 3}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ContactQuery q = dropQuery(row.tool, row.c, row.p0, row.p1, row.p2, -1e5);
    EXPECT_EQ(runDrop(row.tool, &q), row.code);
    EXPECT_NEAR(q.best, row.height, 1e-9);
    EXPECT_NEAR(q.contact.x, row.contact.x, 1e-9);
    EXPECT_NEAR(q.contact.y, row.contact.y, 1e-9);
    EXPECT_NEAR(q.contact.z, row.contact.z, 1e-9);
    if (row.kind >= 0) {
      EXPECT_EQ(q.contactKind, row.kind);
    }
  }
}

// A face leaning by cos = 0.99999995 from level: the flat end rests on its
// rim point where the face rises (exactly: radius times the slope above the
// axis point), the ball and torus on the face.
TEST(DropKernels, NearlyLevelFaceRestsOnTheRisingRim) {
  const double cosT = 0.99999995, sinT = std::sqrt(1 - cosT * cosT), slope = sinT / cosT;
  auto z = [&](double x) { return 1.0 + slope * x; };  // rises along +x
  Vec3 p0{-20, -20, z(-20)}, p1{20, -20, z(20)}, p2{0, 20, z(0)};
  const DropTool flat{Kernel::Flat, 5, 0, 0, 0, 0, 0};
  ContactQuery q = dropQuery(flat, Vec3{0, 0, 9}, p0, p1, p2, -1e5);
  EXPECT_EQ(triDropFlat(&q), 2);
  EXPECT_NEAR(q.best, z(5), 1e-12);
  EXPECT_NEAR(q.contact.x, 5, 1e-9);
  const DropTool ball{Kernel::Ball, 2, 2, 0, 0, 0, 0};
  q = dropQuery(ball, Vec3{0, 0, 9}, p0, p1, p2, -1e5);
  EXPECT_EQ(triDropBall(&q), 2);
  EXPECT_NEAR(q.best, 1.0 + 2.0 / cosT, 1e-12);  // centre height over the axis point
}

// Equal heights: the ball keeps the first triangle, flat end and torus take the
// second (contact and kind follow).
TEST(DropKernels, TieRules) {
  Vec3 a0{-10, -10, 0}, a1{10, -10, 0}, a2{0, 10, 0};
  Vec3 b0{-10, -10, 0}, b1{0, 10, 0}, b2{10, -10, 0};  // same plane, other order
  struct Row {
    DropTool tool;
    bool takesSecond;
  };
  const Row rows[] = {{{Kernel::Ball, 2, 2, 0, 0, 0, 0}, false},
                      {{Kernel::Flat, 2, 0, 0, 0, 0, 0}, true},
                      {{Kernel::Torus, 2, 0.5, 0, 0, 0, 0}, true}};
  for (const Row& row : rows) {
    ContactQuery q = dropQuery(row.tool, Vec3{1, 0, 10}, a0, a1, a2, -1e5);
    ASSERT_EQ(runDrop(row.tool, &q), 2);
    double first = q.best;
    // the same level face again, as a second triangle: equal height
    q.p0 = b0, q.p1 = b1, q.p2 = b2;
    q.contact = Vec3{99, 99, 99};
    int code = runDrop(row.tool, &q);
    EXPECT_EQ(q.best, first);
    if (row.takesSecond) {
      EXPECT_EQ(code, 2);
      EXPECT_NE(q.contact.x, 99);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(q.contact.x, 99);
    }
  }
}

// Cone band: no candidate for a degenerate band; a corner just beyond r2 gives
// nothing; a wide level face carries the band on its lower circle (not the
// shaft's disc, which would leave the band cutting z2 - z1 deep).
TEST(DropKernels, ConeBandCases) {
  ContactQuery q{};
  auto reset = [&](Vec3 p0, Vec3 p1, Vec3 p2) {
    q = ContactQuery{};
    q.p0 = p0, q.p1 = p1, q.p2 = p2;
    q.position = Vec3{0, 0, 50};
    q.best = -1e5;
    q.contactKind = 7;
  };
  reset(Vec3{-20, -20, 0}, Vec3{20, -20, 0}, Vec3{0, 20, 0});
  EXPECT_EQ(triDropCone(&q, 2, 2 + 5e-6, 1, 3), 0);  // r1 > r2 - 1e-5
  EXPECT_EQ(q.contactKind, 0);
  EXPECT_EQ(triDropCone(&q, 1, 4, 3, 2), 0);  // z1 > z2 + 1e-5
  EXPECT_EQ(triDropCone(&q, 1, 4, 1, 4), 1);
  EXPECT_NEAR(q.best, -1.0, 1e-12);  // tip 1 below the face: the band's lower circle on it
  EXPECT_NEAR(std::hypot(q.contact.x, q.contact.y), 1.0, 1e-12);
  EXPECT_EQ(q.contactKind, 1);
  // a pointed cone (r1 = 0) rests on its tip
  reset(Vec3{-20, -20, 0}, Vec3{20, -20, 0}, Vec3{0, 20, 0});
  EXPECT_EQ(triDropCone(&q, 0, 4, 0.5, 4), 1);
  EXPECT_NEAR(q.best, -0.5, 1e-12);
  // a spike 4.00001 from the axis, the rest far below and outside: nothing
  reset(Vec3{4.00001, 0, 0}, Vec3{30, 1, -100}, Vec3{30, -1, -100});
  EXPECT_EQ(triDropCone(&q, 1, 4, 1, 4), 0);
  // the same spike 3 from the axis: the band rests on it
  reset(Vec3{3, 0, 0}, Vec3{30, 1, -100}, Vec3{30, -1, -100});
  EXPECT_EQ(triDropCone(&q, 1, 4, 1, 4), 1);
  EXPECT_NEAR(q.best, 0 - 1 - (3 - 1) * 1.0, 1e-12);
  // the spike 1 + 5e-6 from the axis, just inside the band
  reset(Vec3{1 + 5e-6, 0, 0}, Vec3{30, 1, -100}, Vec3{30, -1, -100});
  EXPECT_EQ(triDropCone(&q, 1, 4, 1, 4), 1);
  EXPECT_NEAR(q.best, -1 - 5e-6, 1e-12);
}

// The band's edge tangency against a golden-section search along the edge:
// lines at random distances and slopes below the band's, the triangle's third
// corner far below beyond the edge, so only the edge can carry the band.
TEST(DropKernels, ConeEdgeTangencyMatchesGoldenSection) {
  Rng rng(77);
  int tangent = 0;
  for (int i = 0; i < 400; ++i) {
    const double r1 = rng.uniform(0, 1) < 0.2 ? 0.0 : rng.uniform(0.2, 2.0);
    const double r2 = r1 + rng.uniform(0.5, 4.0);
    const double z1 = rng.uniform(0, 1), k = std::tan(rng.uniform(10, 75) * M_PI / 180);
    const double z2 = z1 + (r2 - r1) * k;
    const double o = rng.uniform(0, r2 - 1e-3);
    const double az = rng.uniform(0, 2 * M_PI);
    Vec3 n{std::cos(az), std::sin(az), 0}, u{-std::sin(az), std::cos(az), 0};
    const double slope = rng.uniform(-0.95, 0.95) * k;  // rise per plan length along u
    Vec3 foot{o * n.x, o * n.y, rng.uniform(-2, 2)};
    const double a = -rng.uniform(0.2, 2) * r2, b = rng.uniform(0.2, 2) * r2;
    Vec3 A{foot.x + a * u.x, foot.y + a * u.y, foot.z + a * slope};
    Vec3 B{foot.x + b * u.x, foot.y + b * u.y, foot.z + b * slope};
    Vec3 far{(o + 40) * n.x, (o + 40) * n.y, -500};
    auto h = [&](double t) {
      Vec3 x = vec3Add(A, vec3Scale(t, vec3Sub(B, A)));
      double rho = std::hypot(x.x, x.y);
      return x.z - z1 - (rho - r1) * k;
    };
    double lo = 0, hi = 1;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int it = 0; it < 200; ++it) {
      double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
      if (h(m1) < h(m2)) lo = m1; else hi = m2;
    }
    double t = 0.5 * (lo + hi);
    Vec3 x = vec3Add(A, vec3Scale(t, vec3Sub(B, A)));
    double rho = std::hypot(x.x, x.y);
    if (t < 1e-6 || t > 1 - 1e-6 || rho < r1 + 1e-6 || rho > r2 - 1e-4) continue;  // peak not on the band's edge part
    ContactQuery q{};
    q.p0 = A, q.p1 = B, q.p2 = far;
    q.position = Vec3{0, 0, 60};
    q.best = -1e5;
    ASSERT_EQ(triDropCone(&q, r1, r2, z1, z2), 1) << i;
    EXPECT_NEAR(q.best, h(t), 1e-9) << i;
    EXPECT_NEAR(q.contact.x, x.x, 1e-5) << i;
    EXPECT_NEAR(q.contact.y, x.y, 1e-5) << i;
    ++tangent;
  }
  EXPECT_GT(tangent, 100);
}

// The probe of no width: the triangle's height right below it, on the face,
// on an edge or a corner (where plan rounding may put it a hair outside every
// face), the top of a vertical face, nothing a little beside the triangle;
// equalling the best height counts. Random triangles, nearly vertical ones
// among them, and plan points on and near their edges and corners against the
// brute-force height reference.
TEST(DropKernels, PointProbeHeightRightBelow) {
  struct Row {
    const char* what;
    Vec3 c, p0, p1, p2;
    double best;
    bool raised;
    double height;
  };
  const Vec3 a{0, 0, 0}, b{4, 0, 4}, c{0, 4, 8};  // z = x + 2y
  const Row rows[] = {
      {"inside", {1, 1, 50}, a, b, c, -1e5, true, 3.0},
      {"on an edge", {2, 0, 50}, a, b, c, -1e5, true, 2.0},
      {"on the long edge", {2, 2, 50}, a, b, c, -1e5, true, 6.0},
      {"at a corner", {4, 0, 50}, a, b, c, -1e5, true, 4.0},
      {"0.1 beyond the long edge", {2.1, 2.1, 50}, a, b, c, -1e5, false, 0.0},
      {"1e-7 beside an edge", {2, -1e-7, 50}, a, b, c, -1e5, false, 0.0},
      {"1e-10 beside an edge", {2, -1e-10, 50}, a, b, c, -1e5, true, 2.0},
      {"equal to the best", {1, 1, 50}, a, b, c, 3.0, true, 3.0},
      {"below the best", {1, 1, 50}, a, b, c, 3.0 + 1e-12, false, 0.0},
      {"a vertical face", {1, 0, 50}, {0, 0, 0}, {4, 0, 0}, {2, 0, 5}, -1e5, true, 2.5},
      {"a vertical edge", {3, 3, 50}, {3, 3, -2}, {3, 3, 7}, {5, 3, 0}, -1e5, true, 7.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ContactQuery q{};
    q.p0 = row.p0;
    q.p1 = row.p1;
    q.p2 = row.p2;
    q.position = row.c;
    q.best = row.best;
    const int16_t code = triDropPoint(&q);
    EXPECT_EQ(code > 0, row.raised);
    if (!row.raised) {
      EXPECT_EQ(q.best, row.best);
      continue;
    }
    EXPECT_NEAR(q.best, row.height, 1e-12);
    EXPECT_EQ(q.contact.x, row.c.x);
    EXPECT_EQ(q.contact.y, row.c.y);
    EXPECT_EQ(q.contact.z, q.best);
    EXPECT_EQ(q.contactKind, 1);
  }

  TestRng rng(0x9e0be);
  int onEdges = 0;
  for (int k = 0; k < 3000; ++k) {
    Vec3 v[3];
    for (Vec3& p : v) p = Vec3{rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-20, 20)};
    if (k % 3 == 1) v[2] = Vec3{v[0].x + rng.uniform(-1e-7, 1e-7), v[0].y + rng.uniform(-1e-7, 1e-7), v[2].z};
    // a point on an edge, at a corner or near one
    const int e = int(rng.next() % 3);
    const double t = k % 4 == 0 ? double(rng.next() % 2) : rng.uniform(0, 1);
    const Vec3& p = v[e];
    const Vec3& q1 = v[(e + 1) % 3];
    double x = p.x + t * (q1.x - p.x), y = p.y + t * (q1.y - p.y);
    if (k % 5 == 4) {
      x += rng.uniform(-1e-3, 1e-3);
      y += rng.uniform(-1e-3, 1e-3);
    }
    const std::vector<heightref::Tri> tri = {{{v[0].x, v[0].y, v[0].z}, {v[1].x, v[1].y, v[1].z}, {v[2].x, v[2].y, v[2].z}}};
    double want;
    const bool found = heightref::highestAt(tri, x, y, &want, 1e-9);
    // Far enough from the reach's edge for both to agree on whether it is found.
    double near1, near2;
    const bool inner = heightref::highestAt(tri, x, y, &near1, 1e-10);
    const bool outer = heightref::highestAt(tri, x, y, &near2, 1e-8);
    if (inner != outer) continue;
    ContactQuery q{};
    q.p0 = v[0];
    q.p1 = v[1];
    q.p2 = v[2];
    q.position = Vec3{x, y, 100};
    q.best = -1e5;
    const int16_t code = triDropPoint(&q);
    ASSERT_EQ(code > 0, found) << k;
    if (!found) continue;
    onEdges += k % 5 != 4;
    // Within the reach of 1e-9 a face rises by its slope times the reach: a
    // nearly vertical triangle's height there is only that well defined.
    double slope = 0.0;
    for (int i = 0; i < 3; ++i) {
      const Vec3& u = v[i];
      const Vec3& w = v[(i + 1) % 3];
      slope = std::max(slope, std::fabs(w.z - u.z) / std::max(std::hypot(w.x - u.x, w.y - u.y), 1e-300));
    }
    const double tol = 1e-9 * (1 + std::fabs(want)) + 3e-9 * std::min(slope, 1e9);
    EXPECT_NEAR(q.best, want, tol) << k;
  }
  EXPECT_GT(onEdges, 2000);
}

// The probe's reach in plan: 1e-9 near the origin, growing with the position's
// magnitude beyond it (16 units in the last place of the larger coordinate),
// so that a wall exactly under a node still counts when the node's plan
// position came out a few units off, while one truly farther does not. A
// vertical face over (X - 1, Y) .. (X + 1, Y) rising to a corner at (X, Y, 6)
// probed d beside it: over its top corner (6) and half-way down its right
// edge (3); d in units in the last place of the magnitude where that is far.
TEST(DropKernels, PointProbeReachScalesWithTheMagnitude) {
  struct Row {
    double magnitude;  // X = Y (negated for a negative one)
    double beside;     // d: in units of 1 near the origin, else in units in the last place
    bool inUlps;
    bool reached;
  };
  const Row rows[] = {
      {1.0, 0.9e-9, false, true},   {1.0, 1.1e-9, false, false},  {1.0, 3e-9, false, false},
      {1e5, 0.9e-9, false, true},   {1e5, 1.1e-9, false, false},  // 16 ulps of 1e5 lie below 1e-9
      {1e7, 1, true, true},         {1e7, 12, true, true},        {1e7, 24, true, false},
      {1e7, 1e-6, false, false},    {-1e7, 12, true, true},       {-1e7, 24, true, false},
      {1e8, 1, true, true},         {1e8, 15, true, true},        {1e8, 32, true, false},
      {1e8, 1e-5, false, false},    {-1e8, 15, true, true},
  };
  for (const Row& row : rows) {
    const double X = row.magnitude, Y = row.magnitude;
    const double ulp = std::nextafter(std::fabs(X), HUGE_VAL) - std::fabs(X);
    const double d = row.inUlps ? row.beside * ulp : row.beside;
    for (int side : {1, -1})
      for (int along : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "at " << X << ", " << d << " beside, side " << side << ", along " << along);
        // along 1: the same face turned to run along y
        auto pt = [&](double dx, double dy, double z) {
          return along ? Vec3{X + dy, Y + dx, z} : Vec3{X + dx, Y + dy, z};
        };
        ContactQuery q{};
        q.p0 = pt(-1, 0, 0);
        q.p1 = pt(1, 0, 0);
        q.p2 = pt(0, 0, 6);
        for (double over : {0.0, 0.5}) {
          const Vec3 c = pt(over, side * d, 100);
          // the offset as it came out (within half a unit in the last place,
          // far from the reach's edge)
          ASSERT_NEAR(along ? c.x - X : c.y - Y, side * d, ulp);
          q.position = c;
          q.best = -1e5;
          const int16_t code = triDropPoint(&q);
          EXPECT_EQ(code > 0, row.reached) << over;
          EXPECT_EQ(q.best, row.reached ? 6.0 - 6.0 * over : -1e5) << over;
        }
      }
  }
}
