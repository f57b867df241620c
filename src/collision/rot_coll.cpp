#include "collision/rot_coll.h"

#include "framework/mem.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

constexpr double kVerticalTol = 1e-5;
constexpr double kMergeTol = 1e-10;
constexpr double kGapClose = 0.02;
constexpr double kGapWiden = 0.001;
// Distance tolerance of the sweep per unit of the triangle's distance from the
// rotation axis: what lies within it counts as touching, so a blocked step is
// at most this angle long beyond a true contact.
constexpr double kSweepAngle = 5e-4;
constexpr int kLeafSize = 4;
constexpr int kSubdivisionBudget = int(kRotCollProbePieces);
constexpr int kProbeStack = 256;
constexpr int32_t kSegmentSetMax = 64;
constexpr int kSweepStepCap = 200000;
constexpr int64_t kTriangleBudget = kRotCollTrianglePieces;

struct RotCollState {
  const RotCollProfile* profiles[3] = {nullptr, nullptr, nullptr};
  int32_t tree = 1;
};

RotCollState rotState;

thread_local RotCollWork rotWork{0, 0, 0, 0};
// Where the running triangle's sweep of several gaps began (-1: none).
thread_local int64_t sweepFirst = -1;

bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- distance of a point from a profile in its meridian plane ---------------------------

double segDist2(double pz, double pr, double az, double ar, double bz, double br) {
  const double dz = bz - az, dr = br - ar;
  const double len2 = dz * dz + dr * dr;
  double s = len2 > 0 ? ((pz - az) * dz + (pr - ar) * dr) / len2 : 0.0;
  s = std::min(1.0, std::max(0.0, s));
  const double qz = az + s * dz - pz, qr = ar + s * dr - pr;
  return std::sqrt(qz * qz + qr * qr);
}

// The same with the unit direction (uz, ur) from the nearest point to the
// point (0, 0 when they coincide).
double segNearest(double pz, double pr, double az, double ar, double bz, double br, double* uz, double* ur) {
  const double dz = bz - az, dr = br - ar;
  const double len2 = dz * dz + dr * dr;
  double s = len2 > 0 ? ((pz - az) * dz + (pr - ar) * dr) / len2 : 0.0;
  s = std::min(1.0, std::max(0.0, s));
  const double qz = pz - (az + s * dz), qr = pr - (ar + s * dr);
  const double f = std::sqrt(qz * qz + qr * qr);
  *uz = f > 0 ? qz / f : 0.0;
  *ur = f > 0 ? qr / f : 0.0;
  return f;
}

// Signed distance of (z, r) from the profile's solid: negative inside (the
// depth below the boundary of one segment's solid, a lower bound of the depth
// in the whole profile), positive outside.
// The segments a triangle can reach at some turn (all when null).
struct SegmentSet {
  const int32_t* list;
  int32_t count;
};

double profileSignedDistance(const RotCollProfile* pr, const SegmentSet& set, double z, double r) {
  double outside = INFINITY, depth = -1.0;
  const int32_t n = set.list ? set.count : pr->segmentCount;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = set.list ? set.list[j] : j;
    const double z0 = pr->z0[i], z1 = pr->z1[i], r0 = pr->radius0[i], r1 = pr->radius1[i];
    if (z1 - z0 > 0) {
      const double rim = r0 + (r1 - r0) * (z - z0) / (z1 - z0);
      if (z >= z0 && z <= z1 && r <= rim) {
        const double d = std::min({z - z0, z1 - z, segDist2(z, r, z0, r0, z1, r1)});
        depth = std::max(depth, d);
        continue;
      }
      outside = std::min({outside, segDist2(z, r, z0, 0, z0, r0), segDist2(z, r, z1, 0, z1, r1),
                          segDist2(z, r, z0, r0, z1, r1)});
    } else {
      outside = std::min(outside, segDist2(z, r, z0, 0, z0, std::max(r0, r1)));
    }
  }
  if (depth >= 0) return -depth;
  return outside;
}

// ---- the sweep of one triangle ----------------------------------------------------------

// Triangle corners in (e, a, w) coordinates relative to p.
struct TriCoords {
  double t[3], A[3], W[3];
};

struct SubTri {
  double c[3][3];  // corners as (t, z, c) in the turned frame
  double m[3];     // centre
  double radius;   // largest distance of a corner from the centre
  double d;        // signed distance of the centre from the profile
  double bound;    // a lower bound of the piece's distance from it
};

struct Probe {
  bool nearby;   // a point lies within the tolerance
  double angle;  // nearby: how long the turn stays blocked; else how far it is proven clear
};

// Distance of a point (t, z, c) of the turned frame from the rotation axis:
// its speed per radian of turn.
double axisDistance(const double* q) { return std::sqrt(q[1] * q[1] + q[2] * q[2]); }

