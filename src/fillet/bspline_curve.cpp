/*
 * Evaluates B-spline curves: it finds the knot span of a parameter, computes the basis functions
 * that are non-zero there and sums the control points they weight. Tessellation builds on that
 * evaluation. It walks the knot intervals in order, halves each at its parameter midpoint until
 * freeLineChordCheck accepts the pieces or the depth limit is met, and collects their end points
 * in a growing array that passes to the caller. Curves created here own a copy of their points and
 * a generated integer knot vector.
 */
#include "fillet/bspline_curve.h"

#include "fillet/freeline_geom.h"
#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// One piece of the subdivision: its end points, parameters and how many
// halvings of its knot interval it is.
struct TessEntry {
  // The curve points at t0 and t1 travel with the piece, so a split has to evaluate only the
  // midpoint.
  Vec3 p0, p1;
  double t0, t1;
  int depth;
};

// At most ten halvings of a knot interval; the stack then holds at most one
// pending right half per depth besides the current piece: 11 entries.
constexpr int kTessDepth = 10;
constexpr int kTessStack = kTessDepth + 1;
constexpr double kShortInterval = 1e-6;

// The growing output polyline.
struct TessOut {
  Vec3* points = nullptr;
  int64_t count = 0;
  int64_t room = 0;
};

// Doubles the array when it is full. On failure the old array stays in out->points, so the caller
// still has to free it; the cap at INT32_MAX lets the final count fit the int that tessellate
// returns.
bool tessAppend(TessOut* out, const Vec3& p) {
  if (out->count == out->room) {
    const int64_t room = out->room < 1 ? 1 : 2 * out->room;
    if (room > INT32_MAX) return false;
    auto* grown = static_cast<Vec3*>(memRealloc(out->points, static_cast<size_t>(room) * sizeof(Vec3)));
    if (!grown) return false;
    out->points = grown;
    out->room = room;
  }
  out->points[out->count++] = p;
  return true;
}

// Subdivides one knot interval until every piece passes the chord test or
// lies ten halvings deep (a piece of 1/1024 of the interval), appending the
// pieces' end points in order. The depth is counted per piece, not by the
// piece's place in the stack: a right half stays low in the stack however
// often it was halved.
bool tessInterval(const BsplineCurve* curve, double tol, const TessEntry& first, TessOut* out) {
  TessEntry stack[kTessStack];
  int top = 0;
  stack[0] = first;
  while (top >= 0) {
    TessEntry& e = stack[top];
    const double tm = 0.5 * (e.t0 + e.t1);
    Vec3 pm;
    double ratio = 0.0;
    // A midpoint that cannot be evaluated ends its piece, so the walk goes on.
    const bool flat = bsplineCurvePoint(curve, tm, &pm) != 0 ||
                      freeLineChordCheck(e.p0, pm, e.p1, tol, &ratio) == 1;
    if (flat || e.depth >= kTessDepth || top >= kTessStack - 1) {
      if (!tessAppend(out, e.p1)) return false;
      --top;
      continue;
    }
    // The left half is built before e is overwritten, because e refers to the stack slot that the
    // right half takes. The left half goes on top and is finished first, which keeps the output in
    // parameter order: 0..1 becomes 0.5..1 below and 0..0.5 above.
    const TessEntry left{e.p0, pm, e.t0, tm, e.depth + 1};
    e = TessEntry{pm, e.p1, tm, e.t1, e.depth + 1};
    stack[++top] = left;
  }
  return true;
}

