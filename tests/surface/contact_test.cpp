// The axial contact kernels against the closed-form point lift of each tool
// shape, maximised over the triangle by the independent reference.
#include "surface/contact.h"

#include "support/lift_oracle.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace {

using oracle::V3;

Vec3 toVec(V3 v) { return Vec3{v.x, v.y, v.z}; }
V3 toV3(const Vec3& v) { return V3{v.x, v.y, v.z}; }

// Reproducible random numbers (splitmix64).
using Rng = TestRng;

enum class Kernel { Ball, Flat, Torus };

struct ToolCase {
  Kernel kernel;
  double radius;  // R
  double corner;  // r (torus)
};

oracle::Tool oracleTool(const ToolCase& t) {
  switch (t.kernel) {
    case Kernel::Ball:
      return oracle::ballTool(t.radius);
    case Kernel::Flat:
      return oracle::flatTool(t.radius);
    case Kernel::Torus:
      return oracle::torusTool(t.radius - t.corner, t.corner);
  }
  return oracle::ballTool(t.radius);
}

ContactQuery makeQuery(const ToolCase& t, V3 c, V3 d, V3 p0, V3 p1, V3 p2, double best) {
  ContactQuery q{};
  q.p0 = toVec(p0);
  q.p1 = toVec(p1);
  q.p2 = toVec(p2);
  q.position = toVec(c);
  q.direction = toVec(d);
  q.best = best;
  q.radius = t.radius;
  q.ringRadius = t.kernel == Kernel::Torus ? t.radius - t.corner : t.radius;
  q.cornerRadius = t.kernel == Kernel::Torus ? t.corner : 0.0;
  q.contactKind = -1;
  return q;
}

int16_t runKernel(Kernel k, ContactQuery* q) {
  switch (k) {
    case Kernel::Ball:
      return triLiftBall(q);
    case Kernel::Flat:
      return triLiftFlat(q);
    case Kernel::Torus:
      return triLiftTorus(q);
  }
  return 0;
}

// Cosine between the face normal and d.
double faceCos(V3 d, V3 p0, V3 p1, V3 p2) {
  V3 n = oracle::cross(p1 - p0, p2 - p0);
  double len = oracle::norm(n);
  return len == 0 ? 0 : std::fabs(oracle::dot(n, d)) / len;
}

// One random case: a tool, an axis, a reference point and a triangle.
struct RandomCase {
  ToolCase tool;
  V3 c, d, p0, p1, p2;
};

}  // namespace

// ---- the kernels against the exact reference ------------------------------------
//
// Every case compares the kernel's lift K with the exact largest lift over the
// triangle: K never exceeds it (each candidate is the lift of a real point), and
// K falls short of it by no more than the accuracy, except where the contact lies
// within the kernels' rim margin of the tool's reach: edges and corners closer
// to the rim than 1e-7 are passed over, which the reference searched within the
// reach minus that margin bounds from below. (An edge whose extent across the
// axis is below 1e-5 counts as parallel to it and its ends decide; that can
// miss a contact only where the edge runs within 1e-5 of the rim.)

