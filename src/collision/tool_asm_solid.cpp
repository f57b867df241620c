#include "collision/tool_asm_solid.h"

#include "collision/colldet.h"
#include "collision/tool_asm.h"
#include "framework/mem.h"
#include "geometry/rot_profile.h"

#include <algorithm>
#include <cmath>

namespace {

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Sector of the direction (x, y): its angle in [0, 2 pi) over the step.
int64_t sectorOf(const AsmSolidPiece& p, double x, double y) {
  double a = std::atan2(y, x);
  if (a < 0) a += kTwoPi;
  const double k = std::floor(a / p.step);
  if (!(k >= 0)) return 0;
  return k >= double(p.sectors) ? p.sectors - 1 : int64_t(k);
}

// Is (x, y) inside or on the piece's polygon of corner radius r (a negative
// radius puts the corners on the opposite side, as the mesher does)?
bool ringHolds(const AsmSolidPiece& p, double r, double x, double y) {
  if (r < 0) {
    r = -r;
    x = -x;
    y = -y;
  }
  const double d = std::hypot(x, y);
  if (d > r) return false;
  const double inner = r * p.apothem;
  if (d <= inner) return true;
  const double mid = (double(sectorOf(p, x, y)) + 0.5) * p.step;
  return x * std::cos(mid) + y * std::sin(mid) <= inner;
}

// Does the plane segment a-b meet the piece's polygon of corner radius r?
bool segmentMeetsRing(const AsmSolidPiece& p, double r, double ax, double ay, double bx, double by) {
  if (r < 0) {
    r = -r;
    ax = -ax;
    ay = -ay;
    bx = -bx;
    by = -by;
  }
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  if (!(len2 > 0)) return ringHolds(p, r, ax, ay);
  const double along = -(ax * dx + ay * dy) / len2;
  const double t = std::min(1.0, std::max(0.0, along));
  const double closest = std::hypot(ax + t * dx, ay + t * dy);
  if (closest > r) return false;
  if (closest <= r * p.apothem) return true;
  // The segment passes only through the band between the polygon's inner
  // circle and its corner circle. Its part within the corner circle then
  // spans at most one sector step: it meets the polygon when an end of that
  // part lies inside, or when the ends lie in neighbouring sectors (it then
  // crosses a corner ray within the corner radius, inside the polygon).
  const double b = (ax * dx + ay * dy) / len2, c = (ax * ax + ay * ay - r * r) / len2;
  const double root = std::sqrt(std::max(0.0, b * b - c));
  const double s1 = std::min(1.0, std::max(0.0, -b - root)), s2 = std::min(1.0, std::max(0.0, -b + root));
  const double x1 = ax + s1 * dx, y1 = ay + s1 * dy, x2 = ax + s2 * dx, y2 = ay + s2 * dy;
  if (ringHolds(p, r, x1, y1) || ringHolds(p, r, x2, y2)) return true;
  return sectorOf(p, x1, y1) != sectorOf(p, x2, y2);
}

double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Is the axis point (0, 0) inside or on the plane triangle?
bool triangleHoldsAxis(const Vec3 t[3]) {
  const double c0 = cross2(t[1].x - t[0].x, t[1].y - t[0].y, -t[0].x, -t[0].y);
  const double c1 = cross2(t[2].x - t[1].x, t[2].y - t[1].y, -t[1].x, -t[1].y);
  const double c2 = cross2(t[0].x - t[2].x, t[0].y - t[2].y, -t[2].x, -t[2].y);
  return (c0 >= 0 && c1 >= 0 && c2 >= 0) || (c0 <= 0 && c1 <= 0 && c2 <= 0);
}

// Does the triangle meet the flat cap at height z, bounded by the piece's
// polygon of corner radius r?
bool capMeets(const AsmSolidPiece& p, double z, double r, const Vec3 t[3]) {
  const double d[3] = {t[0].z - z, t[1].z - z, t[2].z - z};
  if ((d[0] > 0 && d[1] > 0 && d[2] > 0) || (d[0] < 0 && d[1] < 0 && d[2] < 0)) return false;
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) {
    for (int i = 0; i < 3; ++i) {
      const Vec3& a = t[i];
      const Vec3& b = t[(i + 1) % 3];
      if (segmentMeetsRing(p, r, a.x, a.y, b.x, b.y)) return true;
    }
    return triangleHoldsAxis(t);
  }
  // The triangle's trace in the cap's plane: corners on it and edge crossings.
  double x[3], y[3];
  int n = 0;
  for (int i = 0; i < 3 && n < 3; ++i) {
    if (d[i] == 0) {
      x[n] = t[i].x;
      y[n++] = t[i].y;
    }
    const int j = (i + 1) % 3;
    if (n < 3 && ((d[i] < 0 && d[j] > 0) || (d[i] > 0 && d[j] < 0))) {
      const double f = d[i] / (d[i] - d[j]);
      x[n] = t[i].x + f * (t[j].x - t[i].x);
      y[n++] = t[i].y + f * (t[j].y - t[i].y);
    }
  }
  if (n == 0) return false;
  return segmentMeetsRing(p, r, x[0], y[0], x[n - 1], y[n - 1]);
}

