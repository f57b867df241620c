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

// Where the reference's maximum lies on the triangle.
enum class Where { Face, Edge, Corner };

Where whereOf(const oracle::TriangleLift& ref) {
  const double eps = 1e-6;
  int onSides = (ref.u < eps) + (ref.v < eps) + (ref.u + ref.v > 1 - eps);
  if (onSides >= 2) return Where::Corner;
  if (onSides == 1) return Where::Edge;
  return Where::Face;
}

// Cosine between the face normal and d.
double faceCos(V3 d, V3 p0, V3 p1, V3 p2) {
  V3 n = oracle::cross(p1 - p0, p2 - p0);
  double len = oracle::norm(n);
  return len == 0 ? 0 : std::fabs(oracle::dot(n, d)) / len;
}

struct Tally {
  int face = 0, edge = 0, corner = 0, none = 0;
};

// One random case: a tool, an axis, a reference point and a triangle near the
// axis whose corners lie within about 1.5 reaches of it.
struct RandomCase {
  ToolCase tool;
  V3 c, d, p0, p1, p2;
};

RandomCase randomCase(Rng& rng, Kernel k) {
  RandomCase rc;
  double R = rng.uniform(0.5, 6.0);
  double r = k == Kernel::Torus ? rng.uniform(0.1, 0.95) * R : (k == Kernel::Ball ? R : 0.0);
  rc.tool = ToolCase{k, R, r};
  // Vertical axes in a quarter of the cases, any other direction elsewhere.
  rc.d = rng.uniform(0, 1) < 0.25 ? V3{0, 0, -1} : oracle::randomUnitVector(rng);
  rc.c = V3{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
  // A frame around the axis for placing corners.
  V3 helper = std::fabs(rc.d.z) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
  V3 ex = oracle::unit(oracle::cross(rc.d, helper));
  V3 ey = oracle::cross(rc.d, ex);
  double reach = k == Kernel::Torus ? R : R;
  double size = rng.uniform(0.2, 3.0);
  auto corner = [&]() {
    double a = rng.uniform(0, 2 * M_PI), rho = size * reach * std::sqrt(rng.uniform(0, 1));
    double depth = rng.uniform(-reach, reach);
    return rc.c + (rho * std::cos(a)) * ex + (rho * std::sin(a)) * ey + depth * rc.d;
  };
  rc.p0 = corner();
  rc.p1 = corner();
  rc.p2 = corner();
  return rc;
}

// Checks one case against the reference with tolerance `tol`; returns where the
// reference's maximum lies (or -1 when nothing is in reach).
int checkCase(const RandomCase& rc, double tol, const std::string& label) {
  oracle::TriangleLift ref =
      oracle::triangleLift(oracleTool(rc.tool), rc.c, rc.d, rc.p0, rc.p1, rc.p2);
  ContactQuery q = makeQuery(rc.tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2, -1e5);
  int16_t code = runKernel(rc.tool.kernel, &q);
  if (!ref.found) {
    EXPECT_EQ(code, 0) << label;
    return -1;
  }
  EXPECT_NE(code, 0) << label << " reference lift " << ref.lift;
  if (code == 0) return -1;
  EXPECT_NEAR(q.best, ref.lift, tol) << label;
  EXPECT_GE(ref.lift + 1e-9, ref.sampled) << label;
  // A contact on the tool's rim, tube, face or an edge end is a point of the
  // triangle whose own lift is the result.
  if (rc.tool.kernel == Kernel::Ball || q.contactKind == 1) {
    double at;
    V3 x = toV3(q.contact);
    bool inReach = oracle::pointLift(oracleTool(rc.tool), rc.c, rc.d, x, &at, 1e-9);
    EXPECT_TRUE(inReach) << label;
    if (inReach) {
      EXPECT_NEAR(at, q.best, 1e-7) << label;
    }
    V3 onTri;
    EXPECT_LT(oracle::triangleNearest(rc.p0, rc.p1, rc.p2, x, &onTri), 1e-7) << label;
  }
  return int(whereOf(ref));
}

// Rate of change of the point lift per unit of horizontal (perpendicular to d)
// movement along the triangle edge through x; 0 when x lies on no edge or the
// neighbourhood is out of reach.
double edgeSlope(const oracle::Tool& tool, const RandomCase& rc, V3 x) {
  V3 corners[3] = {rc.p0, rc.p1, rc.p2};
  for (int k = 0; k < 3; ++k) {
    V3 a = corners[k], b = corners[(k + 1) % 3];
    V3 u = oracle::unit(b - a);
    double t = oracle::dot(x - a, u);
    V3 foot = a + t * u;
    if (oracle::norm(foot - x) > 1e-9) continue;
    double across = oracle::norm(u - oracle::dot(u, rc.d) * rc.d);
    const double h = 1e-5;
    double l1, l2;
    if (!oracle::pointLift(tool, rc.c, rc.d, x + h * u, &l1) ||
        !oracle::pointLift(tool, rc.c, rc.d, x - h * u, &l2))
      return 0;
    return (l1 - l2) / (2 * h * across);
  }
  return 0;
}

}  // namespace