namespace {

constexpr double kRimMargin = 1e-7;

// A frame (ex, ey) perpendicular to unit d.
void frameAround(V3 d, V3* ex, V3* ey) {
  V3 helper = std::fabs(d.z) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
  *ex = oracle::unit(oracle::cross(d, helper));
  *ey = oracle::cross(d, *ex);
}

// Unit vector at angle `a` from unit d, turned toward the random direction.
V3 tiltedFrom(Rng& rng, V3 d, double a) {
  V3 ex, ey;
  frameAround(d, &ex, &ey);
  double az = rng.uniform(0, 2 * M_PI);
  return oracle::unit(std::cos(a) * d + std::sin(a) * (std::cos(az) * ex + std::sin(az) * ey));
}

double logUniform(Rng& rng, double lo, double hi) {
  return std::exp(rng.uniform(std::log(lo), std::log(hi)));
}

// Direction toward the part: vertical, the tool axis tilted up to 80 degrees
// from vertical, or any direction at all.
V3 randomDirection(Rng& rng) {
  double pick = rng.uniform(0, 1);
  if (pick < 0.2) return V3{0, 0, -1};
  if (pick < 0.6) return tiltedFrom(rng, V3{0, 0, -1}, rng.uniform(0, 80 * M_PI / 180));
  return oracle::randomUnitVector(rng);
}

double reachOf(const ToolCase& t) { return t.radius; }

ToolCase randomTool(Rng& rng, Kernel k) {
  double R = rng.uniform(0.5, 6.0);
  double r = k == Kernel::Torus ? rng.uniform(0.1, 0.95) * R : (k == Kernel::Ball ? R : 0.0);
  return ToolCase{k, R, r};
}

// A point at distance rho from the axis and depth g along it.
V3 aroundAxis(Rng& rng, const RandomCase& rc, double rho, double g) {
  V3 ex, ey;
  frameAround(rc.d, &ex, &ey);
  double a = rng.uniform(0, 2 * M_PI);
  return rc.c + (rho * std::cos(a)) * ex + (rho * std::sin(a)) * ey + g * rc.d;
}

// Families of random cases, each built around the numerically hard spot it names.
enum class Family {
  General,
  NearParallelEdge,
  LongNearParallelEdge,
  SteepRimEdge,
  NearPerpendicularFace,
  NearParallelFace
};

const char* familyName(Family f) {
  switch (f) {
    case Family::General: return "general";
    case Family::NearParallelEdge: return "edge within a degree of the axis";
    case Family::LongNearParallelEdge: return "long edge within a degree of the axis, touched inside";
    case Family::SteepRimEdge: return "steep edge across the rim";
    case Family::NearPerpendicularFace: return "face within 1e-3 of perpendicular";
    case Family::NearParallelFace: return "face within 1e-4 of parallel";
  }
  return "";
}

RandomCase familyCase(Rng& rng, Kernel k, Family f) {
  RandomCase rc;
  rc.tool = randomTool(rng, k);
  rc.d = randomDirection(rng);
  rc.c = V3{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
  const double reach = reachOf(rc.tool);
  auto anywhere = [&](double size) {
    return aroundAxis(rng, rc, size * reach * std::sqrt(rng.uniform(0, 1)), rng.uniform(-reach, reach));
  };
  switch (f) {
    case Family::General: {
      double size = rng.uniform(0.2, 3.0);
      rc.p0 = anywhere(size);
      rc.p1 = anywhere(size);
      rc.p2 = anywhere(size);
      break;
    }
    case Family::NearParallelEdge:
    case Family::SteepRimEdge: {
      // Edge (p0, p1) at a small angle from the axis, passing inside, across or
      // just outside the rim; p2 anywhere around.
      double angle = f == Family::NearParallelEdge ? logUniform(rng, 1e-7, M_PI / 180)
                                                   : rng.uniform(0.001, 0.3);
      double rho = f == Family::NearParallelEdge ? rng.uniform(0, 1.05) * reach
                                                 : reach * (1 + rng.uniform(-0.05, 0.02));
      double len = rng.uniform(0.5, 12.0) * reach;
      V3 dir = tiltedFrom(rng, rc.d, angle);
      if (rng.uniform(0, 1) < 0.5) dir = -1.0 * dir;
      V3 mid = aroundAxis(rng, rc, rho, rng.uniform(-reach, reach));
      double at = rng.uniform(0.1, 0.9);
      rc.p0 = mid - (at * len) * dir;
      rc.p1 = mid + ((1 - at) * len) * dir;
      rc.p2 = anywhere(rng.uniform(0.5, 3.0));
      break;
    }
    case Family::LongNearParallelEdge: {
      // Edge (p0, p1) within a degree of the axis, passing it at distance e
      // inside the reach and long enough to hold the point where a sphere of
      // the tool's radius on the axis touches its line (about sqrt(R^2 - e^2)
      // / tan(angle) from the line's point nearest the axis).
      double angle = logUniform(rng, 1e-4, M_PI / 180);
      V3 dir = tiltedFrom(rng, rc.d, angle);
      V3 side = oracle::unit(oracle::cross(rc.d, dir));
      double e = rng.uniform(0, 0.98) * reach;
      double touch = std::sqrt(reach * reach - e * e) / std::tan(angle);
      if (rng.uniform(0, 1) < 0.5) touch = -touch;
      // The line's nearest point lies far along the axis, the touch near C.
      V3 nearest = rc.c + e * side + (rng.uniform(-reach, reach) - touch * oracle::dot(dir, rc.d)) * rc.d;
      rc.p0 = nearest + (touch - rng.uniform(0.1, 2.0) * reach) * dir;
      rc.p1 = nearest + (touch + rng.uniform(0.1, 2.0) * reach) * dir;
      rc.p2 = nearest + (touch + rng.uniform(-2, 2) * reach) * dir + rng.uniform(1.0, 4.0) * reach * side;
      break;
    }
    case Family::NearPerpendicularFace:
    case Family::NearParallelFace: {
      // A plane through a point near the axis, its normal within a small angle of
      // d (or of perpendicular to d), the corners spread over up to 20 reaches.
      V3 n;
      if (f == Family::NearPerpendicularFace) {
        double tilt = rng.uniform(0, 1) < 0.1 ? 0.0 : logUniform(rng, 1e-9, 1e-3);
        n = tiltedFrom(rng, rc.d, tilt);
      } else {
        n = tiltedFrom(rng, rc.d, M_PI / 2 - logUniform(rng, 1e-10, 1e-4));
      }
      V3 ex, ey;
      frameAround(n, &ex, &ey);
      V3 base = aroundAxis(rng, rc, rng.uniform(0, 1.2) * reach, rng.uniform(-reach, reach));
      double spread = reach * (rng.uniform(0, 1) < 0.5 ? rng.uniform(0.3, 2.0) : rng.uniform(2.0, 20.0));
      V3* corners[3] = {&rc.p0, &rc.p1, &rc.p2};
      for (V3* p : corners) {
        double a = rng.uniform(0, 2 * M_PI), r = spread * std::sqrt(rng.uniform(0.05, 1));
        *p = base + (r * std::cos(a)) * ex + (r * std::sin(a)) * ey;
      }
      break;
    }
  }
  return rc;
}

// A triangle near the axis whose corners lie within about 1.5 reaches of it.
RandomCase randomCase(Rng& rng, Kernel k) { return familyCase(rng, k, Family::General); }

struct Outcome {
  bool touched = false;
  oracle::ExactWhere where = oracle::ExactWhere::None;
  double shortfall = 0;  // exact lift minus the kernel's, when it touched
};

// Accuracy the kernels owe on one case: rounding of the closed forms (relative to
// the case's scale); the torus edge contact is searched to a lift within 1e-6.
double accuracy(const RandomCase& rc) {
  double scale = 1 + rc.tool.radius;
  for (V3 p : {rc.c, rc.p0, rc.p1, rc.p2}) scale = std::max(scale, oracle::norm(p - rc.c));
  return 1e-9 * scale + (rc.tool.kernel == Kernel::Torus ? 1e-6 : 0.0);
}

std::string describe(const RandomCase& rc) {
  char buf[1024];
  auto f = [](V3 v) { char b[200]; snprintf(b, sizeof b, "{%.17g, %.17g, %.17g}", v.x, v.y, v.z); return std::string(b); };
  snprintf(buf, sizeof buf, "R %.17g r %.17g c %s d %s p0 %s p1 %s p2 %s", rc.tool.radius, rc.tool.corner,
           f(rc.c).c_str(), f(rc.d).c_str(), f(rc.p0).c_str(), f(rc.p1).c_str(), f(rc.p2).c_str());
  return buf;
}

Outcome checkExact(const RandomCase& rc, double margin, const std::string& label0) {
  std::string label = label0 + " " + describe(rc);
  const oracle::Tool tool = oracleTool(rc.tool);
  oracle::ExactLift full = oracle::exactTriangleLift(tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2);
  oracle::ExactOptions cutOptions;
  cutOptions.edgeReachMargin = margin;
  oracle::ExactLift cut = oracle::exactTriangleLift(tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2, cutOptions);
  ContactQuery q = makeQuery(rc.tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2, -1e5);
  int16_t code = runKernel(rc.tool.kernel, &q);
  const double acc = accuracy(rc);
  Outcome out;
  out.where = full.where;
  if (cut.found) {
    EXPECT_NE(code, 0) << label << ": exact lift " << full.lift;
    if (code != 0) {
      EXPECT_GE(q.best, cut.lift - acc) << label << ": exact lift " << full.lift;
    }
  }
  if (code == 0) return out;
  out.touched = true;
  EXPECT_TRUE(full.found) << label;
  if (!full.found) return out;
  EXPECT_LE(q.best, full.lift + acc) << label;
  out.shortfall = full.lift - q.best;
  // A contact on the rim, tube, face or an edge end is a point of the triangle
  // whose own lift is the result.
  if (rc.tool.kernel == Kernel::Ball || q.contactKind == 1) {
    double at;
    V3 x = toV3(q.contact);
    bool inReach = oracle::pointLift(tool, rc.c, rc.d, x, &at, 1e-9);
    EXPECT_TRUE(inReach) << label;
    if (inReach) {
      EXPECT_NEAR(at, q.best, acc + 1e-9 * std::fabs(q.best)) << label;
    }
    V3 onTri;
    EXPECT_LT(oracle::triangleNearestByRegions(rc.p0, rc.p1, rc.p2, x, &onTri), 1e-7 * (1 + oracle::norm(x - rc.c)))
        << label;
  }
  return out;
}

}  // namespace

// Each family of random triangles for each shape: the kernel's lift is the exact
// largest lift over the triangle, whether it lies on the face, an edge or a
// corner. The tallies show that a family reaches what it is built for.
TEST(ContactKernels, MatchTheExactLiftOnRandomFamilies) {
  struct Row {
    Family family;
    int cases;
    int minFace, minEdge, minCorner;
  };
  const Row rows[] = {
      {Family::General, 1200, 40, 80, 80},
      {Family::NearParallelEdge, 800, 0, 60, 40},
      {Family::LongNearParallelEdge, 400, 0, 100, 0},
      {Family::SteepRimEdge, 600, 0, 60, 20},
      {Family::NearPerpendicularFace, 600, 40, 40, 10},
      {Family::NearParallelFace, 600, 0, 40, 40},
  };
  for (Kernel k : {Kernel::Ball, Kernel::Flat, Kernel::Torus}) {
    const char* shape = k == Kernel::Ball ? "ball" : k == Kernel::Flat ? "flat" : "torus";
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(shape) + ", " + familyName(row.family));
      Rng rng(1000 + 10 * int(k) + int(row.family));
      int face = 0, edge = 0, corner = 0;
      double worst = 0;
      const int failedBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      for (int i = 0; i < row.cases; ++i) {
        RandomCase rc = familyCase(rng, k, row.family);
        Outcome o = checkExact(rc, kRimMargin, "case " + std::to_string(i));
        // The first failing case of a row tells; the rest would repeat it.
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failedBefore) break;
        if (!o.touched) continue;
        worst = std::max(worst, o.shortfall);
        face += o.where == oracle::ExactWhere::Face;
        edge += o.where == oracle::ExactWhere::Edge;
        corner += o.where == oracle::ExactWhere::Corner;
      }
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failedBefore)
        continue;
      EXPECT_GE(face, row.minFace);
      EXPECT_GE(edge, row.minEdge);
      EXPECT_GE(corner, row.minCorner);
      RecordProperty(std::string("worst shortfall ") + shape + " " + familyName(row.family),
                     std::to_string(worst));
    }
  }
}