// The part object's frame inverted: local k = ((w - origin) . row k) / |row k|^2
// (the frame's rows are orthogonal; the axis row may be longer than 1).
struct PartFrame {
  Vec3 row[3];
  double inv[3];
  Vec3 origin;
};

bool partFrameOf(const CollDetObject* part, PartFrame* f) {
  const Mat4& m = part->frame;
  for (int k = 0; k < 3; ++k) {
    f->row[k] = Vec3{m.m[k][0], m.m[k][1], m.m[k][2]};
    const double n2 = vec3Dot(f->row[k], f->row[k]);
    if (!(n2 > 0) || !std::isfinite(n2)) return false;
    f->inv[k] = 1.0 / n2;
  }
  f->origin = Vec3{m.m[3][0] + double(part->offset[0]), m.m[3][1] + double(part->offset[1]),
                   m.m[3][2] + double(part->offset[2])};
  return true;
}

Vec3 toLocal(const PartFrame& f, const Vec3& w) {
  const Vec3 d = vec3Sub(w, f.origin);
  return Vec3{vec3Dot(d, f.row[0]) * f.inv[0], vec3Dot(d, f.row[1]) * f.inv[1], vec3Dot(d, f.row[2]) * f.inv[2]};
}

struct Search {
  const AsmSolid* solid;
  const CollDetObject* obstacle;
  PartFrame frame;
  Vec3 shift;       // the obstacle's offset
  bool boxesServe;  // the obstacle's stored boxes hold its world position
  double zLo, zHi, rMax;  // the bounding cylinder, widened for rounding
  double lo[3], hi[3];    // a world box around it
  int32_t hit;
};

// A stored box (world) that cannot reach the solid's bounding cylinder: apart
// from the world box around it, or apart in the part's frame.
bool boxMisses(const Search& s, const float box[6]) {
  for (int k = 0; k < 3; ++k) {
    const double shift = k == 0 ? s.shift.x : k == 1 ? s.shift.y : s.shift.z;
    if (double(box[k]) + shift > s.hi[k] || double(box[k + 3]) + shift < s.lo[k]) return true;
  }
  const Vec3 c{0.5 * (double(box[0]) + box[3]) + s.shift.x, 0.5 * (double(box[1]) + box[4]) + s.shift.y,
               0.5 * (double(box[2]) + box[5]) + s.shift.z};
  const double e[3] = {0.5 * (double(box[3]) - box[0]), 0.5 * (double(box[4]) - box[1]),
                       0.5 * (double(box[5]) - box[2])};
  const Vec3 l = toLocal(s.frame, c);
  double half[3];
  for (int k = 0; k < 3; ++k) {
    const Vec3& r = s.frame.row[k];
    half[k] = (std::fabs(r.x) * e[0] + std::fabs(r.y) * e[1] + std::fabs(r.z) * e[2]) * s.frame.inv[k];
  }
  if (l.z + half[2] < s.zLo || l.z - half[2] > s.zHi) return true;
  const double dx = std::max(std::fabs(l.x) - half[0], 0.0), dy = std::max(std::fabs(l.y) - half[1], 0.0);
  return dx * dx + dy * dy > s.rMax * s.rMax;
}

bool leafMeets(Search& s, int32_t t) {
  const TriListF* mesh = s.obstacle->triangles;
  if (t < 0 || t >= mesh->count) return false;
  Vec3 c[3];
  for (int k = 0; k < 3; ++k) {
    const Vec3F& v = mesh->data[t].p[k];
    Vec3 w{double(v.x), double(v.y), double(v.z)};
    if (!s.obstacle->query.frameIdentity) mat4ApplyPoint(w, s.obstacle->frame, &w);
    c[k] = toLocal(s.frame, vec3Add(w, s.shift));
  }
  if (!asmSolidMeetsTriangle(*s.solid, c)) return false;
  s.hit = t;
  return true;
}

// Depth-first over the obstacle's tree (at most kCollDetMaxLevels deep).
bool descend(Search& s, const CollDetNode* n) {
  if (!n) return false;
  if (s.boxesServe && boxMisses(s, n->box)) return false;
  if (!n->left && !n->right) return leafMeets(s, n->triangle);
  return descend(s, n->left) || descend(s, n->right);
}

}  // namespace