// The piece's centre, radius and signed distance from the profile, and a
// lower bound of the distance of the whole piece. Each segment's solid is
// convex, so its distance is a convex function in space: at least its value
// at the centre plus its gradient (the unit direction from the nearest point)
// times the offset, whose least value over the piece is at a corner. (The
// centre's distance less the radius is the weaker bound where the gradient
// is not known.)
void evaluate(const RotCollProfile* pr, const SegmentSet& set, SubTri* s) {
  for (int j = 0; j < 3; ++j) s->m[j] = (s->c[0][j] + s->c[1][j] + s->c[2][j]) / 3.0;
  double radius = 0;
  for (int k = 0; k < 3; ++k) {
    const double dx = s->c[k][0] - s->m[0], dy = s->c[k][1] - s->m[1], dz = s->c[k][2] - s->m[2];
    radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  s->radius = radius;
  const double z = s->m[1], rho = std::sqrt(s->m[0] * s->m[0] + s->m[2] * s->m[2]);
  double outside = INFINITY, depth = -1.0, bound = INFINITY;
  // The corners' offsets from the centre along the axis and along the centre's
  // radial direction.
  double offZ[3], offR[3];
  for (int k = 0; k < 3; ++k) {
    offZ[k] = s->c[k][1] - z;
    offR[k] = rho > 0 ? ((s->c[k][0] - s->m[0]) * s->m[0] + (s->c[k][2] - s->m[2]) * s->m[2]) / rho : 0.0;
  }
  auto note = [&](double f, double uz, double ur) {
    outside = std::min(outside, f);
    double b = f - radius;
    if (rho > 0 || ur == 0) {
      double least = INFINITY;
      for (int k = 0; k < 3; ++k) least = std::min(least, uz * offZ[k] + ur * offR[k]);
      b = std::max(b, f + least);
    }
    bound = std::min(bound, b);
  };
  const int32_t n = set.list ? set.count : pr->segmentCount;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = set.list ? set.list[j] : j;
    const double z0 = pr->z0[i], z1 = pr->z1[i], r0 = pr->radius0[i], r1 = pr->radius1[i];
    double uz = 0, ur = 0;
    if (z1 - z0 > 0) {
      const double rim = r0 + (r1 - r0) * (z - z0) / (z1 - z0);
      if (z >= z0 && z <= z1 && rho <= rim) {
        depth = std::max(depth, std::min({z - z0, z1 - z, segDist2(z, rho, z0, r0, z1, r1)}));
        continue;
      }
      // The nearest of the bottom, the top and the slant side.
      double f = segNearest(z, rho, z0, 0, z0, r0, &uz, &ur);
      double vz = 0, vr = 0;
      double g = segNearest(z, rho, z1, 0, z1, r1, &vz, &vr);
      if (g < f) f = g, uz = vz, ur = vr;
      g = segNearest(z, rho, z0, r0, z1, r1, &vz, &vr);
      if (g < f) f = g, uz = vz, ur = vr;
      note(f, uz, ur);
    } else {
      note(segNearest(z, rho, z0, 0, z0, std::max(r0, r1), &uz, &ur), uz, ur);
    }
  }
  s->d = depth >= 0 ? -depth : outside;
  s->bound = depth >= 0 ? -depth : bound;
}

// The triangle at the turn theta, bounded against the profile: a point within
// `tol` gives nearby, blocked for at least one tolerance step (tol / speed,
// `speed` the triangle's fastest point); otherwise the least over a
// subdivision whose pieces each stay at least tol / 2 away of the piece's
// bound divided by the speed of its fastest point, at least half a step.
Probe probeAt(const RotCollProfile* pr, const SegmentSet& set, const TriCoords& tc, double theta, double tol,
              double speed) {
  const double cs = std::cos(theta), sn = std::sin(theta);
  const double minStep = tol / speed;
  SubTri root;
  for (int k = 0; k < 3; ++k) {
    root.c[k][0] = tc.t[k];
    root.c[k][1] = tc.A[k] * cs + tc.W[k] * sn;
    root.c[k][2] = -tc.A[k] * sn + tc.W[k] * cs;
  }
  ++rotWork.probes;
  evaluate(pr, set, &root);
  // Depth first, the piece nearest the profile first: a touching point is
  // found along one descent; the pieces proven clear are the same in any order.
  SubTri stack[kProbeStack];
  int top = 0;
  stack[top++] = root;
  double clear = INFINITY;
  int budget = kSubdivisionBudget;
  while (top > 0) {
    const SubTri s = stack[--top];
    ++rotWork.pieces;
    if (--budget < 0) {
      ++rotWork.undecided;
      return Probe{true, minStep};  // undecided: blocked
    }
    const double d = s.d, radius = s.radius;
    if (!std::isfinite(d) && d != INFINITY) return Probe{true, minStep};
    if (d <= tol) {
      // Touching: a point at depth h inside a segment's solid stays inside
      // while it moves less than h, that is for h / (its distance from the
      // rotation axis) of turn. The longest such stay of this point and the
      // triangle's corners and edge midpoints, and at least one step.
      double stay = minStep;
      auto hold = [&](const double* q, double depth) {
        if (!(depth > 0)) return;
        const double rho = axisDistance(q);
        stay = std::max(stay, rho > 0 ? depth / rho : INFINITY);
      };
      hold(s.m, -d);
      for (int k = 0; k < 3; ++k) {
        const double* c0 = root.c[k];
        const double* c1 = root.c[(k + 1) % 3];
        const double h[3] = {0.5 * (c0[0] + c1[0]), 0.5 * (c0[1] + c1[1]), 0.5 * (c0[2] + c1[2])};
        hold(c0, -profileSignedDistance(pr, set, c0[1], std::sqrt(c0[0] * c0[0] + c0[2] * c0[2])));
        hold(h, -profileSignedDistance(pr, set, h[1], std::sqrt(h[0] * h[0] + h[2] * h[2])));
      }
      return Probe{true, stay};
    }
    const double lb = s.bound;
    if (lb >= std::max(0.5 * tol, 0.5 * d) || radius <= 0.5 * tol) {
      // No point of the piece moves faster than its centre's distance from
      // the rotation axis plus its radius (nor than the triangle's fastest).
      const double rho = std::min(speed, axisDistance(s.m) + radius);
      clear = std::min(clear, lb / rho);
      continue;
    }
    if (top + 4 > kProbeStack) {
      ++rotWork.undecided;
      return Probe{true, minStep};  // undecided: blocked
    }
    // Four children by the edge midpoints.
    double mid[3][3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) mid[k][j] = 0.5 * (s.c[k][j] + s.c[(k + 1) % 3][j]);
    SubTri ch[4];
    for (int j = 0; j < 3; ++j) {
      ch[0].c[0][j] = s.c[0][j], ch[0].c[1][j] = mid[0][j], ch[0].c[2][j] = mid[2][j];
      ch[1].c[0][j] = mid[0][j], ch[1].c[1][j] = s.c[1][j], ch[1].c[2][j] = mid[1][j];
      ch[2].c[0][j] = mid[2][j], ch[2].c[1][j] = mid[1][j], ch[2].c[2][j] = s.c[2][j];
      ch[3].c[0][j] = mid[0][j], ch[3].c[1][j] = mid[1][j], ch[3].c[2][j] = mid[2][j];
    }
    int order[4] = {0, 1, 2, 3};
    for (SubTri& c : ch) evaluate(pr, set, &c);
    // Farthest pushed first; a NaN distance sorts nearest (it ends the probe).
    auto nearer = [&](int x, int y) {
      const double dx = ch[x].d, dy = ch[y].d;
      if (std::isnan(dx) || std::isnan(dy)) return std::isnan(dx) && !std::isnan(dy);
      return dx < dy || (dx == dy && x < y);
    };
    std::sort(order, order + 4, [&](int x, int y) { return nearer(y, x); });
    for (int k : order) stack[top++] = ch[k];
  }
  return Probe{false, clear};
}