// Ball and flat end are exact closed forms: the kernel's lift is the largest
// point lift over the triangle, whether it lies on the face, an edge or a corner.
TEST(ContactKernels, BallAndFlatMatchReferenceOnRandomTriangles) {
  for (Kernel k : {Kernel::Ball, Kernel::Flat}) {
    Rng rng(k == Kernel::Ball ? 11 : 12);
    Tally tally;
    for (int i = 0; i < 1500; ++i) {
      RandomCase rc = randomCase(rng, k);
      double c = faceCos(rc.d, rc.p0, rc.p1, rc.p2);
      if (c < 1e-6 || c > 1 - 1e-6) continue;  // near-flat bands are tested apart
      std::string label = std::string(k == Kernel::Ball ? "ball" : "flat") + " case " +
                          std::to_string(i);
      switch (checkCase(rc, 1e-7, label)) {
        case int(Where::Face): ++tally.face; break;
        case int(Where::Edge): ++tally.edge; break;
        case int(Where::Corner): ++tally.corner; break;
        default: ++tally.none; break;
      }
    }
    // The table reaches every branch: contacts on faces (the flat end touches a
    // face with its rim, so its face contacts lie on the triangle's inside),
    // edges, corners, and triangles out of reach.
    EXPECT_GT(tally.face, 50);
    EXPECT_GT(tally.edge, 100);
    EXPECT_GT(tally.corner, 100);
    EXPECT_GT(tally.none, 10);
  }
}

// The torus is exact on faces, corners and edges perpendicular to d; on inclined
// edges its contact comes from a bisection that stops at a slope residual or an
// interval of 0.001, so the lift there may fall short by a small amount (never
// exceed the true lift).
namespace {

// A torus case: exact like the others except where the maximum lies inside an
// inclined edge, found by the bisection. The search stops once the slope residual
// is below 0.001 or the root is bracketed within 0.001, so the lift there never
// exceeds the true one and falls short by at most the residual at the contact
// times its distance from the true contact. Returns checkCase's answer.
int checkTorusCase(const RandomCase& rc, const std::string& label, double* worstShortfall) {
  oracle::TriangleLift ref =
      oracle::triangleLift(oracleTool(rc.tool), rc.c, rc.d, rc.p0, rc.p1, rc.p2);
  if (!ref.found || whereOf(ref) != Where::Edge) return checkCase(rc, 1e-7, label);
  ContactQuery q = makeQuery(rc.tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2, -1e5);
  EXPECT_NE(triLiftTorus(&q), 0) << label;
  EXPECT_LE(q.best, ref.lift + 1e-9) << label;
  double shortfall = ref.lift - q.best;
  *worstShortfall = std::max(*worstShortfall, shortfall);
  V3 x = toV3(q.contact);
  double bound = 0.001 * oracle::norm(x - ref.at) +
                 0.0011 * std::fabs(edgeSlope(oracleTool(rc.tool), rc, x));
  EXPECT_LE(shortfall, bound + 1e-9) << label;
  return int(Where::Edge);
}

}  // namespace