namespace {

// Random cases built around one special edge or face: `build` places the corners.
void checkSpecialCases(Kernel k, uint64_t seed, int count,
                       const std::function<void(Rng&, RandomCase*, V3* a, V3* b)>& build,
                       int* onSpecial) {
  Rng rng(seed);
  for (int i = 0; i < count; ++i) {
    RandomCase rc = randomCase(rng, k);
    V3 a, b;
    build(rng, &rc, &a, &b);
    oracle::ExactLift ref = oracle::exactTriangleLift(oracleTool(rc.tool), rc.c, rc.d, rc.p0, rc.p1, rc.p2);
    if (!ref.found) continue;
    // Only cases whose maximum lies on the special edge (a, b) count.
    V3 u = oracle::unit(b - a);
    V3 foot = a + oracle::dot(ref.at - a, u) * u;
    if (oracle::norm(foot - ref.at) > 1e-9) continue;
    ContactQuery q = makeQuery(rc.tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2, -1e5);
    ASSERT_NE(runKernel(k, &q), 0) << "case " << i;
    EXPECT_NEAR(q.best, ref.lift, 1e-7) << "case " << i;
    ++*onSpecial;
  }
}

V3 perpendicularTo(Rng& rng, V3 d) {
  V3 v = oracle::randomUnitVector(rng);
  return oracle::unit(v - oracle::dot(v, d) * d);
}

}  // namespace

