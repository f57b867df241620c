/*
 * Decides in two ways whether posed triangle meshes touch, so that one answer can be held against
 * the other. allPairs takes each mesh to world position and measures distances between triangles,
 * while collide descends two trees from buildTree and tests the leaf triangles by projection on
 * axes. Both routes share worldCorners and degenerateRule, so they agree on positions and on which
 * pairs never count. A Tree's frame and boxes change separately: setFrame replaces the frame only,
 * refit brings the boxes to it, and testBox reads the fitted flag to know which state it has.
 */
#include "support/colldet_reference.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace collref {

using oracle::cross;
using oracle::dot;

namespace {

double len(V3 a) { return std::sqrt(dot(a, a)); }

// ---- geometric distances --------------------------------------------------------

double pointSegDist(V3 p, V3 a, V3 b) {
  V3 ab = b - a;
  double l2 = dot(ab, ab);
  // A segment of zero length takes t = 0, so the result is the distance to a.
  double t = l2 > 0.0 ? dot(p - a, ab) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return len(p - (a + t * ab));
}

// Closest approach of segments p1q1 and p2q2 (clamped parameters, both orders of
// clamping as in the classic derivation; degenerate segments are points).
double segSegDist(V3 p1, V3 q1, V3 p2, V3 q2) {
  V3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
  // Segments of zero length leave here, which keeps the divisions by a and e below from dividing
  // by zero.
  if (a <= 0.0 && e <= 0.0) return len(r);
  if (a <= 0.0) return pointSegDist(p1, p2, q2);
  if (e <= 0.0) return pointSegDist(p2, p1, q1);
  double c = dot(d1, r), b = dot(d1, d2), denom = a * e - b * b;
  // denom is a * e times the squared sine of the angle between the segments, so the threshold is
  // relative and does not depend on their lengths. Parallel segments start from s = 0.
  double s = denom > 1e-30 * a * e ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
  double t = (b * s + f) / e;
  // When t leaves [0, 1] it is fixed at that end of the second segment, and s is solved again for
  // that end point; the old s belonged to the unclamped t.
  if (t < 0.0) {
    t = 0.0;
    s = std::clamp(-c / a, 0.0, 1.0);
  } else if (t > 1.0) {
    t = 1.0;
    s = std::clamp((b - c) / a, 0.0, 1.0);
  }
  double best = len((p1 + s * d1) - (p2 + t * d2));
  // Near-parallel segments: the end points settle what the solve may miss.
  best = std::min(
      {best, pointSegDist(p1, p2, q2), pointSegDist(q1, p2, q2), pointSegDist(p2, p1, q1), pointSegDist(q2, p1, q1)});
  return best;
}

// Distance of a point from a closed triangle; a triangle without area is its
// three edges.
double pointTriDist(V3 p, const V3 T[3]) {
  V3 n = cross(T[1] - T[0], T[2] - T[0]);
  double nl = len(n);
  double edges = std::min({pointSegDist(p, T[0], T[1]), pointSegDist(p, T[1], T[2]), pointSegDist(p, T[2], T[0])});
  double scale = std::max({len(T[1] - T[0]), len(T[2] - T[1]), len(T[0] - T[2])});
  // The area is judged against the longest edge squared, so the test works at any size. The
  // negated form also sends NaN and the all-zero triangle to the edge distances.
  if (!(nl > 1e-14 * scale * scale)) return edges;
  V3 u = (1.0 / nl) * n;
  double h = dot(p - T[0], u);
  V3 x = p - h * u;
  bool inside = true;
  for (int k = 0; k < 3; ++k) {
    V3 a = T[k], b = T[(k + 1) % 3];
    // The normal u comes from the same winding as the edges, so the foot point x is inside when it
    // lies on the left of all three, whichever way the triangle is wound.
    if (dot(cross(b - a, x - a), u) < 0.0) inside = false;
  }
  return inside ? std::fabs(h) : edges;
}

// Distance of a segment from a closed triangle.
double segTriDist(V3 s0, V3 s1, const V3 T[3]) {
  double best = std::min(pointTriDist(s0, T), pointTriDist(s1, T));
  for (int k = 0; k < 3; ++k) best = std::min(best, segSegDist(s0, s1, T[k], T[(k + 1) % 3]));
  V3 n = cross(T[1] - T[0], T[2] - T[0]);
  double d0 = dot(s0 - T[0], n), d1 = dot(s1 - T[0], n);
  // A segment that pierces the triangle's interior can have both its ends and the triangle's edges
  // far away, so the plane crossing is measured too. With d0 = 2 and d1 = -1 it lies at t = 2/3.
  // The d0 != d1 condition leaves out a segment lying in the plane, where t would be 0/0.
  if (((d0 <= 0.0 && d1 >= 0.0) || (d0 >= 0.0 && d1 <= 0.0)) && d0 != d1) {
    double t = d0 / (d0 - d1);
    best = std::min(best, pointTriDist(s0 + t * (s1 - s0), T));
  }
  return best;
}

bool sameCorner(V3 a, V3 b) {
  return std::fabs(a.x - b.x) < 1e-5 && std::fabs(a.y - b.y) < 1e-5 && std::fabs(a.z - b.z) < 1e-5;
}

// 0: no two corners coincide, 1: two do, 2: all three do.
int coinciding(const V3 T[3]) {
  // Closeness within a tolerance is not transitive: x values 0, 0.8e-5 and 1.6e-5 give two close
  // pairs but not the third, which counts as 1, not 2.
  int pairs = int(sameCorner(T[0], T[1])) + int(sameCorner(T[0], T[2])) + int(sameCorner(T[1], T[2]));
  return pairs == 3 ? 2 : pairs > 0 ? 1 : 0;
}

// A single triangle with two coinciding corners is still tested against a proper one; the pair is
// dropped when both are like that, or when either has shrunk to a point.
bool degenerateRule(const V3 P[3], const V3 Q[3]) {
  int cp = coinciding(P), cq = coinciding(Q);
  return cp == 2 || cq == 2 || (cp == 1 && cq == 1);
}

// ---- the recursive model --------------------------------------------------------

V3 apply(V3 p, const double m[4][4]) {
  return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
          p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
          p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

// count must be at least 1, since the first point is what initialises lo and hi.
void boxOfPoints(const V3* pts, int count, float box[6]) {
  double lo[3], hi[3];
  for (int k = 0; k < count; ++k) {
    double v[3] = {pts[k].x, pts[k].y, pts[k].z};
    for (int a = 0; a < 3; ++a) {
      if (k == 0 || v[a] < lo[a]) lo[a] = v[a];
      if (k == 0 || v[a] > hi[a]) hi[a] = v[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    box[a] = static_cast<float>(lo[a]);
    box[a + 3] = static_cast<float>(hi[a]);
  }
}

// Children are fitted before their parent, which then takes the union of their boxes. Leaf boxes
// are taken under pose.m without the offset, so moving the offset never calls for a new fit.
void fit(Tree* t, int n) {
  Node& node = t->nodes[n];
  if (node.left >= 0 && node.right >= 0) {
    fit(t, node.left);
    fit(t, node.right);
    const float* l = t->nodes[node.left].box;
    const float* r = t->nodes[node.right].box;
    for (int a = 0; a < 3; ++a) {
      node.box[a] = std::min(l[a], r[a]);
      node.box[a + 3] = std::max(l[a + 3], r[a + 3]);
    }
  } else if (node.left >= 0 || node.right >= 0) {
    int c = node.left >= 0 ? node.left : node.right;
    fit(t, c);
    std::copy(t->nodes[c].box, t->nodes[c].box + 6, node.box);
  } else {
    const TriF& tri = t->tris[node.tri];
    V3 c[3];
    for (int k = 0; k < 3; ++k) c[k] = apply(V3{tri.v[3 * k], tri.v[3 * k + 1], tri.v[3 * k + 2]}, t->pose.m);
    boxOfPoints(c, 3, node.box);
  }
}

// The box of node n as the pair test sees it, offset included.
void testBox(const Tree& t, int n, float out[6]) {
  const float* s = t.nodes[n].box;
  const double(*m)[4] = t.pose.m;
  // Fitted boxes already contain the frame; applying m again would count it twice. Otherwise the
  // box is carried through m, unless the diagonal is all ones, which for a rotation means the
  // identity.
  if (t.fitted || (m[0][0] == 1.0 && m[1][1] == 1.0 && m[2][2] == 1.0)) {
    std::copy(s, s + 6, out);
  } else {
    V3 c[8];
    // The bits of k choose the low or high side on x, y and z: k = 5 takes high x, low y, high z.
    for (int k = 0; k < 8; ++k) c[k] = apply(V3{s[(k & 1) ? 3 : 0], s[(k & 2) ? 4 : 1], s[(k & 4) ? 5 : 2]}, m);
    boxOfPoints(c, 8, out);
  }
  for (int a = 0; a < 6; ++a) out[a] = out[a] + t.pose.off[a % 3];
}

// The comparisons are strict, so boxes that only touch still let the descent go on.
bool boxesApart(const Tree& a, int p, const Tree& b, int q) {
  float A[6], B[6];
  testBox(a, p, A);
  testBox(b, q, B);
  for (int k = 0; k < 3; ++k)
    if (A[k + 3] < B[k] || B[k + 3] < A[k]) return true;
  return false;
}

// Walks two trees together, depth first. The order of the recursive calls fixes the order of the
// pairs, and so which one is found first. collide fills the members by position, so their order
// matters.
struct Descent {
  const Tree& a;
  const Tree& b;
  bool collectAll;
  bool stop = false;
  Result result;

  void run(int p, int q) {
    // A negative index is either the absent right child of an unpaired node or the root of an
    // empty tree.
    if (stop || p < 0 || q < 0 || boxesApart(a, p, b, q)) return;
    const Node& np = a.nodes[p];
    const Node& nq = b.nodes[q];
    bool pLeaf = np.left < 0 && np.right < 0, qLeaf = nq.left < 0 && nq.right < 0;
    if (!pLeaf && !qLeaf) {
      run(np.left, nq.left);
      run(np.left, nq.right);
      run(np.right, nq.left);
      run(np.right, nq.right);
    } else if (pLeaf && !qLeaf) {
      run(p, nq.left);
      run(p, nq.right);
    } else if (!pLeaf && qLeaf) {
      run(np.left, q);
      run(np.right, q);
    } else {
      V3 P[3], Q[3];
      worldCorners(a.tris[np.tri], a.pose, P);
      worldCorners(b.tris[nq.tri], b.pose, Q);
      if (satTriTri(P, Q)) {
        result.pairs.push_back({np.tri, nq.tri});
        // Calls still pending up the recursion then return at their first line, leaving exactly
        // one pair.
        if (!collectAll) stop = true;
      }
    }
  }
};

bool projectionsApart(V3 axis, const V3 P[3], const V3 Q[3]) {
  double pLo = 0, pHi = 0, qLo = 0, qHi = 0;
  for (int k = 0; k < 3; ++k) {
    double p = dot(P[k], axis), q = dot(Q[k], axis);
    if (k == 0 || p < pLo) pLo = p;
    if (k == 0 || p > pHi) pHi = p;
    if (k == 0 || q < qLo) qLo = q;
    if (k == 0 || q > qHi) qHi = q;
  }
  // Intervals that share an end point are not apart, so touching counts as contact. A zero axis,
  // as the cross product of parallel edges gives, projects everything to 0 and can never separate.
  return pLo > qHi || pHi < qLo;
}

}  // namespace

Pose identityPose() {
  Pose p{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p.m[r][c] = r == c ? 1.0 : 0.0;
  return p;
}

Pose rotationPose(V3 axis, double angle, float ox, float oy, float oz) {
  Pose p = identityPose();
  V3 u = oracle::unit(axis);
  double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  // Column-vector rotation R; the row-vector frame is its transpose.
  double R[3][3] = {{t * u.x * u.x + c, t * u.x * u.y - s * u.z, t * u.x * u.z + s * u.y},
                    {t * u.x * u.y + s * u.z, t * u.y * u.y + c, t * u.y * u.z - s * u.x},
                    {t * u.x * u.z - s * u.y, t * u.y * u.z + s * u.x, t * u.z * u.z + c}};
  // A quarter turn about +z gives row 0 = (0, 1, 0), so local x lands on +y.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) p.m[r][k] = R[k][r];
  p.off[0] = ox, p.off[1] = oy, p.off[2] = oz;
  return p;
}

void worldCorners(const TriF& t, const Pose& pose, V3 out[3]) {
  for (int k = 0; k < 3; ++k) {
    V3 w = apply(V3{t.v[3 * k], t.v[3 * k + 1], t.v[3 * k + 2]}, pose.m);
    out[k] = {w.x + double(pose.off[0]), w.y + double(pose.off[1]), w.z + double(pose.off[2])};
  }
}

// Two triangles that meet do so on an edge of at least one of them, and for separate ones some
// closest pair also has a point on an edge. Six edge-to-triangle distances are therefore enough.
double triDistance(const V3 P[3], const V3 Q[3]) {
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    best = std::min(best, segTriDist(P[k], P[(k + 1) % 3], Q));
    best = std::min(best, segTriDist(Q[k], Q[(k + 1) % 3], P));
  }
  return best;
}

int triTouch(const V3 P[3], const V3 Q[3], double eps) {
  if (degenerateRule(P, Q)) return 0;
  return triDistance(P, Q) <= eps ? 1 : 0;
}

std::vector<std::pair<int, int>> allPairs(const std::vector<TriF>& a, const Pose& pa, const std::vector<TriF>& b,
                                          const Pose& pb) {
  struct World {
    V3 c[3];
    double lo[3], hi[3];
  };
  auto world = [](const std::vector<TriF>& m, const Pose& pose) {
    std::vector<World> out(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
      World& w = out[i];
      worldCorners(m[i], pose, w.c);
      const V3* c = w.c;
      const double byAxis[3][3] = {{c[0].x, c[1].x, c[2].x}, {c[0].y, c[1].y, c[2].y}, {c[0].z, c[1].z, c[2].z}};
      for (int k = 0; k < 3; ++k) {
        w.lo[k] = std::min({byAxis[k][0], byAxis[k][1], byAxis[k][2]});
        w.hi[k] = std::max({byAxis[k][0], byAxis[k][1], byAxis[k][2]});
      }
    }
    return out;
  };
  std::vector<World> wa = world(a, pa), wb = world(b, pb);
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < wa.size(); ++i)
    for (size_t j = 0; j < wb.size(); ++j) {
      bool apart = false;  // a generous box prefilter: 1e-6 is far above the contact tolerance
      for (int k = 0; k < 3; ++k)
        if (wa[i].hi[k] + 1e-6 < wb[j].lo[k] || wb[j].hi[k] + 1e-6 < wa[i].lo[k]) apart = true;
      if (!apart && triTouch(wa[i].c, wb[j].c)) out.push_back({int(i), int(j)});
    }
  return out;
}

// Leaf i holds triangle i, and each pass pairs the nodes [lo, hi) of the level below. Five
// triangles give leaves 0..4, parents 5..7, then 8 and 9, and root 10; nodes 7 and 9 have no right
// child. One triangle is its own root, and an empty mesh gets root -1.
Tree buildTree(const std::vector<TriF>& tris) {
  Tree t;
  t.tris = tris;
  t.pose = identityPose();
  int n = int(tris.size());
  for (int i = 0; i < n; ++i) {
    Node leaf;
    leaf.tri = i;
    t.nodes.push_back(leaf);
  }
  int lo = 0, hi = n;
  while (hi - lo > 1) {
    for (int k = lo; k < hi; k += 2) {
      Node parent;
      parent.left = k;
      parent.right = k + 1 < hi ? k + 1 : -1;
      t.nodes.push_back(parent);
    }
    lo = hi;
    hi = int(t.nodes.size());
  }
  t.root = n > 0 ? lo : -1;
  if (t.root >= 0) fit(&t, t.root);
  return t;
}

void setFrame(Tree* t, const double m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t->pose.m[r][c] = m[r][c];
  // The boxes stay as they were, so from here testBox has to turn them itself until refit runs.
  t->fitted = false;
}

void refit(Tree* t) {
  t->fitted = true;
  if (t->root >= 0) fit(t, t->root);
}

void setOffset(Tree* t, float x, float y, float z) { t->pose.off[0] = x, t->pose.off[1] = y, t->pose.off[2] = z; }

Result collide(const Tree& a, const Tree& b, bool collectAll) {
  Descent d{a, b, collectAll, false, Result{}};
  d.run(a.root, b.root);
  d.result.hit = d.result.pairs.empty() ? 0 : 1;
  return d.result;
}

int satTriTri(const V3 P[3], const V3 Q[3]) {
  if (degenerateRule(P, Q)) return 0;
  V3 p[3], q[3];
  for (int k = 0; k < 3; ++k) {
    // Both triangles are shifted by the same vector, which changes no separation but keeps the
    // projections small, so meshes far from the origin lose fewer digits.
    p[k] = P[k] - P[0];
    q[k] = Q[k] - P[0];
  }
  V3 e[3] = {p[1] - p[0], p[2] - p[1], p[0] - p[2]};
  V3 d[3] = {q[1] - q[0], q[2] - q[1], q[0] - q[2]};
  V3 n = cross(e[0], e[1]), m = cross(d[0], d[1]);
  std::vector<V3> axes{n, m};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) axes.push_back(cross(e[i], d[j]));
  // In-plane edge normals settle coplanar triangles: there the nine edge cross products all point
  // along the common normal and separate nothing.
  for (int i = 0; i < 3; ++i) axes.push_back(cross(e[i], n));
  for (int j = 0; j < 3; ++j) axes.push_back(cross(d[j], m));
  for (const V3& axis : axes)
    if (projectionsApart(axis, p, q)) return 0;
  return 1;
}

}  // namespace collref
