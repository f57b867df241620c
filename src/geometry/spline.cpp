/*
 * Builds piecewise cubic curves from points or Bezier control points, evaluates them, and supplies
 * linear solvers and the sums for a local cubic fit. splineThroughPoints drives the interpolation:
 * splineParamSteps filters the points and measures the steps, splineTangents solves one linear
 * system per coordinate for the tangents, and splineFromTangents turns each pair of neighbouring
 * points into a cubic piece. Throughout, steps[i] is the parameter length from point i - 1 to
 * point i, while steps[0] holds the distance between the two ends. The fit helpers share one
 * window parametrisation, so the sums and the later evaluation agree only if they get the same
 * steps, k and w. Arrays come zeroed from the heap, and the failure paths release what was already
 * built.
 */
#include "geometry/spline.h"

#include "collision/trace.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Both pivot limits are absolute, so scaling a whole system up or down can change whether it is
// accepted.
constexpr double kPivotMin = 1e-12;
constexpr double kDensePivotMin = 1e-8;
constexpr double kClosedTol = 1e-6;

void traceNoMemory() { msgTraceValue(kMsgLevelError, "*** ERROR : NO MEMORY", 0.0); }

template <class T>
T* allocArray(int n) {
  // At least one element is requested even for n <= 0, so a null result can be read as a failed
  // allocation.
  return static_cast<T*>(memAllocZero(static_cast<size_t>(n > 0 ? n : 1) * sizeof(T)));
}

// Frees a set of heap arrays.
template <class... T>
void freeAll(T*... blocks) {
  (memFree(blocks), ...);
}