// Closest distance of p from the triangle (corners relative to p).
double distanceFromOrigin(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 p{0, 0, 0};
  const Vec3 ab = vec3Sub(b, a), ac = vec3Sub(c, a), ap = vec3Sub(p, a);
  const double d1 = vec3Dot(ab, ap), d2 = vec3Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return vec3Length(a);
  const Vec3 bp = vec3Sub(p, b);
  const double d3 = vec3Dot(ab, bp), d4 = vec3Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return vec3Length(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return vec3Length(vec3Add(a, vec3Scale(d1 / (d1 - d3), ab)));
  const Vec3 cp = vec3Sub(p, c);
  const double d5 = vec3Dot(ab, cp), d6 = vec3Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return vec3Length(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return vec3Length(vec3Add(a, vec3Scale(d2 / (d2 - d6), ac)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return vec3Length(vec3Add(b, vec3Scale((d4 - d3) / ((d4 - d3) + (d5 - d6)), vec3Sub(c, b))));
  const double den = va + vb + vc;
  if (!(std::fabs(den) > 0)) return std::min({vec3Length(a), vec3Length(b), vec3Length(c)});
  const double v = vb / den, w = vc / den;
  return vec3Length(vec3Add(a, vec3Add(vec3Scale(v, ab), vec3Scale(w, ac))));
}

// Appends [s, t] to a triangle's own list, closing the smallest gap when full.
void addOwn(int32_t* n, double* starts, double* ends, double s, double t) {
  if (*n > 0 && s <= ends[*n - 1] + kMergeTol) {
    ends[*n - 1] = std::max(ends[*n - 1], t);
    return;
  }
  if (*n >= kRotCollMaxTriangleIntervals) rotCollLimit(n, starts, ends, kRotCollMaxTriangleIntervals - 1);
  starts[*n] = s;
  ends[*n] = t;
  ++*n;
}

// Appends a triangle's intervals to the list, making room first.
void appendAll(RotCollList* list, int32_t n, const double* starts, const double* ends) {
  if (n <= 0) return;
  const int32_t room = kRotCollMaxIntervals - 2 * n;
  if (list->count > room) {
    rotCollMerge(&list->count, list->starts, list->ends);
    if (list->count > room) rotCollLimit(&list->count, list->starts, list->ends, room);
  }
  for (int32_t i = 0; i < n; ++i) rotCollAddInterval(starts[i], ends[i], &list->count, list->ends, list->starts);
  rotCollMerge(&list->count, list->starts, list->ends);
}

// Whether the triangle can touch a segment at some turn: its coordinate along
// e and its distance from p do not change with the turn. A triangle with a
// non-finite corner counts as touching.
bool triangleMayTouch(const RotCollProfile* pr, int32_t triangle, const Vec3& p, const Vec3& e) {
  if (pr->segmentCount <= 0) return false;
  const double* c = pr->corners + size_t(triangle) * 9;
  Vec3 y[3];
  double tmin = INFINITY, tmax = -INFINITY, dmax = 0;
  for (int k = 0; k < 3; ++k) {
    y[k] = vec3Sub(Vec3{c[3 * k], c[3 * k + 1], c[3 * k + 2]}, p);
    if (!finite3(y[k])) return true;
    const double t = vec3Dot(y[k], e);
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
    dmax = std::max(dmax, vec3Length(y[k]));
  }
  const double rmax = pr->outerRadius[pr->segmentCount - 1];
  if (tmin > rmax || tmax < -rmax) return false;
  const double dmin = distanceFromOrigin(y[0], y[1], y[2]);
  if (dmin > pr->reach) return false;
  for (int32_t i = 0; i < pr->segmentCount; ++i) {
    const double rim = std::max(pr->radius0[i], pr->radius1[i]);
    if (pr->shellMin[i] <= dmax && dmin <= pr->shellMax[i] && tmin <= rim && tmax >= -rim) return true;
  }
  return false;
}

}  // namespace

// Whether the node's bounding sphere stays farther from the turned profile
// than the tolerance of every triangle inside it, at every turn of the free
// gaps within [lo, hi]: its triangles then block nothing.
static bool nodeStaysClear(const RotCollProfile* pr, const RotCollNode* node, const Vec3& p, const Vec3& a,
                           const Vec3& e, const Vec3& w, double lo, double hi, const RotCollList* list) {
  const Vec3 c{(node->box[0] + node->box[1]) / 2, (node->box[2] + node->box[3]) / 2,
               (node->box[4] + node->box[5]) / 2};
  const double radius =
      0.5 * std::sqrt((node->box[1] - node->box[0]) * (node->box[1] - node->box[0]) +
                      (node->box[3] - node->box[2]) * (node->box[3] - node->box[2]) +
                      (node->box[5] - node->box[4]) * (node->box[5] - node->box[4]));
  const Vec3 y = vec3Sub(c, p);
  const double t = vec3Dot(y, e), A = vec3Dot(y, a), W = vec3Dot(y, w);
  if (!std::isfinite(radius) || !std::isfinite(t) || !std::isfinite(A) || !std::isfinite(W)) return false;
  const double speed = std::hypot(A, W) + radius;
  const double tol = std::max(speed * kSweepAngle, 1e-12);
  const SegmentSet all{nullptr, 0};
  int steps = 0;
  for (int32_t i = 0; i + 1 < list->count; ++i) {
    double theta = std::max(lo, list->ends[i]);
    const double g1 = std::min(hi, list->starts[i + 1]);
    while (theta < g1) {
      if (++steps > 64) return false;  // not worth proving: the triangles decide
      const double cs = std::cos(theta), sn = std::sin(theta);
      const double z = A * cs + W * sn, q = -A * sn + W * cs;
      const double d = profileSignedDistance(pr, all, z, std::sqrt(t * t + q * q)) - radius;
      if (!(d > tol)) return false;
      theta += (d - tol) / speed + 1e-12;
    }
  }
  return true;
}

// Only the angles still free need a sweep: each free gap of the (merged) list
// within [lo, hi] is swept on its own.
static void sweepGaps(int32_t triangle, const Vec3& p, const Vec3& a, const Vec3& e, const Vec3& w,
                      const RotCollProfile* pr, double lo, double hi, RotCollList* list) {
  double s[kRotCollMaxTriangleIntervals], t[kRotCollMaxTriangleIntervals];
  if (!triangleMayTouch(pr, triangle, p, e)) return;
  // The gaps move as the triangle's intervals go in: walk them by position.
  // Past the budget of one triangle the rest of the turn is blocked.
  const int64_t first = rotWork.pieces;
  sweepFirst = first;
  double from = lo;
  while (from < hi) {
    if (rotWork.pieces - first > kTriangleBudget) {
      double rest0 = from, rest1 = hi;
      appendAll(list, 1, &rest0, &rest1);
      break;
    }
    int32_t i = 0;
    while (i + 1 < list->count && !(list->starts[i + 1] > from)) ++i;
    if (i + 1 >= list->count) break;
    const double g0 = std::max(from, list->ends[i]), g1 = std::min(hi, list->starts[i + 1]);
    if (g0 < g1) {
      int32_t n = 0;
      rotCollTriangle(triangle, p, a, e, w, pr, g0, g1, &n, s, t);
      appendAll(list, n, s, t);
    }
    from = g1;
  }
  sweepFirst = -1;
  rotWork.largestTriangle = std::max(rotWork.largestTriangle, rotWork.pieces - first);
}

namespace {

double boxDistance(const double* box, const Vec3& p) {
  const double dx = std::max({box[0] - p.x, 0.0, p.x - box[1]});
  const double dy = std::max({box[2] - p.y, 0.0, p.y - box[3]});
  const double dz = std::max({box[4] - p.z, 0.0, p.z - box[5]});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- the box tree ---------------------------------------------------------------

double centroid(const double* corners, int32_t tri, int axis) {
  const double* c = corners + size_t(tri) * 9;
  return (c[axis] + c[3 + axis] + c[6 + axis]) / 3.0;
}

RotCollNode* buildNode(RotCollProfile* pr, int32_t first, int32_t last) {
  RotCollNode* node = static_cast<RotCollNode*>(memAllocZero(sizeof(RotCollNode)));
  if (!node) return nullptr;
  node->first = first;
  node->last = last;
  for (int j = 0; j < 3; ++j) {
    node->box[2 * j] = INFINITY;
    node->box[2 * j + 1] = -INFINITY;
  }
  for (int32_t k = first; k <= last; ++k) {
    const double* c = pr->corners + size_t(pr->indices[k]) * 9;
    for (int v = 0; v < 3; ++v)
      for (int j = 0; j < 3; ++j) {
        node->box[2 * j] = std::min(node->box[2 * j], c[3 * v + j]);
        node->box[2 * j + 1] = std::max(node->box[2 * j + 1], c[3 * v + j]);
      }
  }
  if (last - first + 1 <= kLeafSize) return node;
  int axis = 0;
  double extent = -1;
  for (int j = 0; j < 3; ++j)
    if (node->box[2 * j + 1] - node->box[2 * j] > extent) {
      extent = node->box[2 * j + 1] - node->box[2 * j];
      axis = j;
    }
  const int32_t mid = first + (last - first + 1) / 2;
  const double* corners = pr->corners;
  std::nth_element(pr->indices + first, pr->indices + mid, pr->indices + last + 1, [&](int32_t x, int32_t y) {
    const double cx = centroid(corners, x, axis), cy = centroid(corners, y, axis);
    return cx < cy || (cx == cy && x < y);
  });
  node->left = buildNode(pr, first, mid - 1);
  node->right = buildNode(pr, mid, last);
  if (!node->left || !node->right) {
    // Out of memory below: this node stays a leaf over all its triangles.
    auto drop = [](RotCollNode* n, auto& self) -> void {
      if (!n) return;
      self(n->left, self);
      self(n->right, self);
      memFree(n);
    };
    drop(node->left, drop);
    drop(node->right, drop);
    node->left = node->right = nullptr;
  }
  return node;
}

void freeNode(RotCollNode* node) {
  if (!node) return;
  freeNode(node->left);
  freeNode(node->right);
  memFree(node);
}

}  // namespace

// ---- profiles ------------------------------------------------------------------------

RotCollProfile* rotCollProfileCreate(const double* corners, int32_t triangleCount, const double* segments,
                                     int32_t segmentCount) {
  if (triangleCount < 0 || segmentCount < 0 || triangleCount > (1 << 26) || segmentCount > 100000) return nullptr;
  if ((triangleCount > 0 && !corners) || (segmentCount > 0 && !segments)) return nullptr;
  for (int64_t i = 0; i < int64_t(triangleCount) * 9; ++i)
    if (!std::isfinite(corners[i])) return nullptr;
  for (int64_t i = 0; i < int64_t(segmentCount) * 4; ++i)
    if (!std::isfinite(segments[i]) || ((i % 2) == 0 && segments[i] < 0)) return nullptr;
  RotCollProfile* pr = static_cast<RotCollProfile*>(memAllocZero(sizeof(RotCollProfile)));
  if (!pr) return nullptr;
  const size_t nt = size_t(triangleCount), ns = size_t(std::max(segmentCount, 1));
  pr->corners = static_cast<double*>(memAllocZero(sizeof(double) * 9 * std::max<size_t>(nt, 1)));
  pr->normals = static_cast<double*>(memAllocZero(sizeof(double) * 3 * std::max<size_t>(nt, 1)));
  pr->indices = static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * std::max<size_t>(nt, 1)));
  double** arrays[] = {&pr->z0,    &pr->z1,    &pr->radius0, &pr->radius1, &pr->outerRadius,
                       &pr->slope, &pr->offset, &pr->coefS,  &pr->coefP,   &pr->coefQ,
                       &pr->coefR, &pr->shellMin, &pr->shellMax};
  bool ok = pr->corners && pr->normals && pr->indices;
  for (double** a : arrays) {
    *a = static_cast<double*>(memAllocZero(sizeof(double) * ns));
    ok = ok && *a;
  }
  if (!ok) {
    rotCollProfileFree(pr);
    return nullptr;
  }
  std::copy(corners, corners + nt * 9, pr->corners);
  for (size_t i = 0; i < nt; ++i) {
    const double* c = pr->corners + i * 9;
    const Vec3 u{c[3] - c[0], c[4] - c[1], c[5] - c[2]}, v{c[6] - c[0], c[7] - c[1], c[8] - c[2]};
    const Vec3 n = vec3Cross(u, v);
    const double len = vec3Length(n);
    if (len > 0) {
      pr->normals[3 * i] = n.x / len;
      pr->normals[3 * i + 1] = n.y / len;
      pr->normals[3 * i + 2] = n.z / len;
    }
    pr->indices[i] = int32_t(i);
  }
  pr->lastIndex = triangleCount - 1;
  pr->segmentCount = segmentCount;
  double largest = 0, reach = 0;
  for (int32_t i = 0; i < segmentCount; ++i) {
    double ra = segments[4 * i], za = segments[4 * i + 1], rb = segments[4 * i + 2], zb = segments[4 * i + 3];
    if (za > zb) {
      std::swap(za, zb);
      std::swap(ra, rb);
    }
    pr->z0[i] = za;
    pr->z1[i] = zb;
    pr->radius0[i] = ra;
    pr->radius1[i] = rb;
    largest = std::max({largest, ra, rb});
    pr->outerRadius[i] = largest;
    const double k = zb - za > 0 ? (rb - ra) / (zb - za) : 0.0;
    const double r0 = zb - za > 0 ? ra - k * za : std::max(ra, rb);
    pr->slope[i] = k;
    pr->offset[i] = r0;
    pr->coefS[i] = 1 + k * k;
    pr->coefP[i] = k * r0;
    pr->coefQ[i] = (k * r0) * (k * r0);
    pr->coefR[i] = r0 * r0;
    reach = std::max({reach, std::hypot(za, ra), std::hypot(zb, rb)});
    pr->shellMin[i] = (za <= 0 && zb >= 0) ? 0.0 : std::min(std::fabs(za), std::fabs(zb));
    pr->shellMax[i] = std::max(std::hypot(za, ra), std::hypot(zb, rb));
  }
  pr->reach = reach;
  if (triangleCount > 0) pr->root = buildNode(pr, 0, triangleCount - 1);
  if (triangleCount > 0 && !pr->root) {
    rotCollProfileFree(pr);
    return nullptr;
  }
  return pr;
}

void rotCollProfileFree(RotCollProfile* pr) {
  if (!pr) return;
  freeNode(pr->root);
  double* arrays[] = {pr->corners, pr->normals, pr->z0,    pr->z1,    pr->radius0, pr->radius1,   pr->outerRadius,
                      pr->slope,   pr->offset,  pr->coefS, pr->coefP, pr->coefQ,   pr->coefR, pr->shellMin,
                      pr->shellMax};
  for (double* a : arrays) memFree(a);
  memFree(pr->indices);
  memFree(pr);
}

void rotCollSetProfile(int index, const RotCollProfile* profile) {
  if (index >= 0 && index < 3) rotState.profiles[index] = profile;
}
void rotCollSetTree(int32_t on) { rotState.tree = on; }
void rotCollWorkReset() { rotWork = RotCollWork{0, 0, 0, 0}; }
RotCollWork rotCollWorkCount() { return rotWork; }

// ---- intervals ----------------------------------------------------------------------

double rotCollWrap(double angle, double reference) { return std::remainder(angle - reference, kTwoPi) + reference; }

void rotCollAddInterval(double from, double to, int32_t* count, double* ends, double* starts) {
  if (*count + 2 > kRotCollMaxIntervals) return;
  const double c = rotCollWrap(from, 0.0);
  const double d = rotCollWrap(to, c + kPi);
  starts[*count] = c;
  if (d > kPi) {
    ends[*count] = kPi;
    ++*count;
    starts[*count] = -kPi;
    ends[*count] = d - kTwoPi;
  } else {
    ends[*count] = d;
  }
  ++*count;
}

int rotCollMerge(int32_t* count, double* starts, double* ends) {
  const int32_t n = *count;
  if (n <= 1) return 1;
  std::vector<int32_t> order{};
  order.resize(size_t(n));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
    return starts[x] < starts[y] || (starts[x] == starts[y] && (ends[x] < ends[y] || (ends[x] == ends[y] && x < y)));
  });
  std::vector<double> s(static_cast<size_t>(n)), e(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    s[size_t(i)] = starts[order[size_t(i)]];
    e[size_t(i)] = ends[order[size_t(i)]];
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (kept > 0 && s[size_t(i)] <= ends[kept - 1] + kMergeTol) {
      ends[kept - 1] = std::max(ends[kept - 1], e[size_t(i)]);
    } else {
      starts[kept] = s[size_t(i)];
      ends[kept] = e[size_t(i)];
      ++kept;
    }
  }
  *count = kept;
  return 1;
}