// Edges perpendicular to d: the flat end rests on them with its bottom (kind 2),
// the torus with its flat part or its tube; both are closed forms.
TEST(ContactKernels, EdgesPerpendicularToAxisMatchReference) {
  for (Kernel k : {Kernel::Flat, Kernel::Torus}) {
    int hits = 0;
    checkSpecialCases(
        k, k == Kernel::Flat ? 21 : 22, 600,
        [](Rng& rng, RandomCase* rc, V3* a, V3* b) {
          // Edge (p0, p1) perpendicular to d, lying above the other corner.
          V3 u = perpendicularTo(rng, rc->d);
          rc->p1 = rc->p0 + rng.uniform(0.5, 8.0) * u;
          rc->p2 = rc->p2 + 3.0 * rc->d;
          *a = rc->p0;
          *b = rc->p1;
        },
        &hits);
    EXPECT_GT(hits, 100);
  }
}

// A torus edge whose line meets the axis takes the closed-form tube contact.
TEST(ContactKernels, TorusEdgeThroughAxisMatchesReference) {
  int hits = 0;
  checkSpecialCases(
      Kernel::Torus, 23, 600,
      [](Rng& rng, RandomCase* rc, V3* a, V3* b) {
        V3 onAxis = rc->c + rng.uniform(-3, 3) * rc->d;
        V3 u = oracle::randomUnitVector(rng);
        rc->p0 = onAxis - rng.uniform(0.5, 8.0) * u;
        rc->p1 = onAxis + rng.uniform(0.5, 8.0) * u;
        rc->p2 = rc->p2 + 3.0 * rc->d;
        *a = rc->p0;
        *b = rc->p1;
      },
      &hits);
  EXPECT_GT(hits, 100);
}

