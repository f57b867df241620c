// The four tool-contact kernels against the separating-plane reference: the
// kernel's lift is never short of the smallest separating move of a body just
// inside the tool (every contact the kernels may pass over lies within their rim
// margin), and never above that of the tool itself. Random cases of every
// near-degenerate family.
#include "surface/contact.h"

#include "support/rng.h"
#include "support/separation_lift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using seplift::P;
using Rng = TestRng;

P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator*(double s, P a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(P a) { return std::sqrt(dot(a, a)); }
P unit(P a) { return (1.0 / norm(a)) * a; }
Vec3 toVec(P p) { return Vec3{p.x, p.y, p.z}; }

enum class Shape { Ball, Flat, Torus, Cone };
const char* shapeName(Shape s) {
  switch (s) {
    case Shape::Ball: return "ball";
    case Shape::Flat: return "flat";
    case Shape::Torus: return "torus";
    case Shape::Cone: return "cone";
  }
  return "";
}

struct Tool {
  Shape shape;
  double R, r;             // ball, flat: R; torus: R and tube r
  double r1, r2, h1, h2;   // cone
};

double reachOf(const Tool& t) { return t.shape == Shape::Cone ? std::max(t.r1, t.r2) : t.R; }

struct Case {
  Tool tool;
  P c, d, p[3];
};

// Frame (ex, ey) perpendicular to unit d.
void frame(P d, P* ex, P* ey) {
  P helper = std::fabs(d.z) < 0.9 ? P{0, 0, 1} : P{1, 0, 0};
  *ex = unit(cross(d, helper));
  *ey = cross(d, *ex);
}

P tilted(Rng& rng, P d, double angle) {
  P ex, ey;
  frame(d, &ex, &ey);
  double az = rng.uniform(0, 2 * M_PI);
  return unit(std::cos(angle) * d + std::sin(angle) * (std::cos(az) * ex + std::sin(az) * ey));
}

double logUniform(Rng& rng, double lo, double hi) { return std::exp(rng.uniform(std::log(lo), std::log(hi))); }

P anyDirection(Rng& rng) {
  for (;;) {
    P v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    double n = norm(v);
    if (n > 0.1 && n <= 1) return (1 / n) * v;
  }
}

// Toward the part: vertical, the axis tilted up to 89 degrees, or anywhere.
P randomDirection(Rng& rng) {
  double pick = rng.uniform(0, 1);
  if (pick < 0.2) return P{0, 0, -1};
  if (pick < 0.4) return tilted(rng, P{0, 0, -1}, rng.uniform(80, 89) * M_PI / 180);
  if (pick < 0.7) return tilted(rng, P{0, 0, -1}, rng.uniform(0, 89) * M_PI / 180);
  return anyDirection(rng);
}

Tool randomTool(Rng& rng, Shape s) {
  Tool t{s, 0, 0, 0, 0, 0, 0};
  t.R = rng.uniform(0, 1) < 0.8 ? rng.uniform(0.5, 6.0) : logUniform(rng, 0.01, 50.0);
  if (s == Shape::Torus) t.r = t.R * rng.uniform(0.05, 1.0);
  if (s == Shape::Cone) {
    t.r2 = t.R;
    double pick = rng.uniform(0, 1);
    t.r1 = pick < 0.25 ? 0.0 : pick < 0.4 ? t.r2 * rng.uniform(0.6, 1.0) + 2e-5 : t.r2 * rng.uniform(0, 0.9);
    t.h1 = rng.uniform(-2, 2);
    t.h2 = t.h1 + (rng.uniform(0, 1) < 0.1 ? 0.0 : rng.uniform(0.01, 5.0));
  }
  return t;
}

// Point at distance rho from the axis and depth g along it.
P aroundAxis(Rng& rng, const Case& k, double rho, double g) {
  P ex, ey;
  frame(k.d, &ex, &ey);
  double a = rng.uniform(0, 2 * M_PI);
  return k.c + (rho * std::cos(a)) * ex + (rho * std::sin(a)) * ey + g * k.d;
}

enum class Family {
  General,
  NearAxisEdge,
  NearPerpendicularFace,
  NearParallelFace,
  Tiny,
  Huge,
  CornerOnRim,
  Degenerate,
  LevelEdge,
  SteepRimEdge,
};

const char* familyName(Family f) {
  switch (f) {
    case Family::General: return "general";
    case Family::NearAxisEdge: return "edge 1e-3 to 1 degree off the axis";
    case Family::NearPerpendicularFace: return "face 1e-6 to 1e-3 off perpendicular";
    case Family::NearParallelFace: return "face 1e-6 to 1e-3 off parallel";
    case Family::Tiny: return "triangle of size 1e-6";
    case Family::Huge: return "coordinates near 1e6";
    case Family::CornerOnRim: return "corner on a rim circle";
    case Family::Degenerate: return "coincident or collinear corners";
    case Family::LevelEdge: return "edge within 1e-4 of perpendicular";
    case Family::SteepRimEdge: return "steep edge across the rim";
  }
  return "";
}

// Depth range of points that can touch: around the tool's lower surface.
double randomDepth(Rng& rng, const Tool& t) {
  double reach = reachOf(t);
  if (t.shape == Shape::Cone) return rng.uniform(-t.h2 - reach, -t.h1 + reach);
  return rng.uniform(-reach, 1.5 * reach);
}

P inPlane(Rng& rng, P base, P normal, double spread) {
  P ex, ey;
  frame(normal, &ex, &ey);
  double a = rng.uniform(0, 2 * M_PI), r = spread * std::sqrt(rng.uniform(0.02, 1));
  return base + (r * std::cos(a)) * ex + (r * std::sin(a)) * ey;
}

Case makeCase(Rng& rng, Shape s, Family f) {
  Case k;
  k.tool = randomTool(rng, s);
  k.d = randomDirection(rng);
  k.c = P{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
  const double reach = reachOf(k.tool);
  auto anywhere = [&](double size) {
    return aroundAxis(rng, k, size * reach * std::sqrt(rng.uniform(0, 1)), randomDepth(rng, k.tool));
  };
  switch (f) {
    case Family::General:
    case Family::Huge: {
      double size = rng.uniform(0.2, 3.0);
      for (P& p : k.p) p = anywhere(size);
      if (f == Family::Huge) {
        P shift = 1e6 * P{rng.uniform(0.5, 1), rng.uniform(-1, -0.5), rng.uniform(0.5, 1)};
        k.c = k.c + shift;
        for (P& p : k.p) p = p + shift;
      }
      break;
    }
    case Family::NearAxisEdge: {
      double angle = logUniform(rng, 1e-3, 1.0) * M_PI / 180;
      P dir = tilted(rng, k.d, angle);
      if (rng.uniform(0, 1) < 0.5) dir = -1.0 * dir;
      double len = rng.uniform(0.5, 12.0) * reach;
      P mid = aroundAxis(rng, k, rng.uniform(0, 1.05) * reach, randomDepth(rng, k.tool));
      double at = rng.uniform(0, 1);
      k.p[0] = mid - (at * len) * dir;
      k.p[1] = mid + ((1 - at) * len) * dir;
      k.p[2] = rng.uniform(0, 1) < 0.5 ? anywhere(rng.uniform(0.5, 3.0))
                                       : k.p[1] + rng.uniform(0.01, 2) * reach * tilted(rng, dir, M_PI / 2);
      break;
    }
    case Family::NearPerpendicularFace:
    case Family::NearParallelFace: {
      double off = logUniform(rng, 1e-6, 1e-3);
      P n = tilted(rng, k.d, f == Family::NearPerpendicularFace ? off : M_PI / 2 - off);
      P base = aroundAxis(rng, k, rng.uniform(0, 1.2) * reach, randomDepth(rng, k.tool));
      double spread = reach * (rng.uniform(0, 1) < 0.5 ? rng.uniform(0.3, 2.0) : rng.uniform(2.0, 20.0));
      for (P& p : k.p) p = inPlane(rng, base, n, spread);
      break;
    }
    case Family::Tiny: {
      P base = aroundAxis(rng, k, rng.uniform(0, 1.0) * reach, randomDepth(rng, k.tool));
      for (P& p : k.p) p = base + 1e-6 * anyDirection(rng);
      break;
    }
    case Family::CornerOnRim: {
      // A corner on the reach, on the torus ring circle or on the cone's bottom
      // rim, the other corners anywhere.
      double rim = reach;
      double pick = rng.uniform(0, 1);
      if (s == Shape::Torus && pick < 0.5) rim = k.tool.R - k.tool.r;
      if (s == Shape::Cone && pick < 0.5) rim = k.tool.r1;
      double g = randomDepth(rng, k.tool);
      if (s == Shape::Cone && rng.uniform(0, 1) < 0.5) g = -(rim == k.tool.r1 ? k.tool.h1 : k.tool.h2);
      k.p[0] = aroundAxis(rng, k, rim, g);
      k.p[1] = anywhere(rng.uniform(0.5, 3.0));
      k.p[2] = anywhere(rng.uniform(0.5, 3.0));
      break;
    }
    case Family::LevelEdge:
    case Family::SteepRimEdge: {
      // Edge (p0, p1) at a small angle from perpendicular to d (level across the
      // tool), or steep and passing about the reach from the axis.
      bool level = f == Family::LevelEdge;
      double angle = level ? M_PI / 2 - (rng.uniform(0, 1) < 0.2 ? 0.0 : logUniform(rng, 1e-9, 1e-4))
                           : rng.uniform(0.001, 0.3);
      P dir = tilted(rng, k.d, angle);
      double len = rng.uniform(0.2, 12.0) * reach;
      double rho = level ? rng.uniform(0, 1.02) * reach : reach * (1 + rng.uniform(-0.05, 0.01));
      P mid = aroundAxis(rng, k, rho, randomDepth(rng, k.tool));
      double at = rng.uniform(0, 1);
      k.p[0] = mid - (at * len) * dir;
      k.p[1] = mid + ((1 - at) * len) * dir;
      k.p[2] = mid + rng.uniform(0.1, 3) * reach * k.d + rng.uniform(-1, 1) * reach * tilted(rng, k.d, M_PI / 2);
      break;
    }
    case Family::Degenerate: {
      k.p[0] = anywhere(1.5);
      k.p[1] = anywhere(1.5);
      double pick = rng.uniform(0, 1);
      if (pick < 0.3) {
        k.p[2] = k.p[1];
      } else if (pick < 0.5) {
        k.p[1] = k.p[2] = k.p[0];
      } else if (pick < 0.8) {
        double t = rng.uniform(-0.5, 1.5);
        k.p[2] = k.p[0] + t * (k.p[1] - k.p[0]);
      } else {
        k.p[2] = k.p[0];
      }
      // Any order of the corners.
      if (rng.uniform(0, 1) < 0.5) std::swap(k.p[0], k.p[2]);
      break;
    }
  }
  return k;
}

// The kernel's lift, or false when it reports no contact.
bool kernelLift(const Case& k, double* lift) {
  ContactQuery q{};
  q.p0 = toVec(k.p[0]);
  q.p1 = toVec(k.p[1]);
  q.p2 = toVec(k.p[2]);
  q.position = toVec(k.c);
  q.direction = toVec(k.d);
  q.best = -1e300;
  q.contact = q.position;
  const Tool& t = k.tool;
  q.radius = q.ringRadius = t.R;
  q.cornerRadius = 0;
  int code = 0;
  switch (t.shape) {
    case Shape::Ball:
      code = triLiftBall(&q);
      break;
    case Shape::Flat:
      code = triLiftFlat(&q);
      break;
    case Shape::Torus:
      q.radius = q.ringRadius = t.R - t.r;
      q.cornerRadius = t.r;
      code = triLiftTorus(&q);
      break;
    case Shape::Cone:
      code = triLiftCone(&q, t.r1, t.r2, t.h1, t.h2);
      break;
  }
  *lift = q.best;
  return code != 0;
}

// The tool as convex pieces, each made smaller by `by`.
struct RefLift {
  bool reaches = false;
  double lift = -HUGE_VAL;
};

RefLift reference(const Case& k, double by) {
  const Tool& t = k.tool;
  seplift::Piece pieces[2];
  int n = 1;
  switch (t.shape) {
    case Shape::Ball: pieces[0] = seplift::ball(t.R); break;
    case Shape::Flat: pieces[0] = seplift::flat(t.R); break;
    case Shape::Torus: pieces[0] = seplift::bullnose(t.R - t.r, t.r); break;
    case Shape::Cone:
      if (t.r1 < t.r2 - 1e-5) {
        pieces[0] = seplift::frustum(t.r1, t.r2, t.h1, t.h2);
      } else {  // two discs, each with its cylinder above
        pieces[0] = seplift::frustum(t.r1, t.r1, t.h1, t.h1);
        pieces[1] = seplift::frustum(t.r2, t.r2, t.h2, t.h2);
        n = 2;
      }
      break;
  }
  RefLift out;
  for (int i = 0; i < n; ++i) {
    seplift::Piece piece = seplift::shrunk(pieces[i], by);
    seplift::Lift l = seplift::pieceLift(piece, k.c, k.d, k.p[0], k.p[1], k.p[2]);
    if (!l.reaches) continue;
    out.reaches = true;
    out.lift = std::max(out.lift, double(l.lift));
  }
  return out;
}

std::string describe(const Case& k) {
  char buf[1200];
  auto v = [](P p) {
    char b[100];
    snprintf(b, sizeof b, "{%.17g, %.17g, %.17g}", p.x, p.y, p.z);
    return std::string(b);
  };
  const Tool& t = k.tool;
  snprintf(buf, sizeof buf, "%s R %.17g r %.17g cone %.17g %.17g %.17g %.17g c %s d %s p %s %s %s",
           shapeName(t.shape), t.R, t.r, t.r1, t.r2, t.h1, t.h2, v(k.c).c_str(), v(k.d).c_str(),
           v(k.p[0]).c_str(), v(k.p[1]).c_str(), v(k.p[2]).c_str());
  return buf;
}

struct Tally {
  int cases = 0, touched = 0, required = 0, missed = 0, shortCases = 0, highCases = 0;
  double worstShort = 0, worstHigh = 0;
  std::string firstShort, firstHigh, firstMissed;
};

// The kernels' rim margin (edges and corners within it of the reach are passed
// over) and the accuracy they owe: rounding relative to the case's scale.
constexpr double kRimMargin = 2e-7;

double scaleOf(const Case& k) {
  double scale = 1 + reachOf(k.tool) + std::fabs(k.tool.h1) + std::fabs(k.tool.h2);
  for (const P& p : k.p) scale = std::max(scale, norm(p - k.c));
  return scale;
}

// The torus edge contact is searched to within 1e-7 of its lift.
double accuracy(const Case& k) {
  return 1e-9 * scaleOf(k) + (k.tool.shape == Shape::Torus ? 1e-7 : 0.0);
}

// Far from the origin a point on the rim rounds to 1e-16 of its coordinates.
double roundingOf(const Case& k) {
  double far = 1;
  for (const P& p : {k.c, k.p[0], k.p[1], k.p[2]})
    far = std::max({far, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  return 1e-12 * (scaleOf(k) + far);
}

void runCase(const Case& k, Tally* t) {
  ++t->cases;
  RefLift inner = reference(k, kRimMargin);
  // The tool itself, grown by the rounding of a point computed on its rim.
  RefLift outer = reference(k, -roundingOf(k));
  double lift = 0;
  bool touched = kernelLift(k, &lift);
  const double acc = accuracy(k);
  if (inner.reaches) {
    ++t->required;
    if (!touched) {
      if (t->missed++ == 0) t->firstMissed = describe(k) + " need " + std::to_string(inner.lift);
    } else if (lift < inner.lift - acc) {
      double s = inner.lift - lift;
      if (t->shortCases++ == 0) t->firstShort = describe(k);
      if (s > t->worstShort) {
        t->worstShort = s;
        t->firstShort = describe(k) + " kernel " + std::to_string(lift) + " need " + std::to_string(inner.lift);
      }
    }
  }
  if (touched) {
    ++t->touched;
    double high = outer.reaches ? lift - outer.lift : HUGE_VAL;
    if (high > acc) {
      ++t->highCases;
      if (high > t->worstHigh) {
        t->worstHigh = high;
        t->firstHigh = describe(k) + " kernel " + std::to_string(lift) +
                       (outer.reaches ? " most " + std::to_string(outer.lift) : " out of reach");
      }
    }
  }
}

void checkFamilies(Shape s) {
  const Family families[] = {Family::General, Family::NearAxisEdge, Family::NearPerpendicularFace,
                             Family::NearParallelFace, Family::Tiny, Family::Huge,
                             Family::CornerOnRim, Family::Degenerate, Family::LevelEdge,
                             Family::SteepRimEdge};
  for (Family f : families) {
    SCOPED_TRACE(std::string(shapeName(s)) + ", " + familyName(f));
    Rng rng(7000 + 100 * int(s) + int(f));
    Tally t;
    for (int i = 0; i < 500; ++i) runCase(makeCase(rng, s, f), &t);
    // Most cases of every family touch, so the checks bite.
    EXPECT_GT(t.required, 300);
    EXPECT_EQ(t.missed, 0) << t.firstMissed;
    EXPECT_EQ(t.shortCases, 0) << "worst " << t.worstShort << ": " << t.firstShort;
    EXPECT_EQ(t.highCases, 0) << "worst " << t.worstHigh << ": " << t.firstHigh;
  }
}

}  // namespace

TEST(ContactSeparation, BallOnEveryFamily) { checkFamilies(Shape::Ball); }
TEST(ContactSeparation, FlatEndOnEveryFamily) { checkFamilies(Shape::Flat); }
TEST(ContactSeparation, TorusOnEveryFamily) { checkFamilies(Shape::Torus); }
TEST(ContactSeparation, ConeOnEveryFamily) { checkFamilies(Shape::Cone); }

namespace {

struct Row {
  const char* name;
  Case k;
  double lift;  // worked out by hand (or the corner's own lift) unless NaN
};

}  // namespace

// Rows where the kernels fell short: a corner exactly on the flat end's rim
// where its edges enter the disc (the rounded crossing lands just before the
// corner, the corner's rounded distance not below R), a triangle smaller than
// the geometry tolerance and one shrunk to a point under a flat end, a pointed
// cone over a face rising more gently than its band, and a cone far from the
// origin touched where an edge crosses its top rim.
TEST(ContactSeparation, RowsThatFellShort) {
  const P down{0, 0, -1};
  Row rows[] = {
      {"flat end, corner on the rim",
       {{Shape::Flat, 5.8051677923671567, 0, 0, 0, 0, 0},
        {0.57570286186164887, -0.85556782330819248, -0.11808905528101032},
        {0.54579454530958749, -0.66785738420622409, -0.50603836679793412},
        {{1.7626717039210411, 1.6597951897030687, 6.6523957711813582},
         {1.8537171737686182, -3.3070965772335983, -2.552324176973551},
         {0.12538911523662, -3.6525103275002007, -4.3210572237424589}}},
       NAN},
      // Highest corner 5e-7 above the plane z = 0, C at height 1.
      {"flat end, triangle of size 1e-6",
       {{Shape::Flat, 2, 0, 0, 0, 0, 0}, {0, 0, 1}, down,
        {{0.1, 0.2, 0}, {0.1 + 1e-6, 0.2, 0}, {0.1, 0.2 + 1e-6, 5e-7}}},
       -(1 - 5e-7)},
      {"flat end, triangle shrunk to a point",
       {{Shape::Flat, 2, 0, 0, 0, 0, 0}, {0, 0, 1}, down, {{0.5, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 0.5, 0}}},
       -1},
      // Cone with its point at C rising at 45 degrees, over the plane
      // z = -3 + 0.1 x: the point touches first, at (0, 0, -3).
      {"pointed cone over a gently tilted face",
       {{Shape::Cone, 0, 0, 0, 2, 0, 2}, {0, 0, 0}, down,
        {{-50, -50, -3 - 5}, {50, -50, -3 + 5}, {0, 60, -3}}},
       -3},
      {"cone far from the origin, edge across the top rim",
       {{Shape::Cone, 0, 0, 0.29246909196831838, 0.60514087564581887, 1.9803967719953204, 4.0169414000545025},
        {747111.96232788428, -590702.67135826673, 612388.58189844829},
        {-0.62021152324138551, 0.70048324325799316, -0.35307349426622708},
        {{747114.05261193251, -590703.5097685199, 612388.91633393627},
         {747114.29548855696, -590705.24951430643, 612390.96986319521},
         {747115.02349763922, -590704.32577212818, 612389.70734563889}}},
       NAN},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    double want = row.lift;
    if (std::isnan(want)) {
      if (row.k.tool.shape == Shape::Flat) {
        want = dot(row.k.c - row.k.p[0], row.k.d);
      } else {
        RefLift ref = reference(row.k, 0);
        ASSERT_TRUE(ref.reaches);
        want = ref.lift;
      }
    }
    double lift;
    if (!kernelLift(row.k, &lift)) {
      ADD_FAILURE() << "no contact, want " << want;
      continue;
    }
    EXPECT_NEAR(lift, want, 1e-9);
  }
}

namespace {

// The kernel once more with the running best at the triangle's own lift: the
// flat end and the torus take an equal lift (a later triangle with the same
// lift takes the contact), the ball and the cone keep the earlier one.
void checkTieOnOwnLift(const Case& k, int* ties, std::string* first) {
  double lift;
  if (!kernelLift(k, &lift)) return;
  ContactQuery q{};
  q.p0 = toVec(k.p[0]);
  q.p1 = toVec(k.p[1]);
  q.p2 = toVec(k.p[2]);
  q.position = toVec(k.c);
  q.direction = toVec(k.d);
  q.best = lift;
  const Tool& t = k.tool;
  q.radius = q.ringRadius = t.R;
  int code = 0;
  bool takes = false;
  switch (t.shape) {
    case Shape::Ball:
      code = triLiftBall(&q);
      break;
    case Shape::Flat:
      code = triLiftFlat(&q);
      takes = true;
      break;
    case Shape::Torus:
      q.radius = q.ringRadius = t.R - t.r;
      q.cornerRadius = t.r;
      code = triLiftTorus(&q);
      takes = true;
      break;
    case Shape::Cone:
      code = triLiftCone(&q, t.r1, t.r2, t.h1, t.h2);
      break;
  }
  if ((code != 0) != takes || q.best != lift) {
    if ((*ties)++ == 0) *first = describe(k);
  }
}

}  // namespace

// The test that a triangle cannot beat the running best only passes over
// triangles that would not have changed the query: on an equal lift the tie
// rules still hold, whatever the rounding of the contact's own lift.
TEST(ContactSeparation, TieRulesHoldOnATrianglesOwnLift) {
  const Family families[] = {Family::General, Family::NearAxisEdge, Family::NearPerpendicularFace,
                             Family::NearParallelFace, Family::Tiny, Family::Huge,
                             Family::CornerOnRim, Family::Degenerate, Family::LevelEdge,
                             Family::SteepRimEdge};
  for (Shape s : {Shape::Ball, Shape::Flat, Shape::Torus, Shape::Cone}) {
    SCOPED_TRACE(shapeName(s));
    int wrong = 0;
    std::string first;
    for (Family f : families) {
      Rng rng(99 + 100 * int(s) + int(f));
      for (int i = 0; i < 1500; ++i) checkTieOnOwnLift(makeCase(rng, s, f), &wrong, &first);
    }
    EXPECT_EQ(wrong, 0) << first;
  }
}