double coord(const Vec3& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }
double& coord(Vec3& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

// An empty spline of n pieces (breakpoints and piece records, no coefficients).
Spline* splineAlloc(int n) {
  // Zeroed memory matters here: coefficient pointers not yet filled in are null when splineFree
  // walks a half-built spline. Callers keep n within kSplineMaxPieces, since count is narrowed to
  // 16 bits.
  Spline* s = static_cast<Spline*>(memAllocZero(sizeof(Spline)));
  if (!s) return nullptr;
  s->breaks = allocArray<double>(n + 1);
  s->pieces = allocArray<SplinePiece>(n);
  if (!s->breaks || !s->pieces) {
    freeAll(s->breaks, s->pieces, s);
    return nullptr;
  }
  s->count = static_cast<int16_t>(n);
  return s;
}

// The window's parameters: u_0 = 0, u_j = (steps[k+1] + ... + steps[k+j]) /
// (steps[k+1] + ... + steps[k+w-1]); all 0 when the steps add up to 0.
template <class Fn>
void eachWindowParam(const double* steps, int k, int w, Fn fn) {
  double total = 0.0;
  for (int i = k + 1; i < k + w; ++i) total += steps[i];
  double run = 0.0;
  for (int j = 0; j < w; ++j) {
    // steps[k] leads into the window from outside and is left out. Steps 1, 2, 1 after the first
    // point give u = 0, 0.25, 0.75, 1; a window of one point gives u = 0.
    if (j > 0) run += steps[k + j];
    fn(j, total != 0.0 ? run / total : 0.0);
  }
}

bool windowFits(int count, int k, int w) { return k >= 0 && w >= 1 && static_cast<long>(k) + w <= count; }

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// ---- construction ---------------------------------------------------------------------

int splineParamSteps(const Vec3* points, int count, int type, double* outSteps, Vec3* outKept) {
  if (!points || count <= 0) return 0;
  // This slot has no step of its own, so it carries the gap between the ends of the input, which
  // splineThroughPoints uses to recognise a closed curve.
  outSteps[0] = splinePointDistance(points[0], points[count - 1]);
  outKept[0] = points[0];
  int m = 1;
  for (int i = 1; i < count; ++i) {
    double d = splinePointDistance(points[i], outKept[m - 1]);
    // The distance runs from the last kept point, not the previous input point, so a series of
    // tiny moves is kept once it adds up to more than the tolerance. The negated test also skips a
    // NaN distance.
    if (!(d > kGeomTol)) continue;
    outKept[m] = points[i];
    outSteps[m] = type == SPLINE_PARAM_UNIFORM ? 1.0 : (type == SPLINE_PARAM_SQRT ? std::sqrt(d) : d);
    ++m;
  }
  return m;
}

// Row i reads a[i] * m[i-1] + 2 * m[i] + b[i] * m[i+1] = 3 * (weighted slopes on both sides). With
// a = 0 and b = 1 at the first point, and the reverse at the last, the end rows make the second
// derivative zero there. Values 0 and 1 one step apart give 2 * m0 + m1 = 3 and m0 + 2 * m1 = 3,
// so both tangents are 1.
int splineTangentsOpen(const double* b, const double* values, const double* steps, const double* a, int count,
                       double* outTangents) {
  if (count < 2) return -2;
  double* lower = allocArray<double>(count);
  double* diag = allocArray<double>(count);
  double* upper = allocArray<double>(count);
  if (!lower || !diag || !upper) {
    freeAll(lower, diag, upper);
    traceNoMemory();
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    lower[i] = a[i];
    diag[i] = 2.0;
    upper[i] = b[i];
    double back = i > 0 ? a[i] * (values[i] - values[i - 1]) / steps[i] : 0.0;
    double ahead = i + 1 < count ? b[i] * (values[i + 1] - values[i]) / steps[i + 1] : 0.0;
    outTangents[i] = 3.0 * (back + ahead);
  }
  int r = splineSolveTridiagonal(count, lower, diag, upper, outTangents, 0);
  freeAll(lower, diag, upper);
  return r == 0 ? 0 : -2;
}

int splineTangentsPeriodic(const double* steps, const double* values, const double* a, const double* b, int count,
                           double* outTangents) {
  // Unknowns m_1 .. m_(count-1); m_0 = m_(count-1) and the step after the
  // last point is steps[1].
  int n = count - 1;
  // The cyclic solver needs at least three unknowns, hence at least four points with the first
  // repeated at the end.
  if (n < 3) return -2;
  double* lower = allocArray<double>(n);
  double* diag = allocArray<double>(n);
  double* upper = allocArray<double>(n);
  double* lastRow = allocArray<double>(n);
  double* lastCol = allocArray<double>(n);
  double* rhs = allocArray<double>(n);
  if (!lower || !diag || !upper || !lastRow || !lastCol || !rhs) {
    freeAll(lower, diag, upper, lastRow, lastCol, rhs);
    traceNoMemory();
    return -1;
  }
  for (int j = 0; j < n; ++j) {
    // Row j belongs to point j + 1, because point 0 is the same as the last point and gets its
    // tangent by copying.
    int i = j + 1;
    bool last = i == count - 1;
    double next = last ? values[1] : values[i + 1];
    double hNext = last ? steps[1] : steps[i + 1];
    lower[j] = a[i];
    diag[j] = 2.0;
    upper[j] = b[i];
    rhs[j] = 3.0 * (a[i] * (values[i] - values[i - 1]) / steps[i] + b[i] * (next - values[i]) / hNext);
  }
  // These two entries wrap around the seam: the point before point 1 is the last one, and the
  // point after the last is point 1. The copies in lower[0] and upper[n - 1] are cleared by the
  // solver.
  lastCol[0] = a[1];      // row of m_1, column of m_(count-1)
  lastRow[0] = b[n];      // row of m_(count-1), column of m_1
  int r = splineSolveCyclicTridiagonal(n, lower, diag, upper, lastRow, lastCol, rhs, 0);
  if (r == 0) {
    for (int j = 0; j < n; ++j) outTangents[j + 1] = rhs[j];
    outTangents[0] = outTangents[n];
  }
  freeAll(lower, diag, upper, lastRow, lastCol, rhs);
  return r == 0 ? 0 : -2;
}

Vec3* splineTangents(const Vec3* kept, int m, const double* steps, int16_t closed) {
  if (!kept || !steps || m < 2) return nullptr;
  double* a = allocArray<double>(m);
  double* b = allocArray<double>(m);
  double* values = allocArray<double>(m);
  double* tangents = allocArray<double>(m);
  Vec3* out = allocArray<Vec3>(m);
  if (!a || !b || !values || !tangents || !out) {
    freeAll(a, b, values, tangents, out);
    traceNoMemory();
    return nullptr;
  }
  a[0] = 0.0;
  b[0] = 1.0;
  a[m - 1] = 1.0;
  b[m - 1] = 0.0;
  for (int i = 1; i < m - 1; ++i) {
    // The shorter neighbouring step gets the larger weight: steps 1 and 3 give a = 0.75 and b =
    // 0.25. Each pair adds up to 1, which keeps the diagonal of 2 dominant.
    a[i] = steps[i + 1] / (steps[i] + steps[i + 1]);
    b[i] = steps[i] / (steps[i] + steps[i + 1]);
  }
  if (closed == 1) {
    // On a closed curve the step after the last point is the first step again, so the end weights
    // are replaced by ordinary interior ones.
    a[m - 1] = steps[1] / (steps[m - 1] + steps[1]);
    b[m - 1] = steps[m - 1] / (steps[m - 1] + steps[1]);
  }
  bool ok = true;
  for (int c = 0; c < 3 && ok; ++c) {
    // The weights serve all three coordinates; the tangent routines copy them into work arrays
    // because the solvers overwrite their input.
    for (int i = 0; i < m; ++i) values[i] = coord(kept[i], c);
    int r = closed == 1 ? splineTangentsPeriodic(steps, values, a, b, m, tangents)
                        : splineTangentsOpen(b, values, steps, a, m, tangents);
    ok = r == 0;
    for (int i = 0; i < m && ok; ++i) coord(out[i], c) = tangents[i];
  }
  // The solvers test only pivots, so an infinite or NaN coordinate can pass through the right-hand
  // side and has to be caught here.
  for (int i = 0; i < m && ok; ++i) ok = finite(out[i]);
  freeAll(a, b, values, tangents);
  if (!ok) {
    memFree(out);
    return nullptr;
  }
  // The caller owns the array and releases it with memFree.
  return out;
}

// Tangents are per unit of the global parameter, so h converts them to the local s. At s = 1 the
// coefficients add up to p0 - d, the end point. With p0 = 0, d = -1 and h = m0 = m1 = 1 they are
// 0, 1, 0, 0, a straight line.
double* splineHermiteCoeffs(double p0, double h, double d, double m0, double m1) {
  double* c = allocArray<double>(4);
  if (!c) return nullptr;
  c[0] = p0;
  c[1] = h * m0;
  c[2] = -3.0 * d - h * (2.0 * m0 + m1);
  c[3] = h * (m0 + m1) + 2.0 * d;
  return c;
}

Spline* splineFromTangents(const Vec3* kept, const Vec3* tangents, int m, const double* steps) {
  if (!kept || !tangents || !steps || m < 2 || m - 1 > kSplineMaxPieces) return nullptr;
  int n = m - 1;
  Spline* s = splineAlloc(n);
  if (!s) {
    traceCheckpoint();
    return nullptr;
  }
  s->breaks[0] = 0.0;
  for (int i = 0; i < n; ++i) {
    double h = steps[i + 1];
    // Breakpoints are running sums of the steps: steps 1 and 2 give 0, 1, 3.
    s->breaks[i + 1] = s->breaks[i] + h;
    SplinePiece& p = s->pieces[i];
    p.order = 4;
    double* c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = splineHermiteCoeffs(coord(kept[i], k), h, coord(kept[i], k) - coord(kept[i + 1], k),
                                 coord(tangents[i], k), coord(tangents[i + 1], k));
    // All three pointers are stored before the test, so that splineFree also releases the ones
    // that succeeded when another failed.
    p.x = c[0];
    p.y = c[1];
    p.z = c[2];
    if (!p.x || !p.y || !p.z) {
      traceCheckpoint();
      splineFree(s);
      return nullptr;
    }
  }
  return s;
}

Spline* splineThroughPoints(const Vec3* points, int count, int type) {
  if (!points || count < 2) return nullptr;
  double* steps = allocArray<double>(count);
  Vec3* kept = allocArray<Vec3>(count);
  if (!steps || !kept) {
    freeAll(steps, kept);
    traceNoMemory();
    return nullptr;
  }
  Spline* spline = nullptr;
  // m counts both ends of a closed curve, so the five points of a closed square stay five and give
  // four pieces.
  int m = splineParamSteps(points, count, type, steps, kept);
  if (m >= 2 && m - 1 <= kSplineMaxPieces) {
    int16_t closed = steps[0] < kClosedTol ? 1 : 0;
    Vec3* tangents = splineTangents(kept, m, steps, closed);
    if (tangents) {
      spline = splineFromTangents(kept, tangents, m, steps);
      if (!spline) traceNoMemory();
      memFree(tangents);
    }
  }
  freeAll(steps, kept);
  return spline;
}

// Converts the control points to powers of s. Control values 0, 0, 1, 1 give 3 s^2 - 2 s^3, which
// is 0.5 at s = 0.5. endParam sets only the global parameter range and leaves the shape alone.
Spline* splineFromBezier(const Vec3& b0, const Vec3& b1, const Vec3& b2, const Vec3& b3, double endParam) {
  Spline* s = splineAlloc(1);
  if (!s) return nullptr;
  s->breaks[0] = 0.0;
  s->breaks[1] = endParam;
  SplinePiece& p = s->pieces[0];
  p.order = 4;
  double* c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = allocArray<double>(4);
    // Carrying on after a failure gives every entry of c a value, so the common check below can
    // free the piece.
    if (!c[k]) continue;
    double q0 = coord(b0, k), q1 = coord(b1, k), q2 = coord(b2, k), q3 = coord(b3, k);
    c[k][0] = q0;
    c[k][1] = 3.0 * (q1 - q0);
    c[k][2] = 3.0 * (q0 - 2.0 * q1 + q2);
    c[k][3] = q3 + 3.0 * (q1 - q2) - q0;
  }
  p.x = c[0];
  p.y = c[1];
  p.z = c[2];
  if (!p.x || !p.y || !p.z) {
    splineFree(s);
    return nullptr;
  }
  return s;
}