int tessellate(const BsplineCurve* curve, double tol, int c0, int c1, Vec3** points, int* m) {
  *points = nullptr;
  *m = 0;
  // Written as a negated comparison so that a NaN tolerance is rejected too.
  if (!curve || !curve->knots || !curve->points || !(tol >= 1e-6)) return -1;
  const int n = curve->count, order = curve->order;
  if (n < 2 || order < 2 || n < order || order > kBsplineMaxOrder) return -1;
  if (c0 < 0 || c0 > n || c1 < 0 || c1 > n) return -1;
  if (curve->rational && !curve->weights) return -1;
  const double* knots = curve->knots;
  // With c1 = n the last index is n + order - 1, the final knot entry, so the range checks above
  // keep both indices inside the array. If c0 is not below c1, the loop does not run and the
  // polyline is the start point alone.
  const int first = c0 + order - 1, last = c1 + order - 1;  // knot indices of the range ends

  TessOut out;
  // Twenty points per control point is only the initial room; tessAppend enlarges it when needed.
  const int64_t room = 20 * static_cast<int64_t>(n);
  if (room > INT32_MAX) return -1;
  out.points = static_cast<Vec3*>(memAllocZero(static_cast<size_t>(room) * sizeof(Vec3)));
  if (!out.points) return -1;
  out.room = room;

  Vec3 start;
  bsplineCurvePoint(curve, knots[first], &start);
  // The start is appended once here. Pieces append only their end points, so neighbouring pieces
  // share a joint without doubling it.
  bool ok = tessAppend(&out, start);
  for (int i = first; ok && i < last; ++i) {
    const double t0 = knots[i], t1 = knots[i + 1];
    // Repeated knots enclose no stretch of curve and are skipped; the negated test also skips a
    // NaN difference.
    if (!(t1 - t0 >= kShortInterval)) continue;
    TessEntry e{{0, 0, 0}, {0, 0, 0}, t0, t1, 0};
    if (bsplineCurvePoint(curve, t0, &e.p0) != 0 || bsplineCurvePoint(curve, t1, &e.p1) != 0) continue;
    ok = tessInterval(curve, tol, e, &out);
  }
  if (!ok) {
    memFree(out.points);
    return -1;
  }
  *points = out.points;
  *m = static_cast<int>(out.count);
  return 1;
}

}  // namespace

// For order 4, n = 7 and knots 0 0 0 0 3 4 5 7 7 7 7, u = 6 starts with low 3, high 7 and mid 5.
// Since 6 is not below knots[5] = 4, low becomes 5 and mid 6, and 5 <= 6 < 7 gives span 6.
int bsplineFindSpan(const double* knots, int n, int order, double u) {
  if (u >= knots[n]) return n - 1;
  if (u < knots[order]) return order - 1;
  int low = order - 1, high = n;
  int mid = (low + high) / 2;
  while (!(knots[mid] <= u && u < knots[mid + 1]) && high - low > 1) {
    if (u < knots[mid])
      high = mid;
    else
      low = mid;
    mid = (low + high) / 2;
  }
  return mid;
}