void rotCollLimit(int32_t* count, double* starts, double* ends, int32_t limit) {
  limit = std::max(limit, 1);
  rotCollMerge(count, starts, ends);
  while (*count > limit) {
    int32_t best = 0;
    for (int32_t i = 1; i + 1 < *count; ++i)
      if (starts[i + 1] - ends[i] < starts[best + 1] - ends[best]) best = i;
    ends[best] = std::max(ends[best], ends[best + 1]);
    for (int32_t i = best + 1; i + 1 < *count; ++i) {
      starts[i] = starts[i + 1];
      ends[i] = ends[i + 1];
    }
    --*count;
  }
}

void rotCollCloseGaps(RotCollList* list) {
  if (list->count <= 2) return;
  for (int32_t i = 0; i + 1 < list->count; ++i)
    if (list->starts[i + 1] - list->ends[i] < kGapClose) list->ends[i] = list->starts[i + 1] + kGapWiden;
  rotCollMerge(&list->count, list->starts, list->ends);
}

// ---- the corner test ------------------------------------------------------------------

int rotCollCorner(const RotCollProfile* pr, const Vec3& w, const Vec3& q, const Vec3& p, const Vec3& a,
                  const Vec3& e, int32_t i, double* start, double* end, double* phi, double* piMinusPhi, double* u,
                  double* t) {
  if (!pr || i < 0 || i >= pr->segmentCount) return 0;
  const Vec3 v = vec3Sub(q, p);
  const double tt = vec3Dot(v, e), da = vec3Dot(v, a), dw = vec3Dot(v, w);
  *t = tt;
  const double k = pr->slope[i], r0 = pr->offset[i];
  if (k == 0 && std::fabs(tt) > r0) return 0;
  const double v2 = vec3Dot(v, v);
  const double m = pr->coefQ[i] - (pr->coefR[i] - v2) * pr->coefS[i];
  if (std::isnan(m)) return 0;
  double uu, ph, A;
  if (m < 0) {
    // The sphere through q lies within the cone's radius line: q is inside
    // for the whole half turn in which it stands above p.
    uu = 0;
    ph = r0 > 0 ? std::asin(std::max(-1.0, std::min(1.0, tt / r0))) : 0.0;
    A = kPi / 2;
  } else {
    uu = (std::sqrt(m) - pr->coefP[i]) / pr->coefS[i];
    const double rho = k * uu + r0;
    const double ratio = tt / rho;
    if (!(std::fabs(ratio) <= 1)) return 0;
    ph = std::asin(ratio);
    A = std::atan2(rho * std::cos(ph), uu);
  }
  const double bq = std::atan2(dw, da);
  const double s = rotCollWrap(bq - A, 0.0);
  double en = rotCollWrap(A + bq, s);
  if (en < s) en += kTwoPi;
  *start = s;
  *end = en;
  *phi = ph;
  *piMinusPhi = kPi - ph;
  *u = uu;
  return 1;
}