void splineFree(Spline* spline) {
  if (!spline) return;
  // The count is followed blindly here, so it must match the length of the pieces array.
  if (spline->pieces)
    for (int i = 0; i < spline->count; ++i) freeAll(spline->pieces[i].x, spline->pieces[i].y, spline->pieces[i].z);
  freeAll(spline->breaks, spline->pieces, spline);
}

// ---- evaluation -----------------------------------------------------------------------

void splinePieceEval(const SplinePiece* piece, double s, Vec3* out) {
  *out = {0, 0, 0};
  if (!piece || piece->order < 1) return;
  const double* c[3] = {piece->x, piece->y, piece->z};
  for (int k = 0; k < 3; ++k) {
    double v = c[k][piece->order - 1];
    // Horner's scheme from the highest power down: coefficients 1, 2, 3 at s = 2 give 3, then 8,
    // then 17.
    for (int j = piece->order - 2; j >= 0; --j) v = s * v + c[k][j];
    coord(*out, k) = v;
  }
}

void splinePieceDeriv(const SplinePiece* piece, double s, Vec3* out) {
  *out = {0, 0, 0};
  if (!piece || piece->order < 2) return;
  const double* c[3] = {piece->x, piece->y, piece->z};
  int top = piece->order - 1;
  for (int k = 0; k < 3; ++k) {
    // Horner's scheme on the derivative, each coefficient multiplied by its power: 1, 2, 3 at s =
    // 2 give 6, then 2 + 12 = 14. A constant piece has returned zero already.
    double v = top * c[k][top];
    for (int j = top - 1; j >= 1; --j) v = j * c[k][j] + s * v;
    coord(*out, k) = v;
  }
}