int bsplineBasisFuns(const double* knots, int n, int order, int span, double u, double* N) {
  // These bounds keep the knot indices used below, span + 2 - order to span + order - 1, inside
  // the n + order entries.
  if (order < 1 || order > kBsplineMaxOrder || span < order - 1 || span >= n) {
    for (int j = 0; j < order && j < kBsplineMaxOrder; ++j) N[j] = 1.0;
    return -1;
  }
  double left[kBsplineMaxOrder], right[kBsplineMaxOrder];
  int result = 0;
  N[0] = 1.0;
  // After pass j, N[0..j] holds the basis functions of order j + 1, built in place. `saved`
  // carries the part of each quotient that belongs to the next entry. For order 2, knots 0 0 1 1,
  // span 1 and u = 0.25, left is 0.25 and right 0.75, so N becomes 0.75, 0.25.
  for (int j = 1; j < order; ++j) {
    left[j] = u - knots[span + 1 - j];
    right[j] = knots[span + j] - u;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      const double den = right[r + 1] + left[j - r];
      double temp = 0.0;
      if (std::fabs(den) < 1e-8)
        result = -1;
      else
        temp = N[r] / den;
      N[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    N[j] = saved;
  }
  return result;
}

int bsplineCurvePoint(const BsplineCurve* curve, double u, Vec3* point) {
  *point = {0, 0, 0};
  if (!curve || !curve->knots || !curve->points || !std::isfinite(u)) return -1;
  const int n = curve->count, order = curve->order;
  if (n < 1 || order < 1 || order > kBsplineMaxOrder || n < order) return -1;
  const bool rational = curve->rational != 0;
  if (rational && !curve->weights) return -1;
  const double* knots = curve->knots;
  if (u <= knots[0]) u = knots[0] + 1e-8;
  if (u >= knots[n]) u = knots[n] - 1e-8;
  const int span = bsplineFindSpan(knots, n, order, u);
  double N[kBsplineMaxOrder];
  if (bsplineBasisFuns(knots, n, order, span, u, N) < 0) return -1;
  Vec3 sum{0, 0, 0};
  double W = 0.0;
  for (int j = 0; j < order; ++j) {
    // Only the control points span - order + 1 to span have a non-zero basis function here; the
    // span's range keeps k in 0 .. n - 1.
    const int k = span - order + 1 + j;
    const double w = rational ? curve->weights[k] : 1.0;
    const double f = N[j] * w;
    sum.x += f * curve->points[k].x;
    sum.y += f * curve->points[k].y;
    sum.z += f * curve->points[k].z;
    W += f;
  }
  int result = 0;
  if (rational) {
    if (std::fabs(W) < 1e-10) {
      // Dividing by 1 leaves the sum as accumulated, with the weights still in it, and the -1
      // tells the caller that it was not normalised.
      W = 1.0;
      result = -1;
    }
    sum = {sum.x / W, sum.y / W, sum.z / W};
  }
  *point = sum;
  return result;
}

int bsplineTessellate(const BsplineCurve* curve, double tol, Vec3** points, int* m) {
  // This makes the last knot index n, the end of the curve: n = 7 and order 4 give c1 = 4 and the
  // indices 3 to 7. A null curve is rejected by tessellate.
  const int c1 = curve ? curve->count - curve->order + 1 : 0;
  return tessellate(curve, tol, 0, c1, points, m);
}

int bsplineTessellateRange(const BsplineCurve* curve, double tol, int c0, int c1, Vec3** points,
                           int* m) {
  return tessellate(curve, tol, c0, c1, points, m);
}

int bsplineKnotsInteger(int order, double** knots, int total) {
  *knots = nullptr;
  if (order < 1 || total < 2 * order) return -1;
  const int n = total - order;
  auto* k = static_cast<double*>(memAllocZero(static_cast<size_t>(total) * sizeof(double)));
  if (!k) return -1;
  // Order 4 and total 11 give n = 7 and the knots 0 0 0 0 3 4 5 7 7 7 7. The last inner knot is at
  // most n - 2, so the vector never decreases.
  for (int i = order; i < n; ++i) k[i] = i - 1;
  for (int i = n; i < total; ++i) k[i] = n;
  *knots = k;
  return 0;
}

// The record is overwritten without releasing arrays it may hold, so a curve already in use has to
// go through bsplineCurveFree first.
int bsplineCurveCreate(const Vec3* points, int n, int degree, BsplineCurve* curve) {
  *curve = BsplineCurve{degree + 1, n, 0, nullptr, nullptr, nullptr};
  if (!points || n <= 1 || degree < 1 || degree >= kBsplineMaxOrder || n < degree + 1) {
    curve->knots = nullptr;
    return -1;
  }
  const int order = degree + 1;
  if (static_cast<int64_t>(n) + order > INT32_MAX) return -1;
  if (bsplineKnotsInteger(order, &curve->knots, order + n) != 0) return -1;
  curve->points = static_cast<Vec3*>(memAllocZero(static_cast<size_t>(n) * sizeof(Vec3)));
  if (!curve->points) {
    memFree(curve->knots);
    curve->knots = nullptr;
    return -1;
  }
  std::memcpy(curve->points, points, static_cast<size_t>(n) * sizeof(Vec3));
  return 0;
}

void bsplineCurveFree(BsplineCurve* curve) {
  if (!curve) return;
  memFree(curve->knots);
  memFree(curve->points);
  memFree(curve->weights);
  *curve = BsplineCurve{0, 0, 0, nullptr, nullptr, nullptr};
}
