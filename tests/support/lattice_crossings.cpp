#include "support/lattice_crossings.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace latticeref {

namespace {

using i128 = __int128;

struct Vec {
  long long x, y;
};

long long cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
long long dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
i128 cross128(Vec a, Vec b) { return static_cast<i128>(a.x) * b.y - static_cast<i128>(a.y) * b.x; }
Vec sub(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }

// A rational point (x / d, y / d), d > 0, reduced.
struct QPt {
  long long x, y, d;
  bool operator==(const QPt& o) const { return x == o.x && y == o.y && d == o.d; }
};

QPt reduce(long long x, long long y, long long d) {
  if (d < 0) x = -x, y = -y, d = -d;
  long long g = std::gcd(std::gcd(std::llabs(x), std::llabs(y)), d);
  return {x / g, y / g, d / g};
}

QPt exact(Pt p) { return {p.x, p.y, 1}; }

// Ray from X to the lattice point p, scaled by X's denominator.
Vec ray(const QPt& x, Pt p) { return {p.x * x.d - x.x, p.y * x.d - x.y}; }

bool sameDirection(Vec a, Vec b) { return cross128(a, b) == 0 && static_cast<i128>(a.x) * b.x + static_cast<i128>(a.y) * b.y > 0; }

// b strictly inside the sector swept counter-clockwise from a1 to a2 (b has
// neither direction).
bool insideSector(Vec a1, Vec a2, Vec b) {
  i128 c = cross128(a1, a2);
  if (c > 0) return cross128(a1, b) > 0 && cross128(b, a2) > 0;
  if (c < 0) return !(cross128(a2, b) > 0 && cross128(b, a1) > 0);
  return cross128(a1, b) > 0;  // a straight visit: the half-plane to its left
}

enum class Meet { None, Point, Overlap };

// How segments p0p1 and q0q1 meet; the point in *x when they meet in one.
Meet meetSegments(Pt p0, Pt p1, Pt q0, Pt q1, QPt* x) {
  Vec r = sub(p1, p0), s = sub(q1, q0), w = sub(q0, p0);
  long long den = cross(r, s);
  if (den == 0) {
    if (cross(w, r) != 0) return Meet::None;
    long long rr = dot(r, r);
    long long t0 = dot(w, r), t1 = dot(sub(q1, p0), r);
    long long lo = std::max(0LL, std::min(t0, t1)), hi = std::min(rr, std::max(t0, t1));
    if (lo > hi) return Meet::None;
    if (lo < hi) return Meet::Overlap;
    // One shared point: an end of one of them.
    Pt ends[4] = {p0, p1, q0, q1};
    for (Pt e : ends) {
      long long t = dot(sub(e, p0), r);
      if (t == lo) {
        *x = exact(e);
        return Meet::Point;
      }
    }
    return Meet::None;
  }
  long long tn = cross(w, s), un = cross(w, r);
  if (den < 0) den = -den, tn = -tn, un = -un;
  if (tn < 0 || tn > den || un < 0 || un > den) return Meet::None;
  *x = reduce(p0.x * den + r.x * tn, p0.y * den + r.y * tn, den);
  return Meet::Point;
}

}  // namespace

bool selfMeetings(const std::vector<Pt>& pts, std::vector<Meeting>* out) {
  out->clear();
  const int m = static_cast<int>(pts.size());
  if (m < 3) return false;
  auto at = [&](int k) { return pts[((k % m) + m) % m]; };
  for (int k = 0; k < m; ++k)
    if (at(k).x == at(k + 1).x && at(k).y == at(k + 1).y) return false;

  std::vector<QPt> points;
  for (int a = 0; a < m; ++a)
    for (int b = a + 1; b < m; ++b) {
      QPt x{};
      Meet how = meetSegments(at(a), at(a + 1), at(b), at(b + 1), &x);
      if (how == Meet::Overlap) return false;
      bool adjacent = b == a + 1 || (a == 0 && b == m - 1);
      if (how != Meet::Point || adjacent) continue;
      if (std::find(points.begin(), points.end(), x) == points.end()) points.push_back(x);
    }

  for (const QPt& x : points) {
    // The visits of the contour at x: through a segment's inside, or at a vertex.
    std::vector<Vec> in, outRay;
    for (int k = 0; k < m; ++k) {
      Pt v = at(k);
      if (exact(v) == x) {
        in.push_back(ray(x, at(k - 1)));
        outRay.push_back(ray(x, at(k + 1)));
        continue;
      }
      Vec a = ray(x, v), b = ray(x, at(k + 1));
      // x inside segment k: on its line, strictly between its ends.
      if (cross128(a, b) == 0 && static_cast<i128>(a.x) * b.x + static_cast<i128>(a.y) * b.y < 0) {
        in.push_back(a);
        outRay.push_back(b);
      }
    }
    if (in.size() != 2) return false;
    Vec rays[2][2] = {{in[0], outRay[0]}, {in[1], outRay[1]}};
    for (Vec a : rays[0])
      for (Vec b : rays[1])
        if (sameDirection(a, b)) return false;
    int inside = insideSector(rays[0][0], rays[0][1], rays[1][0]) + insideSector(rays[0][0], rays[0][1], rays[1][1]);
    out->push_back({static_cast<double>(x.x) / static_cast<double>(x.d), static_cast<double>(x.y) / static_cast<double>(x.d),
                    inside == 1});
  }
  return true;
}

}  // namespace latticeref