int splineEval(const Spline* spline, double t, Vec3* outPos, Vec3* outDeriv) {
  if (!spline || spline->count < 1 || std::isnan(t)) return -1;
  int n = spline->count;
  int i = 0;
  while (i < n - 1 && !(t <= spline->breaks[i + 1] + kGeomTol)) ++i;
  double t0 = spline->breaks[i], t1 = spline->breaks[i + 1];
  // With breakpoints 0, 1, 3, t = 2 falls in piece 1 at s = 0.5, and t = 1 stays in piece 0 at s =
  // 1. Beyond the last breakpoint s exceeds 1 and the last cubic is extrapolated.
  double s = (t - t0) / (t1 - t0);
  // The tolerance applies to s, so in terms of t it grows with the length of the first piece. The
  // outputs are left untouched on this path.
  if (s < -kGeomTol) return -1;
  splinePieceEval(&spline->pieces[i], s, outPos);
  // This is the derivative by s; dividing it by t1 - t0 gives the one by t.
  splinePieceDeriv(&spline->pieces[i], s, outDeriv);
  return 1;
}

double splinePointDistance(const Vec3& a, const Vec3& b) { return vec3Distance(a, b); }

// ---- solvers ---------------------------------------------------------------------------

int splineSolveTridiagonal(int n, double* lower, double* diag, double* upper, double* rhs, int factored) {
  if (n <= 1 || !lower || !diag || !upper || !rhs) return 1;
  // Elimination leaves the row multipliers in lower and the pivots in diag, and upper stays as it
  // was. A later call with factored set needs all three unchanged and a new rhs.
  if (!factored) {
    for (int i = 1; i < n; ++i) {
      // Written as a negation so that a NaN pivot is refused too.
      if (!(std::fabs(diag[i - 1]) >= kPivotMin)) return 2;
      lower[i] /= diag[i - 1];
      diag[i] -= lower[i] * upper[i - 1];
    }
  }
  // Covers the last pivot, which the elimination does not test, and the pivots of a call that
  // reuses factors.
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(diag[i]) >= kPivotMin)) return 2;
  for (int i = 1; i < n; ++i) rhs[i] -= lower[i] * rhs[i - 1];
  rhs[n - 1] /= diag[n - 1];
  // Back substitution from the last row up. Diagonal 2, 2 with off-diagonals 1 and rhs 3, 3 gives
  // multiplier 0.5, pivot 1.5 and reduced rhs 1.5, so both unknowns are 1.
  for (int i = n - 2; i >= 0; --i) rhs[i] = (rhs[i] - upper[i] * rhs[i + 1]) / diag[i];
  return 0;
}