// Faces exactly perpendicular to d (face class 2) and faces exactly parallel to d
// (class 0: no face test, the edges and corners decide) are exact for every
// shape.
TEST(ContactKernels, PerpendicularAndParallelFacesMatchReference) {
  for (Kernel k : {Kernel::Ball, Kernel::Flat, Kernel::Torus}) {
    Rng rng(31 + int(k));
    int perpendicular = 0, parallel = 0;
    for (int i = 0; i < 600; ++i) {
      RandomCase rc = randomCase(rng, k);
      bool flatFace = i % 2 == 0;
      // Vertical axis and a horizontal or vertical face: exactly representable.
      rc.d = V3{0, 0, -1};
      if (flatFace) {
        rc.p1.z = rc.p2.z = rc.p0.z;
      } else {
        rc.p2.x = rc.p1.x;
        rc.p2.y = rc.p1.y;
        rc.p0.x = 0.5 * (rc.p1.x + rc.p0.x);
      }
      if (!flatFace) {
        // Corners p1 and p2 share x and y: the face holds the vertical through them.
        double t = rng.uniform(0.2, 0.8);
        rc.p0 = V3{rc.p1.x + t * 3, rc.p1.y - t * 2, rc.p0.z};
      }
      double c = faceCos(rc.d, rc.p0, rc.p1, rc.p2);
      ASSERT_TRUE(flatFace ? c == 1.0 : c < 1e-12) << i;
      std::string label = "case " + std::to_string(i);
      if (!checkExact(rc, 1e-7, label).touched) continue;
      flatFace ? ++perpendicular : ++parallel;
    }
    EXPECT_GT(perpendicular, 100);
    EXPECT_GT(parallel, 100);
  }
}