TEST(ContactKernels, TorusMatchesReferenceOnRandomTriangles) {
  Rng rng(13);
  Tally tally;
  double worstEdgeShortfall = 0;
  for (int i = 0; i < 1500; ++i) {
    RandomCase rc = randomCase(rng, Kernel::Torus);
    double c = faceCos(rc.d, rc.p0, rc.p1, rc.p2);
    if (c < 1e-6 || c > 1 - 1e-6) continue;
    switch (checkTorusCase(rc, "torus case " + std::to_string(i), &worstEdgeShortfall)) {
      case int(Where::Face): ++tally.face; break;
      case int(Where::Edge): ++tally.edge; break;
      case int(Where::Corner): ++tally.corner; break;
      default: ++tally.none; break;
    }
  }
  EXPECT_GT(tally.face, 50);
  EXPECT_GT(tally.edge, 100);
  EXPECT_GT(tally.corner, 100);
  EXPECT_GT(tally.none, 10);
  RecordProperty("worstTorusEdgeShortfall", std::to_string(worstEdgeShortfall));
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
    oracle::TriangleLift ref =
        oracle::triangleLift(oracleTool(rc.tool), rc.c, rc.d, rc.p0, rc.p1, rc.p2);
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
// shape (the torus up to its edge bisection).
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
      double worst = 0;
      int w = k == Kernel::Torus ? checkTorusCase(rc, label, &worst) : checkCase(rc, 1e-7, label);
      if (w < 0) continue;
      flatFace ? ++perpendicular : ++parallel;
    }
    EXPECT_GT(perpendicular, 100);
    EXPECT_GT(parallel, 100);
  }
}