int splineSolveCyclicTridiagonal(int n, double* lower, double* diag, double* upper, double* lastRow, double* lastCol,
                                 double* rhs, int factored) {
  if (n <= 2 || !lower || !diag || !upper || !lastRow || !lastCol || !rhs) return 1;
  int e = n - 1;  // the bordering row and column
  if (!factored) {
    // The corner elements travel in lastCol[0] and lastRow[0], so their places in the band are
    // cleared.
    lower[0] = 0.0;
    upper[e] = 0.0;
    // lastCol[i] = A[i][e] and lastRow[j] = A[e][j] for i, j < e.
    for (int i = 1; i < e; ++i) lastCol[i] = lastRow[i] = 0.0;
    // Next to the corner the band itself runs into the bordering column and row, so those two
    // elements move there.
    lastCol[e - 1] += upper[e - 1];
    lastRow[e - 1] += lower[e];
    lastCol[e] = lastRow[e] = 0.0;
    for (int i = 0; i < e; ++i) {
      if (!(std::fabs(diag[i]) >= kPivotMin)) return 2;
      if (i + 1 < e) {
        lower[i + 1] /= diag[i];
        diag[i + 1] -= lower[i + 1] * upper[i];
        lastCol[i + 1] -= lower[i + 1] * lastCol[i];
      }
      // The division must come first: lastRow[i] then holds the multiplier that the next two
      // updates use. Eliminating the border fills lastRow and lastCol in along their whole length.
      lastRow[i] /= diag[i];
      if (i + 1 < e) lastRow[i + 1] -= lastRow[i] * upper[i];
      diag[e] -= lastRow[i] * lastCol[i];
    }
  }
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(diag[i]) >= kPivotMin)) return 2;
  for (int i = 1; i < e; ++i) rhs[i] -= lower[i] * rhs[i - 1];
  for (int i = 0; i < e; ++i) rhs[e] -= lastRow[i] * rhs[i];
  // The last unknown is solved first, as every other row refers to it through lastCol. For n = 3,
  // diagonal 2, all else 0.5 and rhs 3, the reduced row e is 1.8 * x = 1.8, and all unknowns come
  // out as 1.
  rhs[e] /= diag[e];
  for (int i = e - 1; i >= 0; --i) {
    double v = rhs[i] - lastCol[i] * rhs[e];
    if (i + 1 < e) v -= upper[i] * rhs[i + 1];
    rhs[i] = v / diag[i];
  }
  return 0;
}