// ---- triangles ------------------------------------------------------------------------

int32_t rotCollTriangle(int32_t triangle, const Vec3& p, const Vec3& a, const Vec3& e, const Vec3& w,
                        const RotCollProfile* pr, double lo, double hi, int32_t* n, double* starts, double* ends) {
  *n = 0;
  if (!pr || triangle < 0 || triangle > pr->lastIndex || pr->segmentCount <= 0 || !(lo < hi)) return 0;
  const double* c = pr->corners + size_t(triangle) * 9;
  Vec3 y[3];
  TriCoords tc;
  bool finite = true;
  for (int k = 0; k < 3; ++k) {
    y[k] = vec3Sub(Vec3{c[3 * k], c[3 * k + 1], c[3 * k + 2]}, p);
    tc.t[k] = vec3Dot(y[k], e);
    tc.A[k] = vec3Dot(y[k], a);
    tc.W[k] = vec3Dot(y[k], w);
    finite = finite && std::isfinite(tc.t[k]) && std::isfinite(tc.A[k]) && std::isfinite(tc.W[k]);
  }
  if (!finite) {
    // Nothing sound can be said about this triangle at any turn.
    addOwn(n, starts, ends, -kPi, kPi);
    return *n;
  }
  // The coordinate along e and the distance from p do not change with the
  // turn: a triangle beyond the largest radius on one side, or beyond the
  // profile's reach, never touches.
  const double rmax = pr->outerRadius[pr->segmentCount - 1];
  if ((tc.t[0] > rmax && tc.t[1] > rmax && tc.t[2] > rmax) || (tc.t[0] < -rmax && tc.t[1] < -rmax && tc.t[2] < -rmax))
    return 0;
  const double dmin = distanceFromOrigin(y[0], y[1], y[2]);
  if (dmin > pr->reach) return 0;
  double speed = 0;  // the fastest point's speed per radian
  for (int k = 0; k < 3; ++k) speed = std::max(speed, std::hypot(tc.A[k], tc.W[k]));
  const double tol = std::max(speed * kSweepAngle, 1e-12);
  // Segments out of reach at every turn (their shell about p or their slab
  // across e misses the triangle's by more than the tolerance) cannot be
  // touched at any turn and are left out of every probe.
  const double dmax = std::max({vec3Length(y[0]), vec3Length(y[1]), vec3Length(y[2])});
  const double tmin = std::min({tc.t[0], tc.t[1], tc.t[2]}), tmax = std::max({tc.t[0], tc.t[1], tc.t[2]});
  int32_t active[kSegmentSetMax];
  SegmentSet set{nullptr, 0};
  if (pr->segmentCount <= kSegmentSetMax) {
    set.list = active;
    for (int32_t i = 0; i < pr->segmentCount; ++i) {
      const double rim = std::max(pr->radius0[i], pr->radius1[i]);
      const double sep = std::max({pr->shellMin[i] - dmax, dmin - pr->shellMax[i], tmin - rim, -rim - tmax});
      if (!(sep > tol)) active[set.count++] = i;
    }
    if (set.count == 0) return 0;
  }
  if (!(speed > 1e-12)) {
    const Probe pb = probeAt(pr, set, tc, lo, tol, 1.0);
    if (pb.nearby) addOwn(n, starts, ends, lo, hi);
    return *n;
  }
  double theta = lo;
  const int64_t first = sweepFirst >= 0 ? sweepFirst : rotWork.pieces;
  for (int steps = 0; theta < hi; ++steps) {
    if (steps >= kSweepStepCap || rotWork.pieces - first > kTriangleBudget) {
      // Too costly to settle: the rest is blocked (safe side).
      addOwn(n, starts, ends, theta, hi);
      break;
    }
    const Probe pb = probeAt(pr, set, tc, theta, tol, speed);
    if (pb.nearby) {
      // Blocked from here while the point found cannot have left the solid.
      const double next = std::min(hi, theta + pb.angle);
      addOwn(n, starts, ends, theta, next);
      theta = next;
    } else {
      theta += pb.angle;
    }
  }
  rotWork.largestTriangle = std::max(rotWork.largestTriangle, rotWork.pieces - first);
  return *n;
}

