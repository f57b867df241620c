// Independent reference for the tool-contact kernels: the closed-form lift of one
// point for each tool shape, and the largest lift over a triangle found by dense
// sampling refined with a nested golden-section search. The point lift is a
// concave function on a convex domain (the triangle inside the tool's reach), so
// the nested search converges to the true maximum. Shares no code with src/.
#pragma once

namespace oracle {

struct V3 {
  double x, y, z;
};

inline V3 v3(double x, double y, double z) { return V3{x, y, z}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(V3 a);
V3 unit(V3 a);

enum class Shape { Ball, Flat, Torus, Cone };

// One tool, as the reference sees it: the lower surface of the tool lies at depth
// f(rho) along d below the reference point, for rho up to the reach.
//  Ball: radius R, f = sqrt(R^2 - rho^2), reach R.
//  Flat: radius R, f = 0, reach R.
//  Torus: ring radius Rc and tube radius r: f = r inside Rc, else
//         sqrt(r^2 - (rho - Rc)^2), reach Rc + r.
//  Cone: band from radius r1 at height h1 to r2 at h2 above the reference point;
//        f = -(h1 + max(rho - r1, 0) (h2 - h1) / (r2 - r1)), reach r2; when
//        r1 >= r2 it is a flat disc of radius r1 at height h1.
struct Tool {
  Shape shape;
  double radius;  // Ball, Flat
  double ring;    // Torus Rc
  double tube;    // Torus r
  double r1, r2, h1, h2;  // Cone
};

Tool ballTool(double radius);
Tool flatTool(double radius);
Tool torusTool(double ring, double tube);
Tool coneTool(double r1, double r2, double h1, double h2);

double toolReach(const Tool& tool);

// Lift of point X for the tool at reference point C moving along unit d: the
// distance the tool has to move back against d to just touch X. False when X is
// out of the tool's reach grown by `slack`.
bool pointLift(const Tool& tool, V3 c, V3 d, V3 x, double* lift, double slack = 0.0);

struct TriangleLift {
  bool found = false;  // some point of the triangle lies within reach
  double lift = 0;     // largest lift over the triangle
  V3 at{0, 0, 0};      // a point where it is reached
  double u = 0, v = 0; // its parameters: at = p0 + u (p1 - p0) + v (p2 - p0)
  double sampled = 0;  // largest lift over the dense samples alone
};

// Largest point lift over the triangle (p0, p1, p2).
TriangleLift triangleLift(const Tool& tool, V3 c, V3 d, V3 p0, V3 p1, V3 p2);

// ---- exact reference -------------------------------------------------------------
//
// The point lift of every tool is, piece by piece of its lower surface, a concave
// function of the point on a plane (a concave profile of the distance from the
// axis minus a linear depth). Over a triangle its largest value therefore lies at
// one of: the piece's optimum on the triangle's plane (on the ray from the axis in
// the direction where the plane rises toward the tool, found by a golden-section
// search), the rim points of the piece on that ray, or the largest value along an
// edge inside the piece's band of distances (a golden-section search on each
// interval of the edge, both ends included, so corners count too). The pieces:
//  Ball, Flat, Torus: one piece from the axis out to the reach.
//  Cone: the band from r1 to r2 (when r1 < r2), the bottom disc of radius r1 at
//        height h1 and the top disc of radius r2 at height h2, each when switched on.

struct ExactOptions {
  // Edges and corners are searched only within the reach minus this margin (a
  // contact closer to the rim than the margin may be missed); faces are not.
  double edgeReachMargin = 0.0;
  bool coneBottom = true;  // the cone's bottom disc
  bool coneTop = true;     // the cone's top disc
};

enum class ExactWhere { None, Face, Edge, Corner };

struct ExactLift {
  bool found = false;  // some piece lies over some point of the triangle
  double lift = 0;
  V3 at{0, 0, 0};
  ExactWhere where = ExactWhere::None;
};

ExactLift exactTriangleLift(const Tool& tool, V3 c, V3 d, V3 p0, V3 p1, V3 p2,
                            const ExactOptions& options = ExactOptions{});

// Nearest point of the triangle to p (nested search on the squared distance);
// returns the distance.
double triangleNearest(V3 p0, V3 p1, V3 p2, V3 p, V3* nearest);
// The same by the Voronoi regions of the corners and edges (fast, for large
// brute-force scans).
double triangleNearestByRegions(V3 a, V3 b, V3 c, V3 p, V3* nearest);

// Random unit vector, uniform over directions (rejection in the unit ball).
template <class Rng>
V3 randomUnitVector(Rng& rng) {
  for (;;) {
    V3 v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    double n = norm(v);
    if (n > 0.1 && n <= 1.0) return (1.0 / n) * v;
  }
}

}  // namespace oracle