// Works in place, so a and b are left partly reduced when a pivot is refused midway.
int splineSolveDense(double* a, int n, double* b, int m) {
  if (!a || n < 1 || n > kSplineDenseMax || m < 0 || (m > 0 && !b)) return -1;
  int pivotRow[kSplineDenseMax], pivotCol[kSplineDenseMax], used[kSplineDenseMax] = {};
  auto at = [a, n](int r, int c) -> double& { return a[r * n + c]; };
  auto bt = [b, m](int r, int c) -> double& { return b[r * m + c]; };
  for (int step = 0; step < n; ++step) {
    // Starting below zero lets even a zero element be picked, which the pivot test then refuses;
    // if only NaN elements remain, col stays -1.
    double best = -1.0;
    int row = -1, col = -1;
    for (int j = 0; j < n; ++j) {
      if (used[j]) continue;
      for (int k = 0; k < n; ++k)
        if (!used[k] && std::fabs(at(j, k)) > best) {
          best = std::fabs(at(j, k));
          row = j;
          col = k;
        }
    }
    if (col < 0 || used[col]) return -1;
    used[col] = 1;
    if (row != col) {
      // Bringing the pivot onto the diagonal needs the same row swap in b, or the right-hand sides
      // would belong to other equations.
      for (int k = 0; k < n; ++k) std::swap(at(row, k), at(col, k));
      for (int k = 0; k < m; ++k) std::swap(bt(row, k), bt(col, k));
    }
    pivotRow[step] = row;
    pivotCol[step] = col;
    double pivot = at(col, col);
    if (!(std::fabs(pivot) >= kDensePivotMin)) return -1;
    double inv = 1.0 / pivot;
    // Setting the pivot to 1 before scaling leaves 1 / pivot in its place, so the inverse grows
    // inside a without a second matrix. The zero written to the column in the row loop below
    // serves the same purpose.
    at(col, col) = 1.0;
    for (int k = 0; k < n; ++k) at(col, k) *= inv;
    for (int k = 0; k < m; ++k) bt(col, k) *= inv;
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      double f = at(r, col);
      at(r, col) = 0.0;
      for (int k = 0; k < n; ++k) at(r, k) -= at(col, k) * f;
      for (int k = 0; k < m; ++k) bt(r, k) -= bt(col, k) * f;
    }
  }
  // Row swaps made on the way appear as column swaps in the inverse and are undone last to first.
  // For rows (0, 2) and (4, 0) the first pivot is 4 from row 1, column 0, and undoing its swap
  // gives (0, 0.25) and (0.5, 0). The solutions in b need no such step.
  for (int step = n - 1; step >= 0; --step)
    if (pivotRow[step] != pivotCol[step])
      for (int r = 0; r < n; ++r) std::swap(at(r, pivotRow[step]), at(r, pivotCol[step]));
  return 0;
}