void rotCollDescend(const Vec3& p, const Vec3& a, const Vec3& e, const Vec3& w, const RotCollProfile* pr,
                    const RotCollNode* node, double lo, double hi, RotCollList* list) {
  if (!node || !pr || pr->segmentCount <= 0) return;
  const double rmax = pr->outerRadius[pr->segmentCount - 1];
  // Entered when a corner of the box lies within the largest radius of the
  // plane through p normal to e, or the corners lie on both sides of it.
  bool enter = false;
  double firstSide = 0;
  for (int k = 0; k < 8 && !enter; ++k) {
    const Vec3 corner{node->box[(k & 1) ? 1 : 0], node->box[(k & 2) ? 3 : 2], node->box[(k & 4) ? 5 : 4]};
    const double f = vec3Dot(vec3Sub(corner, p), e);
    if (!(std::fabs(f) > rmax)) enter = true;
    if (k == 0) firstSide = f;
    else if ((f > 0) != (firstSide > 0)) enter = true;
  }
  if (!enter) return;
  // Nor can a box beyond the profile's reach from p, or one whose slab across
  // e and shell about p meet no segment's, hold a touching triangle.
  const double nearest = boxDistance(node->box, p);
  if (nearest > pr->reach) return;
  double fmin = INFINITY, fmax = -INFINITY, farthest = 0;
  for (int k = 0; k < 8; ++k) {
    const Vec3 corner{node->box[(k & 1) ? 1 : 0], node->box[(k & 2) ? 3 : 2], node->box[(k & 4) ? 5 : 4]};
    const Vec3 d = vec3Sub(corner, p);
    const double f = vec3Dot(d, e);
    fmin = std::min(fmin, f);
    fmax = std::max(fmax, f);
    farthest = std::max(farthest, vec3Length(d));
  }
  bool some = false;
  for (int32_t i = 0; i < pr->segmentCount && !some; ++i) {
    const double rim = std::max(pr->radius0[i], pr->radius1[i]);
    some = pr->shellMin[i] <= farthest && nearest <= pr->shellMax[i] && fmin <= rim && fmax >= -rim;
  }
  if (!some && std::isfinite(farthest)) return;
  if (nodeStaysClear(pr, node, p, a, e, w, lo, hi, list)) return;
  if (node->left) {
    // The nearer child first: near triangles block the most, and what they
    // block needs no sweep of the later ones.
    const bool leftFirst = boxDistance(node->left->box, p) <= boxDistance(node->right->box, p);
    rotCollDescend(p, a, e, w, pr, leftFirst ? node->left : node->right, lo, hi, list);
    rotCollDescend(p, a, e, w, pr, leftFirst ? node->right : node->left, lo, hi, list);
    return;
  }
  for (int32_t k = node->first; k <= node->last; ++k) sweepGaps(pr->indices[k], p, a, e, w, pr, lo, hi, list);
}