AsmSolid* asmSolidCreate(const RotProfile* profile, double tolerance) {
  if (!profile || profile->count <= 0) return nullptr;
  AsmSolid* s = static_cast<AsmSolid*>(memAllocZero(sizeof(AsmSolid)));
  if (!s) return nullptr;
  s->pieces = static_cast<AsmSolidPiece*>(memAllocZero(sizeof(AsmSolidPiece) * size_t(profile->count)));
  if (!s->pieces) {
    memFree(s);
    return nullptr;
  }
  s->count = profile->count;
  s->zLo = HUGE_VAL;
  s->zHi = -HUGE_VAL;
  for (int32_t i = 0; i < profile->count; ++i) {
    const Segment2& g = profile->segments[i];
    AsmSolidPiece& p = s->pieces[i];
    p.r0 = g.x1;
    p.z0 = g.y1;
    p.r1 = g.x2;
    p.z1 = g.y2;
    p.sectors = toolAsmSegmentSectors(profile, i, tolerance);
    p.step = kTwoPi / double(p.sectors);
    p.apothem = std::cos(kPi / double(p.sectors));
    s->zLo = std::min({s->zLo, p.z0, p.z1});
    s->zHi = std::max({s->zHi, p.z0, p.z1});
    s->rMax = std::max({s->rMax, std::fabs(p.r0), std::fabs(p.r1)});
  }
  return s;
}

void asmSolidFree(AsmSolid* solid) {
  if (!solid) return;
  memFree(solid->pieces);
  memFree(solid);
}

int asmSolidContains(const AsmSolid& s, const Vec3& q) {
  if (!finite(q) || s.count <= 0) return 0;
  const double h = q.z;
  if (!(h >= s.zLo && h <= s.zHi) || std::hypot(q.x, q.y) > s.rMax) return 0;
  // Even-odd over the rings around the axis at this height: each piece that
  // spans it (half-open in height) and whose polygon holds the point.
  bool inside = false;
  for (int32_t i = 0; i < s.count; ++i) {
    const AsmSolidPiece& p = s.pieces[i];
    if ((p.z0 <= h) == (p.z1 <= h)) continue;
    const double r = p.r0 + (p.r1 - p.r0) * ((h - p.z0) / (p.z1 - p.z0));
    if (ringHolds(p, r, q.x, q.y)) inside = !inside;
  }
  if (inside) return 1;
  const AsmSolidPiece& first = s.pieces[0];
  const AsmSolidPiece& last = s.pieces[s.count - 1];
  if (h == first.z0 && ringHolds(first, first.r0, q.x, q.y)) return 1;
  return h == last.z1 && ringHolds(last, last.r1, q.x, q.y) ? 1 : 0;
}

int asmSolidMeetsTriangle(const AsmSolid& s, const Vec3 t[3]) {
  if (s.count <= 0 || !finite(t[0]) || !finite(t[1]) || !finite(t[2])) return 0;
  for (int k = 0; k < 3; ++k)
    if (asmSolidContains(s, t[k])) return 1;
  const AsmSolidPiece& first = s.pieces[0];
  const AsmSolidPiece& last = s.pieces[s.count - 1];
  if (first.r0 != 0 && capMeets(first, first.z0, first.r0, t)) return 1;
  return last.r1 != 0 && capMeets(last, last.z1, last.r1, t) ? 1 : 0;
}

int asmSolidHitsObstacle(const AsmSolid* solid, const CollDetObject* part, const CollDetObject* obstacle,
                         int32_t* hitIndex) {
  if (!solid || solid->count <= 0 || !part || !obstacle || !obstacle->root || !obstacle->triangles) return 0;
  Search s{};
  s.solid = solid;
  s.obstacle = obstacle;
  if (!partFrameOf(part, &s.frame)) return 0;
  s.shift = Vec3{double(obstacle->offset[0]), double(obstacle->offset[1]), double(obstacle->offset[2])};
  s.boxesServe = obstacle->query.frameIdentity != 0;
  // Rounding of the boxes' transform: a margin far beyond it.
  const double slack = 1e-9 * (1.0 + std::max({std::fabs(solid->zLo), std::fabs(solid->zHi), solid->rMax}));
  s.zLo = solid->zLo - slack;
  s.zHi = solid->zHi + slack;
  s.rMax = solid->rMax + slack;
  // The world box of the local box [-rMax, rMax]^2 x [zLo, zHi]: local k is
  // the offset from the origin along row k over |row k|^2, so the world point
  // is the origin plus the sum of local k times row k.
  const double zMid = 0.5 * (s.zLo + s.zHi), half[3] = {s.rMax, s.rMax, 0.5 * (s.zHi - s.zLo)};
  const Vec3 centre = vec3Add(s.frame.origin, vec3Scale(zMid, s.frame.row[2]));
  const double mid[3] = {centre.x, centre.y, centre.z};
  for (int j = 0; j < 3; ++j) {
    double reach = 0;
    for (int k = 0; k < 3; ++k) {
      const Vec3& r = s.frame.row[k];
      reach += std::fabs(j == 0 ? r.x : j == 1 ? r.y : r.z) * half[k];
    }
    reach += slack * (1.0 + std::fabs(mid[j]));
    s.lo[j] = mid[j] - reach;
    s.hi[j] = mid[j] + reach;
  }
  s.hit = -1;
  if (!descend(s, obstacle->root)) return 0;
  if (hitIndex) *hitIndex = s.hit;
  return 1;
}