// ---- local cubic fit ----------------------------------------------------------------------

int splineFitParamSums(const double* steps, int count, int k, int w, double outSums[7]) {
  if (!steps || !windowFits(count, k, w)) return -1;
  std::fill(outSums, outSums + 7, 0.0);
  eachWindowParam(steps, k, w, [outSums](int, double u) {
    double p = 1.0;
    // The power is built up by multiplication, starting at 1 so that the first sum counts the
    // points. Three equally spaced points have u = 0, 0.5, 1 and sums 3, 1.5, 1.25 and so on.
    for (int e = 0; e < 7; ++e, p *= u) outSums[e] += p;
  });
  return 0;
}

int splineFitPointSums(const Vec3* points, const double* steps, int count, int k, int w, Vec3 outSums[4]) {
  if (!points || !steps || !windowFits(count, k, w)) return -1;
  std::fill(outSums, outSums + 4, Vec3{0, 0, 0});
  eachWindowParam(steps, k, w, [points, k, outSums](int j, double u) {
    double p = 1.0;
    // These are the right-hand sides of the least-squares equations whose matrix splineMatrixCopy
    // lays out from the parameter sums.
    for (int e = 0; e < 4; ++e, p *= u) outSums[e] = vec3Add(outSums[e], vec3Scale(p, points[k + j]));
  });
  return 0;
}

int splineFitEvalWindow(const double* steps, int count, int k, int w, const Vec3 coeffs[4], Vec3* out) {
  if (!steps || !out || !windowFits(count, k, w)) return -1;
  eachWindowParam(steps, k, w, [coeffs, out, k](int j, double u) {
    Vec3 q{0, 0, 0};
    double p = 1.0;
    for (int e = 0; e < 4; ++e, p *= u) q = vec3Add(q, vec3Scale(p, coeffs[e]));
    // Results go to the window's own indices, so out must reach index k + w - 1; entries outside
    // the window are untouched.
    out[k + j] = q;
    // The text holds no '%' (digits only), so it can stand as the trace's format.
    char text[128];
    textFormat(text, sizeof text, "Q %5d: %7.3lf %7.3lf %7.3lf", k + j, q.x, q.y, q.z);
    msgTraceValue(kMsgLevelTrace, text, 0.0);
  });
  return 0;
}

int splineFitCopyWindow(const Vec3* points, int count, int k, int w, Vec3* out) {
  if (!points || !out || !windowFits(count, k, w)) return -1;
  // Uses the same indices on both sides, so a window can be passed through unfitted in place of
  // splineFitEvalWindow.
  std::copy(points + k, points + k + w, out + k);
  return 0;
}

int splineMatrixCopy(const double* sums, int count, double* outMatrix, int w) {
  // Here w is the order of the matrix, not a window length. The highest index read is 2w - 2, so a
  // cubic fit with w = 4 needs the seven sums that splineFitParamSums writes.
  if (!sums || !outMatrix || w < 1 || 2 * w - 2 >= count) return -1;
  for (int r = 0; r < w; ++r)
    for (int c = 0; c < w; ++c) outMatrix[r * w + c] = sums[r + c];
  return 0;
}