int rotCollIntervals(const Vec3& p, const Vec3& a, double lo, double hi, double* lo2, double* hi2) {
  if (!finite3(p) || !finite3(a) || std::isnan(lo) || std::isnan(hi)) return -1;
  const double h = std::hypot(a.x, a.y);
  if (!(h >= kVerticalTol)) return -1;
  lo = std::min(kPi, std::max(-kPi, lo));
  hi = std::min(kPi, std::max(-kPi, hi));
  if (!(lo < hi)) return -1;
  const Vec3 e{-a.y / h, a.x / h, 0};
  const Vec3 w = vec3Cross(e, a);
  RotCollList list{0, static_cast<double*>(memAllocZero(sizeof(double) * kRotCollMaxIntervals)),
                   static_cast<double*>(memAllocZero(sizeof(double) * kRotCollMaxIntervals))};
  int result = -1;
  if (list.starts && list.ends) {
    list.starts[0] = -kPi;
    list.ends[0] = lo;
    list.starts[1] = hi;
    list.ends[1] = kPi;
    list.count = 2;
    for (const RotCollProfile* pr : rotState.profiles) {
      if (!pr) continue;
      if (rotState.tree) {
        rotCollDescend(p, a, e, w, pr, pr->root, lo, hi, &list);
      } else {
        for (int32_t i = 0; i <= pr->lastIndex; ++i) sweepGaps(i, p, a, e, w, pr, lo, hi, &list);
      }
      rotCollMerge(&list.count, list.starts, list.ends);
    }
    rotCollCloseGaps(&list);
    if (list.count >= 2) {
      *lo2 = list.ends[0];
      *hi2 = list.starts[1];
      result = 1;
    }
  }
  memFree(list.starts);
  memFree(list.ends);
  return result;
}