// Inside the near-flat bands the kernels use the simpler class: a face within
// 1e-7 of parallel to d gets no face test (every candidate is still a real point
// lift, so the result never exceeds the true lift), a face within 1e-7 of
// perpendicular is treated as perpendicular, off by at most its slope times its
// reach.
TEST(ContactKernels, NearFlatBandsStayWithinTheirBounds) {
  for (Kernel k : {Kernel::Ball, Kernel::Flat, Kernel::Torus}) {
    Rng rng(41 + int(k));
    for (int i = 0; i < 300; ++i) {
      RandomCase rc = randomCase(rng, k);
      rc.d = V3{0, 0, -1};
      double slope = rng.uniform(1e-5, 4e-4);  // tan of the tilt: cos within the band
      bool nearPerpendicular = i % 2 == 0;
      V3 corners[3] = {rc.p0, rc.p1, rc.p2};
      double far = 0;
      for (V3& p : corners) {
        if (nearPerpendicular) {
          p.z = 1.0 + slope * p.x;
        } else {
          p.x = 0.7 + slope * p.z;  // nearly vertical plane x = 0.7
        }
        far = std::max(far, std::hypot(p.x - rc.c.x, p.y - rc.c.y));
      }
      rc.p0 = corners[0];
      rc.p1 = corners[1];
      rc.p2 = corners[2];
      oracle::TriangleLift ref =
          oracle::triangleLift(oracleTool(rc.tool), rc.c, rc.d, rc.p0, rc.p1, rc.p2);
      ContactQuery q = makeQuery(rc.tool, rc.c, rc.d, rc.p0, rc.p1, rc.p2, -1e5);
      int16_t code = runKernel(k, &q);
      if (!ref.found || code == 0) continue;
      if (nearPerpendicular) {
        EXPECT_NEAR(q.best, ref.lift, slope * (far + rc.tool.radius) + 1e-9) << i;
      } else {
        EXPECT_LE(q.best, ref.lift + 1e-9) << i;
      }
    }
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

TEST(ContactKernels, TorusVertexInsideRingAndJustOutOfReach) {
  // Torus R = 3, r = 1 (Rc = 2); a corner under the flat part, the other corners
  // far below.
  ContactQuery q = handQuery(3, 2, 1, {0, 0, 5}, kDown, {1.5, 0, 0}, {9, -1, -30}, {9, 1, -30});
  EXPECT_EQ(triLiftTorus(&q), kContactEdge);
  EXPECT_DOUBLE_EQ(q.best, -4.0);  // (C - V) . d + r = -5 + 1
  EXPECT_EQ(q.contactKind, 2);
  expectVec(q.contact, {1.5, 0, 0});
  // A lone corner just outside Rc + r - 1e-7: no candidate (edges point away).
  double rho = 3.0 - 0.5e-7;
  ContactQuery far =
      handQuery(3, 2, 1, {0, 0, 5}, kDown, {rho, 0, 0}, {rho + 9, -1, -30}, {rho + 9, 1, -30});
  EXPECT_EQ(triLiftTorus(&far), kContactNone);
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

// Slope of the torus's lower surface along a line at distance e from the axis,
// from the reference point lift (numerical derivative).
double torusSurfaceSlope(double sigma, double r, double ring, double e) {
  oracle::Tool t = oracle::torusTool(ring, r);
  auto height = [&](double s) {
    double lift;
    oracle::pointLift(t, V3{0, 0, 0}, V3{0, 0, -1}, V3{s, e, 0}, &lift);
    return -lift;  // height of the surface below the tube-centre plane
  };
  const double h = 1e-7;
  return (height(sigma + h) - height(sigma - h)) / (2 * h);
}

}  // namespace

TEST(ContactKernels, TorusEdgeSlopeSolveFindsTheTangencyOrNone) {
  struct Case {
    double r, ring, e, k;
  } cases[] = {{1, 2, 0.5, 0.3},  {1, 2, 2.5, 1.0},   {2, 1, 0.2, 0.05}, {0.5, 4, 3.9, 4.0},
               {1, 0, 0.5, 0.7},  {3, 0.5, 3.2, 2.0}, {1, 2, 2.9, 0.2}};
  for (const Case& c : cases) {
    double sigma = -1;
    ASSERT_EQ(torusEdgeSlopeSolve(&sigma, c.r, c.ring, c.e, c.k), 0) << c.k;
    // Reference root of slope(sigma) = k by bisection on the reference surface.
    double lo = (c.ring < c.e ? 0.0 : std::sqrt(c.ring * c.ring - c.e * c.e)) + 1e-6;
    double hi = std::sqrt((c.r + c.ring) * (c.r + c.ring) - c.e * c.e) - 1e-6;
    for (int i = 0; i < 100; ++i) {
      double mid = 0.5 * (lo + hi);
      (torusSurfaceSlope(mid, c.r, c.ring, c.e) < c.k ? lo : hi) = mid;
    }
    double residual = torusSurfaceSlope(sigma, c.r, c.ring, c.e) - c.k;
    EXPECT_TRUE(std::fabs(residual) < 0.001 + 1e-6 || std::fabs(sigma - lo) <= 0.001 + 1e-9)
        << c.r << " " << c.ring << " " << c.e << " " << c.k << ": " << sigma << " vs " << lo;
  }
  // A falling or an impossibly steep line has no tangency; so has a line beyond
  // the torus.
  double sigma = 0;
  EXPECT_EQ(torusEdgeSlopeSolve(&sigma, 1, 2, 0.5, -0.5), -1);
  EXPECT_EQ(torusEdgeSlopeSolve(&sigma, 1, 2, 0.5, 1e7), -1);
  EXPECT_EQ(torusEdgeSlopeSolve(&sigma, 1, 2, 3.5, 1.0), -1);
}

TEST(ContactKernels, TorusLowerHeight) {
  EXPECT_DOUBLE_EQ(torusLowerHeight(2.5, 1, 2, 0), -std::sqrt(0.75));
  EXPECT_DOUBLE_EQ(torusLowerHeight(0, 1, 2, 2), -1.0);
  EXPECT_EQ(torusLowerHeight(0, 1, 2, 0), 0.0);  // under the hole of the ring
}