// Hand-worked rows where the old shortcuts fell short: a torus edge that keeps
// rising to the rim, faces within 1e-3 of perpendicular to d whatever corner
// comes first, and a long edge 0.04 degrees off the axis that the ball touches
// inside.
TEST(ContactKernels, SteepAndNearlyLevelGeometryByHand) {
  const double s = 3e-4;  // slope of the plane z = s x
  const double th = 7e-4, t = 0.8, h0 = 2.0;
  const double a = (t - h0 * std::sin(th)) / std::cos(th);  // see the ball row
  const V3 up{std::sin(th), 0, std::cos(th)};
  struct Row {
    const char* name;
    ToolCase tool;
    V3 c, d, p0, p1, p2;
    double lift;  // by hand
    double tol;   // within this of it, or with `above` at most this above it
    bool above;
  } rows[] = {
      // Torus R 3, r 1 over a vertical triangle in the plane y = 1: the edge
      // (2.6, 1, -10) - (2.9, 1, 290) leaves the reach (rho = 3) at x = sqrt(8),
      // z = 1000 sqrt(8) - 2610, and still rises there; the true lift lies a
      // little above that point's own (the tube adds sqrt(2 delta) while the
      // edge loses 1060 delta just inside the rim: at most 5e-4).
      {"torus edge rising to the rim", {Kernel::Torus, 3, 1}, {0, 0, 0}, {0, 0, -1}, {2.6, 1, -10},
       {2.9, 1, 290}, {6, 1, 290}, 1000 * std::sqrt(8.0) - 2610, 5e-4, true},
      // Flat end R 5 at height 1 over the plane z = s x: the rim is highest at
      // x = 5, so the lift is 5 s - 1, with any corner listed first.
      {"flat end, face tilted 3e-4", {Kernel::Flat, 5, 0}, {0, 0, 1}, {0, 0, -1}, {-100, -100, -100 * s},
       {100, -100, 100 * s}, {0, 100, 0}, 5 * s - 1, 1e-12, false},
      {"the same, second corner first", {Kernel::Flat, 5, 0}, {0, 0, 1}, {0, 0, -1}, {100, -100, 100 * s},
       {0, 100, 0}, {-100, -100, -100 * s}, 5 * s - 1, 1e-12, false},
      {"the same, third corner first", {Kernel::Flat, 5, 0}, {0, 0, 1}, {0, 0, -1}, {0, 100, 0},
       {-100, -100, -100 * s}, {100, -100, 100 * s}, 5 * s - 1, 1e-12, false},
      // Torus R 5, r 1 (Rc 4): the tube circle at x = 4 on the rising side must
      // stand r off the plane: centre height 4 s + r sqrt(1 + s^2).
      {"torus, face tilted 3e-4", {Kernel::Torus, 5, 1}, {0, 0, 1}, {0, 0, -1}, {-100, -100, -100 * s},
       {100, -100, 100 * s}, {0, 100, 0}, 4 * s + std::sqrt(1 + s * s) - 1, 1e-12, false},
      // Ball R 1 at the origin; a line in the plane y = 0.6 at 7e-4 from the
      // axis, through (a, 0.6, 0) along `up`. The ball's circle in that plane has
      // radius t = 0.8; its centre at height h is t from the line when
      // -a cos(th) - h sin(th) = -t, so with a = (t - h0 sin(th)) / cos(th) the
      // ball touches the line first at h = h0 = 2, inside the 200 long edge.
      {"ball, long edge 0.04 degrees off the axis", {Kernel::Ball, 1, 1}, {0, 0, 0}, {0, 0, -1},
       V3{a, 0.6, 0} + (h0 - 100) * up, V3{a, 0.6, 0} + (h0 + 100) * up, {a + 20, 20.6, -50}, h0, 1e-9, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ContactQuery q = makeQuery(row.tool, row.c, row.d, row.p0, row.p1, row.p2, -1e5);
    ASSERT_NE(runKernel(row.tool.kernel, &q), 0);
    if (row.above) {
      EXPECT_GE(q.best, row.lift - 1e-9);
      EXPECT_LE(q.best, row.lift + row.tol);
    } else {
      EXPECT_NEAR(q.best, row.lift, row.tol);
    }
    oracle::ExactLift ref = oracle::exactTriangleLift(oracleTool(row.tool), row.c, row.d, row.p0, row.p1, row.p2);
    EXPECT_NEAR(q.best, ref.lift, 1e-6);
  }
}

// ---- hand-worked cases ----------------------------------------------------------

namespace {

ContactQuery handQuery(double radius, double ring, double corner, Vec3 c, Vec3 d, Vec3 p0, Vec3 p1,
                       Vec3 p2) {
  ContactQuery q{};
  q.p0 = p0;
  q.p1 = p1;
  q.p2 = p2;
  q.position = c;
  q.direction = d;
  q.best = -1e5;
  q.radius = radius;
  q.ringRadius = ring;
  q.cornerRadius = corner;
  q.contactKind = -1;
  return q;
}

const Vec3 kDown{0, 0, -1};

void expectVec(const Vec3& a, const Vec3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

}  // namespace

TEST(ContactKernels, BallOverHorizontalFace) {
  // Ball of radius 2 centred 5 above the inside of a horizontal triangle.
  ContactQuery q = handQuery(2, 2, 0, {0.2, 0.1, 5}, kDown, {-3, -3, 0}, {4, -3, 0}, {0, 4, 0});
  EXPECT_EQ(triLiftBall(&q), kContactFace);
  EXPECT_DOUBLE_EQ(q.best, -3.0);
  expectVec(q.contact, {0.2, 0.1, 0});
  // Already beaten: nothing changes.
  q.best = -2.5;
  q.contact = {9, 9, 9};
  EXPECT_EQ(triLiftBall(&q), kContactNone);
  EXPECT_EQ(q.best, -2.5);
  expectVec(q.contact, {9, 9, 9});
}

TEST(ContactKernels, FlatEndOverPerpendicularEdgeRestsOnItsBottom) {
  // Edge at height 1 crossing under the disc (radius 3) 2 units from the axis,
  // the rest of the triangle far below.
  ContactQuery q = handQuery(3, 3, 0, {0, 0, 4}, kDown, {-5, 2, 1}, {5, 2, 1}, {0, 10, -20});
  EXPECT_EQ(triLiftFlat(&q), kContactEdge);
  EXPECT_DOUBLE_EQ(q.best, -3.0);
  EXPECT_EQ(q.contactKind, 2);
  expectVec(q.contact, {0, 0, 1});
}

// On a tilted axis the bottom contact is the point of the axis at the edge's
// depth, a point of the tool's bottom disc.
TEST(ContactKernels, FlatEndBottomContactLiesOnTheTiltedAxis) {
  const double s = std::sqrt(0.5);
  Vec3 d{s, 0, -s}, c{0, 0, 0};
  // Edge perpendicular to d through the point 3 along d, 1 off the axis.
  Vec3 at{3 * s, 1, -3 * s};
  ContactQuery q = handQuery(2, 2, 0, c, d, {at.x - 5 * s, 1, at.z - 5 * s},
                             {at.x + 5 * s, 1, at.z + 5 * s}, {at.x + 20 * s, 0, at.z - 20 * s});
  ASSERT_NE(triLiftFlat(&q), kContactNone);
  EXPECT_NEAR(q.best, -3.0, 1e-12);
  EXPECT_EQ(q.contactKind, 2);
  expectVec(q.contact, {3 * s, 0, -3 * s}, 1e-12);
}

TEST(ContactKernels, FlatEndTakesAnEdgeEndOnlyStrictlyInsideItsRadius) {
  // Both edges from corner A run outward and down; A itself decides.
  struct Case {
    double ax;
    bool touches;
  } cases[] = {{1.999, true}, {2.0, false}};
  for (const Case& c : cases) {
    ContactQuery q =
        handQuery(2, 2, 0, {0, 0, 3}, kDown, {c.ax, 0, 0}, {8, -1, -10}, {8, 1, -10});
    int16_t code = triLiftFlat(&q);
    EXPECT_EQ(code != 0, c.touches) << c.ax;
    if (c.touches) {
      EXPECT_DOUBLE_EQ(q.best, -3.0);
      EXPECT_EQ(q.contactKind, 1);
      expectVec(q.contact, {c.ax, 0, 0});
    }
  }
}

TEST(ContactKernels, TorusVertexInsideRingAtTheRimAndOutOfReach) {
  // Torus R = 3, r = 1 (Rc = 2); a corner under the flat part, the other corners
  // far below.
  ContactQuery q = handQuery(3, 2, 1, {0, 0, 5}, kDown, {1.5, 0, 0}, {9, -1, -30}, {9, 1, -30});
  EXPECT_EQ(triLiftTorus(&q), kContactEdge);
  EXPECT_DOUBLE_EQ(q.best, -4.0);  // (C - V) . d + r = -5 + 1
  EXPECT_EQ(q.contactKind, 2);
  expectVec(q.contact, {1.5, 0, 0});
  // A lone corner 0.5e-7 inside the reach Rc + r touches the tube near its rim
  // (edges point away); one just outside touches nothing.
  double rho = 3.0 - 0.5e-7;
  ContactQuery rim =
      handQuery(3, 2, 1, {0, 0, 5}, kDown, {rho, 0, 0}, {rho + 9, -1, -30}, {rho + 9, 1, -30});
  EXPECT_NE(triLiftTorus(&rim), kContactNone);
  EXPECT_NEAR(rim.best, -5.0 + std::sqrt(1.0 - (rho - 2.0) * (rho - 2.0)), 1e-9);
  expectVec(rim.contact, {rho, 0, 0});
  rho = 3.0 + 1e-9;
  ContactQuery far =
      handQuery(3, 2, 1, {0, 0, 5}, kDown, {rho, 0, 0}, {rho + 9, -1, -30}, {rho + 9, 1, -30});
  EXPECT_EQ(triLiftTorus(&far), kContactNone);
}

// A corner just inside the reach on top of a wall that leans toward the axis:
// the wall is too steep for its own tangency, so only the corner holds the tool
// (passed over, the tool would sink along the wall). Closed form: the sphere or
// the tube over the corner at its distance rho from the axis.
TEST(ContactKernels, CornerAtTheRimOnTopOfALeaningWall) {
  struct Row {
    bool ball;
    double lean, band;  // the wall's lean per unit of height, the corner's distance inside the reach
  };
  const Row rows[] = {{true, 1e-4, 0.5e-7},  {true, 1e-5, 0.9e-7},  {true, 0.0, 0.5e-7},
                      {false, 1e-4, 0.5e-7}, {false, 1e-5, 0.9e-7}, {false, 0.0, 0.3e-7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.ball ? "ball" : "torus") << " lean " << row.lean << " band "
                                    << row.band);
    const double R = 1.0, r = row.ball ? 1.0 : 0.3, rho = R - row.band;
    const Vec3 v{rho, 0, 0}, w{rho - 10 * row.lean, 0, -10}, u{rho + 3, 1, -10};
    ContactQuery q = handQuery(R, R - (row.ball ? 0.0 : r), row.ball ? 0.0 : r, {0, 0, 5}, kDown, v, w, u);
    const int16_t code = row.ball ? triLiftBall(&q) : triLiftTorus(&q);
    const double o = rho - (R - r);
    EXPECT_NE(code, kContactNone);
    // value = (C - V) . d + the depth of the sphere or tube below its centre at rho
    EXPECT_NEAR(q.best, -5.0 + std::sqrt(r * r - o * o), 1e-9);
    EXPECT_EQ(q.contact.x, v.x);
    EXPECT_EQ(q.contact.z, v.z);
  }
}

// Equal lifts: the ball keeps the first triangle, the flat end and the torus take
// the second, with its contact and kind.
TEST(ContactKernels, TieRulesOnEqualLifts) {
  Vec3 c{0, 0, 5};
  auto cornerTriangle = [](double side, ContactQuery* q) {
    q->p0 = {side, 0, 0};
    q->p1 = {side * 9, -1, -40};
    q->p2 = {side * 9, 1, -40};
  };
  struct Shape {
    Kernel kernel;
    double radius, ring, corner;
    bool takesSecond;
  } shapes[] = {{Kernel::Ball, 2, 2, 0, false},
                {Kernel::Flat, 2, 2, 0, true},
                {Kernel::Torus, 2, 1.5, 0.5, true}};
  for (const Shape& s : shapes) {
    ContactQuery q = handQuery(s.radius, s.ring, s.corner, c, kDown, {}, {}, {});
    cornerTriangle(1, &q);
    ASSERT_NE(runKernel(s.kernel, &q), 0);
    double first = q.best;
    cornerTriangle(-1, &q);
    int16_t code = runKernel(s.kernel, &q);
    EXPECT_EQ(q.best, first);
    EXPECT_EQ(code != 0, s.takesSecond) << int(s.kernel);
    EXPECT_EQ(q.contact.x, s.takesSecond ? -1.0 : 1.0) << int(s.kernel);
  }
}

TEST(ContactKernels, NanPositionNeverReplacesBest) {
  ContactQuery q = handQuery(2, 2, 0, {NAN, 0, 5}, kDown, {-3, -3, 0}, {4, -3, 0}, {0, 4, 0});
  q.best = -7;
  for (Kernel k : {Kernel::Ball, Kernel::Flat, Kernel::Torus}) {
    EXPECT_EQ(runKernel(k, &q), 0);
    EXPECT_EQ(q.best, -7);
  }
}

// ---- torus edge slope -------------------------------------------------------------

namespace {

// Lift along a line at distance e from the axis of a torus, up to a constant: the
// line rises by k per unit of sigma and the surface (from the reference point
// lift) sinks below the tube-centre plane; -inf outside the torus.
double lineLift(double sigma, double r, double ring, double e, double k) {
  double lift;
  if (!oracle::pointLift(oracle::torusTool(ring, r), V3{0, 0, 0}, V3{0, 0, -1}, V3{sigma, e, 0}, &lift))
    return -HUGE_VAL;
  return k * sigma + lift;
}

}  // namespace

// The solve gives the point past the ring where the lift along the line is
// largest: the tangency of the line's slope with the surface's, or the rim when
// the line is steeper than the surface all the way out. Its lift is within 1e-6
// of the largest, found by dense sampling and a golden-section search.
TEST(ContactKernels, TorusEdgeSlopeSolveFindsTheLargestLiftAlongTheLine) {
  struct Case {
    double r, ring, e, k;
  } cases[] = {{1, 2, 0.5, 0.3},    {1, 2, 2.5, 1.0},    {2, 1, 0.2, 0.05},  {0.5, 4, 3.9, 4.0},
               {1, 0, 0.5, 0.7},    {3, 0.5, 3.2, 2.0},  {1, 2, 2.9, 0.2},   {1, 2, 0.5, 1e7},
               {1, 2, 1.0, 1000},   {0.04, 0.08, 0.05, 300}, {1, 2, 0.5, 1e-9}, {1, 2, 2.9999, 50},
               {5, 0.1, 0.0, 0.02}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << " " << c.ring << " " << c.e << " " << c.k);
    double sigma = -1;
    ASSERT_EQ(torusEdgeSlopeSolve(&sigma, c.r, c.ring, c.e, c.k), 0);
    double ringEnd = c.ring < c.e ? 0.0 : std::sqrt(c.ring * c.ring - c.e * c.e);
    double rim = std::sqrt((c.r + c.ring) * (c.r + c.ring) - c.e * c.e);
    EXPECT_GE(sigma, ringEnd);
    EXPECT_LE(sigma, rim);
    // Reference: the best of 20000 samples, refined by a golden-section search
    // around it (the lift is concave along the line).
    double best = -HUGE_VAL, at = ringEnd;
    for (int i = 0; i <= 20000; ++i) {
      double s = ringEnd + (rim - ringEnd) * i / 20000.0;
      double l = lineLift(s, c.r, c.ring, c.e, c.k);
      if (l > best) best = l, at = s;
    }
    double step = (rim - ringEnd) / 20000.0;
    double a = std::max(ringEnd, at - step), b = std::min(rim, at + step);
    for (int i = 0; i < 200; ++i) {
      double x1 = b - 0.618 * (b - a), x2 = a + 0.618 * (b - a);
      if (lineLift(x1, c.r, c.ring, c.e, c.k) < lineLift(x2, c.r, c.ring, c.e, c.k))
        a = x1;
      else
        b = x2;
    }
    best = std::max({best, lineLift(a, c.r, c.ring, c.e, c.k), lineLift(rim, c.r, c.ring, c.e, c.k)});
    double got = lineLift(sigma, c.r, c.ring, c.e, c.k);
    EXPECT_GE(got, best - 1e-6);
    EXPECT_LE(got, best + 1e-9);
  }
  // A falling line, and a line beyond the torus, have none.
  double sigma = 0;
  EXPECT_EQ(torusEdgeSlopeSolve(&sigma, 1, 2, 0.5, -0.5), -1);
  EXPECT_EQ(torusEdgeSlopeSolve(&sigma, 1, 2, 3.5, 1.0), -1);
  EXPECT_EQ(torusEdgeSlopeSolve(&sigma, 1, 2, 0.5, NAN), -1);
}

TEST(ContactKernels, TorusLowerHeight) {
  EXPECT_DOUBLE_EQ(torusLowerHeight(2.5, 1, 2, 0), -std::sqrt(0.75));
  EXPECT_DOUBLE_EQ(torusLowerHeight(0, 1, 2, 2), -1.0);
  EXPECT_EQ(torusLowerHeight(0, 1, 2, 0), 0.0);  // under the hole of the ring
}