// ---- small linear systems --------------------------------------------------------------

int linSolve2(double a, double b, double c, double d, double e, double f, double* x, double* y) {
  const double det = a * d - b * c;
  if (det == 0) return 0;
  *x = (d * e - b * f) / det;
  *y = (a * f - c * e) / det;
  return 1;
}

namespace {

// Eliminates the first unknown of n equations of width n + 1 (pivot: largest
// first coefficient, the later one on a tie); `rest` gets n - 1 equations of
// width n. 0 when the pivot is 0.
int eliminate(const double* m, int n, double* rest, int* pivot) {
  const int width = n + 1;
  int pv = 0;
  for (int i = 1; i < n; ++i)
    if (std::fabs(m[i * width]) >= std::fabs(m[pv * width])) pv = i;
  *pivot = pv;
  const double lead = m[pv * width];
  if (lead == 0) return 0;
  int r = 0;
  for (int i = 0; i < n; ++i) {
    if (i == pv) continue;
    const double f = m[i * width] / lead;
    for (int j = 1; j < width; ++j) rest[r * n + (j - 1)] = m[i * width + j] - f * m[pv * width + j];
    ++r;
  }
  return 1;
}

// The first unknown from the pivot equation and the others' values.
double backSubstitute(const double* m, int n, int pivot, const double* others) {
  const int width = n + 1;
  double s = m[pivot * width + n];
  for (int j = 1; j < n; ++j) s -= m[pivot * width + j] * others[j - 1];
  return s / m[pivot * width];
}

}  // namespace

int linSolve3(const double m[12], double* x, double* y, double* z) {
  double rest[6];
  int pv = 0;
  if (!eliminate(m, 3, rest, &pv)) return 0;
  double v[2];
  if (!linSolve2(rest[0], rest[1], rest[3], rest[4], rest[2], rest[5], &v[0], &v[1])) return 0;
  *x = backSubstitute(m, 3, pv, v);
  *y = v[0];
  *z = v[1];
  return 1;
}

int linSolve4(const double m[20], double* x, double* y, double* z, double* t) {
  double rest[12];
  int pv = 0;
  if (!eliminate(m, 4, rest, &pv)) return 0;
  double v[3];
  if (!linSolve3(rest, &v[0], &v[1], &v[2])) return 0;
  *x = backSubstitute(m, 4, pv, v);
  *y = v[0];
  *z = v[1];
  *t = v[2];
  return 1;
}
